#pragma once

#include "platform/net/WebDAVResponseEntry.h"

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <vector>

namespace zembo {

// Reads a WebDAV multistatus answer as its bytes arrive and yields one entry per "response".
// Elements of the "DAV:" and the XHTML namespace are read; elements of any other namespace
// are skipped with everything inside them. An answer that declares entities is refused (no
// server sends one; their expansion has no bound), one element's text may hold at most
// `MaxTextLength` characters, and the answer is refused once it is longer or holds more
// responses than its `Limits` allow, or once one piece of markup runs on past
// `maxMarkupBytes`: what is kept of it stays bounded whatever a server sends.
// Qt Core only; one reader per answer, any thread.
class WebDAVMultistatus
{
public:
    static constexpr qsizetype MaxTextLength = 64 * 1024;

    struct Limits
    {
        // A folder of a million members answers in about 0.5 GB (some 500 bytes a response):
        // both limits leave four times that. The reader keeps nothing of a response once it
        // is handed out; what a caller keeps of them is the caller's to bound.
        qint64 maxAnswerBytes = qint64(2) << 30;
        qint64 maxResponses = 4'000'000;
        // Bytes read while no piece of markup (tag, text, comment...) came to its end.
        qint64 maxMarkupBytes = qint64(4) << 20;
    };

    WebDAVMultistatus();
    explicit WebDAVMultistatus(Limits limits);

    // Reads the bytes; every response they complete is appended. False once the answer is
    // unreadable (then nothing more is read).
    bool feed(QByteArrayView bytes, std::vector<WebDAVResponseEntry> &entries);
    // The answer ended: true when it was a complete multistatus document.
    bool finish(std::vector<WebDAVResponseEntry> &entries);

    bool failed() const { return !m_error.isEmpty(); }
    const QString &errorString() const { return m_error; }
    // The answer was refused for passing a limit or declaring entities, not for its form.
    bool pastLimits() const { return m_pastLimits; }
    // Namespaces whose elements were skipped, each once, in order of appearance.
    const QStringList &skippedNamespaces() const { return m_skippedNamespaces; }

    // The number of a status line such as "HTTP/1.1 207 Multi-Status" or "HTTP/1.1 200";
    // 0 when there is none.
    static int statusCodeOfLine(QStringView line);

private:
    enum class Field {
        None,
        Href,
        ResponseStatus,
        PropstatStatus,
        Displayname,
        Getcontentlength,
        Getlastmodified,
        Getetag,
        Creationdate,
        QuotaAvailable,
        QuotaUsed,
    };

    void read(std::vector<WebDAVResponseEntry> &entries);
    void startElement(std::vector<WebDAVResponseEntry> &entries);
    void endElement(std::vector<WebDAVResponseEntry> &entries);
    void fail(const QString &message);

    Limits m_limits;
    QXmlStreamReader m_reader;
    qint64 m_bytesRead = 0;
    qint64 m_bytesInMarkup = 0;
    qint64 m_responses = 0;
    bool m_tokenRead = false;
    bool m_pastLimits = false;
    QString m_error;
    QStringList m_skippedNamespaces;
    // Names of the open elements that are read, outermost first.
    QStringList m_path;
    int m_skipDepth = 0; // > 0 inside an element of another namespace
    bool m_sawMultistatus = false;
    bool m_ended = false;
    Field m_field = Field::None;
    QString m_text;
    WebDAVResponseEntry m_entry;
    WebDAVPropstat m_propstat;
};

} // namespace zembo
