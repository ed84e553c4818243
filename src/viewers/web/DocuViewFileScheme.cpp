#include "viewers/web/DocuViewFileScheme.h"

#include "core/helpers/URLOperations.h"
#include "platform/foundation/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <climits>

#include <unistd.h>

namespace zembo {

namespace {

// The scheme is known to the web engine before any profile exists: the registration runs
// when the program loads.
const bool fileSchemeRegistered = [] {
    DocuViewFileScheme::registerScheme();
    return true;
}();

// The path the system knows an open descriptor by (empty when there is none).
QByteArray openedPath(int fd)
{
    char link[PATH_MAX + 1];
    const QByteArray name = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t size = ::readlink(name.constData(), link, sizeof(link));
    if (size <= 0 || size > PATH_MAX)
        return {};
    return QByteArray(link, qsizetype(size));
}

} // namespace

void DocuViewFileScheme::registerScheme()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QWebEngineUrlScheme files(scheme);
    // A path only: no host, so every address is an opaque origin of its own.
    files.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Secure, as file pages are (no mixed content); local, so no page from the network loads it.
    files.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(files);
}

QUrl DocuViewFileScheme::fromFileURL(const QUrl &url)
{
    QUrl served = url;
    served.setScheme(QLatin1String(scheme));
    served.setHost(QString());
    return served;
}

QUrl DocuViewFileScheme::toFileURL(const QUrl &url)
{
    QUrl file = url;
    file.setScheme(QStringLiteral("file"));
    file.setHost(QString());
    return file;
}

void DocuViewFileScheme::requestStarted(QWebEngineUrlRequestJob *job)
{
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Only a regular file is read (a FIFO or device in its place would block or never end).
    const QByteArray path = URLOperations::localPathBytes(toFileURL(job->requestUrl()));
    auto *file = new QFile(job);
    RegularFile::Failure failure = RegularFile::Failure::None;
    if (path.isEmpty() || !RegularFile::open(*file, path, RegularFile::Links::Follow, &failure)) {
        delete file;
        job->fail(failure == RegularFile::Failure::Missing ? QWebEngineUrlRequestJob::UrlNotFound
                                                           : QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The request guard sends a file here by its canonical path, once it lies where the page
    // may look: the file opened must be the one at that path, not one a link put there since.
    if (openedPath(file->handle()) != path) {
        delete file;
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QMimeDatabase types;
    const QMimeType type =
        types.mimeTypeForFileNameAndData(QFileInfo(QFile::decodeName(path)).fileName(), file);
    job->reply(type.name().toLatin1(), file);
}

} // namespace zembo
