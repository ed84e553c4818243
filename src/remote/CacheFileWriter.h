#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace zembo {

// Writes a file of a remote store's cache: a hidden work file beside the target, in a folder
// opened from the cache root down without following a link, renamed into place only when
// complete and of the expected size, and given to the mobile user. A writer that is not
// committed removes its work file.
class CacheFileWriter
{
public:
    CacheFileWriter() = default;
    CacheFileWriter(const CacheFileWriter &) = delete;
    CacheFileWriter &operator=(const CacheFileWriter &) = delete;
    ~CacheFileWriter();

    // Opens the work file of `path` below `root`; false when no file can be made there.
    bool open(const QString &path, const QString &root);
    // The work file's descriptor (-1 when not open).
    int fd() const { return m_fd; }
    // Puts the work file in place when it holds `expected` bytes (-1: any size), with the
    // modification date when valid; false (nothing left behind) otherwise.
    bool commit(qint64 expected, const QDateTime &modified = {});
    // Removes the work file.
    void discard();

    // Writes the bytes as the file at `path` below `root`.
    static bool write(const QString &path, const QString &root, const QByteArray &bytes);

private:
    int m_folder = -1;
    int m_fd = -1;
    QByteArray m_name;
    QByteArray m_work;
};

} // namespace zembo
