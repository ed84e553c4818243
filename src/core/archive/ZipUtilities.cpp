#include "core/archive/ZipUtilities.h"

#include "core/helpers/NumberTypes.h"

#include "core/archive/ArchiveReader.h"
#include "core/archive/SevenZipTool.h"
#include "platform/foundation/ProcessRunner.h"
#include "platform/foundation/StringTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

QString errorText(int error)
{
    return QString::fromLocal8Bit(::strerror(error));
}

// An absolute text path for the 7z tool to read an archive by (the tool may run in another
// working folder). A path that is text is used as it is; for one that is not, a symbolic link
// with a text name in a private folder (0700) points at the bytes path. The folder and the link
// go with this.
class ToolReadPath
{
public:
    explicit ToolReadPath(QByteArray archive)
    {
        if (!archive.startsWith('/')) {
            char cwd[PATH_MAX];
            if (!::getcwd(cwd, sizeof cwd))
                return;
            archive.prepend(QByteArray(cwd) + '/');
        }
        if (archive.isValidUtf8()) {
            m_path = QFile::decodeName(archive);
            return;
        }
        m_folder.emplace(QDir::tempPath() + QStringLiteral("/zembo-7z-XXXXXX"));
        if (!m_folder->isValid())
            return;
        const QString link = m_folder->filePath(QStringLiteral("archive.7z"));
        if (::symlink(archive.constData(), QFile::encodeName(link).constData()) == 0)
            m_path = link;
    }
    bool isValid() const { return !m_path.isEmpty(); }
    const QString &path() const { return m_path; }

private:
    std::optional<QTemporaryDir> m_folder;
    QString m_path;
};

// Text names for zip to work on an archive whose own name is not text, in the archive's folder
// (opened by descriptor, the tool's working folder): a hard link to the archive,
// ".zembo-RANDOM.zip", read by the tool, and ".zembo-RANDOM-new.zip" for the archive it writes
// ("--out"; zip rewrites an archive that has a second name in place, not as a new file).
// replaceOriginal() gives the new archive the original's mode and owner and moves it over the
// original name in one step. Both names are removed when this goes.
class ArchiveAlias
{
public:
    ~ArchiveAlias()
    {
        for (const QByteArray &name : {m_alias, m_output})
            if (!name.isEmpty())
                ::unlinkat(m_folderFd, name.constData(), 0);
        if (m_folderFd >= 0)
            ::close(m_folderFd);
    }

    bool make(const QByteArray &archive, QString *message)
    {
        char resolved[PATH_MAX];
        if (!::realpath(archive.constData(), resolved)) {
            *message = errorText(errno);
            return false;
        }
        const QByteArray path(resolved);
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
        m_name = path.mid(slash + 1);
        m_folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folderFd < 0 ||
            ::fstatat(m_folderFd, m_name.constData(), &m_original, AT_SYMLINK_NOFOLLOW) != 0) {
            *message = errorText(errno);
            return false;
        }
        if (!S_ISREG(m_original.st_mode)) {
            *message = QStringLiteral("not a file");
            return false;
        }
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QByteArray base =
                ".zembo-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
            if (::linkat(m_folderFd, m_name.constData(), m_folderFd, (base + ".zip").constData(), 0) == 0) {
                m_alias = base + ".zip";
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
    QString alias() const { return QString::fromLatin1(m_alias); }
    QString output() const { return QString::fromLatin1(m_output); }

    bool replaceOriginal(QString *message)
    {
        const int fd = ::openat(m_folderFd, m_output.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (::geteuid() == 0)
                (void)::fchown(fd, m_original.st_uid, m_original.st_gid);
            (void)::fchmod(fd, m_original.st_mode & 07777);
            ::close(fd);
        }
        if (fd < 0 || ::renameat(m_folderFd, m_output.constData(), m_folderFd, m_name.constData()) != 0) {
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
    ArchiveReader reader(archive, password);
    const ArchiveTestResult result = reader.test();
    if (reader.failure() == ArchiveReader::Failure::Needs7zTool &&
        existsExecutable(SevenZipTool::executablePath()))
        return SevenZipTool::test(archive, password);
    return result;
}

std::optional<std::vector<archiveEntry>>
ZipUtilities::contentsOfCompressedFileWithPassword(const QString &archive,
                                                   const std::optional<QString> &password)
{
    ArchiveReader reader(archive, password);
    auto entries = reader.list();
    if (!entries && reader.failure() == ArchiveReader::Failure::Needs7zTool &&
        existsExecutable(SevenZipTool::executablePath()))
        return SevenZipTool::list(archive, password);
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
    ArchiveReader reader(archive, password);
    std::vector<archiveEntry> entries;
    contents.test = reader.test(&entries);
    contents.isZip = reader.isZip();
    if (reader.failure() == ArchiveReader::Failure::Needs7zTool) {
        contents.needs7zTool = true;
        if (!existsExecutable(SevenZipTool::executablePath()))
            return contents;
        const ToolReadPath toolPath(archive);
        if (!toolPath.isValid()) {
            contents.test = ArchiveTestResult::Invalid;
            return contents;
        }
        const QString &path = toolPath.path();
        contents.test = SevenZipTool::test(path, password);
        if (contents.test == ArchiveTestResult::OK)
            contents.entries = SevenZipTool::list(path, password);
        if (contents.test == ArchiveTestResult::OK && !contents.entries)
            contents.test = ArchiveTestResult::Invalid;
        return contents;
    }
    if (contents.test == ArchiveTestResult::OK)
        contents.entries = std::move(entries);
    return contents;
}

std::optional<std::vector<archiveEntry>> ZipUtilities::contentsOfTarFile(const QString &archive)
{
    return contentsOfCompressedFileWithPassword(archive, std::nullopt);
}

ArchiveExtractor::Result
ZipUtilities::extractFilesFromCompressedFileWithPassword(ArchiveExtractor::Request request)
{
    if (!request.archivePathBytes.isEmpty()) {
        if (request.destinationBytes.isEmpty() && request.destination.isEmpty())
            request.destinationBytes =
                request.archivePathBytes.left(request.archivePathBytes.lastIndexOf('/') + 1);
        request.archivePath = QFile::decodeName(request.archivePathBytes);
    } else if (request.destination.isEmpty()) {
        request.destination = QFileInfo(request.archivePath).absolutePath();
    }
    ArchiveExtractor::Result result = ArchiveExtractor::extract(request);
    if (result.status != ArchiveExtractor::Status::Needs7zTool ||
        !existsExecutable(SevenZipTool::executablePath()))
        return result;
    if (!request.password) {
        result.status = ArchiveExtractor::Status::PasswordRequired;
        return result;
    }
    // The tool takes paths as text: it reads a name that is not text through a link of its own,
    // and writes into the private folder as its working folder.
    const ToolReadPath archive(request.archivePathBytes.isEmpty() ? QFile::encodeName(request.archivePath)
                                                                  : request.archivePathBytes);
    if (!archive.isValid()) {
        result.status = ArchiveExtractor::Status::Unreadable;
        return result;
    }
    result = ArchiveExtractor::extractWithTool(request, [&request, &archive](int folderFd) {
        const ArchiveExtractor::Status status = SevenZipTool::extract(
            archive.path(), folderFd, request.members, request.password, request.cancel);
        if (status == ArchiveExtractor::Status::Damaged &&
            SevenZipTool::test(archive.path(), request.password) == ArchiveTestResult::WrongPassword)
            return ArchiveExtractor::Status::WrongPassword;
        return status;
    });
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
    struct stat st
    {
    };
    if (members.isEmpty() || !existsExecutable(zipPath()) || ::stat(archive.constData(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return result;
    ProcessRunner::Options options;
    options.arguments = QStringList{zipPath(), QStringLiteral("-d"), QStringLiteral("-nw")};
    // zip takes the archive's path as text: a name that is not text is given through a second
    // name, and the new archive zip writes beside it takes the original name only once zip has
    // succeeded.
    ArchiveAlias alias;
    if (archive.isValidUtf8()) {
        options.arguments << QFile::decodeName(archive);
    } else {
        if (!alias.make(archive, &result.message))
            return result;
        options.arguments << alias.alias() << QStringLiteral("--out") << alias.output();
        options.workingDirectoryFd = alias.folderFd();
    }
    if (!passMembers(members, &options, &result.message))
        return result;
    const ProcessRunner::Result run = ProcessRunner::run(options);
    result.ok = run.started && run.resultCode == 0;
    if (!result.ok)
        result.message = lastLine(run.output);
    else if (!archive.isValidUtf8())
        result.ok = alias.replaceOriginal(&result.message);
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
    const bool existed = QFileInfo::exists(archive);
    ProcessRunner::Options options;
    options.arguments =
        QStringList{zipPath(), QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("-nw"), archive};
    if (!passMembers(members, &options, &result.message))
        return result;
    options.workingDirectory = folder;
    const ProcessRunner::Result run = ProcessRunner::run(options, cancel);
    result.cancelled = run.cancelled;
    result.ok = run.started && !run.cancelled && run.resultCode == 0 && QFileInfo(archive).isFile();
    if (!result.ok) {
        result.message = lastLine(run.output);
        // zip writes a temporary file and renames it at the end: an existing archive is intact,
        // a new one half-written is removed.
        if (!existed)
            QFile::remove(archive);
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
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        result.message = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    const QByteArray nameBytes = QFile::encodeName(name);
    struct stat st;
    const bool existed = ::fstatat(dir, nameBytes.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ProcessRunner::Options options;
    // "./" keeps a name starting with "-" from reading as an option.
    options.arguments = QStringList{zipPath(), QStringLiteral("-r"), QStringLiteral("-y"),
                                    QStringLiteral("-nw"), QStringLiteral("./") + name};
    if (!passMembers(members, &options, &result.message)) {
        ::close(dir);
        return result;
    }
    options.workingDirectoryFd = dir;
    const ProcessRunner::Result run = ProcessRunner::run(options, cancel);
    result.cancelled = run.cancelled;
    result.ok = run.started && !run.cancelled && run.resultCode == 0 &&
                ::fstatat(dir, nameBytes.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    if (!result.ok) {
        result.message = lastLine(run.output);
        // As above: an existing archive is intact, a new one half-written is removed.
        if (!existed)
            ::unlinkat(dir, nameBytes.constData(), 0);
    }
    ::close(dir);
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
