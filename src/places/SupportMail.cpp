/*
 * Gathers facts about the device into a mail body and passes it to xdg-email as an argument
 * vector. body joins the application version, model, system and device identifier; send checks the
 * address and the program, builds the arguments and starts the program detached. The readers of
 * system files fall back to fixed words, so a missing file does not stop the mail.
 */
#include "places/SupportMail.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QStandardPaths>
#include <QSysInfo>

namespace zembo {

namespace {

QString &machineIdPath()
{
    static QString path;
    return path;
}

// A file that cannot be opened gives the same empty result as an empty one; callers take both as
// "no value".
QByteArray readTrimmed(const QString &path, qint64 limit = 4096)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit).trimmed();
}

} // namespace

QString SupportMail::address()
{
    return QStringLiteral(ZEMBO_SUPPORT_EMAIL);
}

void SupportMail::setMachineIdPath(const QString &path)
{
    machineIdPath() = path;
}

QString SupportMail::deviceIdentifierForMachineId(const QByteArray &machineId)
{
    // Without this, every device lacking an ID would get one and the same hash as its identifier.
    if (machineId.isEmpty())
        return QStringLiteral("unknown");
    const QByteArray mac =
        QMessageAuthenticationCode::hash(QByteArray(ApplicationKey), machineId, QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.left(16).toHex());
}

QString SupportMail::deviceIdentifier()
{
    QByteArray id;
    // A path that was set is the only source: when it cannot be read the result is "unknown", not
    // the system's ID.
    if (!machineIdPath().isEmpty()) {
        id = readTrimmed(machineIdPath());
    } else {
        id = readTrimmed(QStringLiteral("/etc/machine-id"));
        if (id.isEmpty())
            id = readTrimmed(QStringLiteral("/var/lib/dbus/machine-id"));
    }
    return deviceIdentifierForMachineId(id);
}

QString SupportMail::modelName()
{
    const QString name = QString::fromUtf8(readTrimmed(QStringLiteral("/sys/class/dmi/id/product_name")));
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString SupportMail::systemName()
{
    QString pretty;
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.read(65536).split('\n')) {
            if (!line.startsWith("PRETTY_NAME="))
                continue;
            // 12 is the length of PRETTY_NAME=. The value "Debian 12" loses its quotes because
            // both ends carry the same one; a quote at one end only is kept.
            QByteArray value = line.mid(12).trimmed();
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            pretty = QString::fromUtf8(value);
        }
        // The first file that opens decides, even when it has no PRETTY_NAME line.
        break;
    }
    if (pretty.isEmpty())
        pretty = QStringLiteral("Linux");
    return pretty + u' ' + QSysInfo::kernelVersion();
}

QString SupportMail::body()
{
    // The four values are filled in by one call, so a "%1" inside a model name is not replaced in
    // turn.
    return QStringLiteral("\n\n\nPlease do not remove below information.\n"
                          "Zembo Version: %1\nModel: %2\nOS: %3\nDevice ID: %4\n")
        .arg(QCoreApplication::applicationVersion(), modelName(), systemName(), deviceIdentifier());
}

QString SupportMail::recipient()
{
    return QStringLiteral("Zembo Support <%1>").arg(address());
}

QStringList SupportMail::arguments(const QString &body)
{
    // The body is one entry of the vector, so its quotes and line breaks need no escaping.
    return {QStringLiteral("--utf8"),
            QStringLiteral("--subject"),
            QString::fromLatin1(Subject),
            QStringLiteral("--body"),
            body,
            recipient()};
}

namespace {

QString mailProgram()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty())
        ZLOG("Support mail: no mail program can be opened (xdg-email is not installed)");
    return program;
}

} // namespace

bool SupportMail::canSendMail()
{
    return isAvailable() && !mailProgram().isEmpty();
}

bool SupportMail::send(const QString &body)
{
    if (!isAvailable())
        return false;
    const QString program = mailProgram();
    if (program.isEmpty())
        return false;
    // Success means that the program was started, not that a mail was sent.
    if (!ProcessIdentity::startDetachedAsMobileUser(program, arguments(body))) {
        ZLOG("Support mail: xdg-email could not be started");
        return false;
    }
    return true;
}

} // namespace zembo
