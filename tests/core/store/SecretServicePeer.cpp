/*
 * Runs a keyring on a private session bus in a child process. start checks the tools, prepares
 * scratch folders, launches a shell script under dbus-run-session and waits for the line with the
 * bus address, which it then puts into this process's environment. The child lives as long as its
 * standard input stays open, which the destructor uses to end it. shared wraps one such object for
 * the whole program.
 */
#include "SecretServicePeer.h"

#include "platform/secrets/SecretServiceStore.h"
#include "platform/secrets/WebServerPassword.h"
#include "support/Guard.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace zembo::test {

bool SecretServicePeer::start()
{
    for (const char *tool : {"dbus-run-session", "gnome-keyring-daemon"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            m_error = QStringLiteral("missing tool: %1").arg(tool);
            return false;
        }
    }
    const QString home = m_home.path();
    QDir().mkpath(home + "/run");
    // A runtime folder is expected to be open to its owner alone, whatever the umask gave it.
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    // The child must not inherit the address of the user's own bus; dbus-run-session sets the new
    // one for the script.
    env.remove("DBUS_SESSION_BUS_ADDRESS");

    // The script reports the bus address, then holds the session open until its standard
    // input closes; dbus-run-session then ends the bus and the keyring with it.
    const QString script = QStringLiteral(
        "eval \"$(printf test-keyring | gnome-keyring-daemon --unlock --components=secrets)\" || exit 3\n"
        "echo \"BUS=$DBUS_SESSION_BUS_ADDRESS\"\n"
        "read -r _\n");
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start("dbus-run-session", {"--", "/bin/sh", "-c", script});
    if (!m_process->waitForStarted(zembo::test::kGuardMs)) {
        m_error = QStringLiteral("dbus-run-session did not start");
        return false;
    }
    QByteArray out;
    // Output may arrive in pieces, so it is collected until a line is complete. The time limit
    // applies to each wait, not to the whole loop.
    while (!out.contains('\n')) {
        if (!m_process->waitForReadyRead(zembo::test::kGuardMs)) {
            m_error = QStringLiteral("no bus address from the keyring session: ") +
                      QString::fromLocal8Bit(m_process->readAllStandardError());
            return false;
        }
        out += m_process->readAllStandardOutput();
    }
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("BUS="))
            m_address = QString::fromUtf8(line.mid(4));
    }
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("the keyring session printed no bus address");
        return false;
    }
    // Done last, so a failed start leaves this process on the bus it had.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

SecretServicePeer *SecretServicePeer::shared()
{
    // A peer that failed is kept as well, so the start is tried once; its empty address makes
    // later calls answer null.
    static std::unique_ptr<SecretServicePeer> peer;
    if (!peer) {
        peer = std::make_unique<SecretServicePeer>();
        if (!peer->start())
            ADD_FAILURE() << "Secret Service did not start: " << peer->error().toStdString();
    }
    if (peer->busAddress().isEmpty())
        return nullptr;
    // secret-tool finds the private bus through the environment changed by start, so this has to
    // come after it.
    for (const char *schema : {SecretServiceStore::SchemaName, WebServerPassword::SchemaName})
        QProcess::execute("secret-tool", {"clear", "xdg:schema", QString::fromLatin1(schema)});
    return peer.get();
}

// Closing the input ends the script's read and with it the session. The kill is for a child that
// has not ended after ten seconds. The wait also matters for m_home, whose folder is removed after
// this body and must no longer be in use.
SecretServicePeer::~SecretServicePeer()
{
    if (!m_process)
        return;
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(zembo::test::kGuardMs);
    }
}

} // namespace zembo::test
