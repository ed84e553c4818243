#include "core/archive/ZipUtilities.h"

#include "core/helpers/NumberTypes.h"

#include "core/archive/ArchiveReader.h"
#include "core/archive/SevenZipTool.h"
#include "platform/foundation/ProcessRunner.h"
#include "platform/foundation/StringTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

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
        if (!archive.isValidUtf8()) {
            contents.test = ArchiveTestResult::Invalid;
            return contents;
        }
        const QString path = QFile::decodeName(archive);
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
    // The tool is given the paths as text: a name that is no text would lead it to its look-alike.
    if ((!request.archivePathBytes.isEmpty() && !request.archivePathBytes.isValidUtf8()) ||
        (!request.destinationBytes.isEmpty() && !request.destinationBytes.isValidUtf8())) {
        result.status = ArchiveExtractor::Status::Unreadable;
        result.errorText = QStringLiteral("the 7z tool cannot be given a name that is not valid text");
        return result;
    }
    if (!request.destinationBytes.isEmpty())
        request.destination = QFile::decodeName(request.destinationBytes);
    if (!request.password) {
        result.status = ArchiveExtractor::Status::PasswordRequired;
        return result;
    }
    result = ArchiveExtractor::extractWithTool(request, [&request](const QString &folder) {
        const ArchiveExtractor::Status status = SevenZipTool::extract(
            request.archivePath, folder, request.members, request.password, request.cancel);
        if (status == ArchiveExtractor::Status::Damaged &&
            SevenZipTool::test(request.archivePath, request.password) == ArchiveTestResult::WrongPassword)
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
    ToolResult result;
    if (members.isEmpty() || !existsExecutable(zipPath()) || !QFileInfo(archive).isFile())
        return result;
    ProcessRunner::Options options;
    options.arguments = QStringList{zipPath(), QStringLiteral("-d"), QStringLiteral("-nw"), archive};
    if (!passMembers(members, &options, &result.message))
        return result;
    const ProcessRunner::Result run = ProcessRunner::run(options);
    result.ok = run.started && run.resultCode == 0;
    if (!result.ok)
        result.message = lastLine(run.output);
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
