/*
 * Parses a multistatus answer with a streaming XML reader that is given the bytes piece by piece
 * and resumes where the last piece stopped. `feed` hands each piece to the reader and `read`
 * drains the tokens it completes, passing starts and ends of elements to `startElement` and
 * `endElement`. The stack of open names tells which element is meant, the current field says where
 * its text goes, and a response is handed out at its end tag. The first failure is final and stops
 * all reading, so `finish`, called after the last piece, can only succeed on an answer without
 * one.
 */
#include "platform/net/WebDAVMultistatus.h"

namespace zembo {

namespace {

const QString DavNamespace = QStringLiteral("DAV:");
const QString XhtmlNamespace = QStringLiteral("http://www.w3.org/1999/xhtml");

// Entities a multistatus answer may expand in all: far more than any real answer needs.
constexpr int EntityExpansionLimit = 1024;

} // namespace

WebDAVMultistatus::WebDAVMultistatus() : WebDAVMultistatus(Limits()) {}

WebDAVMultistatus::WebDAVMultistatus(Limits limits) : m_limits(limits)
{
    // With namespaces resolved the reader gives local names, so `D:href` and an `href` under a
    // default "DAV:" namespace both arrive as "href".
    m_reader.setNamespaceProcessing(true);
    m_reader.setEntityExpansionLimit(EntityExpansionLimit);
}

int WebDAVMultistatus::statusCodeOfLine(QStringView line)
{
    // "HTTP/1.1 207 Multi-Status" splits into "HTTP/1.1", "207", "Multi" and so on, giving 207.
    // "HTTP/1.1 2000" fails on its length and "HTTP/1.1 099" on its range; both give 0.
    const QList<QStringView> parts = line.trimmed().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 2 || !parts[0].startsWith(QLatin1String("HTTP/"), Qt::CaseInsensitive) ||
        parts[1].size() != 3)
        return 0;
    bool ok = false;
    const int code = parts[1].toInt(&ok);
    return ok && code >= 100 ? code : 0;
}

void WebDAVMultistatus::fail(const QString &message)
{
    // The first message wins. `failed` tests this text for emptiness, so an empty message is
    // replaced, or the failure would go unnoticed.
    if (m_error.isEmpty())
        m_error = message.isEmpty() ? QStringLiteral("Unknown Error") : message;
}

// Entries completed before a failure stay in `entries` even when the result is false.
bool WebDAVMultistatus::feed(QByteArrayView bytes, std::vector<WebDAVResponseEntry> &entries)
{
    if (failed())
        return false;
    // Counted before the reader sees the bytes, so a piece that passes the limit is not parsed at
    // all; an answer of exactly the limit is still read.
    m_bytesRead += bytes.size();
    if (m_bytesRead > m_limits.maxAnswerBytes) {
        m_pastLimits = true;
        fail(QStringLiteral("The answer is longer than %1 bytes").arg(m_limits.maxAnswerBytes));
        return false;
    }
    m_reader.addData(QByteArray(bytes.data(), bytes.size()));
    m_tokenRead = false;
    read(entries);
    // The reader holds an unfinished piece of markup whole: a tag, text or comment that goes
    // on and on would take all memory.
    m_bytesInMarkup = m_tokenRead ? 0 : m_bytesInMarkup + bytes.size();
    // With the default 4 MiB and pieces of 1 MiB, four pieces in a row without a completed token
    // are accepted and the fifth fails. One completed token sets the count back to 0.
    if (!failed() && m_bytesInMarkup > m_limits.maxMarkupBytes) {
        m_pastLimits = true;
        fail(QStringLiteral("A piece of the answer is longer than %1 bytes").arg(m_limits.maxMarkupBytes));
    }
    return !failed();
}

bool WebDAVMultistatus::finish(std::vector<WebDAVResponseEntry> &entries)
{
    if (!failed())
        read(entries);
    // Running out of bytes is no error while feeding; only here does a missing document end become
    // one. An empty answer, or one whose root was skipped as foreign, gets the second message.
    if (!failed() && !m_ended)
        fail(m_sawMultistatus ? QStringLiteral("The answer ended early") : QStringLiteral("No multistatus"));
    return !failed();
}

void WebDAVMultistatus::read(std::vector<WebDAVResponseEntry> &entries)
{
    while (!failed() && !m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        // Running dry in the middle of a token yields `Invalid`, which must not count as progress,
        // or the markup limit would never be reached.
        if (token != QXmlStreamReader::Invalid)
            m_tokenRead = true;
        switch (token) {
        case QXmlStreamReader::StartElement:
            startElement(entries);
            break;
        case QXmlStreamReader::EndElement:
            endElement(entries);
            break;
        case QXmlStreamReader::Characters:
            // Text is gathered over several tokens, since a foreign element inside a field splits
            // it: "a", a skipped element, then "b" give "ab". The length is checked before
            // trimming.
            if (m_skipDepth == 0 && m_field != Field::None) {
                m_text += m_reader.text();
                if (m_text.size() > MaxTextLength)
                    fail(QStringLiteral("An element's text is too long"));
            }
            break;
        case QXmlStreamReader::DTD:
            // Entities are expanded by the reader before their text is seen here: an answer
            // that references one a million times would hold a thousand times its size.
            if (!m_reader.entityDeclarations().isEmpty()) {
                m_pastLimits = true;
                fail(QStringLiteral("The answer declares entities"));
            }
            break;
        case QXmlStreamReader::EntityReference:
            // An entity the reader cannot expand: never loaded from anywhere.
            fail(QStringLiteral("Undeclared entity"));
            break;
        case QXmlStreamReader::Invalid:
            // A premature end only means that the next bytes are still to come; the reader goes on
            // from there after the next `addData`.
            if (m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                fail(m_reader.errorString());
            return;
        case QXmlStreamReader::EndDocument:
            m_ended = m_sawMultistatus;
            return;
        default:
            break;
        }
    }
}

void WebDAVMultistatus::startElement(std::vector<WebDAVResponseEntry> &)
{
    // Inside a foreign element only the nesting is counted, whatever the namespace of its
    // children: an element holding one child takes the count through 1, 2, 1 and 0, and reading
    // resumes at 0.
    if (m_skipDepth > 0) {
        ++m_skipDepth;
        return;
    }
    const QString ns = m_reader.namespaceUri().toString();
    if (ns != DavNamespace && ns != XhtmlNamespace) {
        if (!m_skippedNamespaces.contains(ns))
            m_skippedNamespaces.append(ns);
        // The skipped element is not put on `m_path`, so the depths below count only elements that
        // are read.
        m_skipDepth = 1;
        return;
    }
    const QString name = m_reader.name().toString();
    const QString parent = m_path.isEmpty() ? QString() : m_path.last();
    // Taken before the name is appended: the root has depth 0, a response 1, its href 2.
    const qsizetype depth = m_path.size();
    m_path.append(name);
    // A child element that is read ends the gathering for its parent, whose text is then dropped
    // and its field left unset.
    m_field = Field::None;
    m_text.clear();
    if (depth == 0) {
        if (name != QLatin1String("multistatus"))
            fail(QStringLiteral("The answer is no multistatus"));
        m_sawMultistatus = true;
        return;
    }
    if (depth == 1 && name == QLatin1String("response")) {
        // A fresh entry for each response: the previous one was moved from, and its values must
        // not leak into this one.
        m_entry = WebDAVResponseEntry();
        return;
    }
    if (depth == 2 && parent == QLatin1String("response")) {
        if (name == QLatin1String("href"))
            m_field = Field::Href;
        else if (name == QLatin1String("status"))
            m_field = Field::ResponseStatus;
        else if (name == QLatin1String("propstat"))
            m_propstat = WebDAVPropstat();
        return;
    }
    if (depth == 3 && parent == QLatin1String("propstat")) {
        if (name == QLatin1String("status"))
            m_field = Field::PropstatStatus;
        return;
    }
    // The path here is multistatus, response, propstat, prop and the property, so index 2 is the
    // propstat. Properties not named below keep `Field::None` and their text is ignored.
    if (depth == 4 && parent == QLatin1String("prop") && m_path.value(2) == QLatin1String("propstat")) {
        if (name == QLatin1String("displayname"))
            m_field = Field::Displayname;
        else if (name == QLatin1String("getcontentlength"))
            m_field = Field::Getcontentlength;
        else if (name == QLatin1String("getlastmodified"))
            m_field = Field::Getlastmodified;
        else if (name == QLatin1String("getetag"))
            m_field = Field::Getetag;
        else if (name == QLatin1String("creationdate"))
            m_field = Field::Creationdate;
        else if (name == QLatin1String("quota-available-bytes"))
            m_field = Field::QuotaAvailable;
        else if (name == QLatin1String("quota-used-bytes"))
            m_field = Field::QuotaUsed;
        else if (name == QLatin1String("resourcetype"))
            m_propstat.hasResourcetype = true;
        return;
    }
    if (depth == 5 && parent == QLatin1String("resourcetype") && name == QLatin1String("collection") &&
        m_path.value(3) == QLatin1String("prop"))
        m_propstat.collection = true;
}

void WebDAVMultistatus::endElement(std::vector<WebDAVResponseEntry> &entries)
{
    if (m_skipDepth > 0) {
        --m_skipDepth;
        return;
    }
    if (m_path.isEmpty())
        return;
    // The same depth that `startElement` computed for this element, as its own name is still on
    // the path.
    const qsizetype depth = m_path.size() - 1;
    const QString name = m_path.takeLast();
    const QString text = m_text.trimmed();
    switch (m_field) {
    case Field::Href:
        m_entry.href = text;
        break;
    case Field::ResponseStatus:
        m_entry.statusCode = statusCodeOfLine(text);
        break;
    case Field::PropstatStatus:
        m_propstat.statusCode = statusCodeOfLine(text);
        break;
    case Field::Displayname:
        // A display name keeps its spaces.
        m_propstat.displayname = m_text;
        break;
    case Field::Getcontentlength:
        m_propstat.getcontentlength = text;
        break;
    case Field::Getlastmodified:
        m_propstat.getlastmodified = text;
        break;
    case Field::Getetag:
        m_propstat.getetag = text;
        break;
    case Field::Creationdate:
        m_propstat.creationdate = text;
        break;
    case Field::QuotaAvailable:
        m_propstat.quotaAvailableBytes = text;
        break;
    case Field::QuotaUsed:
        m_propstat.quotaUsedBytes = text;
        break;
    case Field::None:
        break;
    }
    m_field = Field::None;
    m_text.clear();
    // The name is already off the path, so index 1 is the parent. Appending at the end tag lets a
    // propstat's status come before or after its properties.
    if (depth == 2 && name == QLatin1String("propstat") && m_path.value(1) == QLatin1String("response"))
        m_entry.propstats.append(m_propstat);
    else if (depth == 1 && name == QLatin1String("response")) {
        // The response that passes the limit is counted but not handed out: with a limit of 2, the
        // third one fails the answer.
        if (++m_responses > m_limits.maxResponses) {
            m_pastLimits = true;
            fail(QStringLiteral("The answer holds more than %1 responses").arg(m_limits.maxResponses));
            return;
        }
        entries.push_back(std::move(m_entry));
    }
}

} // namespace zembo
