// zembo-extract --into FOLDER -- ARCHIVE
// zembo-extract --url --into FOLDER-URL -- ARCHIVE-URL
//
// The second form takes file URLs, whose percent-encoding keeps names that are not UTF-8.
// Extracts a whole archive into FOLDER with the file manager's extraction code, in a
// process of its own (a crash on a hostile archive stays here). One line per member:
// "x PATH" written, "! PATH: reason" refused or failed.
// Exit status: 0 done, 1 some members refused or failed, 2 unreadable or encrypted,
// 3 disk full or not enough free space, 4 cancelled by SIGTERM, SIGINT or SIGHUP (the
// private folder with the partial files is removed before the exit).

#include "core/archive/ZipUtilities.h"
#include "core/helpers/URLOperations.h"
#include "platform/foundation/LocalTimeZone.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <cstdio>

using zembo::ArchiveExtractor;

namespace {

int usage()
{
    std::fputs("usage: zembo-extract [--url] --into FOLDER -- ARCHIVE\n", stderr);
    return 2;
}

std::atomic<bool> cancelRequested{false};

extern "C" void requestCancel(int)
{
    cancelRequested.store(true);
}

// A signal to end only asks the extraction to stop, so that it can take its partial files
// with it; a reader gone from the output pipe is no reason to leave them either.
void handleSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = requestCancel;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// A line as the console shows it: control characters (a line break or an escape sequence in
// a hostile member name, marks that turn the text's direction) are shown as escapes, a
// backslash doubled, so that every member stays on one line and nothing reaches the console
// as a command.
QString shownLine(const QString &line)
{
    QString shown;
    shown.reserve(line.size());
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            shown += QStringLiteral("\\\\");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x061c || u == 0x200e ||
                 u == 0x200f || u == 0x2028 || u == 0x2029 || (u >= 0x202a && u <= 0x202e) ||
                 (u >= 0x2066 && u <= 0x2069))
            shown += QStringLiteral("\\x%1").arg(unsigned(u), u < 0x100 ? 2 : 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

void print(const QString &line)
{
    std::fputs(shownLine(line).toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    handleSignals();
    zembo::LocalTimeZone::readOnce();
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    const bool urls = args.size() > 1 && args.at(1) == QLatin1String("--url");
    if (urls)
        args.removeAt(1);
    if (args.size() != 5 || args.at(1) != QLatin1String("--into") || args.at(3) != QLatin1String("--"))
        return usage();
    ArchiveExtractor::Request request;
    if (urls) {
        request.destinationBytes =
            zembo::URLOperations::localPathBytes(QUrl::fromEncoded(args.at(2).toLatin1()));
        request.archivePathBytes =
            zembo::URLOperations::localPathBytes(QUrl::fromEncoded(args.at(4).toLatin1()));
        if (request.destinationBytes.isEmpty() || request.archivePathBytes.isEmpty())
            return usage();
        request.destination = QFile::decodeName(request.destinationBytes);
    } else {
        request.destination = args.at(2);
        request.archivePath = args.at(4);
    }
    request.report = print;
    request.cancel = &cancelRequested;
    const ArchiveExtractor::Result result =
        zembo::ZipUtilities::extractFilesFromCompressedFileWithPassword(request);
    switch (result.status) {
    case ArchiveExtractor::Status::Done:
        return 0;
    case ArchiveExtractor::Status::SomeRefused:
        return 1;
    case ArchiveExtractor::Status::DiskFull:
        print(QStringLiteral("The files could not be extracted: the disk is full."));
        return 3;
    case ArchiveExtractor::Status::NotEnoughSpace:
        print(zembo::ZipUtilities::notEnoughSpaceMessage(result));
        return 3;
    case ArchiveExtractor::Status::Cancelled:
        return 4;
    case ArchiveExtractor::Status::Needs7zTool:
        print(zembo::ZipUtilities::sevenZipMissingMessage());
        return 2;
    case ArchiveExtractor::Status::PasswordRequired:
    case ArchiveExtractor::Status::WrongPassword:
    case ArchiveExtractor::Status::EncryptedUnsupported:
        print(
            QStringLiteral("The archive is encrypted: open it in the archive browser to give its password."));
        return 2;
    case ArchiveExtractor::Status::Damaged:
        print(QStringLiteral("The files could not be extracted."));
        return 1;
    case ArchiveExtractor::Status::Unreadable:
    case ArchiveExtractor::Status::Failed:
        break;
    }
    print(QStringLiteral("The archive could not be read: ") + result.errorText);
    return 2;
}
