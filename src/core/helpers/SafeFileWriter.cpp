/*
 * Saves bytes over an existing file by way of a temporary and a rename. noteFile must run first:
 * it resolves the path and records the file's device, inode, owner, group and mode, and save
 * relies on that record. save turns away files whose ownership it could not reproduce, walks to
 * the folder and lets replaceBeneath do the work there. Unless replaceChanged is set, device and
 * inode are checked twice, before the temporary is made and just before the rename.
 */
#include "core/helpers/SafeFileWriter.h"

#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/UserPathWalk.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace zembo {

namespace {

// A function-local static is built on first use, so it does not depend on the order in which files
// initialise their globals.
std::function<QString(const QString &)> &nameSource()
{
    static std::function<QString(const QString &)> source;
    return source;
}

// "." + name + "." + 16 hex digits + ".tmp", the name cut short (never inside a UTF-8
// sequence) so that the whole fits in a file name of NAME_MAX bytes.
QByteArray temporaryName(const QByteArray &fileName)
{
    if (nameSource())
        return QFile::encodeName(nameSource()(QFile::decodeName(fileName)));
    const QByteArray random =
        QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
    // The random part is padded to exactly 16 digits, so with a NAME_MAX of 255 the name may keep
    // 255 - 22 = 233 bytes.
    const qsizetype room = NAME_MAX - (1 + 1 + random.size() + 4);
    qsizetype keep = qMin(fileName.size(), room);
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte. If a three-byte
    // character fills bytes 232 to 234, keep goes from 233 to 232 and the character is dropped
    // whole.
    while (keep > 0 && keep < fileName.size() && (uchar(fileName.at(keep)) & 0xC0) == 0x80)
        --keep;
    return '.' + fileName.left(keep) + '.' + random + ".tmp";
}

QString failure(const QString &path, const QString &reason)
{
    QString text = localizedString("The file %@ could not be saved (%@).");
    qsizetype at = text.indexOf(QLatin1String("%@"));
    if (at >= 0) {
        text.replace(at, 2, path);
        // The search resumes behind the inserted path, so a "%@" within the path is not taken for
        // the place of the reason.
        at = text.indexOf(QLatin1String("%@"), at + path.size());
        if (at >= 0)
            text.replace(at, 2, reason);
    }
    return text;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Checks the effective group and then the supplementary ones: the groups to which an owner without
// root's rights may assign a file.
bool inGroup(gid_t gid)
{
    if (gid == getegid())
        return true;
    // With size 0 getgroups only returns the number of groups, which sizes the vector.
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[size_t(i)] == gid)
            return true;
    }
    return false;
}

// Copies the extended attributes (ACLs among them) of the file onto the temporary.
bool copyAttributes(int from, int to)
{
    ssize_t size = ::flistxattr(from, nullptr, 0);
    // An empty list, or a file system without extended attributes, counts as success because there
    // is nothing to carry over.
    if (size <= 0)
        return size == 0 || errno == ENOTSUP;
    std::vector<char> names(static_cast<size_t>(size));
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0)
        return false;
    // The list is a run of names, each ended by a zero byte, so every step skips the name and its
    // terminator.
    for (ssize_t i = 0; i < size;) {
        const char *name = names.data() + i;
        i += ssize_t(std::strlen(name)) + 1;
        const ssize_t len = ::fgetxattr(from, name, nullptr, 0);
        if (len < 0)
            continue;
        // The spare byte keeps the buffer size above zero for an empty value; with size 0
        // fgetxattr would only ask for the length.
        std::vector<char> value(static_cast<size_t>(len) + 1);
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got < 0)
            continue;
        // An attribute that the target's file system or the caller's rights do not allow is passed
        // over; another error, such as a full disk, fails the copy.
        if (::fsetxattr(to, name, value.data(), size_t(got), 0) != 0 && errno != ENOTSUP && errno != EPERM)
            return false;
    }
    return true;
}

} // namespace

void SafeFileWriter::setTemporaryNameSource(std::function<QString(const QString &)> source)
{
    nameSource() = std::move(source);
}

bool SafeFileWriter::noteFile(const QString &path, Identity *identity, QString *reason)
{
    return noteFile(QFile::encodeName(path), identity, reason);
}

bool SafeFileWriter::noteFile(const QByteArray &path, Identity *identity, QString *reason)
{
    QByteArray resolved;
    // realpath allocates its result, which is freed as soon as the bytes are copied. It fails for
    // a missing file, leaving resolved empty.
    if (char *real = path.isEmpty() ? nullptr : ::realpath(path.constData(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    struct stat st
    {
    };
    // Links are already resolved, so lstat sees the file itself; a link put there in the meantime
    // fails the regular-file test.
    if (resolved.isEmpty() || ::lstat(resolved.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (reason)
            *reason = errnoText(resolved.isEmpty() ? ENOENT : (errno ? errno : EINVAL));
        return false;
    }
    // Filled only after the checks have passed, so on failure *identity keeps its earlier
    // contents.
    identity->resolvedPath = QFile::decodeName(resolved);
    identity->resolvedPathBytes = resolved;
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    identity->mode = st.st_mode;
    identity->uid = st.st_uid;
    identity->gid = st.st_gid;
    return true;
}

SafeFileWriter::Outcome SafeFileWriter::save(const Identity &id, const QByteArray &bytes, bool replaceChanged)
{
    // The byte form goes first because a name that is not valid UTF-8 may not survive conversion
    // to text and back.
    const QByteArray resolved =
        id.resolvedPathBytes.isEmpty() ? QFile::encodeName(id.resolvedPath) : id.resolvedPathBytes;
    auto fail = [&](int error) {
        return Outcome{Result::Failed, failure(id.resolvedPath, errnoText(error))};
    };

    // An owner or group the writer cannot give the new file: refused before writing.
    if (geteuid() != 0 && (id.uid != geteuid() || !inGroup(id.gid)))
        return fail(EPERM);

    // The noted path is walked once: the file is replaced beneath the folder reached, with the
    // mobile user's ids wherever that user could change the path.
    const UserPathWalk walk = UserPathWalk::walk(resolved);
    if (!walk.isValid())
        return fail(walk.error());
    // Starts as a failure, so the save counts as failed unless the function given to run replaces
    // it.
    Outcome outcome = fail(EPERM);
    walk.run([&] {
        outcome = replaceBeneath(walk.folder(), walk.name(), id, bytes, replaceChanged);
        return true;
    });
    return outcome;
}

SafeFileWriter::Outcome SafeFileWriter::replaceBeneath(const SafeFolder &dir, const QByteArray &name,
                                                       const Identity &id, const QByteArray &bytes,
                                                       bool replaceChanged)
{
    auto fail = [&](int error) {
        return Outcome{Result::Failed, failure(id.resolvedPath, errnoText(error))};
    };
    const FileIdentity noted{id.device, id.inode};
    // An early check, which avoids writing a temporary for a file that has already been replaced.
    if (!replaceChanged && !dir.stillNames(name, noted))
        return {Result::ChangedMeanwhile, {}};

    QByteArray tempName;
    UniqueFd fd;
    // Only a name collision leads to another try, up to 16 in all; any other error leaves the loop
    // with its errno for the report.
    for (int attempt = 0; attempt < 16 && !fd.isValid(); ++attempt) {
        tempName = temporaryName(name);
        // Mode 0600 keeps the contents private until the noted owner and mode are applied.
        fd.reset(dir.createFile(tempName, 0600));
        if (!fd.isValid() && errno != EEXIST)
            break;
    }
    if (!fd.isValid())
        return fail(errno);
    // Callers pass errno by value, so the code is captured before closing and removing the
    // temporary can change it.
    auto abandon = [&](int error) {
        fd.reset();
        dir.removeFile(tempName);
        return fail(error);
    };
    // The data must reach the disk before the rename; otherwise a crash could leave the name on an
    // incomplete file.
    if (!SafeFolder::writeAll(fd.get(), bytes.constData(), size_t(bytes.size())) || ::fsync(fd.get()) != 0)
        return abandon(errno);
    if ((geteuid() == 0 || id.gid != getegid()) && ::fchown(fd.get(), id.uid, id.gid) != 0)
        return abandon(errno);
    // After the owner: changing the owner clears set-ID bits.
    if (::fchmod(fd.get(), id.mode & 07777) != 0)
        return abandon(errno);
    // O_NONBLOCK keeps the open from hanging if a FIFO now stands at the name.
    if (const UniqueFd source(dir.openFile(name, O_RDONLY | O_NONBLOCK)); source.isValid()) {
        const bool copied = copyAttributes(source.get(), fd.get());
        if (!copied)
            return abandon(errno);
    }
    // Checked again because the file may have been replaced while the temporary was being written.
    if (!replaceChanged && !dir.stillNames(name, noted)) {
        fd.reset();
        dir.removeFile(tempName);
        return {Result::ChangedMeanwhile, {}};
    }
    // Until this step the old file is untouched. The rename switches the name at once, so a reader
    // opening it gets either the old contents or the new ones.
    if (!dir.rename(tempName, name, SafeFolder::Replace::Yes))
        return abandon(errno);
    fd.reset();
    // The new file is in place by now; flushing the folder lets the rename itself outlast a crash.
    dir.sync();
    return {Result::Saved, {}};
}

} // namespace zembo
