#pragma once

#include "core/archive/ZipDirectory.h"
#include "core/archive/archiveEntry.h"
#include "platform/foundation/UserPathWalk.h"

#include <QString>

#include <optional>
#include <vector>

#include <locale.h>

struct archive;
struct archive_entry;

namespace zembo {

// One pass over an archive through libarchive: every format and filter it reads, and a
// single compressed file (.gz, .xz, ...) as one member named after the file without that
// extension. Content decides the format, never the name. Pathnames are converted to UTF-8
// while the reader lives (a thread locale of its own), so a reader stays on one thread.
class ArchiveReader
{
public:
    enum class Failure {
        None,
        Unreadable,
        PasswordRequired,
        WrongPassword,
        Damaged,
        // Encrypted 7z: only the 7z tool reads it.
        Needs7zTool,
        // Encrypted RAR: nothing here reads it.
        EncryptedUnsupported,
    };

    ArchiveReader(const QString &path, const std::optional<QString> &password);
    // The archive at a path given as the bytes the system sees (a name need not be UTF-8).
    ArchiveReader(const QByteArray &path, const std::optional<QString> &password);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    // The archive at path (made absolute from the working folder) reached by UserPathWalk,
    // links followed, and opened for reading with the ids that work on the path: entryFd() is
    // a regular file's (opened without blocking, then blocking again). Invalid, with the reason
    // in *error, otherwise (an entry that is no regular file too).
    static UserPathWalk openArchive(const QByteArray &path, QString *error = nullptr);

    // Reads the archive from this descriptor of it (taken over and closed with the reader)
    // instead of opening the path, which still names a single compressed file's member. Before
    // open(). Without one, open() reaches the archive through openArchive().
    void useDescriptor(int fd);
    bool open();
    // The next entry (folders included); false at the end or on failure (see failure()).
    bool nextEntry();
    // The current entry as a listing row (its size follows the listing rule).
    archiveEntry currentEntry() const;
    archive_entry *entry() const { return m_entry; }
    archive *handle() const { return m_archive; }
    // The stored path bytes of the current entry (for a single compressed file: its name).
    QByteArray rawPath() const;
    bool currentIsFolder() const;
    bool currentIsEncrypted() const;
    // Whether the current entry is a symbolic link of a zip with encrypted data: its target
    // is read with encryptedZipLinkTarget(), never from the entry.
    bool currentIsEncryptedZipLink() const;
    // The current encrypted zip link's target, read from the archive and decrypted with the
    // password.
    ZipLinkTarget encryptedZipLinkTarget();
    // Reads the current entry's data; false on a read failure (classified in failure()).
    // An empty block at the end of the data returns true with *size 0.
    bool readBlock(const void **buffer, size_t *size, long long *offset);

    Failure failure() const { return m_failure; }
    QString errorText() const { return m_errorText; }
    bool isSingleCompressedFile() const { return m_raw; }
    bool is7z() const;
    bool isRar() const;
    bool isZip() const;

    // Every non-folder member in the archive's order; nullopt with failure() set on failure.
    std::optional<std::vector<archiveEntry>> list();
    // Reads the headers and the first encrypted member (its first 4 MiB); with entries,
    // also collects what list() answers (complete when the result is OK).
    ArchiveTestResult test(std::vector<archiveEntry> *entries = nullptr);

    // The member name of a single compressed file at path.
    static QByteArray singleMemberName(const QString &archivePath);
    static QByteArray singleMemberName(const QByteArray &archivePath);

private:
    void fail(Failure failure);
    // The listing of a plain zip read from its central directory (see listZipDirectory),
    // before any header was walked; nullopt leaves the archive to libarchive.
    std::optional<std::vector<archiveEntry>> directZipListing();
    void classifyDataFailure();
    // The central directory record of the current entry (a zip walked by libarchive).
    const ZipMemberRecord *currentZipRecord();

    QByteArray m_path;
    std::optional<QString> m_password;
    archive *m_archive = nullptr;
    archive_entry *m_entry = nullptr;
    Failure m_failure = Failure::None;
    QString m_errorText;
    bool m_raw = false;
    std::uint64_t m_fileSize = 0;
    QDateTime m_fileTime;
    locale_t m_locale = nullptr;
    locale_t m_previousLocale = nullptr;
    int m_fd = -1;
    // The descriptor came from useDescriptor().
    bool m_given = false;
    bool m_rar5Checked = false;
    bool m_directZip = false;
    // The zip's directory records, read when an encrypted link needs one.
    std::optional<std::vector<ZipMemberRecord>> m_zipRecords;
    bool m_zipRecordsRead = false;
    // The current entry's place in libarchive's walk of a zip (-1 before the first).
    qsizetype m_zipIndex = -1;
};

} // namespace zembo
