/*
 * Runs the 7z program to test, list, extract or read an archive and maps the outcome to a result.
 * optionsFor() prepares what the four runs share: the program, the inherited descriptor and the
 * password on standard input. The outcome is judged from whether the program started and its exit
 * code, not from its messages. Only extract() and read() can be cancelled.
 */
#include "core/archive/SevenZipTool.h"

#include "core/archive/SevenZipListing.h"
#include "platform/foundation/ProcessRunner.h"

#include <QFile>

#include <sys/statvfs.h>

namespace zembo {

namespace {

// The archive's name for the tool: its descriptor, kept open in the child.
QString archiveName(int archiveFd)
{
    // The tool resolves /proc/self to its own process, so the descriptor must have the same number
    // in the child as here.
    return QStringLiteral("/proc/self/fd/%1").arg(archiveFd);
}

ProcessRunner::Options optionsFor(int archiveFd, const QStringList &arguments,
                                  const std::optional<QString> &password)
{
    ProcessRunner::Options options;
    // The program itself is the first element of the argument list.
    options.arguments = QStringList{SevenZipTool::executablePath()} + arguments;
    options.passedDescriptors = {archiveFd};
    options.hasStandardInput = true;
    // Asked once per archive; an empty line when there is none.
    options.standardInput = (password ? password->toUtf8() : QByteArray()) + '\n';
    return options;
}

} // namespace

// A path assigned through the reference applies to later runs. Nothing guards it against runs on
// other threads, so set it before they start.
QString &SevenZipTool::executablePath()
{
    static QString path = QStringLiteral("/usr/bin/7z");
    return path;
}

ArchiveTestResult SevenZipTool::test(int archiveFd, const std::optional<QString> &password)
{
    // Answered without starting the tool.
    if (!password)
        return ArchiveTestResult::PasswordRequired;
    const ProcessRunner::Result run = ProcessRunner::run(optionsFor(
        archiveFd,
        {QStringLiteral("t"), QStringLiteral("-spd"), QStringLiteral("--"), archiveName(archiveFd)},
        password));
    if (!run.started)
        return ArchiveTestResult::Unsupported;
    // Any non-zero exit code counts as a wrong password here.
    return run.resultCode == 0 ? ArchiveTestResult::OK : ArchiveTestResult::WrongPassword;
}

std::optional<std::vector<archiveEntry>> SevenZipTool::list(int archiveFd,
                                                            const std::optional<QString> &password)
{
    const ProcessRunner::Result run =
        ProcessRunner::run(optionsFor(archiveFd,
                                      {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"),
                                       QStringLiteral("-spd"), QStringLiteral("--"), archiveName(archiveFd)},
                                      password));
    // nullopt means the run failed; an empty vector means the listing held no member other than
    // folders.
    if (!run.started || run.resultCode != 0)
        return std::nullopt;
    return SevenZipListing::parse(run.output);
}

ArchiveExtractor::Status SevenZipTool::extract(int archiveFd, int folderFd,
                                               const std::vector<QByteArray> &members,
                                               const std::optional<QString> &password,
                                               const std::atomic<bool> *cancel)
{
    // "-y" answers the tool's questions, so it does not wait for input, and "-aos" skips files
    // that exist. With no members given, the tool extracts the whole archive.
    QStringList arguments{QStringLiteral("x"),    QStringLiteral("-y"),  QStringLiteral("-aos"),
                          QStringLiteral("-spd"), QStringLiteral("-o."), QStringLiteral("--"),
                          archiveName(archiveFd)};
    for (const QByteArray &member : members)
        arguments << QFile::decodeName(member);
    ProcessRunner::Options options = optionsFor(archiveFd, arguments, password);
    // "-o." refers to this folder, so the two belong together.
    options.workingDirectoryFd = folderFd;
    const ProcessRunner::Result run = ProcessRunner::run(options, cancel);
    // Checked before the exit code, so that a run stopped on request is not reported as damage.
    if (run.cancelled)
        return ArchiveExtractor::Status::Cancelled;
    if (!run.started)
        return ArchiveExtractor::Status::Needs7zTool;
    if (run.resultCode == 0)
        return ArchiveExtractor::Status::Done;
    struct statvfs fs
    {
    };
    // The exit code does not tell a full disk from other failures, so the free space is looked at
    // afterwards. f_bavail counts the blocks open to unprivileged users; any other failure, a
    // wrong password included, becomes Damaged.
    if (::fstatvfs(folderFd, &fs) == 0 && fs.f_bavail == 0)
        return ArchiveExtractor::Status::DiskFull;
    return ArchiveExtractor::Status::Damaged;
}

ArchiveExtractor::Status SevenZipTool::read(int archiveFd, const QByteArray &path,
                                            const std::optional<QString> &password,
                                            const std::function<bool(const QByteArray &)> &sink,
                                            const std::atomic<bool> *cancel)
{
    ProcessRunner::Options options =
        optionsFor(archiveFd,
                   {QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-spd"), QStringLiteral("--"),
                    archiveName(archiveFd), QFile::decodeName(path)},
                   password);
    // The data alone on standard output; the tool's messages would mix into it.
    options.discardErrors = true;
    // "-so" sends the member data to standard output, and this passes it on to sink.
    options.outputSink = sink;
    const ProcessRunner::Result run = ProcessRunner::run(options, cancel);
    if (run.cancelled)
        return ArchiveExtractor::Status::Cancelled;
    if (!run.started)
        return ArchiveExtractor::Status::Needs7zTool;
    // The exit code is known only when the run has ended, so sink may already have received data
    // when the result is Damaged. Only Done means the data is complete.
    return run.resultCode == 0 ? ArchiveExtractor::Status::Done : ArchiveExtractor::Status::Damaged;
}

} // namespace zembo
