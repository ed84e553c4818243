#pragma once

#include "core/archive/archiveEntry.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zembo {

// Lists a zip archive from its central directory and local headers, without walking the
// archive through libarchive (which converts every name to wide characters and every date
// on its own). Only archives whose listing is unambiguous are answered: a local header at
// the start, one disk, no encrypted member, names in valid UTF-8 without NUL or backslash,
// no extra fields beyond ZIP64, extended time and Unix owner, local headers that agree with
// the central directory. Anything else answers nullopt and is left to libarchive, which
// then lists it the same way: members in the order of their local headers, folders left
// out, a link's size 0, dates from the extended time field or else the DOS time as local
// time.
std::optional<std::vector<archiveEntry>> listZipDirectory(int fd);

// A member's record in a zip's central directory: what reading its data ourselves needs.
struct ZipMemberRecord
{
    QByteArray name;
    std::uint64_t localHeaderOffset = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    // DOS time in the low 16 bits, DOS date in the high ones.
    quint32 dosStamp = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
};

// Every record of the central directory of the zip read from fd (one disk), in the order of
// the local headers (the order libarchive walks them in); nullopt when none is found.
std::optional<std::vector<ZipMemberRecord>> readZipMemberRecords(int fd);

// The target of a symbolic link member encrypted with the traditional zip scheme. libarchive
// 3.6 hands such a target over still encrypted when it is stored (the 12-byte encryption
// header and the ciphertext, cut at the first NUL byte) and reads none when it is compressed,
// so the target is read from the archive and decrypted here.
struct ZipLinkTarget
{
    enum class Failure {
        None,
        PasswordRequired,
        // The check byte or the checksum does not match (or the deflated data is no stream).
        WrongPassword,
        // Not readable here (reason says why): the link is refused.
        Unreadable,
    };
    Failure failure = Failure::None;
    QByteArray target;
    QString reason;
};

// Whether record is a member encrypted with the traditional scheme (not AES nor the strong
// scheme) and stored or deflated: what readEncryptedZipLink reads.
bool isTraditionallyEncryptedZipLink(const ZipMemberRecord &record);

ZipLinkTarget readEncryptedZipLink(int fd, const ZipMemberRecord &record,
                                   const std::optional<QByteArray> &password);

} // namespace zembo
