#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zembo {

// The support mail: the desktop's mail program (through xdg-email, started as the mobile
// user with an argument vector) opens a new mail to the maker's support address with a fixed
// subject and a plain-text body of device facts under three empty lines for the user's text.
// The preferences show it in MailComposeViewController first, which hands on the edited body.
class SupportMail
{
public:
    static constexpr const char *Subject = "Zembo Support";
    // The key the device identifier is derived for: the machine ID is never sent itself.
    static constexpr const char *ApplicationKey = "eu.brumvek.zembo";

    // The support address (the build's ZEMBO_SUPPORT_EMAIL); empty: no support mail.
    static QString address();
    static bool isAvailable() { return !address().isEmpty(); }

    // This program's identifier of the device: HMAC-SHA256 keyed by the machine ID over
    // ApplicationKey, the first 16 bytes as 32 hexadecimal digits; "unknown" without an ID.
    static QString deviceIdentifier();
    static QString deviceIdentifierForMachineId(const QByteArray &machineId);
    // Where the machine ID is read from (tests point it at a fixture; empty: the system's).
    static void setMachineIdPath(const QString &path);

    // "/sys/class/dmi/id/product_name", else "Linux".
    static QString modelName();
    // os-release's PRETTY_NAME and the kernel release.
    static QString systemName();

    // "Zembo Support <address>".
    static QString recipient();
    // The prepared body: three empty lines for the user's text above the device facts.
    static QString body();
    // The argument vector of xdg-email for a body.
    static QStringList arguments(const QString &body);

    // There is an address and xdg-email is on PATH; one log line when it is not.
    static bool canSendMail();
    // Opens the mail program with the body; false (one log line, nothing shown) when
    // xdg-email is not on PATH or could not be started.
    static bool send(const QString &body);
    static bool send() { return send(body()); }
};

} // namespace zembo
