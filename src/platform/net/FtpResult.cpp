/*
 * Maps each failure kind to a fixed lower-case phrase for logs, as a string literal the caller
 * must not free.
 */
#include "platform/net/FtpResult.h"

namespace zembo {

const char *ftpFailureKindName(FtpFailureKind kind)
{
    switch (kind) {
    case FtpFailureKind::None:
        return "none";
    case FtpFailureKind::LoginRefused:
        return "login refused";
    case FtpFailureKind::HostNotFound:
        return "host not found";
    case FtpFailureKind::ConnectionFailed:
        return "connection failed";
    case FtpFailureKind::CertificateNotTrusted:
        return "certificate not trusted";
    case FtpFailureKind::TlsRefused:
        return "TLS refused";
    case FtpFailureKind::Unavailable:
        return "unavailable";
    case FtpFailureKind::LocalFileError:
        return "local file error";
    case FtpFailureKind::Cancelled:
        return "cancelled";
    case FtpFailureKind::Other:
        return "other";
    }
    // Reached only by a value that matches no enumerator; the switch has no default, so compilers
    // can warn when a new kind lacks a case.
    return "other";
}

} // namespace zembo
