#include "platform/prefs/UserDefaults.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/StandardFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

QString UserDefaults::fileName()
{
    return QStringLiteral("eu.brumvek.zembo.plist");
}

QString UserDefaults::standardPath()
{
    return StandardFolders::preferencesPath() + u'/' + fileName();
}

UserDefaults::UserDefaults(QString path) : m_path(std::move(path)) {}

bool UserDefaults::load()
{
    m_values.clear();
    m_dirty = false;
    m_movedAside.clear();
    // The file lies in the mobile user's folder: it is read (and a bad one moved aside) as
    // that user, so nothing planted there makes root read or rename another file.
    MobileUserScope asUser;
    if (!asUser.isActive())
        return false;
    RegularFile::Failure failure = RegularFile::Failure::None;
    QString error;
    const std::optional<QByteArray> data = RegularFile::readAll(
        m_path, RegularFile::Links::Refuse, qint64(std::numeric_limits<quint32>::max()), &failure, &error);
    if (!data && failure == RegularFile::Failure::Missing)
        return true;
    if (!data && failure == RegularFile::Failure::Unreadable) {
        ZLOG("Preferences file %s is unreadable (%s); using defaults", QFile::encodeName(m_path).constData(),
             error.toLocal8Bit().constData());
        return false;
    }
    std::optional<PlistValue> read;
    if (data)
        read = PlistCodec::fromData(*data, nullptr, &error);
    if (read && read->isDictionary()) {
        m_values = read->toDictionary();
        return true;
    }
    if (read)
        error = QStringLiteral("no dictionary");
    m_movedAside = moveAside();
    ZLOG("Preferences file %s is unusable (%s); kept as %s, using defaults",
         QFile::encodeName(m_path).constData(), error.toLocal8Bit().constData(),
         m_movedAside.isEmpty() ? "it was" : QFile::encodeName(m_movedAside).constData());
    return false;
}

QString UserDefaults::moveAside()
{
    const QFileInfo info(m_path);
    const int folderFlags =
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (ProcessIdentity::current().runsAsRoot() ? O_NOFOLLOW : 0);
    const int dir = ::open(QFile::encodeName(info.path()).constData(), folderFlags);
    if (dir < 0)
        return {};
    const QByteArray name = QFile::encodeName(info.fileName());
    QByteArray aside;
    bool moved = false;
    for (int n = 1; n <= 100 && !moved; ++n) {
        aside = name + ".bad" + (n > 1 ? '-' + QByteArray::number(n) : QByteArray());
        // Never over an earlier bad file.
        if (::renameat2(dir, name.constData(), dir, aside.constData(), RENAME_NOREPLACE) == 0) {
            moved = true;
        } else if (errno == EINVAL || errno == ENOSYS) {
            struct stat st
            {
            };
            if (::fstatat(dir, aside.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                moved = ::renameat(dir, name.constData(), dir, aside.constData()) == 0;
        } else if (errno != EEXIST) {
            break;
        }
    }
    ::close(dir);
    return moved ? info.dir().filePath(QFile::decodeName(aside)) : QString();
}

PlistValue UserDefaults::objectForKey(const QString &key) const
{
    if (m_values.contains(key))
        return m_values.value(key);
    return m_registered.value(key);
}

void UserDefaults::setObjectForKey(const PlistValue &value, const QString &key)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    if (m_values.contains(key) && m_values.value(key) == value)
        return;
    m_values.insert(key, value);
    m_dirty = true;
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    if (m_values.remove(key))
        m_dirty = true;
}

void UserDefaults::registerDefaults(const PlistDictionary &defaults)
{
    for (qsizetype i = 0; i < defaults.count(); ++i)
        m_registered.insert(defaults.keyAt(i), defaults.valueAt(i));
}

bool UserDefaults::synchronize(QString *error)
{
    if (!m_dirty)
        return true;
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QByteArray data = PlistCodec::toXml(PlistValue(m_values), error);
    if (data.isEmpty())
        return false;
    // Written as the mobile user: with the user's folders linked elsewhere the kernel refuses
    // what the user could not do, instead of root writing there.
    MobileUserScope asUser;
    if (!asUser.isActive())
        return fail(QStringLiteral("cannot act as the mobile user"));
    const QString folder = QFileInfo(m_path).path();
    ProcessIdentity &identity = ProcessIdentity::current();
    if (!QFileInfo::exists(folder) && !MobileUserScope::makeFolders(folder, 0700))
        return fail(QStringLiteral("cannot create %1").arg(folder));

    // Written as a new file beside the old one and renamed over it, never through a link:
    // when the program runs as root the folder belongs to someone else, and a link planted
    // there must not make root write or chmod another file.
    const int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (identity.runsAsRoot() ? O_NOFOLLOW : 0);
    const int dir = ::open(QFile::encodeName(folder).constData(), folderFlags);
    if (dir < 0)
        return fail(
            QStringLiteral("cannot open %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray name = QFile::encodeName(QFileInfo(m_path).fileName());
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(dir);
        return fail(QStringLiteral("cannot create a file in %1: %2").arg(folder, reason));
    }
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool written = done == data.size() && ::fsync(fd) == 0;
    const int writeErrno = errno;
    ::close(fd);
    if (!written || ::renameat(dir, temporary.constData(), dir, name.constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(written ? errno : writeErrno));
        ::unlinkat(dir, temporary.constData(), 0);
        ::close(dir);
        return fail(QStringLiteral("cannot write %1: %2").arg(m_path, reason));
    }
    ::close(dir);
    identity.giveToMobileUser(m_path);
    m_dirty = false;
    return true;
}

} // namespace zembo
