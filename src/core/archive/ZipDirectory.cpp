/*
 * Reads a zip's central directory straight from a file descriptor, either to list the archive or
 * to supply the records from which an encrypted link target is decrypted. Both uses go through
 * locateDirectory, which finds the end record and bounds the directory before a member's record is
 * parsed. listZipDirectory then compares files with their local headers and gives up the whole
 * listing on any doubt, while readZipMemberRecords takes the records without reading local
 * headers. readEncryptedZipLink starts from one such record and reads the archive again at its
 * local header. Pointers into a Window last until its next at(), so the order of those calls
 * matters.
 */
#include "core/archive/ZipDirectory.h"

#include <QUtf8StringView>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace zembo {

namespace {

// The size of a regular file; none for anything else (a pipe or device has no directory
// at its end to seek to).
std::optional<std::uint64_t> regularFileSize(int fd)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return std::uint64_t(st.st_size);
}

// These are the sizes of the fixed parts; names, extra blocks and comments follow them and are
// added from the lengths in the headers.
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kMaxCommentSize = 0xFFFF;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kZip64RecordSize = 56;
// Local headers are read in pieces of this size (many headers each in a zip of small files).
constexpr std::uint64_t kLocalWindow = 256 * 1024;
// A larger central directory is left to libarchive.
constexpr std::uint64_t kMaxDirectorySize = std::uint64_t(1) << 30;

constexpr quint16 kExtraZip64 = 0x0001;
constexpr quint16 kExtraExtendedTime = 0x5455;
// Accepted by readExtras but not interpreted: an owner changes nothing in a listing.
constexpr quint16 kExtraUnixOwner = 0x7875;

// Put together byte by byte, so neither the alignment of p nor the byte order of the host matters:
// 50 4B gives 0x4B50.
quint16 le16(const unsigned char *p)
{
    return quint16(p[0] | (p[1] << 8));
}

quint32 le32(const unsigned char *p)
{
    // Widened before shifting: a top byte of 0x80 or more shifted by 24 as an int would run into
    // the sign bit.
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

std::uint64_t le64(const unsigned char *p)
{
    return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32);
}

// Reads four bytes without a length check, so the caller must have made sure they are there.
bool hasSignature(const unsigned char *p, char third, char fourth)
{
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// Reads of the archive through a buffer (not a mapping: a file shrinking under a mapping
// would kill the process). A pointer answered stays valid until the next call.
class Window
{
public:
    // minimum is the read-ahead: 0 reads just what is asked for, a larger value lets nearby
    // requests be answered from one read.
    Window(int fd, std::uint64_t fileSize, std::uint64_t minimum)
        : m_fd(fd), m_fileSize(fileSize), m_minimum(minimum)
    {}

    // Answers length bytes at offset, from the buffer when it covers them, otherwise by refilling
    // it from offset on. Null means the range passes the end of the file or could not be read in
    // full.
    const unsigned char *at(std::uint64_t offset, std::uint64_t length)
    {
        // Compared by subtraction so that a huge offset or length from the archive cannot wrap. In
        // a file of 1000 bytes, 20 bytes at 990 fail because 20 is more than the 10 left.
        if (offset > m_fileSize || length > m_fileSize - offset)
            return nullptr;
        if (m_filled > 0 && offset >= m_start && offset - m_start + length <= m_filled)
            return m_buffer.get() + (offset - m_start);
        // The read-ahead is cut at the end of the file; length itself already fits there.
        const std::uint64_t want = std::min(std::max(length, m_minimum), m_fileSize - offset);
        if (want > m_capacity) {
            // The old bytes are dropped, not copied, since the whole buffer is read anew. The
            // buffer only grows, so later smaller requests reuse it.
            m_buffer = std::make_unique_for_overwrite<unsigned char[]>(size_t(want));
            m_capacity = want;
        }
        std::uint64_t done = 0;
        while (done < want) {
            // pread leaves the descriptor's own position alone and may return less than asked,
            // hence the loop.
            const ssize_t n = ::pread(m_fd, m_buffer.get() + done, size_t(want - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file has become shorter than the size taken at the start.
            if (n <= 0)
                break;
            done += std::uint64_t(n);
        }
        m_start = offset;
        m_filled = done;
        // A short read-ahead is no failure as long as the bytes asked for arrived.
        return done >= length ? m_buffer.get() : nullptr;
    }

private:
    int m_fd;
    std::uint64_t m_fileSize;
    std::uint64_t m_minimum;
    std::unique_ptr<unsigned char[]> m_buffer;
    std::uint64_t m_capacity = 0;
    std::uint64_t m_start = 0;
    // Bytes of the buffer that hold file data, counted from m_start; 0 until something has been
    // read.
    std::uint64_t m_filled = 0;
};

// What the extra fields of one header say.
struct Extras
{
    // False when readExtras met a field it does not accept or a broken length; the listing is then
    // given up. zip64Only leaves it true.
    bool valid = true;
    bool hasTime = false;
    qint64 time = 0;
    // Points into the block that was parsed, so it must be used before the Window holding that
    // block is asked for something else.
    const unsigned char *zip64 = nullptr;
    std::uint64_t zip64Size = 0;
};

// Steps through the block field by field: two bytes of id, two of length, then the data. An
// unknown id makes the result invalid instead of being skipped, because such a field might change
// what libarchive would list.
Extras readExtras(const unsigned char *p, std::uint64_t size)
{
    Extras extras;
    std::uint64_t at = 0;
    while (at < size) {
        // One to three bytes left over cannot hold an id and a length.
        if (size - at < 4) {
            extras.valid = false;
            break;
        }
        const quint16 id = le16(p + at);
        const quint16 length = le16(p + at + 2);
        at += 4;
        // The length is checked before the data is touched: a field claiming 9 bytes with 5 left
        // in the block ends the walk.
        if (length > size - at) {
            extras.valid = false;
            break;
        }
        const unsigned char *field = p + at;
        at += length;
        if (id == kExtraZip64) {
            extras.zip64 = field;
            extras.zip64Size = length;
        } else if (id == kExtraExtendedTime) {
            // Bit 0 of the first byte tells that a modification time follows as four bytes, so
            // such a field needs at least 5 bytes. Without the bit the field is passed over and
            // the DOS time counts.
            if (length >= 1 && (field[0] & 1)) {
                // Times past 2038 (or before 1970) are left to libarchive, which reads them its way.
                if (length < 5 || (le32(field + 1) & 0x80000000u)) {
                    extras.valid = false;
                    break;
                }
                extras.hasTime = true;
                extras.time = qint64(le32(field + 1));
            }
        } else if (id != kExtraUnixOwner) {
            extras.valid = false;
            break;
        }
    }
    return extras;
}

// The sizes a ZIP64 field replaces, in its order; false when it lacks one.
bool applyZip64(const Extras &extras, std::uint64_t *uncompressed, std::uint64_t *compressed,
                std::uint64_t *offset)
{
    // Only values that are 0xFFFFFFFF take eight bytes from the field. If the uncompressed size
    // and the offset are so marked but the compressed size is not, bytes 0 to 7 are the size and
    // bytes 8 to 15 the offset.
    std::uint64_t at = 0;
    for (std::uint64_t *value : {uncompressed, compressed, offset}) {
        if (!value || *value != 0xFFFFFFFFu)
            continue;
        // at moves on only after eight bytes were found, so it cannot pass zip64Size and the
        // subtraction cannot wrap.
        if (!extras.zip64 || extras.zip64Size - at < 8)
            return false;
        *value = le64(extras.zip64 + at);
        at += 8;
    }
    return true;
}

// A DOS date and time as local time, as libarchive reads them.
qint64 dosTime(quint16 date, quint16 time)
{
    struct tm ts
    {
    };
    // Years count from 1980 in DOS and from 1900 in tm, hence 80. Date 0x5A21 holds 45, 1 and 1,
    // which is 1 January 2025.
    ts.tm_year = ((date >> 9) & 0x7f) + 80;
    ts.tm_mon = ((date >> 5) & 0x0f) - 1;
    ts.tm_mday = date & 0x1f;
    ts.tm_hour = (time >> 11) & 0x1f;
    ts.tm_min = (time >> 5) & 0x3f;
    // Seconds are stored halved, so odd ones are lost. Time 0x6C2F holds 13, 33 and 15, which is
    // 13:33:30.
    ts.tm_sec = (time << 1) & 0x3e;
    // Lets mktime decide whether daylight saving applied on that date.
    ts.tm_isdst = -1;
    return qint64(mktime(&ts));
}

// Where the central directory of a single-disk zip is.
struct DirectoryPlace
{
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    // Where it ends: the end record or the ZIP64 end record.
    std::uint64_t end = 0;
};

// Searches backwards for the end record, takes the ZIP64 record's values when a locator stands
// before it, and accepts the place only if the directory exactly fills the space up to its end.
// The caller must have checked that size is at least kEndRecordSize. locals may be refilled here,
// which invalidates pointers taken from it earlier.
std::optional<DirectoryPlace> locateDirectory(int fd, std::uint64_t size, Window &locals)
{
    // The end record: the last one, its comment reaching exactly to the end of the file.
    const std::uint64_t tailStart = size > kEndRecordSize + kMaxCommentSize + kZip64LocatorSize
                                        ? size - (kEndRecordSize + kMaxCommentSize + kZip64LocatorSize)
                                        : 0;
    // A window of its own, so that reading the ZIP64 record through locals leaves the tail
    // pointers valid.
    Window tailWindow(fd, size, 0);
    const unsigned char *tail = tailWindow.at(tailStart, size - tailStart);
    if (!tail)
        return std::nullopt;
    // Turns an offset in the file into a pointer into the tail.
    const auto t = [tail, tailStart](std::uint64_t offset) { return tail + (offset - tailStart); };
    std::uint64_t end = size - kEndRecordSize;
    // The longest comment puts the end record 65557 bytes before the end of the file. The tail
    // begins 20 bytes earlier, so a ZIP64 locator before it is still in the buffer.
    const std::uint64_t lowest = std::max(tailStart, end > kMaxCommentSize ? end - kMaxCommentSize : 0);
    for (;;) {
        if (hasSignature(t(end), '\5', '\6'))
            break;
        if (end == lowest)
            return std::nullopt;
        --end;
    }
    const unsigned char *e = t(end);
    // Signature bytes inside a comment are met first by the backward search and normally fail
    // here. Without a comment, a file of 1000 bytes has its record at 978, and 978 + 22 + 0 gives
    // 1000.
    if (end + kEndRecordSize + le16(e + 20) != size)
        return std::nullopt;
    // Both disk numbers must be 0, and the entries on this disk must be all the entries.
    if (le16(e + 4) != 0 || le16(e + 6) != 0 || le16(e + 8) != le16(e + 10))
        return std::nullopt;
    std::uint64_t count = le16(e + 10);
    std::uint64_t directorySize = le32(e + 12);
    std::uint64_t directoryOffset = le32(e + 16);
    std::uint64_t directoryEnd = end;
    // The first test matters in small files, where fewer than 20 bytes may stand before the end
    // record.
    if (end >= tailStart + kZip64LocatorSize && hasSignature(t(end - kZip64LocatorSize), '\6', '\7')) {
        const unsigned char *locator = t(end - kZip64LocatorSize);
        const std::uint64_t record = le64(locator + 8);
        // record is compared with the locator's place before it is subtracted from it, so the gap
        // cannot wrap. The gap must hold at least the fixed part of the ZIP64 record.
        if (le32(locator + 4) != 0 || le32(locator + 16) != 1 || record > end - kZip64LocatorSize ||
            end - kZip64LocatorSize - record < kZip64RecordSize)
            return std::nullopt;
        const unsigned char *r = locals.at(record, kZip64RecordSize);
        if (!r || !hasSignature(r, '\6', '\6') || le32(r + 16) != 0 || le32(r + 20) != 0 ||
            le64(r + 24) != le64(r + 32))
            return std::nullopt;
        count = le64(r + 32);
        directorySize = le64(r + 40);
        directoryOffset = le64(r + 48);
        directoryEnd = record;
    } else if (count == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
        // A value at its maximum says the real one is in a ZIP64 record, and there is none to read
        // it from.
        return std::nullopt;
    }
    // No gap is allowed between directory and end record, so an archive whose offsets were not
    // adjusted to data put before it is refused. The count is bounded by the bytes present: 460
    // bytes hold at most 10 headers. Callers rely on this when they reserve memory.
    if (directoryOffset > directoryEnd || directorySize != directoryEnd - directoryOffset ||
        directorySize > kMaxDirectorySize || count > directorySize / kCentralHeaderSize)
        return std::nullopt;
    return DirectoryPlace{count, directorySize, directoryOffset, directoryEnd};
}

struct Member
{
    // Place of the local header: the sort key, and what reveals two members sharing one header.
    std::uint64_t offset = 0;
    // Folders are no entries but keep their place among the local headers.
    bool listed = false;
    archiveEntry entry;
};

} // namespace

// Walks the directory once and checks files against their local headers on the way. A single
// member in doubt gives up the whole list, so a caller gets no partial one.
std::optional<std::vector<archiveEntry>> listZipDirectory(int fd)
{
    const std::optional<std::uint64_t> regularSize = regularFileSize(fd);
    if (!regularSize)
        return std::nullopt;
    const std::uint64_t size = *regularSize;
    Window locals(fd, size, kLocalWindow);
    const unsigned char *first = locals.at(0, 4);
    // The size test also covers locateDirectory, which subtracts the end record's size from it.
    if (size < kEndRecordSize + kLocalHeaderSize || !first || !hasSignature(first, '\3', '\4'))
        return std::nullopt;

    const std::optional<DirectoryPlace> place = locateDirectory(fd, size, locals);
    if (!place)
        return std::nullopt;
    const std::uint64_t count = place->count;
    const std::uint64_t directoryOffset = place->offset;
    const std::uint64_t directorySize = place->size;
    const std::uint64_t directoryEnd = place->end;
    // Kept apart from locals, which is refilled during the loop while c and name still point into
    // the directory.
    Window directoryWindow(fd, size, 0);
    const unsigned char *directory = directoryWindow.at(directoryOffset, directorySize);
    if (!directory)
        return std::nullopt;

    std::vector<Member> members;
    members.reserve(size_t(count));
    // Most archives hold few distinct DOS times: mktime, which reads the zone, once each.
    quint32 lastDosStamp = 0;
    qint64 lastDosTime = 0;
    // Needed because 0 is a possible stamp and also the initial lastDosStamp.
    bool haveDosTime = false;
    std::uint64_t at = directoryOffset;
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char *c = directory + (at - directoryOffset);
        // at does not pass directoryEnd, so the subtraction holds, and the length is tested before
        // the signature bytes are read.
        if (directoryEnd - at < kCentralHeaderSize || !hasSignature(c, '\1', '\2'))
            return std::nullopt;
        // The system the member was made on, which decides how the external attributes are read
        // below.
        const quint8 host = c[5];
        const quint16 flags = le16(c + 8);
        const quint32 stamp = le32(c + 12);
        const quint32 compressed32 = le32(c + 20);
        const quint32 uncompressed32 = le32(c + 24);
        const std::uint64_t nameSize = le16(c + 28);
        const std::uint64_t extraSize = le16(c + 30);
        const std::uint64_t commentSize = le16(c + 32);
        const quint32 external = le32(c + 38);
        const std::uint64_t headerEnd = at + kCentralHeaderSize + nameSize + extraSize + commentSize;
        // Bit 0 marks an encrypted member. An empty name is refused also because its last
        // character is looked at further down.
        if (headerEnd > directoryEnd || (flags & 1) || nameSize == 0)
            return std::nullopt;
        const unsigned char *name = c + kCentralHeaderSize;
        const char *nameChars = reinterpret_cast<const char *>(name);
        const QByteArrayView nameView(nameChars, qsizetype(nameSize));
        if (nameView.contains('\0') || nameView.contains('\\') ||
            !QUtf8StringView(nameChars, qsizetype(nameSize)).isValidUtf8())
            return std::nullopt;
        const Extras central = readExtras(name + nameSize, extraSize);
        if (!central.valid)
            return std::nullopt;
        std::uint64_t uncompressed = uncompressed32, compressedSize = compressed32, offset = le32(c + 42);
        if (!applyZip64(central, &uncompressed, &compressedSize, &offset))
            return std::nullopt;
        // Moved on before the folder case, whose continue skips the rest of the loop.
        at = headerEnd;

        // Stays 0 for other hosts; such a member counts as a file unless its name ends in a slash.
        quint32 mode = 0;
        if (host == 3)
            mode = external >> 16;
        else if (host == 0)
            mode = (external & 0x10) ? S_IFDIR : S_IFREG;
        if ((mode & S_IFMT) == S_IFDIR || nameChars[nameSize - 1] == '/') {
            // A folder's local header is not compared, but its offset still takes part in the sort
            // and the duplicate test.
            members.emplace_back().offset = offset;
            continue;
        }

        // A link's target is its data: a compressed one is left to libarchive.
        if ((mode & S_IFMT) == S_IFLNK && le16(c + 10) != 0)
            return std::nullopt;

        // The local header must say the same.
        if (offset > directoryOffset || directoryOffset - offset < kLocalHeaderSize)
            return std::nullopt;
        // The fixed part is read first, since it alone tells how long the name and the extra block
        // are.
        const unsigned char *l = locals.at(offset, kLocalHeaderSize);
        if (!l || !hasSignature(l, '\3', '\4'))
            return std::nullopt;
        const std::uint64_t localNameSize = le16(l + 26);
        const std::uint64_t localExtraSize = le16(l + 28);
        if (directoryOffset - offset - kLocalHeaderSize < localNameSize + localExtraSize)
            return std::nullopt;
        // Asked for again at full length; this may refill the buffer, so l must be taken anew.
        l = locals.at(offset, kLocalHeaderSize + localNameSize + localExtraSize);
        if (!l || (le16(l + 6) & 1) || le32(l + 10) != stamp || localNameSize != nameSize ||
            std::memcmp(l + kLocalHeaderSize, name, size_t(nameSize)) != 0)
            return std::nullopt;
        const Extras local = readExtras(l + kLocalHeaderSize + nameSize, localExtraSize);
        // With no extended time on either side both times are 0 and agree.
        if (!local.valid || local.hasTime != central.hasTime || local.time != central.time)
            return std::nullopt;
        // Sizes the local header leaves at 0 (told after the data) are the directory's.
        std::uint64_t localUncompressed = le32(l + 22), localCompressed = le32(l + 18);
        // A local header has no offset of its own to replace, hence the null pointer.
        if (!applyZip64(local, &localUncompressed, &localCompressed, nullptr) ||
            (localUncompressed != 0 && localUncompressed != uncompressed) ||
            (localCompressed != 0 && localCompressed != compressedSize))
            return std::nullopt;

        qint64 seconds = 0;
        if (central.hasTime) {
            seconds = central.time;
        } else {
            if (!haveDosTime || stamp != lastDosStamp) {
                lastDosStamp = stamp;
                lastDosTime = dosTime(quint16(stamp >> 16), quint16(stamp & 0xFFFF));
                haveDosTime = true;
            }
            seconds = lastDosTime;
        }
        Member &m = members.emplace_back();
        m.offset = offset;
        m.listed = true;
        // Copied out of the directory buffer, which goes away when this function returns.
        m.entry.rawPath = QByteArray(nameChars, qsizetype(nameSize));
        m.entry.filePath = QString::fromUtf8(m.entry.rawPath);
        // A link's target is its data; libarchive gives links no size.
        m.entry.fileSize = (mode & S_IFMT) == S_IFLNK ? 0 : uncompressed;
        m.entry.modificationDate = QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC);
    }
    // The counted headers must use up the directory exactly; bytes left over mean the count and
    // the contents disagree.
    if (at != directoryEnd)
        return std::nullopt;

    // In the order of the local headers, as libarchive walks them.
    if (!std::is_sorted(members.begin(), members.end(),
                        [](const Member &a, const Member &b) { return a.offset < b.offset; }))
        std::stable_sort(members.begin(), members.end(),
                         [](const Member &a, const Member &b) { return a.offset < b.offset; });
    std::vector<archiveEntry> entries;
    entries.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        // After the sort members with the same local header stand side by side, folders included,
        // so comparing neighbours finds them all.
        if (i > 0 && members[i].offset == members[i - 1].offset)
            return std::nullopt;
        if (members[i].listed)
            entries.push_back(std::move(members[i].entry));
    }
    return entries;
}

namespace {

constexpr quint16 kFlagEncrypted = 0x0001;
constexpr quint16 kFlagDataDescriptor = 0x0008;
constexpr quint16 kFlagStrongEncryption = 0x0040;
constexpr quint16 kMethodStored = 0;
constexpr quint16 kMethodDeflated = 8;
// These bytes lead the encrypted data and are counted in the compressed size.
constexpr std::uint64_t kEncryptionHeaderSize = 12;
// The longest target a link may have (PATH_MAX with its NUL).
constexpr std::uint64_t kMaxLinkTarget = 4095;
// Deflate grows incompressible data by a few bytes per block at most.
constexpr std::uint64_t kMaxStoredLink = kEncryptionHeaderSize + kMaxLinkTarget + 1024;

// The ZIP64 field of an extra block, whatever else the block holds.
Extras zip64Only(const unsigned char *p, std::uint64_t size)
{
    // More lenient than readExtras: unknown fields are skipped and a broken length just ends the
    // walk, keeping what was found before it.
    Extras extras;
    std::uint64_t at = 0;
    while (size - at >= 4) {
        const quint16 id = le16(p + at);
        const quint16 length = le16(p + at + 2);
        at += 4;
        if (length > size - at)
            break;
        if (id == kExtraZip64) {
            extras.zip64 = p + at;
            extras.zip64Size = length;
        }
        at += length;
    }
    return extras;
}

// All or nothing: false when the file ends before length bytes, and buffer may then be partly
// written.
bool readAt(int fd, void *buffer, std::uint64_t length, std::uint64_t offset)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, bytes + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::uint64_t(n);
    }
    return true;
}

// Built on the first call and shared from then on. Each entry is its index put through eight bit
// steps: 128 is shifted down to 1 in seven, and the eighth gives 0xEDB88320.
const std::array<quint32, 256> &crcTable()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// The traditional zip cipher: three keys stirred by every plain byte.
class TraditionalZipCipher
{
public:
    // The password's bytes bring the keys from their fixed start values to the state in which the
    // encryption header begins.
    explicit TraditionalZipCipher(const QByteArray &password)
    {
        for (const char c : password)
            update(quint8(c));
    }

    // The mask comes from the keys as the earlier bytes left them, and the plain byte then changes
    // them. Bytes must therefore be passed in order from the start of the encryption header, none
    // left out.
    quint8 decrypt(quint8 c)
    {
        const quint32 t = (m_keys[2] | 2) & 0xFFFF;
        // t is at most 0xFFFF, so the product fits in 32 bits.
        const auto plain = quint8(c ^ quint8((t * (t ^ 1)) >> 8));
        update(plain);
        return plain;
    }

private:
    // A bare table step, without the inversion before and after that zlib's crc32() applies; the
    // keys need it so.
    static quint32 crcStep(quint32 crc, quint8 c) { return crcTable()[(crc ^ c) & 0xFF] ^ (crc >> 8); }

    void update(quint8 c)
    {
        // The order is part of the cipher: the second key uses the new first one, and the third
        // the new second one. The arithmetic is unsigned and meant to wrap.
        m_keys[0] = crcStep(m_keys[0], c);
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
        m_keys[2] = crcStep(m_keys[2], quint8(m_keys[1] >> 24));
    }

    quint32 m_keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// Raw deflate data to at most limit bytes; nullopt when it is no complete stream within that.
std::optional<QByteArray> inflateRaw(const QByteArray &data, std::uint64_t limit)
{
    z_stream stream{};
    // Negative window bits tell zlib to expect bare deflate data, with no header or checksum
    // around it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    // One byte more than allowed tells a result that fits from one that is too long: with a limit
    // of 4095, output reaching 4096 bytes is refused below.
    QByteArray out(qsizetype(limit + 1), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // Input and output are both complete buffers, so one call must reach the end of the stream.
    const int result = inflate(&stream, Z_FINISH);
    const std::uint64_t produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced > limit)
        return std::nullopt;
    out.truncate(qsizetype(produced));
    return out;
}

} // namespace

// Unlike the listing, this keeps folders and encrypted members, puts no conditions on names and
// passes over unknown extra fields. One record that cannot be parsed still voids the whole result.
std::optional<std::vector<ZipMemberRecord>> readZipMemberRecords(int fd)
{
    const std::optional<std::uint64_t> regularSize = regularFileSize(fd);
    if (!regularSize)
        return std::nullopt;
    const std::uint64_t size = *regularSize;
    if (size < kEndRecordSize)
        return std::nullopt;
    // Serves for a ZIP64 record first and the directory after it. No request follows the
    // directory's, so its pointer holds through the loop.
    Window records(fd, size, 0);
    const std::optional<DirectoryPlace> place = locateDirectory(fd, size, records);
    if (!place)
        return std::nullopt;
    const unsigned char *directory = records.at(place->offset, place->size);
    if (!directory)
        return std::nullopt;
    std::vector<ZipMemberRecord> result;
    result.reserve(size_t(place->count));
    // Counts from the start of the directory, not of the file.
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < place->count; ++i) {
        const unsigned char *c = directory + at;
        if (place->size - at < kCentralHeaderSize || !hasSignature(c, '\1', '\2'))
            return std::nullopt;
        const std::uint64_t nameSize = le16(c + 28);
        const std::uint64_t extraSize = le16(c + 30);
        const std::uint64_t commentSize = le16(c + 32);
        if (place->size - at - kCentralHeaderSize < nameSize + extraSize + commentSize)
            return std::nullopt;
        ZipMemberRecord &r = result.emplace_back();
        r.name = QByteArray(reinterpret_cast<const char *>(c + kCentralHeaderSize), qsizetype(nameSize));
        r.flags = le16(c + 8);
        r.method = le16(c + 10);
        r.dosStamp = le32(c + 12);
        r.crc = le32(c + 16);
        r.compressedSize = le32(c + 20);
        r.uncompressedSize = le32(c + 24);
        r.localHeaderOffset = le32(c + 42);
        // The fields were just filled with the 32 bit values; those at their maximum are replaced
        // in place.
        if (!applyZip64(zip64Only(c + kCentralHeaderSize + nameSize, extraSize), &r.uncompressedSize,
                        &r.compressedSize, &r.localHeaderOffset))
            return std::nullopt;
        at += kCentralHeaderSize + nameSize + extraSize + commentSize;
    }
    std::stable_sort(result.begin(), result.end(), [](const ZipMemberRecord &a, const ZipMemberRecord &b) {
        return a.localHeaderOffset < b.localHeaderOffset;
    });
    return result;
}

// Looks only at the flags and the method; that the member is a link is for the caller to know.
bool isTraditionallyEncryptedZipLink(const ZipMemberRecord &record)
{
    return (record.flags & kFlagEncrypted) && !(record.flags & kFlagStrongEncryption) &&
           (record.method == kMethodStored || record.method == kMethodDeflated);
}

// Checks what the record tells before reading the archive, then decrypts, inflates if needed and
// verifies the result. target is set only when all of it succeeded; otherwise failure says why.
ZipLinkTarget readEncryptedZipLink(int fd, const ZipMemberRecord &record,
                                   const std::optional<QByteArray> &password)
{
    ZipLinkTarget result;
    const auto unreadable = [&result](const char *reason) {
        result.failure = ZipLinkTarget::Failure::Unreadable;
        result.reason = QString::fromLatin1(reason);
        return result;
    };
    const auto wrongPassword = [&result] {
        result.failure = ZipLinkTarget::Failure::WrongPassword;
        return result;
    };
    if (!isTraditionallyEncryptedZipLink(record))
        return unreadable("link target encrypted or compressed in a way that cannot be read here");
    // No password at all is reported so that one can be asked for; an empty one is tried like any
    // other.
    if (!password) {
        result.failure = ZipLinkTarget::Failure::PasswordRequired;
        return result;
    }
    // The limits come before the buffers are allocated, and the lower one keeps the subtraction of
    // the encryption header from going negative.
    if (record.compressedSize < kEncryptionHeaderSize || record.compressedSize > kMaxStoredLink ||
        record.uncompressedSize > kMaxLinkTarget)
        return unreadable("link target longer than a path may be");

    // The local header: the same name, encrypted; the data follows its name and extra block.
    unsigned char local[kLocalHeaderSize];
    if (!readAt(fd, local, kLocalHeaderSize, record.localHeaderOffset) || !hasSignature(local, '\3', '\4'))
        return unreadable("link target not found in the archive");
    // The local header's own lengths count here, as its extra block may differ from the
    // directory's. With the header at 100, a name of 4 and an extra block of 28 bytes, the data
    // begins at 162.
    const std::uint64_t nameSize = le16(local + 26);
    const std::uint64_t extraSize = le16(local + 28);
    QByteArray name(qsizetype(nameSize), '\0');
    // The lengths are compared before the name is read, so a differing one costs no read.
    if (!(le16(local + 6) & kFlagEncrypted) || nameSize != std::uint64_t(record.name.size()) ||
        !readAt(fd, name.data(), nameSize, record.localHeaderOffset + kLocalHeaderSize) ||
        name != record.name)
        return unreadable("link target not found in the archive");
    QByteArray data(qsizetype(record.compressedSize), '\0');
    if (!readAt(fd, data.data(), record.compressedSize,
                record.localHeaderOffset + kLocalHeaderSize + nameSize + extraSize))
        return unreadable("link target not found in the archive");

    TraditionalZipCipher cipher(*password);
    quint8 last = 0;
    // All twelve bytes must be decrypted though only the last is compared, because each one moves
    // the keys on.
    for (std::uint64_t i = 0; i < kEncryptionHeaderSize; ++i)
        last = cipher.decrypt(quint8(data[qsizetype(i)]));
    // The header's last byte repeats the checksum's high byte, or the time's when the sizes
    // and checksum follow the data.
    const auto check = quint8((record.flags & kFlagDataDescriptor) ? record.dosStamp >> 8 : record.crc >> 24);
    // A checksum of 0x9A3B0102 expects 0x9A. With the descriptor flag, a stamp of 0x5A216C2F
    // expects 0x6C, the high byte of its time half.
    if (last != check)
        return wrongPassword();
    QByteArray plain(data.size() - qsizetype(kEncryptionHeaderSize), '\0');
    for (qsizetype i = 0; i < plain.size(); ++i)
        plain[i] = char(cipher.decrypt(quint8(data[i + qsizetype(kEncryptionHeaderSize)])));
    if (record.method == kMethodDeflated) {
        std::optional<QByteArray> inflated = inflateRaw(plain, kMaxLinkTarget);
        // Data decrypted with the wrong keys is seldom a valid stream, so this counts as a wrong
        // password too.
        if (!inflated)
            return wrongPassword();
        plain = std::move(*inflated);
    }
    // A wrong password passes the check byte once in 256 times: the checksum catches it.
    if (std::uint64_t(plain.size()) != record.uncompressedSize ||
        quint32(crc32(0, reinterpret_cast<const Bytef *>(plain.constData()), uInt(plain.size()))) !=
            record.crc)
        return wrongPassword();
    // A link's target is passed to the system as a C string, which would end at the NUL.
    if (plain.contains('\0'))
        return unreadable("link target holds a NUL byte");
    result.target = std::move(plain);
    return result;
}

} // namespace zembo
