#include "core/archive/ArchiveExtractor.h"

#include "core/archive/ArchiveReader.h"
#include "core/archive/MemberWriter.h"
#include "core/helpers/UniqueFilePath.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/SafeWrite.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zembo {

namespace {

constexpr int kMaxLinkDepth = 40;

QList<QByteArray> componentsOf(const QByteArray &path)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts << part;
    }
    return parts;
}

// The names in a folder given by descriptor (the descriptor stays open).
QList<QByteArray> namesIn(int dirFd)
{
    QList<QByteArray> names;
    // A description of its own: a shared one would start where an earlier walk ended.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (dirent *d = ::readdir(dir)) {
        if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
            names << QByteArray(d->d_name);
    }
    ::closedir(dir);
    return names;
}

bool hasDotDot(const QByteArray &path)
{
    for (const QByteArray &part : path.split('/')) {
        if (part == "..")
            return true;
    }
    return false;
}

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

// Whether path (relative to root, whose descriptor is rootFd) stays inside root when every
// link met on the way is followed, those of the archive included. Missing parts are taken
// as they are written.
bool resolvesInside(int rootFd, const QByteArray &path)
{
    QList<QByteArray> pending = componentsOf(path);
    QList<QByteArray> done;
    int links = 0;
    while (!pending.isEmpty()) {
        const QByteArray part = pending.takeFirst();
        if (part == "..") {
            if (done.isEmpty())
                return false;
            done.removeLast();
            continue;
        }
        done << part;
        const QByteArray here = done.join('/');
        struct stat st
        {
        };
        if (::fstatat(rootFd, here.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
            continue;
        if (++links > kMaxLinkDepth)
            return false;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(rootFd, here.constData(), target.data(), target.size());
        if (n < 0 || n >= ssize_t(target.size()))
            return false;
        target.truncate(n);
        if (target.startsWith('/'))
            return false;
        done.removeLast();
        pending = componentsOf(target) + pending;
    }
    return true;
}

// A reason to refuse a member before writing it, or empty. `path` is the stored path
// without its trailing slashes.
QString refusalFor(archive_entry *entry, const QByteArray &stored, const QByteArray &path)
{
    if (stored.startsWith('/'))
        return QStringLiteral("absolute path");
    if (path.isEmpty())
        return QStringLiteral("empty name");
    if (hasDotDot(path))
        return QStringLiteral("\"..\" in the path");
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFBLK || type == AE_IFCHR)
        return QStringLiteral("device node");
    if (const char *hard = archive_entry_hardlink(entry)) {
        const QByteArray target(hard);
        if (target.startsWith('/') || hasDotDot(target) || target.isEmpty())
            return QStringLiteral("hard link to a file outside the folder");
    }
    if (type == AE_IFLNK) {
        const char *symlink = archive_entry_symlink(entry);
        const QByteArray target(symlink ? symlink : "");
        if (target.isEmpty() || target.startsWith('/'))
            return QStringLiteral("link to a place outside the folder");
        QList<QByteArray> stack;
        for (const QByteArray &part : componentsOf(parentOf(path)) + componentsOf(target)) {
            if (part != "..") {
                stack << part;
            } else if (stack.isEmpty()) {
                return QStringLiteral("link to a place outside the folder");
            } else {
                stack.removeLast();
            }
        }
    }
    return {};
}

// What this extraction has placed in the private folder, by path as read: two paths that
// read the same (the same bytes, or the same text in another Unicode normalisation, or with
// "." parts) are one place.
class Placements
{
public:
    struct Place
    {
        QByteArray path; // the bytes it was written under
        bool folder = false;
    };

    static QByteArray keyOf(const QList<QByteArray> &components)
    {
        const QByteArray path = components.join('/');
        return path.isValidUtf8() ? QString::fromUtf8(path).normalized(QString::NormalizationForm_C).toUtf8()
                                  : path;
    }

    const Place *find(const QByteArray &key) const
    {
        const auto it = m_places.constFind(key);
        return it == m_places.cend() ? nullptr : &*it;
    }

    // Records a member written at path (and the folders on its way) under the components it
    // was read with.
    void add(const QList<QByteArray> &components, const QByteArray &path, bool folder)
    {
        const QList<QByteArray> written = componentsOf(path);
        for (qsizetype i = 0; i < components.size() && i < written.size(); ++i) {
            const QByteArray key = keyOf(components.mid(0, i + 1));
            if (!m_places.contains(key))
                m_places.insert(key,
                                Place{written.mid(0, i + 1).join('/'), i + 1 < components.size() || folder});
        }
    }

private:
    QHash<QByteArray, Place> m_places;
};

// Where a member goes: its path with its folders taken as placed before (a folder that reads
// the same as one already written is that folder), and, when its own path was already written
// in this extraction, the next free name beside it instead of a replacement. Empty with a
// reason when it would have to go through a file of this extraction.
struct Placement
{
    QByteArray path;
    QByteArray key;
    bool renamed = false;
    QString refusal;
};

Placement placementFor(const Placements &placed, const QByteArray &path, bool folder,
                       const std::function<bool(const QByteArray &)> &taken)
{
    Placement result;
    const QList<QByteArray> parts = componentsOf(path);
    QList<QByteArray> actual;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const Placements::Place *parent = placed.find(Placements::keyOf(parts.mid(0, i + 1)));
        if (parent && !parent->folder) {
            result.refusal = QStringLiteral("a member that is no folder is in the folder's place");
            return result;
        }
        if (parent)
            actual = componentsOf(parent->path);
        else
            actual << parts[i];
    }
    result.key = Placements::keyOf(parts);
    QByteArray name = parts.isEmpty() ? QByteArray() : parts.last();
    const QByteArray folderPart = actual.join('/');
    const auto join = [&folderPart](const QByteArray &n) {
        return folderPart.isEmpty() ? n : folderPart + '/' + n;
    };
    if (const Placements::Place *same = placed.find(result.key)) {
        if (folder && same->folder) {
            result.path = same->path;
            return result;
        }
        if (folder) {
            result.refusal = QStringLiteral("a member that is no folder is in the folder's place");
            return result;
        }
        // Never over a member written before: the next free name, as a paste would choose.
        do {
            name = UniqueFilePath::nextUniqueNameBytes(name);
        } while (placed.find(Placements::keyOf(componentsOf(join(name)))) || taken(join(name)));
        result.renamed = true;
    }
    result.path = join(name);
    return result;
}

struct Run
{
    // As root for another account, an extraction where that account may write runs with its
    // ids throughout (declared first: it ends after everything else of the run).
    std::optional<MobileUserScope> asUser;
    const ArchiveExtractor::Request &request;
    ArchiveExtractor::Result result;
    QByteArray privateName;
    SafeFolder dest;
    SafeFolder privateFolder;
    // The folder holding the archive, and the archive's name in it.
    SafeFolder archiveFolder;
    QByteArray archiveName;
    uid_t ownerUid = 0;
    gid_t ownerGid = 0;
    bool asRoot = false;

    explicit Run(const ArchiveExtractor::Request &r) : request(r) {}
    // The private folder is emptied through its descriptor, and its name removed only while it
    // still names that folder.
    ~Run()
    {
        if (privateName.isEmpty())
            return;
        const std::optional<FileIdentity> identity = privateFolder.identity();
        for (const QByteArray &name : namesIn(privateFolder.fd()))
            privateFolder.removeTree(name);
        privateFolder = {};
        if (identity && dest.stillNames(privateName, *identity))
            dest.removeFolder(privateName);
    }

    // A new descriptor of the archive (the walk followed the links to it; a link put at its
    // name since is refused), with the run's rights.
    int openArchive(QString *error = nullptr) const
    {
        return RegularFile::openForReadingAt(archiveFolder.fd(), archiveName, RegularFile::Links::Refuse,
                                             nullptr, error);
    }

    void refuse(const QByteArray &path, const QString &reason)
    {
        const QString line = QString::fromUtf8(path) + QStringLiteral(": ") + reason;
        result.refused << line;
        if (request.report)
            request.report(QStringLiteral("! ") + line);
    }

    bool cancelled() const { return request.cancel && request.cancel->load(); }

    // Whether something is at path (relative) in the private folder or the destination.
    bool taken(const QByteArray &path) const
    {
        struct stat st
        {
        };
        return ::fstatat(privateFolder.fd(), path.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
               ::fstatat(dest.fd(), path.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    void renamed(const QByteArray &path, const QByteArray &placedPath)
    {
        result.renamed << QString::fromUtf8(path) + QStringLiteral(": extracted as ") +
                              QString::fromUtf8(placedPath);
    }

    Placements placed;
};

// Reaches the archive and the destination (each walked once from "/", UserPathWalk), and makes
// the private folder inside the destination. As root for another account, when that account
// could change either path, the rest of the run takes its ids (the private folder included):
// nothing is read that the account could not read, and nothing is written where it could not
// write.
ArchiveExtractor::Status prepare(Run &run)
{
    const ArchiveExtractor::Request &request = run.request;
    UserPathWalk ownWalk;
    const UserPathWalk *archive = request.archive;
    if (!archive) {
        ownWalk = ArchiveReader::openArchive(request.archivePathBytes.isEmpty()
                                                 ? QFile::encodeName(request.archivePath)
                                                 : request.archivePathBytes,
                                             &run.result.errorText);
        archive = &ownWalk;
    }
    if (!archive->isValid()) {
        if (run.result.errorText.isEmpty())
            run.result.errorText = QString::fromLocal8Bit(strerror(archive->error()));
        return ArchiveExtractor::Status::Unreadable;
    }
    run.archiveFolder = SafeFolder::duplicate(archive->folder().fd());
    run.archiveName = archive->name();
    bool usersPath = archive->userControls();
    const QByteArray dest = request.destinationBytes.isEmpty() ? QFile::encodeName(request.destination)
                                                               : request.destinationBytes;
    int failure = 0;
    if (dest.isEmpty()) {
        // Beside the archive: the folder its walk reached.
        run.dest = SafeFolder::duplicate(archive->folder().fd());
        failure = errno;
    } else {
        UserPathWalk::Options options;
        options.followEntryLink = true;
        options.openEntry = O_RDONLY | O_DIRECTORY;
        UserPathWalk destination = UserPathWalk::walk(UserPathWalk::absolute(dest), options);
        run.dest = SafeFolder::adopt(destination.takeEntry().release());
        usersPath = usersPath || destination.userControls();
        failure = destination.error();
    }
    if (!run.dest.isValid() || !run.archiveFolder.isValid()) {
        run.result.errorText = QString::fromLocal8Bit(strerror(failure ? failure : EBADF));
        return ArchiveExtractor::Status::Failed;
    }
    if (usersPath) {
        run.asUser.emplace();
        if (!run.asUser->isActive()) {
            run.result.errorText = QStringLiteral("could not act as the user");
            return ArchiveExtractor::Status::Failed;
        }
    }
    struct stat st
    {
    };
    ::fstat(run.dest.fd(), &st);
    run.ownerUid = st.st_uid;
    run.ownerGid = st.st_gid;
    run.asRoot = ::geteuid() == 0 && !run.asUser;
    QByteArray name;
    run.privateFolder = run.dest.makeUniqueFolder(ArchiveExtractor::privateFolderPrefix(), 0700, &name);
    if (!run.privateFolder.isValid()) {
        const int error = errno;
        if (!name.isEmpty())
            run.dest.removeFolder(name);
        run.result.errorText = QString::fromLocal8Bit(strerror(error));
        return error == ENOSPC || error == EDQUOT ? ArchiveExtractor::Status::DiskFull
                                                  : ArchiveExtractor::Status::Failed;
    }
    run.privateName = name;
    return ArchiveExtractor::Status::Done;
}

// Walks what was written: removes links resolving outside and device nodes, clears set-ID
// bits (a tool may have kept them).
void checkWritten(Run &run, int dirFd, const QByteArray &relative)
{
    for (const QByteArray &name : namesIn(dirFd)) {
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        struct stat st
        {
        };
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            if (!resolvesInside(run.privateFolder.fd(), path)) {
                ::unlinkat(dirFd, name.constData(), 0);
                run.refuse(path, QStringLiteral("link to a place outside the folder"));
            }
        } else if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
            ::unlinkat(dirFd, name.constData(), 0);
            run.refuse(path, QStringLiteral("device node"));
        } else if (S_ISDIR(st.st_mode)) {
            const int sub =
                ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                checkWritten(run, sub, path);
                ::close(sub);
            }
        } else if (S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID))) {
            ::fchmodat(dirFd, name.constData(), st.st_mode & 01777, 0);
        }
    }
}

void giveToOwner(Run &run, int dirFd, const QByteArray &name)
{
    if (!run.asRoot)
        return;
    ::fchownat(dirFd, name.constData(), run.ownerUid, run.ownerGid, AT_SYMLINK_NOFOLLOW);
    struct stat st
    {
    };
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return;
    const int sub = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
        return;
    for (const QByteArray &child : namesIn(sub))
        giveToOwner(run, sub, child);
    ::close(sub);
}

// Moves every item of fromFd into toFd without following links in the destination.
void merge(Run &run, int fromFd, int toFd, const QByteArray &relative)
{
    for (const QByteArray &name : namesIn(fromFd)) {
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        struct stat from
        {
        };
        struct stat to
        {
        };
        if (::fstatat(fromFd, name.constData(), &from, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool exists = ::fstatat(toFd, name.constData(), &to, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists) {
            if (::renameat2(fromFd, name.constData(), toFd, name.constData(), RENAME_NOREPLACE) == 0)
                continue;
            if (errno != EEXIST) {
                run.refuse(path, QString::fromLocal8Bit(strerror(errno)));
                continue;
            }
            if (::fstatat(toFd, name.constData(), &to, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
        }
        if (S_ISDIR(from.st_mode)) {
            if (!S_ISDIR(to.st_mode)) {
                run.refuse(path, S_ISLNK(to.st_mode) ? QStringLiteral("a link is in the folder's place")
                                                     : QStringLiteral("a file is in the folder's place"));
                continue;
            }
            const int sub =
                ::openat(fromFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int target =
                ::openat(toFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0 && target >= 0)
                merge(run, sub, target, path);
            else
                run.refuse(path, QStringLiteral("a link is in the folder's place"));
            if (sub >= 0)
                ::close(sub);
            if (target >= 0)
                ::close(target);
            continue;
        }
        if (S_ISDIR(to.st_mode)) {
            run.refuse(path, QStringLiteral("a folder is in the file's place"));
            continue;
        }
        // The complete new file replaces the old one in one step.
        if (::renameat(fromFd, name.constData(), toFd, name.constData()) != 0)
            run.refuse(path, QString::fromLocal8Bit(strerror(errno)));
    }
}

ArchiveExtractor::Status finish(Run &run)
{
    if (run.cancelled())
        return ArchiveExtractor::Status::Cancelled;
    checkWritten(run, run.privateFolder.fd(), {});
    if (run.cancelled())
        return ArchiveExtractor::Status::Cancelled;
    // Given to the destination's owner while still in the private folder, which nobody else
    // may enter: never by a name in the destination, where its owner may exchange it.
    for (const QByteArray &name : namesIn(run.privateFolder.fd()))
        giveToOwner(run, run.privateFolder.fd(), name);
    merge(run, run.privateFolder.fd(), run.dest.fd(), {});
    return run.result.refused.isEmpty() ? ArchiveExtractor::Status::Done
                                        : ArchiveExtractor::Status::SomeRefused;
}

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

ArchiveExtractor::Status failureStatus(ArchiveReader::Failure failure)
{
    switch (failure) {
    case ArchiveReader::Failure::PasswordRequired:
        return ArchiveExtractor::Status::PasswordRequired;
    case ArchiveReader::Failure::WrongPassword:
        return ArchiveExtractor::Status::WrongPassword;
    case ArchiveReader::Failure::Damaged:
        return ArchiveExtractor::Status::Damaged;
    case ArchiveReader::Failure::Needs7zTool:
        return ArchiveExtractor::Status::Needs7zTool;
    case ArchiveReader::Failure::EncryptedUnsupported:
        return ArchiveExtractor::Status::EncryptedUnsupported;
    case ArchiveReader::Failure::Unreadable:
    case ArchiveReader::Failure::None:
        break;
    }
    return ArchiveExtractor::Status::Unreadable;
}

// Writes the selected members into the private folder.
ArchiveExtractor::Status writeMembers(Run &run)
{
    const ArchiveExtractor::Request &request = run.request;
    // The name alone names a single compressed file's member.
    ArchiveReader reader(run.archiveName, request.password);
    QString openError;
    const int archiveFd = run.openArchive(&openError);
    if (archiveFd < 0) {
        run.result.errorText = openError;
        return ArchiveExtractor::Status::Unreadable;
    }
    reader.useDescriptor(archiveFd);
    if (!reader.open()) {
        run.result.errorText = reader.errorText();
        return failureStatus(reader.failure());
    }
    QSet<QByteArray> selected;
    // The reader hands names as NFC text while a listing keeps the stored bytes: a member is
    // also found by its path as read.
    QSet<QByteArray> selectedKeys;
    for (const QByteArray &member : request.members) {
        selected.insert(member);
        selectedKeys.insert(Placements::keyOf(componentsOf(member)));
    }
    // Members are written beneath the private folder's descriptor, never by a path through
    // the folders above it (the destination's owner may rename those meanwhile).
    MemberWriter writer(run.privateFolder);
    std::uint64_t written = 0;
    ArchiveExtractor::Status status = ArchiveExtractor::Status::Done;
    // Answers whether the member was written; a full disk ends the extraction.
    auto outcome = [&](MemberWriter::Outcome result, const QByteArray &path, const QString &reason) {
        if (result == MemberWriter::Outcome::DiskFull)
            status = ArchiveExtractor::Status::DiskFull;
        else if (result == MemberWriter::Outcome::Refused)
            run.refuse(path, reason);
        return result == MemberWriter::Outcome::Written;
    };
    while (status == ArchiveExtractor::Status::Done && reader.nextEntry()) {
        if (run.cancelled()) {
            status = ArchiveExtractor::Status::Cancelled;
            break;
        }
        archive_entry *entry = reader.entry();
        QByteArray path = reader.rawPath();
        while (path.endsWith('/'))
            path.chop(1);
        if (!selected.isEmpty() && !selected.contains(path) && !selected.contains(reader.rawPath()) &&
            !selectedKeys.contains(Placements::keyOf(componentsOf(path))))
            continue;
        if (reader.currentIsEncryptedZipLink()) {
            // Its target as libarchive gives it is still encrypted (or missing): read it here.
            const ZipLinkTarget link = reader.encryptedZipLinkTarget();
            if (link.failure == ZipLinkTarget::Failure::PasswordRequired) {
                status = ArchiveExtractor::Status::PasswordRequired;
                break;
            }
            if (link.failure == ZipLinkTarget::Failure::WrongPassword) {
                run.result.errorText = QStringLiteral("wrong password");
                status = ArchiveExtractor::Status::WrongPassword;
                break;
            }
            if (link.failure == ZipLinkTarget::Failure::Unreadable) {
                run.refuse(path, link.reason);
                continue;
            }
            archive_entry_set_symlink(entry, link.target.constData());
            archive_entry_set_size(entry, 0);
        }
        const QString refusal = refusalFor(entry, reader.rawPath(), path);
        if (!refusal.isEmpty()) {
            run.refuse(path.isEmpty() ? reader.rawPath() : path, refusal);
            continue;
        }
        const bool isFolder = archive_entry_filetype(entry) == AE_IFDIR;
        const Placement place =
            placementFor(run.placed, path, isFolder, [&run](const QByteArray &p) { return run.taken(p); });
        if (!place.refusal.isEmpty()) {
            run.refuse(path, place.refusal);
            continue;
        }
        QByteArray linkPath;
        if (const char *hard = archive_entry_hardlink(entry)) {
            const QByteArray target(hard);
            if (!resolvesInside(run.privateFolder.fd(), parentOf(target))) {
                run.refuse(path, QStringLiteral("hard link to a file outside the folder"));
                continue;
            }
            // The member it names, where this extraction placed it.
            const Placements::Place *linked = run.placed.find(Placements::keyOf(componentsOf(target)));
            linkPath = componentsOf(linked ? linked->path : target).join('/');
        }
        QString reason;
        if (!outcome(writer.beginMember(entry, place.path, linkPath, &reason), path, reason))
            continue;
        bool ok = true;
        if (archive_entry_size(entry) > 0 || !archive_entry_size_is_set(entry)) {
            for (;;) {
                const void *buffer = nullptr;
                size_t size = 0;
                long long offset = 0;
                if (!reader.readBlock(&buffer, &size, &offset)) {
                    run.result.errorText = reader.errorText();
                    status = failureStatus(reader.failure());
                    ok = false;
                    break;
                }
                if (size == 0)
                    break;
                if (!outcome(writer.writeData(buffer, size, offset, &reason), path, reason)) {
                    ok = false;
                    break;
                }
                written += size;
                if (request.progress)
                    request.progress(written, request.totalBytes);
                if (run.cancelled()) {
                    status = ArchiveExtractor::Status::Cancelled;
                    ok = false;
                    break;
                }
            }
        }
        if (!outcome(writer.finishMember(&reason), path, reason))
            ok = false;
        if (!ok)
            continue;
        // A member under a free name is recorded under that name: a later member of that name
        // gets a free name in turn.
        run.placed.add(componentsOf(place.renamed ? place.path : path), place.path, isFolder);
        if (place.renamed)
            run.renamed(path, place.path);
        if (request.report)
            request.report(QStringLiteral("x ") + QString::fromUtf8(place.path) +
                           (place.renamed ? QStringLiteral(" (") + QString::fromUtf8(path) +
                                                QStringLiteral(" was extracted before under that name)")
                                          : QString()));
    }
    if (status == ArchiveExtractor::Status::Done && reader.failure() != ArchiveReader::Failure::None) {
        run.result.errorText = reader.errorText();
        status = failureStatus(reader.failure());
    }
    writer.finish();
    return status;
}

// What the selected members declare they hold: the request's total when the caller knows
// it, else a zip's central directory; 0 when neither tells.
std::uint64_t declaredSize(const Run &run)
{
    const ArchiveExtractor::Request &request = run.request;
    if (request.totalBytes > 0)
        return request.totalBytes;
    const int fd = run.openArchive();
    if (fd < 0)
        return 0;
    const std::optional<std::vector<ZipMemberRecord>> records = readZipMemberRecords(fd);
    ::close(fd);
    if (!records)
        return 0;
    QSet<QByteArray> selected;
    for (const QByteArray &member : request.members)
        selected.insert(member);
    std::uint64_t total = 0;
    for (const ZipMemberRecord &record : *records) {
        QByteArray name = record.name;
        while (name.endsWith('/'))
            name.chop(1);
        if (selected.isEmpty() || selected.contains(name) || selected.contains(record.name))
            total += std::min<std::uint64_t>(record.uncompressedSize, UINT64_MAX - total);
    }
    return total;
}

// Refuses an extraction whose declared size exceeds the destination's free space: the space
// the folder's owner may use, also when root extracts (the blocks kept for root are not the
// user's to fill).
ArchiveExtractor::Status checkSpace(Run &run)
{
    const std::uint64_t needed = declaredSize(run);
    struct statvfs fs
    {
    };
    if (needed == 0 || ::fstatvfs(run.dest.fd(), &fs) != 0)
        return ArchiveExtractor::Status::Done;
    const std::uint64_t blocks = fs.f_bavail;
    const std::uint64_t available = blocks > UINT64_MAX / fs.f_frsize ? UINT64_MAX : blocks * fs.f_frsize;
    if (needed <= available)
        return ArchiveExtractor::Status::Done;
    run.result.neededBytes = needed;
    run.result.availableBytes = available;
    return ArchiveExtractor::Status::NotEnoughSpace;
}

// A member the tool skipped because one stored under the same path came first: it is read
// again by itself into the free name reserved for it.
struct ToolRepeat
{
    int occurrence = 0;
    QByteArray stored;
    QByteArray placedPath;
    QDateTime modified;
};

// The tool wrote each member under its stored bytes, the first of each path only. Places every
// member by the extraction's rule: one that reads the same as a member placed before (another
// normalisation, or the very same path) goes to the next free name.
ArchiveExtractor::Status placeToolMembers(Run &run, const ArchiveExtractor::Tool &tool)
{
    QHash<QByteArray, int> occurrences;
    QHash<QByteArray, QList<ToolRepeat>> repeats;
    QList<QByteArray> repeatedPaths;
    QHash<QByteArray, std::vector<std::uint64_t>> sizes;
    QHash<QByteArray, QByteArray> firstPlaced;
    const auto taken = [&run](const QByteArray &p) { return run.taken(p); };
    for (const ArchiveExtractor::ToolMember &member : tool.members) {
        QByteArray path = member.path;
        while (path.endsWith('/'))
            path.chop(1);
        if (path.isEmpty() || member.path.startsWith('/') || hasDotDot(path))
            continue;
        const int occurrence = occurrences[path]++;
        sizes[path].push_back(member.size);
        const auto [folderPart, name] = SafeFolder::splitPath(path);
        SafeFolder from = run.privateFolder.walk(folderPart == "." ? QByteArray() : folderPart);
        if (occurrence == 0 && (!from.isValid() || !from.status(name)))
            continue; // not written by the tool: nothing to place
        const Placement place = placementFor(run.placed, path, false, taken);
        if (!place.refusal.isEmpty()) {
            if (occurrence > 0)
                run.refuse(path, place.refusal);
            continue;
        }
        if (occurrence == 0 && place.path != path) {
            const auto [toFolderPart, toName] = SafeFolder::splitPath(place.path);
            const SafeFolder to = run.privateFolder.walk(toFolderPart == "." ? QByteArray() : toFolderPart);
            if (!to.isValid() || !from.rename(name, to, toName)) {
                run.refuse(path, QString::fromLocal8Bit(strerror(errno)));
                continue;
            }
            // A folder left empty by the move was a second spelling of a placed one.
            QByteArray emptied = folderPart == "." ? QByteArray() : folderPart;
            while (!emptied.isEmpty() && emptied != toFolderPart) {
                const auto [up, last] = SafeFolder::splitPath(emptied);
                const SafeFolder parent = run.privateFolder.walk(up == "." ? QByteArray() : up);
                if (!parent.isValid() || !parent.removeFolder(last))
                    break;
                emptied = up == "." ? QByteArray() : up;
            }
        } else if (occurrence > 0) {
            // The name is taken at once, so that the next member does not choose it too.
            const auto [toFolderPart, toName] = SafeFolder::splitPath(place.path);
            const SafeFolder to = run.privateFolder.walk(toFolderPart == "." ? QByteArray() : toFolderPart);
            const int fd = to.isValid() ? to.createFile(toName, 0666) : -1;
            if (fd < 0) {
                if (isDiskFull(errno))
                    return ArchiveExtractor::Status::DiskFull;
                run.refuse(path, QString::fromLocal8Bit(strerror(errno)));
                continue;
            }
            ::close(fd);
            if (!repeats.contains(path))
                repeatedPaths << path;
            repeats[path] << ToolRepeat{occurrence, member.path, place.path, member.modified};
        }
        if (occurrence == 0)
            firstPlaced.insert(path, place.path);
        run.placed.add(componentsOf(place.renamed ? place.path : path), place.path, false);
        if (place.renamed) {
            run.renamed(path, place.path);
            if (run.request.report)
                run.request.report(QStringLiteral("x ") + QString::fromUtf8(place.path) +
                                   QStringLiteral(" (") + QString::fromUtf8(path) +
                                   QStringLiteral(" was extracted before under that name)"));
        }
    }
    if (repeatedPaths.isEmpty() || !tool.read)
        return ArchiveExtractor::Status::Done;
    for (const QByteArray &path : repeatedPaths) {
        if (run.cancelled())
            return ArchiveExtractor::Status::Cancelled;
        const QList<ToolRepeat> &wanted = repeats[path];
        const std::vector<std::uint64_t> &memberSizes = sizes[path];
        QHash<int, int> fds;
        // The first one is written again too: which member the tool kept of those of one path
        // is its own choice (it writes empty ones first), the stream follows the listing.
        if (firstPlaced.contains(path)) {
            const auto [firstFolderPart, firstName] = SafeFolder::splitPath(firstPlaced.value(path));
            const SafeFolder first =
                run.privateFolder.walk(firstFolderPart == "." ? QByteArray() : firstFolderPart);
            const int fd = first.isValid() ? first.openFile(firstName, O_WRONLY | O_TRUNC) : -1;
            if (fd >= 0)
                fds.insert(0, fd);
        }
        for (const ToolRepeat &repeat : wanted) {
            const auto [toFolderPart, toName] = SafeFolder::splitPath(repeat.placedPath);
            const SafeFolder to = run.privateFolder.walk(toFolderPart == "." ? QByteArray() : toFolderPart);
            fds.insert(repeat.occurrence, to.isValid() ? to.openFile(toName, O_WRONLY | O_TRUNC) : -1);
        }
        // The stream holds the members one after another, each as long as the listing says.
        std::size_t index = 0;
        std::uint64_t left = memberSizes.empty() ? 0 : memberSizes[0];
        int writeError = 0;
        const auto skipEmpty = [&] {
            while (left == 0 && index < memberSizes.size()) {
                ++index;
                left = index < memberSizes.size() ? memberSizes[index] : 0;
            }
        };
        skipEmpty();
        const auto sink = [&](const QByteArray &piece) {
            qsizetype at = 0;
            while (at < piece.size() && index < memberSizes.size()) {
                const qsizetype n =
                    qsizetype(std::min<std::uint64_t>(left, std::uint64_t(piece.size() - at)));
                const int fd = fds.value(int(index), -1);
                if (fd >= 0 && !SafeFolder::writeAll(fd, piece.constData() + at, size_t(n))) {
                    writeError = errno ? errno : EIO;
                    return false;
                }
                at += n;
                left -= std::uint64_t(n);
                skipEmpty();
            }
            return !run.cancelled();
        };
        const ArchiveExtractor::Status status = tool.read(path, sink);
        const bool complete = index >= memberSizes.size();
        if (fds.contains(0))
            ::close(fds.value(0));
        for (const ToolRepeat &repeat : wanted) {
            const int fd = fds.value(repeat.occurrence, -1);
            if (fd >= 0 && repeat.modified.isValid()) {
                const qint64 ms = repeat.modified.toMSecsSinceEpoch();
                const struct timespec times[2] = {{0, UTIME_OMIT},
                                                  {time_t(ms / 1000), long((ms % 1000) * 1000000)}};
                ::futimens(fd, times);
            }
            if (fd >= 0)
                ::close(fd);
        }
        if (isDiskFull(writeError))
            return ArchiveExtractor::Status::DiskFull;
        if (run.cancelled())
            return ArchiveExtractor::Status::Cancelled;
        if (status == ArchiveExtractor::Status::Done && complete && writeError == 0)
            continue;
        // What could not be read again is not placed half.
        for (const ToolRepeat &repeat : wanted) {
            const auto [toFolderPart, toName] = SafeFolder::splitPath(repeat.placedPath);
            const SafeFolder to = run.privateFolder.walk(toFolderPart == "." ? QByteArray() : toFolderPart);
            if (to.isValid())
                to.removeFile(toName);
            run.refuse(repeat.stored, writeError ? QString::fromLocal8Bit(strerror(writeError))
                                                 : QStringLiteral("could not be read again by the 7z tool"));
        }
    }
    return ArchiveExtractor::Status::Done;
}

ArchiveExtractor::Result conclude(Run &run, ArchiveExtractor::Status status)
{
    if (status == ArchiveExtractor::Status::Done)
        status = finish(run);
    run.result.status = status;
    return run.result;
}

} // namespace

const char *ArchiveExtractor::privateFolderPrefix()
{
    return ".zembo-extract-";
}

ArchiveExtractor::Result ArchiveExtractor::extract(const Request &request)
{
    Run run(request);
    Status status = prepare(run);
    if (status == Status::Done)
        status = checkSpace(run);
    if (status != Status::Done) {
        run.result.status = status;
        return run.result;
    }
    return conclude(run, writeMembers(run));
}

ArchiveExtractor::Result ArchiveExtractor::extractWithTool(const Request &request, const Tool &tool)
{
    Run run(request);
    Status status = prepare(run);
    if (status == Status::Done)
        status = checkSpace(run);
    if (status != Status::Done) {
        run.result.status = status;
        return run.result;
    }
    status = tool.extract(run.privateFolder.fd());
    if (status == Status::Done)
        status = placeToolMembers(run, tool);
    return conclude(run, status);
}

} // namespace zembo
