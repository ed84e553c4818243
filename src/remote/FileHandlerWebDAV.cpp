// The WebDAV store: construction, registration and the requests. The answers, listings,
// transfers and the login and trust questions are in the FileHandlerWebDAV*.cpp beside it.
#include "remote/FileHandlerWebDAV.h"
#include "remote/FileHandlerWebDAVParts.h"

#include "core/helpers/URLOperations.h"
#include "core/store/FileHandlerRegistry.h"
#include "core/store/StoreServices.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/HttpDate.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <algorithm>

namespace zembo {

namespace WebDAVStoreHelpers {

// The path's segments as bytes, each decoded on its own (an encoded "/" stays inside its
// segment); empty segments dropped.
QList<QByteArray> pathSegments(const QUrl &url)
{
    // Splitting comes before decoding: "/a%2Fb//c/" gives "a/b" and "c". Decoding first would turn
    // the encoded slash into a separator. The segments stay bytes, so names that are not valid
    // UTF-8 survive.
    QList<QByteArray> segments;
    for (const QString &segment : url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts))
        segments.append(QByteArray::fromPercentEncoding(segment.toLatin1()));
    return segments;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &url) {
        // The second argument is the port used when the URL names none: 443 for https, 80 for
        // anything else.
        return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

// Absent text and text that is not a whole number both give nullopt, so callers cannot mistake a
// bad value for zero. Surrounding blanks are accepted, and negative numbers pass through.
std::optional<qint64> readNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

void addHeader(WebDAVRequest &request, const QByteArray &name, const QByteArray &value)
{
    request.headers.append(qMakePair(name, value));
}

} // namespace WebDAVStoreHelpers

using namespace WebDAVStoreHelpers;

// The base class receives the URL without its password, so directoryURL does not carry it. The
// parameter itself is untouched, which is why the body can still read the password from it.
FileHandlerWebDAV::FileHandlerWebDAV(const QUrl &url, QObject *parent)
    : FileHandlerRemote(withoutPassword(url), parent), m_manager(new QNetworkAccessManager(this))
{
    if (!url.password().isEmpty())
        m_password = url.password();
    const auto &services = StoreServices::shared();
    if (services.imageNamed)
        setLogo(services.imageNamed(QStringLiteral("TableBackgroundWebDAV.png")));
    // Cache copies named the older way could stand for another name of the server.
    forgetOlderCacheNames(cacheRoot());
    m_requiredWebDAVOptions = {"OPTIONS", "PROPFIND", "DELETE", "COPY", "MOVE"};
    // Replies must not be deleted by the manager on its own: connections go on handing out their
    // reply, and connectionForReply compares against it.
    m_manager->setAutoDeleteReplies(false);
    // This signal comes from the manager and names a reply, not a connection; connectionForReply
    // leads back to the request. Challenges raised by a connection itself are wired in send.
    connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
            &FileHandlerWebDAV::connectionDidReceiveAuthenticationChallenge);
}

// Stops the requests still running while the store's members are intact, because their answers are
// delivered to this object. An entry's connection may already be gone, hence the test.
FileHandlerWebDAV::~FileHandlerWebDAV()
{
    for (const auto &pending : m_pending) {
        if (pending->connection)
            pending->connection->cancel();
    }
}

// Registers one factory for both schemes. Each call builds a separate store with its own network
// manager, so logins are not shared between stores.
void FileHandlerWebDAV::registerForWebDAVURLs()
{
    for (const char *scheme : {"http", "https"}) {
        FileHandlerRegistry::registerScheme(QString::fromLatin1(scheme), [](const QUrl &url) {
            return std::unique_ptr<FileHandler>(new FileHandlerWebDAV(url));
        });
    }
}

bool FileHandlerWebDAV::isStoreURL(const QUrl &url) const
{
    // Having a WebDAV scheme is not enough: the URL must also be on this store's own server, so
    // another port or a switch from http to https makes it foreign.
    return URLOperations::isWebDAVURL(url) && sameOrigin(url, directoryURL());
}

QString FileHandlerWebDAV::serverCopyRefusal() const
{
    return QString();
}

// ---------------------------------------------------------------- requests

QByteArray FileHandlerWebDAV::listingBody()
{
    // Names the wanted properties instead of asking for all of them. Stat sends the same body with
    // depth 0. No entity tag is requested, so listing records have to be compared by size and
    // date.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\t\t\t<D:propfind xmlns:D=\"DAV:\">\t\t\t\t<D:prop>"
           "\t\t\t\t\t<D:getlastmodified/>\t\t\t\t\t<D:getcontentlength/>\t\t\t\t\t<D:creationdate/>"
           "\t\t\t\t\t<D:resourcetype/>\t\t\t\t</D:prop>\t\t\t</D:propfind>";
}

QByteArray FileHandlerWebDAV::quotaBody()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\t<D:propfind xmlns:D=\"DAV:\">\t<D:prop>"
           "\t<D:quota-available-bytes/>\t<D:quota-used-bytes/>\t</D:prop>\t</D:propfind>";
}

QByteArray FileHandlerWebDAV::versionBody()
{
    // Adds the entity tag that the listing body leaves out. Size and date are requested too,
    // because a server may give no tag and sameAs then needs both.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\t<D:propfind xmlns:D=\"DAV:\">\t<D:prop>"
           "\t<D:getetag/>\t<D:getcontentlength/>\t<D:getlastmodified/>\t<D:resourcetype/>\t</D:prop>"
           "\t</D:propfind>";
}

QByteArray FileHandlerWebDAV::dateBody(const QDateTime &date)
{
    // The same moment is written in two notations: an RFC 3339 timestamp for creationdate and an
    // HTTP date for modificationdate. The two converters are therefore not interchangeable.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\t\t<D:propertyupdate xmlns:D=\"DAV:\">\t\t\t<D:set>"
           "\t\t\t\t<D:prop>\t\t\t\t\t  <D:creationdate>" +
           HttpDate::toRfc3339(date).toLatin1() + "</D:creationdate>\t\t\t\t\t  <D:modificationdate>" +
           HttpDate::toHttpDate(date).toLatin1() +
           "</D:modificationdate>\t\t\t\t</D:prop>\t\t\t</D:set>\t\t</D:propertyupdate>";
}

// Builds the part that requests of one kind share: address without password, headers and, for the
// PROPFIND kinds, body and timeout. Anything specific to one call, such as a destination or an
// upload's content, is for the caller to add before send.
WebDAVRequest FileHandlerWebDAV::makeRequest(quint32 type, const QByteArray &method, const QUrl &url) const
{
    WebDAVRequest request;
    request.serviceType = type;
    request.method = method;
    request.url = withoutPassword(url);
    addHeader(request, "User-Agent", "Zembo/" ZEMBO_VERSION);
    if (type != DateUpdate)
        addHeader(request, "Accept", "*/*");
    switch (type) {
    case ListingPropfind:
    case Stat:
    case Version:
    case Quota:
        addHeader(request, "Content-Type", "text/xml");
        // Depth 1 returns the folder and its direct members; depth 0 returns only the resource
        // itself, which is all the three other kinds need.
        addHeader(request, "Depth", type == ListingPropfind ? "1" : "0");
        // Quota and Version have bodies of their own; ListingPropfind and Stat share the listing
        // body.
        request.body = type == Quota ? quotaBody() : type == Version ? versionBody() : listingBody();
        // Only these four kinds get the 20-second limit; the others keep the default of
        // WebDAVRequest.
        request.timeoutMs = 20000;
        break;
    case DateUpdate:
        // The body stays empty here, since dateBody needs a date that this method is not given.
        addHeader(request, "Content-Type", "application/xml; charset=\"utf-8\"");
        break;
    // Uploads must not reach the default case, where a Content-Length of 0 would contradict the
    // file that follows.
    case Upload:
        break;
    // The remaining kinds send no body and say so explicitly. A new kind that has a body needs its
    // own case.
    default:
        addHeader(request, "Content-Length", "0");
        break;
    }
    return request;
}

// Creates the connection, wires its signals to the shared handlers and files a Pending entry for
// it. The handlers receive the connection as an argument, and pendingFor finds the state that
// belongs to it.
WebDAVConnection *FileHandlerWebDAV::send(WebDAVRequest request, bool cancellable)
{
    auto pending = std::make_unique<Pending>();
    // The address on the wire carries no user; credentials go only through the challenge.
    WebDAVConnection *connection = WebDAVConnection::connectionWithRequestDelegate(m_manager, request, this);
    connect(connection, &WebDAVConnection::didReceiveResponse, this,
            &FileHandlerWebDAV::connectionDidReceiveResponse);
    connect(connection, &WebDAVConnection::didReceiveData, this,
            &FileHandlerWebDAV::connectionDidReceiveData);
    connect(connection, &WebDAVConnection::didFinishLoading, this,
            &FileHandlerWebDAV::connectionDidFinishLoading);
    connect(connection, &WebDAVConnection::didFailWithError, this,
            &FileHandlerWebDAV::connectionDidFailWithError);
    connect(connection, &WebDAVConnection::didSendBodyData, this,
            &FileHandlerWebDAV::connectionDidSendBodyData);
    connect(connection, &WebDAVConnection::authenticationRequired, this,
            &FileHandlerWebDAV::answerChallengeForConnection);
    connect(connection, &WebDAVConnection::sslErrors, this,
            &FileHandlerWebDAV::evaluateAskPerUntrustedSiteTrustForChallenge);
    pending->connection = connection;
    // Ownership moves into the list here and the local pointer is empty afterwards, so the entry
    // has to be filled in before this line.
    m_pending.push_back(std::move(pending));
    // A request that is not cancellable leaves m_currentConnection as it was, so background work
    // does not displace the transfer it refers to.
    if (cancellable)
        m_currentConnection = connection;
    return connection;
}

// The result belongs to m_pending and is valid until finishConnection erases the entry. Adding
// requests does not move it, as the list holds pointers. Null means the connection is not, or no
// longer, registered.
FileHandlerWebDAV::Pending *FileHandlerWebDAV::pendingFor(WebDAVConnection *connection) const
{
    for (const auto &pending : m_pending) {
        if (pending->connection == connection)
            return pending.get();
    }
    return nullptr;
}

// Finds the request behind a reply by pointer comparison. Entries whose connection is gone are
// passed over, and null means that no registered request owns the reply.
WebDAVConnection *FileHandlerWebDAV::connectionForReply(QNetworkReply *reply) const
{
    for (const auto &pending : m_pending) {
        if (pending->connection && pending->connection->reply() == reply)
            return pending->connection;
    }
    return nullptr;
}

// Ends a request and forgets its state; a null connection is ignored. Pointers obtained from
// pendingFor for this connection dangle afterwards, so callers must take what they need first.
void FileHandlerWebDAV::finishConnection(WebDAVConnection *connection)
{
    if (!connection)
        return;
    if (m_currentConnection == connection)
        m_currentConnection = nullptr;
    connection->cancel();
    // Deletion waits for the event loop because this can run inside a handler for one of the
    // connection's own signals, where deleting it at once would destroy the sender.
    connection->deleteLater();
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [connection](const auto &p) { return p->connection == connection; }),
                    m_pending.end());
}

// Turns an HTTP status into localized text. Statuses without a sentence of their own get the
// general one with the number filled in, so 423 reads "HTTP error 423." in English.
QString FileHandlerWebDAV::getErrorMessageForResponseStatus(int status)
{
    switch (status) {
    case 400:
        return localizedString("Bad HTTP Request.");
    case 401:
        return localizedString("Unauthorized Access.");
    case 403:
        return localizedString("Access forbidden.");
    case 404:
        return localizedString("Object not found on server.");
    case 405:
        return localizedString("Access method not allowed.");
    case 409:
        return localizedString("Access conflict.");
    case 500:
        return localizedString("Internal Server Error.");
    case 501:
        return localizedString("Functionality not implemented on server.");
    case 507:
        return localizedString("Insufficient storage on server.");
    default: {
        // The table's format takes a number ("%d"), not an object.
        QString text = localizedString("HTTP error %d.");
        // The placeholder is searched for because a translation may put it anywhere; a text
        // without it is returned unchanged.
        const qsizetype at = text.indexOf(QLatin1String("%d"));
        if (at >= 0)
            text.replace(at, 2, QString::number(status));
        return text;
    }
    }
}

} // namespace zembo
