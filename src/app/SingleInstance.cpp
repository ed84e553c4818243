#include "app/SingleInstance.h"

#include "platform/foundation/Log.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace zembo {

namespace {

constexpr quint32 kMagic = 0x5A454D42; // "ZEMB"
constexpr int kTimeoutMs = 5000;

QByteArray encode(const QStringList &arguments, const QString &workingDirectory)
{
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << workingDirectory << arguments;
    return message;
}

bool decode(const QByteArray &message, QStringList *arguments, QString *workingDirectory)
{
    QDataStream in(message);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    in >> magic >> *workingDirectory >> *arguments;
    return in.status() == QDataStream::Ok && magic == kMagic;
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/zembo");
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/instance");
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments, const QString &workingDirectory)
{
    if (!QDir().mkpath(m_folder)) {
        ZLOG("Cannot create %s; running without a single-instance socket",
             QFile::encodeName(m_folder).constData());
        return Role::Failed;
    }
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QLockFile lock(m_folder + QStringLiteral("/instance.lock"));
    if (!lock.tryLock(kTimeoutMs))
        return Role::Failed;
    if (forward(arguments, workingDirectory))
        return Role::Forwarded;
    QLocalServer::removeServer(socketPath());
    if (!m_server.listen(socketPath())) {
        ZLOG("Cannot listen on %s: %s", QFile::encodeName(socketPath()).constData(),
             m_server.errorString().toLocal8Bit().constData());
        return Role::Failed;
    }
    return Role::Primary;
}

bool SingleInstance::forward(const QStringList &arguments, const QString &workingDirectory)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
    const QByteArray message = encode(arguments, workingDirectory);
    socket.write(message);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(kTimeoutMs))
            return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kTimeoutMs);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        auto *buffer = new QByteArray;
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaximumMessageSize) {
                ZLOG("Message from another start is too large; dropped");
                buffer->clear();
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            QStringList arguments;
            QString workingDirectory;
            if (!buffer->isEmpty() && decode(*buffer, &arguments, &workingDirectory))
                emit argumentsReceived(arguments, workingDirectory);
            delete buffer;
            socket->deleteLater();
        });
    }
}

} // namespace zembo
