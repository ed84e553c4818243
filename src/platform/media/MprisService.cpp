#include "platform/media/MprisService.h"

#include "platform/foundation/Log.h"
#include "platform/media/MprisPlayerAdaptor.h"
#include "platform/media/MprisRootAdaptor.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

const QString objectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString baseName = QStringLiteral("org.mpris.MediaPlayer2.zembo");

QString coverFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    return QString::fromLocal8Bit(runtime) + QStringLiteral("/zembo");
}

QString coverPath()
{
    const QString folder = coverFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/cover-%1.png").arg(getpid());
}

} // namespace

MprisService::MprisService(QObject *parent) : QObject(parent)
{
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
}

MprisService::~MprisService()
{
    unregisterService();
    removeCover();
}

bool MprisService::registerService()
{
    if (m_registered)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        static bool logged = false;
        if (!logged)
            ZLOG("No session bus: media keys and desktop controls do not reach the player.");
        logged = true;
        return false;
    }
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors)) {
        ZLOG("Cannot export the media player object on the session bus.");
        return false;
    }
    QString name = baseName;
    QDBusConnectionInterface *names = bus.interface();
    if (names && names->isServiceRegistered(name).value())
        name = baseName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
    if (!bus.registerService(name)) {
        ZLOG("Cannot take the bus name %s: %s", qUtf8Printable(name),
             qUtf8Printable(bus.lastError().message()));
        bus.unregisterObject(objectPath);
        return false;
    }
    m_serviceName = name;
    m_registered = true;
    return true;
}

void MprisService::unregisterService()
{
    if (!m_registered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(m_serviceName);
    bus.unregisterObject(objectPath);
    m_registered = false;
    m_serviceName.clear();
}

void MprisService::setPlaybackStatus(const QString &status)
{
    if (status == m_playbackStatus)
        return;
    m_playbackStatus = status;
    propertiesChanged({{QStringLiteral("PlaybackStatus"), status}});
}

void MprisService::setMetadata(const QVariantMap &metadata)
{
    m_metadata = metadata;
    propertiesChanged({{QStringLiteral("Metadata"), metadata}});
}

void MprisService::setCapabilities(bool canPlay, bool canGoPrevious, bool canGoNext)
{
    if (canPlay == m_canPlay && canGoPrevious == m_canGoPrevious && canGoNext == m_canGoNext)
        return;
    m_canPlay = canPlay;
    m_canGoPrevious = canGoPrevious;
    m_canGoNext = canGoNext;
    propertiesChanged({{QStringLiteral("CanPlay"), canPlay},
                       {QStringLiteral("CanPause"), canPlay},
                       {QStringLiteral("CanGoPrevious"), canGoPrevious},
                       {QStringLiteral("CanGoNext"), canGoNext}});
}

void MprisService::command(Command command)
{
    emit commandReceived(int(command));
}

void MprisService::propertiesChanged(const QVariantMap &changed)
{
    if (!m_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        objectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

QString MprisService::writeCover(const QImage &cover)
{
    const QString folder = coverFolder();
    if (cover.isNull() || folder.isEmpty())
        return {};
    const QByteArray folderPath = QFile::encodeName(folder);
    if (mkdir(folderPath.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // The folder must be ours and private: never write through someone else's planted folder.
    struct stat st
    {
    };
    if (lstat(folderPath.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!cover.save(&buffer, "PNG"))
        return {};
    QByteArray temporary = folderPath + "/.cover-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return {};
    fchmod(fd, 0600);
    qint64 written = 0;
    while (written < png.size()) {
        const ssize_t n = write(fd, png.constData() + written, size_t(png.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool ok = written == png.size() && close(fd) == 0;
    const QByteArray target = QFile::encodeName(coverPath());
    if (!ok || std::rename(temporary.constData(), target.constData()) != 0) {
        unlink(temporary.constData());
        return {};
    }
    return QUrl::fromLocalFile(coverPath()).toString();
}

void MprisService::removeCover()
{
    const QString path = coverPath();
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace zembo
