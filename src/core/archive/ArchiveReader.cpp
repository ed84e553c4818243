#include "core/archive/ArchiveReader.h"

#include "core/archive/ZipDirectory.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

constexpr size_t kBlockSize = 64 * 1024;
// How much of the first encrypted member a test decrypts at most.
constexpr std::uint64_t kPasswordCheckBytes = 4 * 1024 * 1024;

// Extensions of a single compressed file, longest first where one ends another.
const char *const kCompressedSuffixes[] = {".gz", ".bz2", ".xz", ".zst", ".lzma", ".lz", ".Z", ".z"};

QString decodedPath(archive_entry *entry, const QByteArray &raw)
{
    // The reader's locale is UTF-8, so stored names in UTF-8 (nearly all) are already what
    // libarchive's own conversion, character by character, would make of them.
    if (QUtf8StringView(raw).isValidUtf8())
        return QString::fromUtf8(raw);
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    return QString::fromUtf8(raw);
}

// In UTC: a local time would consult the time-zone data for every member (a stat of the
// zone file each time), which costs more than reading the member's header. Rows convert
// the one date they show.
QDateTime entryTime(archive_entry *entry)
{
    if (!archive_entry_mtime_is_set(entry))
        return {};
    return QDateTime::fromMSecsSinceEpoch(
        qint64(archive_entry_mtime(entry)) * 1000 + archive_entry_mtime_nsec(entry) / 1000000, Qt::UTC);
}

// RAR 5 block walk (libarchive 3.6 does not flag members whose data is encrypted).
bool readVint(const QByteArray &bytes, qsizetype *at, quint64 *value)
{
    *value = 0;
    for (int shift = 0; shift < 64 && *at < bytes.size(); shift += 7) {
        const auto byte = quint8(bytes[(*at)++]);
        *value |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// True when a file or service header of the RAR 5 archive read from fd carries an
// encryption record. Stops at anything malformed (libarchive judges the rest).
bool rar5HasEncryptedMembers(int fd)
{
    constexpr char kSignature[] = "Rar!\x1a\x07\x01\x00";
    constexpr qsizetype kSignatureSize = 8;
    constexpr qsizetype kSearch = 1024 * 1024;
    QByteArray head(kSearch, '\0');
    const ssize_t got = ::pread(fd, head.data(), size_t(head.size()), 0);
    if (got <= 0)
        return false;
    head.truncate(got);
    const qsizetype start = head.indexOf(QByteArray(kSignature, kSignatureSize));
    if (start < 0)
        return false;
    quint64 pos = quint64(start + kSignatureSize);
    for (int blocks = 0; blocks < 10000000; ++blocks) {
        // CRC32, then the header size (a vint of at most 3 bytes: headers are at most 2 MiB).
        QByteArray prefix(4 + 3, '\0');
        const ssize_t n = ::pread(fd, prefix.data(), size_t(prefix.size()), off_t(pos));
        if (n < 5)
            return false;
        prefix.truncate(n);
        qsizetype at = 4;
        quint64 headerSize = 0;
        if (!readVint(prefix, &at, &headerSize) || headerSize == 0 || headerSize > 2 * 1024 * 1024)
            return false;
        QByteArray header(qsizetype(headerSize), '\0');
        if (::pread(fd, header.data(), size_t(header.size()), off_t(pos + quint64(at))) !=
            ssize_t(headerSize))
            return false;
        qsizetype h = 0;
        quint64 type = 0, flags = 0, extraSize = 0, dataSize = 0;
        if (!readVint(header, &h, &type) || !readVint(header, &h, &flags))
            return false;
        if ((flags & 0x1) && !readVint(header, &h, &extraSize))
            return false;
        if ((flags & 0x2) && !readVint(header, &h, &dataSize))
            return false;
        if (type == 4)
            return true;
        if (type == 5)
            return false;
        if ((type == 2 || type == 3) && extraSize > 0 && extraSize <= quint64(header.size() - h)) {
            qsizetype e = header.size() - qsizetype(extraSize);
            while (e < header.size()) {
                quint64 recordSize = 0, recordType = 0;
                const qsizetype recordStart = e;
                if (!readVint(header, &e, &recordSize) || recordSize == 0)
                    break;
                const qsizetype next = e + qsizetype(std::min<quint64>(recordSize, quint64(header.size())));
                if (!readVint(header, &e, &recordType))
                    break;
                if (recordType == 1)
                    return true;
                if (next <= recordStart || next > header.size())
                    break;
                e = next;
            }
        }
        const quint64 next = pos + quint64(at) + headerSize + dataSize;
        if (next <= pos)
            return false;
        pos = next;
    }
    return false;
}

} // namespace

ArchiveReader::ArchiveReader(const QString &path, const std::optional<QString> &password)
    : ArchiveReader(QFile::encodeName(path), password)
{}

ArchiveReader::ArchiveReader(const QByteArray &path, const std::optional<QString> &password)
    : m_path(path), m_password(password)
{
    // libarchive converts names by the thread's locale: make it UTF-8 for this reader's life.
    m_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (m_locale)
        m_previousLocale = uselocale(m_locale);
}

ArchiveReader::~ArchiveReader()
{
    if (m_archive)
        archive_read_free(m_archive);
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_locale) {
        uselocale(m_previousLocale);
        freelocale(m_locale);
    }
}

QByteArray ArchiveReader::singleMemberName(const QString &archivePath)
{
    return singleMemberName(QFile::encodeName(archivePath));
}

QByteArray ArchiveReader::singleMemberName(const QByteArray &archivePath)
{
    const QByteArray name = archivePath.mid(archivePath.lastIndexOf('/') + 1);
    for (const char *suffix : kCompressedSuffixes) {
        if (name.endsWith(suffix) && name.size() > qsizetype(strlen(suffix)))
            return name.left(name.size() - qsizetype(strlen(suffix)));
    }
    // No known extension: a name that cannot be the archive's own.
    return name + ".out";
}

void ArchiveReader::fail(Failure failure)
{
    if (m_failure != Failure::None)
        return;
    m_failure = failure;
    if (m_archive && archive_error_string(m_archive))
        m_errorText = QString::fromUtf8(archive_error_string(m_archive));
}

bool ArchiveReader::is7z() const
{
    return m_archive && (archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP;
}

bool ArchiveReader::isRar() const
{
    if (!m_archive)
        return false;
    const int base = archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK;
    return base == ARCHIVE_FORMAT_RAR || base == ARCHIVE_FORMAT_RAR_V5;
}

bool ArchiveReader::isZip() const
{
    if (m_directZip)
        return true;
    return m_archive && (archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

void ArchiveReader::useDescriptor(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_given = true;
}

UserPathWalk ArchiveReader::openArchive(const QByteArray &path, QString *error)
{
    UserPathWalk::Options options;
    options.followEntryLink = true;
    options.openEntry = O_RDONLY | O_NONBLOCK;
    UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(path), options);
    struct stat st
    {
    };
    if (!walk.isValid() || ::fstat(walk.entryFd(), &st) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    if (!S_ISREG(st.st_mode) ||
        ::fcntl(walk.entryFd(), F_SETFL, ::fcntl(walk.entryFd(), F_GETFL) & ~O_NONBLOCK) != 0) {
        if (error)
            *error = QStringLiteral("not a file");
        return {};
    }
    return walk;
}

bool ArchiveReader::open()
{
    if (!m_given)
        m_fd = openArchive(m_path, &m_errorText).takeEntry().release();
    if (m_fd < 0) {
        m_failure = Failure::Unreadable;
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) == 0) {
        m_fileSize = std::uint64_t(st.st_size);
        m_fileTime = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
    }
    m_archive = archive_read_new();
    archive_read_support_filter_all(m_archive);
    archive_read_support_format_all(m_archive);
    // Bids last: whatever no archive format claims reads as one compressed stream.
    archive_read_support_format_raw(m_archive);
    if (m_password)
        archive_read_add_passphrase(m_archive, m_password->toUtf8().constData());
    if (archive_read_open_fd(m_archive, m_fd, kBlockSize) != ARCHIVE_OK) {
        fail(Failure::Unreadable);
        return false;
    }
    return true;
}

bool ArchiveReader::nextEntry()
{
    if (!m_archive || m_failure != Failure::None)
        return false;
    const int r = archive_read_next_header(m_archive, &m_entry);
    if (r == ARCHIVE_EOF)
        return false;
    const int base = archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK;
    if (base == ARCHIVE_FORMAT_ZIP)
        ++m_zipIndex;
    // libarchive 3.6 reads no compressed link whose data is encrypted: one deflated under the
    // traditional encryption is read here (encryptedZipLinkTarget), the others by the 7z tool.
    const bool linkReadHere = r == ARCHIVE_FAILED && currentIsEncryptedZipLink() && currentZipRecord() &&
                              isTraditionallyEncryptedZipLink(*currentZipRecord());
    if (r < ARCHIVE_WARN && !linkReadHere) {
        // libarchive reads no encrypted 7z, nor AES-encrypted (or otherwise compressed) zip links:
        // the 7z tool does.
        if (base == ARCHIVE_FORMAT_7ZIP && (archive_read_has_encrypted_entries(m_archive) != 0 || m_password))
            fail(Failure::Needs7zTool);
        else if (base == ARCHIVE_FORMAT_ZIP && archive_read_has_encrypted_entries(m_archive) > 0)
            fail(Failure::Needs7zTool);
        else if ((base == ARCHIVE_FORMAT_RAR || base == ARCHIVE_FORMAT_RAR_V5) &&
                 archive_read_has_encrypted_entries(m_archive) > 0)
            fail(Failure::EncryptedUnsupported);
        else if (base == ARCHIVE_FORMAT_7ZIP && m_errorText.isEmpty() && archive_error_string(m_archive) &&
                 QByteArray(archive_error_string(m_archive)).contains("ncrypt"))
            fail(Failure::Needs7zTool);
        // RAR 5 with encrypted headers: libarchive only says so in its message.
        else if (base == ARCHIVE_FORMAT_RAR_V5 && archive_error_string(m_archive) &&
                 QByteArray(archive_error_string(m_archive)).contains("ncrypt"))
            fail(Failure::EncryptedUnsupported);
        else
            fail(Failure::Unreadable);
        return false;
    }
    if (base == ARCHIVE_FORMAT_RAW) {
        // A file no archive format claims is only a member when a filter decoded it.
        if (archive_filter_count(m_archive) <= 1) {
            m_errorText = QStringLiteral("not an archive");
            m_failure = Failure::Unreadable;
            return false;
        }
        m_raw = true;
        archive_entry_set_pathname(m_entry, singleMemberName(m_path).constData());
        archive_entry_set_filetype(m_entry, AE_IFREG);
        archive_entry_set_perm(m_entry, 0644);
        if (!archive_entry_mtime_is_set(m_entry))
            archive_entry_set_mtime(m_entry, m_fileTime.toSecsSinceEpoch(), 0);
    }
    if (base == ARCHIVE_FORMAT_EMPTY)
        return false;
    if (base == ARCHIVE_FORMAT_RAR_V5 && !m_rar5Checked) {
        m_rar5Checked = true;
        if (rar5HasEncryptedMembers(m_fd)) {
            fail(Failure::EncryptedUnsupported);
            return false;
        }
    }
    if (currentIsEncrypted()) {
        if (base == ARCHIVE_FORMAT_7ZIP) {
            fail(Failure::Needs7zTool);
            return false;
        }
        if (base == ARCHIVE_FORMAT_RAR || base == ARCHIVE_FORMAT_RAR_V5) {
            fail(Failure::EncryptedUnsupported);
            return false;
        }
    }
    return true;
}

QByteArray ArchiveReader::rawPath() const
{
    if (!m_entry)
        return {};
    const char *p = archive_entry_pathname(m_entry);
    if (!p)
        p = archive_entry_pathname_utf8(m_entry);
    return QByteArray(p ? p : "");
}

bool ArchiveReader::currentIsFolder() const
{
    return m_entry && archive_entry_filetype(m_entry) == AE_IFDIR;
}

bool ArchiveReader::currentIsEncrypted() const
{
    return m_entry &&
           (archive_entry_is_data_encrypted(m_entry) || archive_entry_is_metadata_encrypted(m_entry));
}

bool ArchiveReader::currentIsEncryptedZipLink() const
{
    return m_entry && m_zipIndex >= 0 && archive_entry_filetype(m_entry) == AE_IFLNK &&
           archive_entry_is_data_encrypted(m_entry);
}

const ZipMemberRecord *ArchiveReader::currentZipRecord()
{
    if (!m_entry || m_zipIndex < 0)
        return nullptr;
    if (!m_zipRecordsRead) {
        m_zipRecordsRead = true;
        m_zipRecords = readZipMemberRecords(m_fd);
    }
    if (!m_zipRecords)
        return nullptr;
    // libarchive walks the records in the order of their local headers; else the one record
    // of that name.
    const QByteArray name = rawPath();
    const std::vector<ZipMemberRecord> &records = *m_zipRecords;
    if (size_t(m_zipIndex) < records.size() && records[size_t(m_zipIndex)].name == name)
        return &records[size_t(m_zipIndex)];
    const ZipMemberRecord *found = nullptr;
    for (const ZipMemberRecord &record : records) {
        if (record.name != name)
            continue;
        if (found)
            return nullptr;
        found = &record;
    }
    return found;
}

ZipLinkTarget ArchiveReader::encryptedZipLinkTarget()
{
    const ZipMemberRecord *record = currentZipRecord();
    if (!record) {
        ZipLinkTarget missing;
        missing.failure = ZipLinkTarget::Failure::Unreadable;
        missing.reason = QStringLiteral("link target not found in the archive");
        return missing;
    }
    std::optional<QByteArray> password;
    if (m_password)
        password = m_password->toUtf8();
    return readEncryptedZipLink(m_fd, *record, password);
}

archiveEntry ArchiveReader::currentEntry() const
{
    archiveEntry e;
    e.rawPath = rawPath();
    e.filePath = m_raw ? QString::fromUtf8(e.rawPath) : decodedPath(m_entry, e.rawPath);
    if (archive_entry_size_is_set(m_entry) && archive_entry_size(m_entry) >= 0 && !m_raw)
        e.fileSize = std::uint64_t(archive_entry_size(m_entry));
    else if (m_raw)
        e.fileSize = m_fileSize;
    e.modificationDate = entryTime(m_entry);
    return e;
}

void ArchiveReader::classifyDataFailure()
{
    if (currentIsEncrypted())
        fail(m_password ? Failure::WrongPassword : Failure::PasswordRequired);
    else
        fail(Failure::Damaged);
}

bool ArchiveReader::readBlock(const void **buffer, size_t *size, long long *offset)
{
    la_int64_t off = 0;
    const int r = archive_read_data_block(m_archive, buffer, size, &off);
    *offset = off;
    if (r == ARCHIVE_EOF) {
        *size = 0;
        return true;
    }
    // A warning here is a member whose checksum or size does not match what was read (a
    // wrong traditional zip password that passed the one-byte check ends here too).
    if (r < ARCHIVE_OK) {
        classifyDataFailure();
        return false;
    }
    return true;
}

std::optional<std::vector<archiveEntry>> ArchiveReader::directZipListing()
{
    // Only before the first header: afterwards the walk is libarchive's.
    if (m_entry || m_fd < 0)
        return std::nullopt;
    auto entries = listZipDirectory(m_fd);
    m_directZip = entries.has_value();
    return entries;
}

std::optional<std::vector<archiveEntry>> ArchiveReader::list()
{
    if (!m_archive && !open())
        return std::nullopt;
    if (auto direct = directZipListing())
        return direct;
    std::vector<archiveEntry> entries;
    while (nextEntry()) {
        if (!currentIsFolder())
            entries.push_back(currentEntry());
    }
    if (m_failure != Failure::None)
        return std::nullopt;
    return entries;
}

ArchiveTestResult ArchiveReader::test(std::vector<archiveEntry> *entries)
{
    auto resultOf = [this] {
        switch (m_failure) {
        case Failure::None:
            return ArchiveTestResult::OK;
        case Failure::PasswordRequired:
            return ArchiveTestResult::PasswordRequired;
        case Failure::WrongPassword:
            return ArchiveTestResult::WrongPassword;
        case Failure::Needs7zTool:
        case Failure::EncryptedUnsupported:
            return ArchiveTestResult::Unsupported;
        case Failure::Unreadable:
        case Failure::Damaged:
            break;
        }
        return ArchiveTestResult::Invalid;
    };
    if (!m_archive && !open())
        return resultOf();
    // A zip read from its directory has no encrypted member: nothing more to check.
    if (auto direct = directZipListing()) {
        if (entries)
            entries->insert(entries->end(), std::make_move_iterator(direct->begin()),
                            std::make_move_iterator(direct->end()));
        return ArchiveTestResult::OK;
    }
    bool checkedPassword = false;
    while (nextEntry()) {
        if (entries && !currentIsFolder())
            entries->push_back(currentEntry());
        if (checkedPassword || currentIsFolder() || !currentIsEncrypted())
            continue;
        if (currentIsEncryptedZipLink()) {
            // libarchive hands a link's target over still encrypted: decrypted here, it checks
            // the password with its checksum.
            const ZipLinkTarget link = encryptedZipLinkTarget();
            if (link.failure == ZipLinkTarget::Failure::PasswordRequired ||
                link.failure == ZipLinkTarget::Failure::WrongPassword) {
                m_failure = link.failure == ZipLinkTarget::Failure::PasswordRequired
                                ? Failure::PasswordRequired
                                : Failure::WrongPassword;
                m_errorText = m_failure == Failure::WrongPassword ? QStringLiteral("wrong password")
                                                                  : QStringLiteral("password required");
                return resultOf();
            }
            checkedPassword = link.failure == ZipLinkTarget::Failure::None;
            continue;
        }
        checkedPassword = true;
        // Up to the member's end where it is small, so that its checksum also checks the
        // password (the traditional zip check byte lets 1 wrong password in 256 through).
        std::uint64_t read = 0;
        for (;;) {
            const void *buffer = nullptr;
            size_t size = 0;
            long long offset = 0;
            if (!readBlock(&buffer, &size, &offset))
                return resultOf();
            read += size;
            if (size == 0 || read >= kPasswordCheckBytes)
                break;
        }
    }
    return resultOf();
}

} // namespace zembo
