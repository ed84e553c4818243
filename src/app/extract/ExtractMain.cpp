// zembo-extract --into FOLDER -- ARCHIVE
// zembo-extract --url --into FOLDER-URL -- ARCHIVE-URL
//
// The second form takes file URLs, whose percent-encoding keeps names that are not UTF-8.
// Extracts a whole archive into FOLDER with the file manager's extraction code, in a
// process of its own (a crash on a hostile archive stays here). One line per member:
// "x PATH" written, "! PATH: reason" refused or failed.
// Exit status: 0 done, 1 some members refused or failed, 2 unreadable or encrypted,
// 3 disk full.

#include "core/archive/ZipUtilities.h"
#include "core/helpers/URLOperations.h"
#include "platform/foundation/LocalTimeZone.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>

using zembo::ArchiveExtractor;

namespace {

int usage()
{
    std::fputs("usage: zembo-extract [--url] --into FOLDER -- ARCHIVE\n", stderr);
    return 2;
}

void print(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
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
    case ArchiveExtractor::Status::Cancelled:
    case ArchiveExtractor::Status::Failed:
        break;
    }
    print(QStringLiteral("The archive could not be read: ") + result.errorText);
    return 2;
}
