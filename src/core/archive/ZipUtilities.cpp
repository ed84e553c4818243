#include "core/archive/ZipUtilities.h"

#include "core/helpers/NumberTypes.h"

#include "core/archive/ArchiveReader.h"
#include "core/archive/SevenZipTool.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/ProcessRunner.h"
#include "platform/foundation/StringTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

QString lastLine(const QByteArray &output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromUtf8(*it).trimmed();
        if (!line.isEmpty())
            return line;
    }
    return {};
}

// Adds "--" and the member names to zip's arguments. Arguments reach the tool as UTF-8, so a
// name whose bytes are no UTF-8 goes through the tool's name list on standard input instead
// ("-@", one per line, bytes unchanged). False (with the reason) for a name holding a line end.
bool passMembers(const QList<QByteArray> &members, ProcessRunner::Options *options, QString *message)
{
    QStringList arguments;
    QByteArray nameList;
    for (const QByteArray &member : members) {
        if (member.isValidUtf8()) {
            arguments << QString::fromUtf8(member);
        } else if (!member.contains('\n') && !member.contains('\r')) {
            nameList += member + '\n';
        } else {
            *message = QString::fromUtf8(member) + QStringLiteral(": name cannot be passed to zip");
            return false;
        }
    }
    if (!nameList.isEmpty()) {
        options->arguments << QStringLiteral("-@");
        options->standardInput = nameList;
        options->hasStandardInput = true;
    }
    options->arguments << QStringLiteral("--") << arguments;
    return true;
}

// The components of an absolute path with "." and ".." taken away as text (nothing resolved).
QList<QByteArray> cleanedComponents(const QByteArray &path)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (!part.isEmpty() && part != ".") {
            parts.append(part);
        }
    }
    return parts;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(::strerror(error));
}

// Whether the account may change a folder (rename or replace what is in it): its owner, or
// a member of a group or anyone else who may write it.
bool accountMayChange(const struct stat &st, const ProcessIdentity::FileIds &account)
{
    if (st.st_uid == account.uid || (st.st_mode & S_IWOTH))
        return true;
    return (st.st_mode & S_IWGRP) && account.groups.contains(st.st_gid);
}

// Whether the mobile user, acting through root, could change what zip reads for these members
// of the folder: a folder on the way to a member, or a member folder or any folder inside one,
// that the user may change. Links are not followed (zip stores them as links). A tree too
// large to walk counts as changeable.
bool userMayChangeMembers(int folderFd, const QList<QByteArray> &members)
{
    ProcessIdentity &identity = ProcessIdentity::current();
    if (!identity.actsForOtherUser())
        return false;
    const ProcessIdentity::FileIds account = identity.mobileUserFileIds();
    constexpr int kMaxFolders = 100000;
    int visited = 0;
    std::vector<SafeFolder> pending;
    for (const QByteArray &member : members) {
        SafeFolder at = SafeFolder::duplicate(folderFd);
        QList<QByteArray> parts;
        for (const QByteArray &part : member.split('/'))
            if (!part.isEmpty() && part != ".")
                parts << part;
        for (qsizetype i = 0; i < parts.size() && at.isValid(); ++i) {
            const std::optional<struct stat> st = at.status(parts[i]);
            if (!st || !S_ISDIR(st->st_mode))
                break;
            if (accountMayChange(*st, account))
                return true;
            SafeFolder next = at.folder(parts[i]);
            if (i + 1 == parts.size())
                pending.push_back(std::move(next));
            else
                at = std::move(next);
        }
    }
    // The member folders' trees, without recursion.
    while (!pending.empty()) {
        SafeFolder folder = std::move(pending.back());
        pending.pop_back();
        if (!folder.isValid())
            continue;
        if (++visited > kMaxFolders)
            return true;
        const int copy = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!dir) {
            if (copy >= 0)
                ::close(copy);
            continue;
        }
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
                continue;
            const std::optional<struct stat> st = folder.status(name);
            if (!st || !S_ISDIR(st->st_mode))
                continue;
            if (accountMayChange(*st, account)) {
                ::closedir(dir);
                return true;
            }
            pending.push_back(folder.folder(name));
        }
        ::closedir(dir);
    }
    return false;
}

// An archive reached once (ArchiveReader::openArchive), for libarchive and the 7z tool alike:
// both read the walk's descriptor, never the path again, and the tool runs with the ids that
// work on the path (the mobile user's wherever that user could change it).
struct ReachedArchive
{
    explicit ReachedArchive(const QByteArray &path) : walk(ArchiveReader::openArchive(path, &error)) {}

    // The reader reads a descriptor of its own of the archive (a reader of an archive that
    // could not be reached fails to open).
    void give(ArchiveReader &reader) const
    {
        reader.useDescriptor(walk.isValid() ? ::fcntl(walk.entryFd(), F_DUPFD_CLOEXEC, 0) : -1);
    }
    int fd() const { return walk.entryFd(); }

    QString error;
    UserPathWalk walk;
};

// Deleting members of an archive in place, in the archive's folder (opened by descriptor
// without following a link in its place, the tool's working folder): zip reads the archive by
// its own name, or, when that name is not text, by a hard link ".zembo-RANDOM.zip", and
// writes the new archive under ".zembo-RANDOM-new.zip" ("--out"; zip rewrites an archive that
// has a second name in place, not as a new file). replaceOriginal() gives the new archive the
// original's owner, group and mode and moves it over the original name in one step, only
// while that name still holds the archive read. The names made here go with this.
class ArchiveRewrite
{
public:
    ~ArchiveRewrite()
    {
        for (const QByteArray &name : {m_alias, m_output})
            if (!name.isEmpty())
                ::unlinkat(m_folderFd, name.constData(), 0);
        if (m_folderFd >= 0)
            ::close(m_folderFd);
    }

    // The archive as its walk reached it (links followed).
    bool make(const UserPathWalk &archive, QString *message)
    {
        m_name = archive.name();
        m_folderFd = ::fcntl(archive.folder().fd(), F_DUPFD_CLOEXEC, 0);
        if (m_folderFd < 0 || !archive.entryStatus()) {
            *message = errorText(m_folderFd < 0 ? errno : ENOENT);
            return false;
        }
        m_original = *archive.entryStatus();
        if (!S_ISREG(m_original.st_mode)) {
            *message = QStringLiteral("not a file");
            return false;
        }
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QByteArray base =
                ".zembo-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
            if (m_name.isValidUtf8()) {
                m_input = "./" + m_name;
                m_output = base + "-new.zip";
                return true;
            }
            if (::linkat(m_folderFd, m_name.constData(), m_folderFd, (base + ".zip").constData(), 0) == 0) {
                m_alias = base + ".zip";
                m_input = m_alias;
                m_output = base + "-new.zip";
                return true;
            }
            if (errno != EEXIST)
                break;
        }
        *message = QStringLiteral("The archive's folder does not let it have a second name (") +
                   errorText(errno) +
                   QStringLiteral("); its name is not valid text, so zip cannot be given it.");
        return false;
    }

    int folderFd() const { return m_folderFd; }
    // The name zip reads the archive by, relative to the folder.
    QString input() const { return QString::fromUtf8(m_input); }
    QString output() const { return QString::fromLatin1(m_output); }

    bool replaceOriginal(QString *message)
    {
        const int fd = ::openat(m_folderFd, m_output.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat written
        {
        };
        struct stat now
        {
        };
        if (fd < 0 || ::fstat(fd, &written) != 0 || !S_ISREG(written.st_mode)) {
            *message = errorText(fd < 0 ? errno : EINVAL);
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        // Something else put in the archive's place meanwhile is not replaced.
        if (::fstatat(m_folderFd, m_name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != m_original.st_dev || now.st_ino != m_original.st_ino) {
            ::close(fd);
            *message = QStringLiteral("The archive was replaced while its members were deleted.");
            return false;
        }
        if (::geteuid() == 0)
            (void)::fchown(fd, m_original.st_uid, m_original.st_gid);
        (void)::fchmod(fd, m_original.st_mode & 07777);
        ::close(fd);
        if (::renameat(m_folderFd, m_output.constData(), m_folderFd, m_name.constData()) != 0) {
            *message = errorText(errno);
            return false;
        }
        m_output.clear();
        return true;
    }

private:
    int m_folderFd = -1;
    struct stat m_original
    {
    };
    QByteArray m_name;
    QByteArray m_input;
    QByteArray m_alias;
    QByteArray m_output;
};

} // namespace

QString &ZipUtilities::zipPath()
{
    static QString path = QStringLiteral("/usr/bin/zip");
    return path;
}

QString &ZipUtilities::extractProgramPath()
{
    static QString path;
    if (path.isEmpty() && QCoreApplication::instance())
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/zembo-extract");
    return path;
}

bool ZipUtilities::existsExecutable(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && ::access(bytes.constData(), X_OK) == 0;
}

bool ZipUtilities::isZipArchive(const QString &archive)
{
    ArchiveReader reader(archive, std::nullopt);
    if (!reader.open())
        return false;
    reader.nextEntry();
    return reader.isZip();
}

bool ZipUtilities::needs7zTool(const QString &archive)
{
    ArchiveReader reader(archive, std::nullopt);
    if (!reader.open())
        return false;
    while (reader.nextEntry()) {
        if (reader.currentIsEncrypted())
            break;
    }
    return reader.failure() == ArchiveReader::Failure::Needs7zTool;
}

ArchiveTestResult ZipUtilities::testCompressedFileWithPassword(const QString &archive,
                                                               const std::optional<QString> &password)
{
    const ReachedArchive reached(QFile::encodeName(archive));
    ArchiveReader reader(archive, password);
    reached.give(reader);
    ArchiveTestResult result = ArchiveTestResult::Invalid;
    reached.walk.run([&] {
        result = reader.test();
        if (reader.failure() == ArchiveReader::Failure::Needs7zTool &&
            existsExecutable(SevenZipTool::executablePath()))
            result = SevenZipTool::test(reached.fd(), password);
        return true;
    });
    return result;
}

std::optional<std::vector<archiveEntry>>
ZipUtilities::contentsOfCompressedFileWithPassword(const QString &archive,
                                                   const std::optional<QString> &password)
{
    const ReachedArchive reached(QFile::encodeName(archive));
    ArchiveReader reader(archive, password);
    reached.give(reader);
    std::optional<std::vector<archiveEntry>> entries;
    reached.walk.run([&] {
        entries = reader.list();
        if (!entries && reader.failure() == ArchiveReader::Failure::Needs7zTool &&
            existsExecutable(SevenZipTool::executablePath()))
            entries = SevenZipTool::list(reached.fd(), password);
        return true;
    });
    return entries;
}

ZipUtilities::Contents
ZipUtilities::testAndListCompressedFileWithPassword(const QString &archive,
                                                    const std::optional<QString> &password)
{
    return testAndListCompressedFileWithPassword(QFile::encodeName(archive), password);
}

ZipUtilities::Contents
ZipUtilities::testAndListCompressedFileWithPassword(const QByteArray &archive,
                                                    const std::optional<QString> &password)
{
    Contents contents;
    const ReachedArchive reached(archive);
    ArchiveReader reader(archive, password);
    reached.give(reader);
    // Read with the ids that work on the path: the tool reads only what they may.
    reached.walk.run([&] {
        std::vector<archiveEntry> entries;
        contents.test = reader.test(&entries);
        contents.isZip = reader.isZip();
        if (reader.failure() == ArchiveReader::Failure::Needs7zTool) {
            contents.needs7zTool = true;
            if (!existsExecutable(SevenZipTool::executablePath()))
                return true;
            contents.test = SevenZipTool::test(reached.fd(), password);
            if (contents.test == ArchiveTestResult::OK)
                contents.entries = SevenZipTool::list(reached.fd(), password);
            if (contents.test == ArchiveTestResult::OK && !contents.entries)
                contents.test = ArchiveTestResult::Invalid;
            return true;
        }
        if (contents.test == ArchiveTestResult::OK)
            contents.entries = std::move(entries);
        return true;
    });
    return contents;
}

std::optional<std::vector<archiveEntry>> ZipUtilities::contentsOfTarFile(const QString &archive)
{
    return contentsOfCompressedFileWithPassword(archive, std::nullopt);
}

ArchiveExtractor::Result
ZipUtilities::extractFilesFromCompressedFileWithPassword(ArchiveExtractor::Request request)
{
    const QByteArray archivePath =
        UserPathWalk::absolute(request.archivePathBytes.isEmpty() ? QFile::encodeName(request.archivePath)
                                                                  : request.archivePathBytes);
    request.archivePath = QFile::decodeName(archivePath);
    // The archive is walked once; extracted beside it (no destination, or the folder its path
    // names), the members go into the folder that walk reached.
    const ReachedArchive reached(archivePath);
    ArchiveExtractor::Result result;
    if (!reached.walk.isValid()) {
        result.status = ArchiveExtractor::Status::Unreadable;
        result.errorText = reached.error;
        return result;
    }
    request.archive = &reached.walk;
    const QByteArray destination =
        UserPathWalk::absolute(request.destinationBytes.isEmpty() ? QFile::encodeName(request.destination)
                                                                  : request.destinationBytes);
    if (!destination.isEmpty() && cleanedComponents(destination) == cleanedComponents(archivePath + "/..")) {
        request.destination.clear();
        request.destinationBytes.clear();
    }
    result = ArchiveExtractor::extract(request);
    if (result.status != ArchiveExtractor::Status::Needs7zTool ||
        !existsExecutable(SevenZipTool::executablePath()))
        return result;
    if (!request.password) {
        result.status = ArchiveExtractor::Status::PasswordRequired;
        return result;
    }
    // The tool reads the walk's descriptor and writes into the private folder as its working
    // folder; the extraction runs it with the ids it works with.
    const int archiveFd = reached.fd();
    ArchiveExtractor::Tool tool;
    tool.extract = [&request, archiveFd](int folderFd) {
        const ArchiveExtractor::Status status =
            SevenZipTool::extract(archiveFd, folderFd, request.members, request.password, request.cancel);
        if (status == ArchiveExtractor::Status::Damaged &&
            SevenZipTool::test(archiveFd, request.password) == ArchiveTestResult::WrongPassword)
            return ArchiveExtractor::Status::WrongPassword;
        return status;
    };
    // The listing tells which members share a path, which the tool alone would write over
    // each other.
    std::optional<std::vector<archiveEntry>> entries;
    reached.walk.run([&] {
        entries = SevenZipTool::list(archiveFd, request.password);
        return true;
    });
    if (entries) {
        QSet<QByteArray> selected;
        for (const QByteArray &member : request.members)
            selected.insert(member);
        for (const archiveEntry &entry : *entries) {
            if (selected.isEmpty() || selected.contains(entry.rawPath))
                tool.members.push_back({entry.rawPath, entry.fileSize, entry.modificationDate});
        }
    }
    tool.read = [&request, archiveFd](const QByteArray &path,
                                      const std::function<bool(const QByteArray &)> &sink) {
        return SevenZipTool::read(archiveFd, path, request.password, sink, request.cancel);
    };
    result = ArchiveExtractor::extractWithTool(request, tool);
    return result;
}

QStringList ZipUtilities::extractCommandForCompressedFile(const QUrl &archive)
{
    // File URLs keep the bytes of names that are no text (arguments reach the program as text).
    const QUrl folder = archive.adjusted(QUrl::RemoveFilename);
    return {extractProgramPath(),     QStringLiteral("--url"),
            QStringLiteral("--into"), QString::fromLatin1(folder.toEncoded()),
            QStringLiteral("--"),     QString::fromLatin1(archive.toEncoded())};
}

QStringList ZipUtilities::extractCommandForCompressedFile(const QString &archive)
{
    return {extractProgramPath(), QStringLiteral("--into"), QFileInfo(archive).absolutePath(),
            QStringLiteral("--"), archive};
}

ZipUtilities::ToolResult ZipUtilities::deleteFilesFromCompressedFile(const QList<QByteArray> &members,
                                                                     const QString &archive)
{
    return deleteFilesFromCompressedFile(members, QFile::encodeName(archive));
}

ZipUtilities::ToolResult ZipUtilities::deleteFilesFromCompressedFile(const QList<QByteArray> &members,
                                                                     const QByteArray &archive)
{
    ToolResult result;
    if (members.isEmpty() || !existsExecutable(zipPath()))
        return result;
    UserPathWalk::Options follow;
    follow.followEntryLink = true;
    const UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(archive), follow);
    if (!walk.isValid()) {
        result.message = errorText(walk.error());
        return result;
    }
    // zip runs in the archive's folder (the walk's) and writes the new archive beside it; that
    // takes the original name (with its owner, group and mode) only once zip has succeeded.
    // zip takes the archive's name as text: a name that is not text is given through a second
    // name. As root for another account, where that account could change the path, all of it
    // runs with its ids: zip reads only an archive the account could read.
    result.ok = walk.run([&] {
        ArchiveRewrite rewrite;
        if (!rewrite.make(walk, &result.message))
            return false;
        ProcessRunner::Options options;
        options.arguments = QStringList{zipPath(),       QStringLiteral("-d"),    QStringLiteral("-nw"),
                                        rewrite.input(), QStringLiteral("--out"), rewrite.output()};
        options.workingDirectoryFd = rewrite.folderFd();
        if (!passMembers(members, &options, &result.message))
            return false;
        const ProcessRunner::Result run = ProcessRunner::run(options);
        if (!run.started || run.resultCode != 0) {
            result.message = lastLine(run.output);
            return false;
        }
        return rewrite.replaceOriginal(&result.message);
    });
    return result;
}

ZipUtilities::ToolResult ZipUtilities::addFilesToCompressedFile(const QStringList &members,
                                                                const QString &archive, const QString &folder,
                                                                const std::atomic<bool> *cancel)
{
    QList<QByteArray> names;
    for (const QString &member : members)
        names << member.toUtf8();
    return addFilesToCompressedFile(names, archive, folder, cancel);
}

ZipUtilities::ToolResult ZipUtilities::addFilesToCompressedFile(const QList<QByteArray> &members,
                                                                const QString &archive, const QString &folder,
                                                                const std::atomic<bool> *cancel)
{
    ToolResult result;
    if (members.isEmpty() || !existsExecutable(zipPath()) ||
        !isUsableArchiveName(QFileInfo(archive).fileName()))
        return result;
    // Each path walked once: the folder zip reads in, and the folder the archive is in.
    UserPathWalk::Options intoFolder;
    intoFolder.followEntryLink = true;
    intoFolder.openEntry = O_RDONLY | O_DIRECTORY;
    const UserPathWalk from =
        UserPathWalk::walk(UserPathWalk::absolute(QFile::encodeName(folder)), intoFolder);
    const UserPathWalk to = UserPathWalk::walk(UserPathWalk::absolute(QFile::encodeName(archive)));
    if (!from.isValid() || !to.isValid()) {
        result.message = errorText(from.isValid() ? to.error() : from.error());
        return result;
    }
    const bool existed = to.entryStatus().has_value();
    if (existed && !S_ISREG(to.entryStatus()->st_mode)) {
        result.message = QStringLiteral("%1: not a file").arg(archive);
        return result;
    }
    // As for addFilesToArchiveInFolder: zip runs with the account's ids where it reads or
    // writes what the account may change.
    std::optional<MobileUserScope> asUser;
    if (from.userControls() || to.userControls() || userMayChangeMembers(from.entryFd(), members)) {
        asUser.emplace();
        if (!asUser->isActive())
            return result;
    }
    ProcessRunner::Options options;
    // The archive by the descriptor of its folder, kept open in zip.
    options.arguments =
        QStringList{zipPath(), QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("-nw"),
                    QStringLiteral("/proc/self/fd/%1/").arg(to.folder().fd()) + QFile::decodeName(to.name())};
    options.passedDescriptors = {to.folder().fd()};
    if (!passMembers(members, &options, &result.message))
        return result;
    options.workingDirectoryFd = from.entryFd();
    const ProcessRunner::Result run = ProcessRunner::run(options, cancel);
    result.cancelled = run.cancelled;
    const std::optional<struct stat> written = to.folder().status(to.name());
    result.ok = run.started && !run.cancelled && run.resultCode == 0 && written && S_ISREG(written->st_mode);
    if (!result.ok) {
        result.message = lastLine(run.output);
        // zip writes a temporary file and renames it at the end: an existing archive is intact,
        // a new one half-written is removed.
        if (!existed)
            to.folder().removeFile(to.name());
    }
    return result;
}

ZipUtilities::ToolResult ZipUtilities::addFilesToArchiveInFolder(const QList<QByteArray> &members,
                                                                 const QByteArray &folder,
                                                                 const QString &name,
                                                                 const std::atomic<bool> *cancel)
{
    ToolResult result;
    if (members.isEmpty() || !existsExecutable(zipPath()) || !isUsableArchiveName(name))
        return result;
    UserPathWalk::Options intoFolder;
    intoFolder.followEntryLink = true;
    intoFolder.openEntry = O_RDONLY | O_DIRECTORY;
    UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(folder), intoFolder);
    if (!walk.isValid()) {
        result.message = errorText(walk.error());
        return result;
    }
    const UniqueFd folderFd = walk.takeEntry();
    const int dir = folderFd.get();
    const QByteArray nameBytes = QFile::encodeName(name);
    struct stat folderStatus
    {
    };
    struct stat before
    {
    };
    const bool existed = ::fstatat(dir, nameBytes.constData(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    // zip would read through a link (or wait on a pipe) taking the name; the archive it wrote
    // would then hold what it read there.
    if (::fstat(dir, &folderStatus) != 0 || (existed && !S_ISREG(before.st_mode))) {
        result.message = QStringLiteral("%1: not a file").arg(name);
        return result;
    }
    // As root for another account, zip runs with that account's ids when the account could
    // change the folder's path (a folder on the way, the folder itself) or anything zip reads:
    // it then reads only what the account could read (a folder exchanged for a link to root's
    // files meanwhile is refused to it), and the new archive is the account's. In a folder the
    // account may not write, that run fails.
    std::optional<MobileUserScope> asUser;
    if (walk.userControls() || userMayChangeMembers(dir, members)) {
        asUser.emplace();
        if (!asUser->isActive()) {
            result.message = QStringLiteral("could not act as the user");
            return result;
        }
    }
    ProcessRunner::Options options;
    // "./" keeps a name starting with "-" from reading as an option.
    options.arguments = QStringList{zipPath(), QStringLiteral("-r"), QStringLiteral("-y"),
                                    QStringLiteral("-nw"), QStringLiteral("./") + name};
    if (!passMembers(members, &options, &result.message))
        return result;
    options.workingDirectoryFd = dir;
    const ProcessRunner::Result run = ProcessRunner::run(options, cancel);
    result.cancelled = run.cancelled;
    result.ok = run.started && !run.cancelled && run.resultCode == 0;
    if (result.ok) {
        // zip wrote the archive as a new file of the process. Run as root, it goes to the owner
        // of the folder it is in (an archive that was there keeps its owner); zip gave it the
        // mode the umask leaves (or the old archive's).
        const int fd = ::openat(dir, nameBytes.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat written
        {
        };
        result.ok = fd >= 0 && ::fstat(fd, &written) == 0 && S_ISREG(written.st_mode);
        if (result.ok && ::geteuid() == 0 && written.st_uid == 0 && written.st_nlink == 1) {
            const uid_t uid = existed ? before.st_uid : folderStatus.st_uid;
            const gid_t gid = existed ? before.st_gid : folderStatus.st_gid;
            if ((written.st_uid != uid || written.st_gid != gid) && ::fchown(fd, uid, gid) != 0) {
                result.message = errorText(errno);
                result.ok = false;
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (!result.ok) {
        if (result.message.isEmpty())
            result.message = lastLine(run.output);
        // As above: an existing archive is intact, a new one half-written is removed.
        if (!existed)
            ::unlinkat(dir, nameBytes.constData(), 0);
    }
    return result;
}

QString ZipUtilities::notEnoughSpaceMessage(const ArchiveExtractor::Result &result)
{
    return localizedString("The files could not be extracted: they need %1, but only %2 are free.")
        .arg(NumberTypes::asFormattedBytes(result.neededBytes),
             NumberTypes::asFormattedBytes(result.availableBytes));
}

QString ZipUtilities::sevenZipMissingMessage()
{
    return localizedString(
        "The 7z executable is not installed. Please install it using \n'apt-get install p7zip-full'.");
}

bool ZipUtilities::isUsableArchiveName(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u".." &&
           !name.contains(QChar(0)) && name != QStringLiteral(".zip");
}

} // namespace zembo
