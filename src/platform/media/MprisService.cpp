/*
 * Puts the player on the session bus and keeps the state that its adaptors read. Setters store a
 * value and announce it while the service is registered; commands from the bus travel the other
 * way, through command(), as a signal. Cover images are handled separately by static functions,
 * which write one file per process into a private runtime folder.
 */
#include "platform/media/MprisService.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/SafeWrite.h"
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

QByteArray coverName()
{
    // The process id keeps several running instances from replacing or removing each other's
    // cover.
    return "cover-" + QByteArray::number(getpid()) + ".png";
}

QString coverPath()
{
    const QString folder = coverFolder();
    return folder.isEmpty() ? QString() : folder + u'/' + QString::fromLatin1(coverName());
}

// The cover folder, ours and private: never written through someone else's planted folder.
SafeFolder openCoverFolder(bool create)
{
    const QString folder = coverFolder();
    if (folder.isEmpty())
        return {};
    QByteArray name;
    const SafeFolder runtime = SafeFolder::openParentOf(QFile::encodeName(folder), &name);
    // A folder that already exists is fine here, because its owner and mode are checked below in
    // either case.
    if (!runtime.isValid() || (create && !runtime.makeFolder(name, 0700) && errno != EEXIST))
        return {};
    SafeFolder covers = runtime.folder(name);
    struct stat st
    {
    };
    // Any permission bit for group or others disqualifies the folder: 0755 & 077 leaves 055, while
    // 0700 leaves 0.
    if (!covers.isValid() || ::fstat(covers.fd(), &st) != 0 || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return covers;
}

} // namespace

MprisService::MprisService(QObject *parent) : QObject(parent)
{
    // Both adaptors are children of this object and must exist before registerService() exports
    // it.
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
    // The object is exported before the name is taken, so a client that sees the name appear
    // already finds the player behind it.
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors)) {
        ZLOG("Cannot export the media player object on the session bus.");
        return false;
    }
    QString name = baseName;
    QDBusConnectionInterface *names = bus.interface();
    // A second instance with process id 4321 becomes org.mpris.MediaPlayer2.zembo.instance4321.
    if (names && names->isServiceRegistered(name).value())
        name = baseName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
    if (!bus.registerService(name)) {
        ZLOG("Cannot take the bus name %s: %s", qUtf8Printable(name),
             qUtf8Printable(bus.lastError().message()));
        // Undoes the export, so a later attempt starts afresh.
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
    // Unlike the other setters, this one does not compare, so setting equal metadata is announced
    // again.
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
    // CanPause follows canPlay, as it does in the player adaptor's properties.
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
    // Values set before registration are only stored; clients can read them once the object is
    // exported.
    if (!m_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        objectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the changed values and the list of invalidated names, which
    // is empty because the new values are sent along.
    signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

QString MprisService::writeCover(const QImage &cover)
{
    if (cover.isNull())
        return {};
    const SafeFolder folder = openCoverFolder(true);
    if (!folder.isValid())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!cover.save(&buffer, "PNG"))
        return {};
    QByteArray temporary;
    UniqueFd fd(folder.createTemporary("cover", {}, 0600, &temporary));
    if (!fd.isValid())
        return {};
    // The result of close() counts too, since a write error may only surface there. release()
    // gives up ownership first, so the descriptor is not closed twice.
    const bool ok =
        SafeFolder::writeAll(fd.get(), png.constData(), size_t(png.size())) && ::close(fd.release()) == 0;
    // The rename puts the complete file in place of the previous cover, so a reader never meets a
    // half-written image; on failure the temporary file is removed.
    if (!ok || !folder.rename(temporary, coverName(), SafeFolder::Replace::Yes)) {
        folder.removeFile(temporary);
        return {};
    }
    return QUrl::fromLocalFile(coverPath()).toString();
}

void MprisService::removeCover()
{
    // Opened without creating, so cleaning up does not make a folder just to delete from it.
    if (const SafeFolder folder = openCoverFolder(false); folder.isValid())
        folder.removeFile(coverName());
}

} // namespace zembo
