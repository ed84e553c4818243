#pragma once

#include "core/store/fileInfo.h"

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
    // Opens the work file `workPath` (beside `path`, see resumableWorkPath) to go on with a
    // download that stopped: a regular file there of at most `keepUpTo` bytes keeps them and
    // the writer appends; anything else there is replaced by an empty file. The number of
    // bytes kept, or -1 when no file can be made.
    qint64 openToResume(const QString &path, const QString &root, const QString &workPath, qint64 keepUpTo);
    // Empties the work file: the answer starts again at the first byte.
    bool restart();
    // Closes the work file and leaves it where it is, for a later download to go on with.
    void keep();
    // The work file's descriptor (-1 when not open).
    int fd() const { return m_fd; }
    // Puts the work file in place when it holds `expected` bytes (-1: any size), with the
    // modification date when valid; false (nothing left behind) otherwise.
    bool commit(qint64 expected, const QDateTime &modified = {});
    // Removes the work file.
    void discard();

    // Writes the bytes as the file at `path` below `root`.
    static bool write(const QString &path, const QString &root, const QByteArray &bytes);
    // Appends all bytes to the work file; false on a short write.
    bool append(const QByteArray &bytes);
    // The work file of a download that may be resumed: hidden beside `path`, named with the
    // listed size and date, so that only a later download of the unchanged file goes on with it.
    static QString resumableWorkPath(const QString &path, const FileInfoPtr &metadata);

private:
    int m_folder = -1;
    int m_fd = -1;
    QByteArray m_name;
    QByteArray m_work;
};

} // namespace zembo
