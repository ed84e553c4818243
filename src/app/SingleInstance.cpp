/*
 * Decides whether this process becomes the running instance or hands its arguments to one already
 * there. start() takes a lock, tries forward() as a client, and listens only if that fails. On the
 * listening side acceptConnections() gathers each connection's bytes until the length in the
 * header is reached, decodes them and emits argumentsReceived(). encode() and decode() must agree
 * on the layout: an 8-byte header, then the working directory and the argument list.
 */
#include "app/SingleInstance.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/SafeWrite.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#include <sys/stat.h>

namespace zembo {

namespace {

constexpr quint32 kMagic = 0x5A454D42; // "ZEMB"
// Used for each wait of the sending side as well as for the time a connection has to deliver its
// message.
constexpr int kTimeoutMs = 5000;
// The magic number and the length of what follows, both big-endian.
constexpr qsizetype kHeaderSize = 8;

// Reads byte by byte, so p needs no alignment and the host's byte order does not matter; the bytes
// 00 00 01 02 give 258. The caller must make sure four bytes are there.
quint32 bigEndian32(const char *p)
{
    const auto *b = reinterpret_cast<const uchar *>(p);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

QByteArray encode(const QStringList &arguments, const QString &workingDirectory)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // The stream version is fixed on both sides, so that programs built with different Qt versions
    // write and read the same layout.
    out.setVersion(QDataStream::Qt_6_0);
    out << workingDirectory << arguments;
    QByteArray message;
    QDataStream header(&message, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, which is what bigEndian32() expects.
    header << kMagic << quint32(payload.size());
    return message + payload;
}

bool decode(const QByteArray &payload, QStringList *arguments, QString *workingDirectory)
{
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_6_0);
    in >> *workingDirectory;
    // The list is read item by item: its stated count is checked against the bytes left
    // (each item takes at least four) before anything is reserved for it.
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count > quint32(in.device()->bytesAvailable() / 4))
        return false;
    arguments->clear();
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString argument;
        in >> argument;
        arguments->append(argument);
    }
    // Bytes left over after the last argument also make the message malformed.
    return in.status() == QDataStream::Ok && in.atEnd();
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder))
{
    // Must be set before listen(), which applies it when the socket is created.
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
    // The folder is made for this account alone (mode 0700, beneath the folders there).
    const SafeFolder folder = SafeFolder::makeFolders(QFile::encodeName(m_folder), SafeFolder::Walk{});
    if (!folder.isValid()) {
        ZLOG("Cannot create %s; running without a single-instance socket",
             QFile::encodeName(m_folder).constData());
        return Role::Failed;
    }
    (void)::fchmod(folder.fd(), 0700);
    QLockFile lock(m_folder + QStringLiteral("/instance.lock"));
    // The lock is held until start() returns, covering both the attempt to forward and the
    // listening. A second start waits here for up to 5 seconds and then finds the first one's
    // socket.
    if (!lock.tryLock(kTimeoutMs))
        return Role::Failed;
    if (forward(arguments, workingDirectory))
        return Role::Forwarded;
    // A socket file left by a process that ended abruptly would make listen() fail, so the name is
    // cleared first.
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
    // One wait may send only part of the message, so it repeats until the buffer is empty; each
    // wait has its own 5 seconds.
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(kTimeoutMs))
            return false;
    socket.disconnectFromServer();
    // The disconnect may already be complete, and waiting on an unconnected socket is an error in
    // Qt.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kTimeoutMs);
    return true;
}

// One newConnection signal may stand for several waiting sockets, so the queue is emptied.
void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        if (m_connections >= kMaximumConnections) {
            ZLOG("Too many starts at once; one dropped");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        // Counted down on destruction, so each way a connection can end frees its slot exactly
        // once.
        connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
        // A start that does not finish its message in time is dropped.
        QTimer::singleShot(kTimeoutMs, socket, [socket] {
            ZLOG("Message from another start incomplete in time; dropped");
            socket->abort();
            socket->deleteLater();
        });
        // Data may arrive in pieces, so the buffer is shared by successive calls of the handler
        // and freed with its connection.
        auto buffer = std::make_shared<QByteArray>();
        const auto drop = [socket](const char *why) {
            ZLOG("Message from another start %s; dropped", why);
            socket->abort();
            socket->deleteLater();
        };
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer, drop] {
            // Never more than one message and its header.
            const qint64 room = kHeaderSize + kMaximumMessageSize - buffer->size();
            // The first call may read up to 8 + 1048576 bytes. At least one byte is asked for, so
            // the limit passed to read() never falls to zero or below.
            buffer->append(socket->read(std::max<qint64>(room, 1)));
            if (buffer->size() >= 4 && bigEndian32(buffer->constData()) != kMagic)
                return drop("is not Zembo's");
            if (buffer->size() < kHeaderSize)
                return;
            const quint32 length = bigEndian32(buffer->constData() + 4);
            if (length > kMaximumMessageSize || buffer->size() > kHeaderSize + qsizetype(length))
                return drop("is too large");
            // Incomplete: a stated length of 5 needs 13 bytes in all, so the handler waits for
            // more.
            if (buffer->size() < kHeaderSize + qsizetype(length))
                return;
            QStringList arguments;
            QString workingDirectory;
            if (!decode(buffer->mid(kHeaderSize), &arguments, &workingDirectory))
                return drop("is malformed");
            socket->disconnectFromServer();
            socket->deleteLater();
            emit argumentsReceived(arguments, workingDirectory);
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

} // namespace zembo
