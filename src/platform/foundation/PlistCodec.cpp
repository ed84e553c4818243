/*
 * Picks the reader or writer for each form of property list and moves whole files in and out of
 * the value tree. A file is read through load, fromData and detectFormat before a reader gets the
 * bytes; fromXml and fromBinary go to parse without that detection. The writing calls meet in
 * toData, where an empty array means failure, and save looks at the path only once toData has
 * given bytes. No state is kept between calls.
 */
#include "platform/foundation/PlistCodec.h"

#include "platform/foundation/OpenStepPlistReader.h"
#include "platform/foundation/PlistBinaryReader.h"
#include "platform/foundation/PlistBinaryWriter.h"
#include "platform/foundation/PlistXmlReader.h"
#include "platform/foundation/PlistXmlWriter.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/UserPathWalk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>

namespace zembo {

namespace {

constexpr int kMaxDepth = PlistCodec::kMaxDepth;
const char kBinaryMagic[] = "bplist00";

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The limit is 4294967295 bytes, the largest 32-bit unsigned value; load passes the same limit to
// its file read.
bool fitsLibrary(const QByteArray &data, QString *error)
{
    if (quint64(data.size()) > std::numeric_limits<uint32_t>::max()) {
        setError(error, QStringLiteral("property list too large"));
        return false;
    }
    return true;
}

// Empty and oversized data are refused before either reader is called. Whatever is not Xml goes to
// the binary reader, so OpenStep text must be branched off beforehand, as fromData does.
std::optional<PlistValue> parse(const QByteArray &data, PlistCodec::Format format, QString *error)
{
    if (data.isEmpty()) {
        setError(error, QStringLiteral("empty property list"));
        return std::nullopt;
    }
    if (!fitsLibrary(data, error))
        return std::nullopt;
    if (format == PlistCodec::Format::Xml)
        return PlistXmlReader::read(data, error);
    // The object table is checked as it is read: bounds, cycles, depth and the expanded size.
    return PlistBinaryReader::readChecked(data, kMaxDepth, error);
}

} // namespace

std::optional<PlistValue> PlistCodec::fromXml(const QByteArray &xml, QString *error)
{
    return parse(xml, Format::Xml, error);
}

std::optional<PlistValue> PlistCodec::fromBinary(const QByteArray &data, QString *error)
{
    if (!data.startsWith(kBinaryMagic)) {
        setError(error, QStringLiteral("not a binary property list"));
        return std::nullopt;
    }
    return parse(data, Format::Binary, error);
}

// The binary magic counts only at byte 0, before any mark or blank is skipped. For the bytes EF BB
// BF, a newline and a plist tag, i starts at 3 and stops at 4, and the rest matches as Xml. Data
// of blanks alone leaves an empty rest and falls through to OpenStep.
PlistCodec::Format PlistCodec::detectFormat(const QByteArray &data)
{
    if (data.startsWith(kBinaryMagic))
        return Format::Binary;
    qsizetype i = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r' ||
                               data[i] == '\v' || data[i] == '\f'))
        ++i;
    const QByteArrayView rest = QByteArrayView(data).sliced(i);
    if (rest.startsWith("<?xml") || rest.startsWith("<!DOCTYPE") || rest.startsWith("<plist"))
        return Format::Xml;
    return Format::OpenStep;
}

std::optional<PlistValue> PlistCodec::fromData(const QByteArray &data, Format *format, QString *error)
{
    const Format detected = detectFormat(data);
    // Stored before parsing, so the caller learns the detected form even when the parse fails.
    if (format)
        *format = detected;
    // Empty data matches neither other form and lands here, so this branch makes the checks that
    // parse makes for the other two.
    if (detected == Format::OpenStep) {
        if (data.isEmpty()) {
            setError(error, QStringLiteral("empty property list"));
            return std::nullopt;
        }
        if (!fitsLibrary(data, error))
            return std::nullopt;
        return OpenStepPlistReader::read(data, error);
    }
    return parse(data, detected, error);
}

QByteArray PlistCodec::toXml(const PlistValue &value, QString *error)
{
    return toData(value, Format::Xml, error);
}

QByteArray PlistCodec::toBinary(const PlistValue &value, QString *error)
{
    return toData(value, Format::Binary, error);
}

QByteArray PlistCodec::toData(const PlistValue &value, Format format, QString *error)
{
    if (format == Format::OpenStep) {
        setError(error, QStringLiteral("the OpenStep form is not written"));
        return {};
    }
    if (format == Format::Xml)
        return PlistXmlWriter::write(value, error);
    return PlistBinaryWriter::write(value, error);
}

std::optional<PlistValue> PlistCodec::load(const QString &path, Format *format, QString *error)
{
    const std::optional<QByteArray> data = RegularFile::readAll(
        path, RegularFile::Links::Follow, qint64(std::numeric_limits<uint32_t>::max()), nullptr, error);
    if (!data)
        return std::nullopt;
    return fromData(*data, format, error);
}

bool PlistCodec::save(const PlistValue &value, const QString &path, Format format, QString *error,
                      std::optional<QFileDevice::Permissions> permissions)
{
    // Serialised first: a tree that cannot be written, or a request for OpenStep, returns before
    // the existing file is touched.
    const QByteArray data = toData(value, format, error);
    if (data.isEmpty())
        return false;
    // Walked once; the file is replaced beneath the folder reached, with the mobile user's ids
    // wherever that user could change the path.
    const UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(QFile::encodeName(path)));
    const SafeFolder &folder = walk.folder();
    const QByteArray &name = walk.name();
    // Stays empty when no permissions are given and no regular file is found under the name; the
    // callback below then succeeds without changing the mode.
    std::optional<mode_t> mode;
    if (permissions) {
        const auto has = [&](QFileDevice::Permission p) { return permissions->testFlag(p); };
        // Only the Owner, Group and Other flags are mapped; the User flags have no effect.
        // ReadOwner, WriteOwner and ReadGroup give 0400 | 0200 | 0040 = 0640.
        mode = (has(QFileDevice::ReadOwner) ? S_IRUSR : 0) | (has(QFileDevice::WriteOwner) ? S_IWUSR : 0) |
               (has(QFileDevice::ExeOwner) ? S_IXUSR : 0) | (has(QFileDevice::ReadGroup) ? S_IRGRP : 0) |
               (has(QFileDevice::WriteGroup) ? S_IWGRP : 0) | (has(QFileDevice::ExeGroup) ? S_IXGRP : 0) |
               (has(QFileDevice::ReadOther) ? S_IROTH : 0) | (has(QFileDevice::WriteOther) ? S_IWOTH : 0) |
               (has(QFileDevice::ExeOther) ? S_IXOTH : 0);
    } else if (const auto existing = folder.isValid() ? folder.status(name) : std::nullopt;
               existing && S_ISREG(existing->st_mode)) {
        // Drops the file type bits and keeps the set-id and sticky bits with the permissions:
        // 0100644 becomes 0644.
        mode = existing->st_mode & 07777;
    }
    // An invalid folder skips the run altogether. The mode is set with fchmod on the open
    // descriptor because the umask does not narrow it, and a failing fchmod makes the callback
    // answer false.
    if (!folder.isValid() || !walk.run([&] {
            return folder.replaceFile(name, data, 0666,
                                      [&](int fd) { return !mode || ::fchmod(fd, *mode) == 0; });
        })) {
        // The reason comes from errno, so no call that may change it can go between the failure
        // and this line.
        setError(error, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

} // namespace zembo
