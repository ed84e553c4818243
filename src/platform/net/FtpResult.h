#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace zembo {

// How an FTP request failed.
enum class FtpFailureKind {
    None,
    LoginRefused,          // the server refused the user or password
    HostNotFound,          // the name does not resolve
    ConnectionFailed,      // refused, unreachable or timed out
    CertificateNotTrusted, // the server's certificate did not verify and was not accepted
    TlsRefused,            // the server would not speak TLS, or the handshake failed
    Unavailable,           // the server refused the file or folder (550 and kin)
    LocalFileError,        // the local file could not be read or written
    Cancelled,             // cancelled by the caller
    Other,
};

// Text of a failure kind for logs ("login refused", ...).
const char *ftpFailureKindName(FtpFailureKind kind);

// The outcome of an FTP request.
struct FtpResult
{
    FtpFailureKind failure = FtpFailureKind::None;
    long replyCode = 0;     // the server's last reply code
    QString message;        // what went wrong, with the server's reply where there was one
    std::int64_t bytes = 0; // bytes moved by a download or upload (from `offset` on)
    // Stat: the file's size and date (seconds since the epoch) when the server told them.
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> modificationTime;
    // List: the server refused MLSD and LIST was used instead.
    bool usedLIST = false;
    // List: no line of the listing could be read (or one passed the line limit; entries
    // before it were delivered).
    bool listingUnreadable = false;
    // List: lines that no layout reads, skipped.
    std::size_t unreadableLines = 0;
    // CertificateNotTrusted: the leaf certificate presented, and whether the host and port
    // hold an exception for another certificate (then no question is asked).
    QByteArray certificate;
    QString certificateSubject;
    bool conflictsWithAccepted = false;

    bool ok() const { return failure == FtpFailureKind::None; }
};

} // namespace zembo
