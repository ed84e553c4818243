/*
 * Gives access to the one general pasteboard and converts URLs and text to and from typed bytes.
 * Setting text or a non-empty list of URLs ends in setContents, which records and numbers the
 * write before the subclass stores it; holdsWrite compares with that record.
 */
#include "platform/foundation/Pasteboard.h"

#include "platform/foundation/SystemPasteboard.h"

#include <QPointer>

namespace zembo {

namespace {
const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlainText = QStringLiteral("text/plain");

// Turns null by itself when the installed pasteboard is destroyed, and general() then falls back
// to the system one.
QPointer<Pasteboard> g_installed;
} // namespace

Pasteboard &Pasteboard::general()
{
    if (g_installed)
        return *g_installed;
    // Made on first use and not deleted here, so no static destructor runs for it at exit.
    static SystemPasteboard *system = new SystemPasteboard;
    return *system;
}

void Pasteboard::setGeneral(Pasteboard *pasteboard)
{
    g_installed = pasteboard;
}

void Pasteboard::setContents(const Contents &contents)
{
    m_written = contents;
    ++m_writeNumber;
    writeContents(contents);
}

bool Pasteboard::holdsWrite(quint64 number) const
{
    if (number == 0 || number != m_writeNumber || isHeldElsewhere())
        return false;
    return contents() == m_written;
}

void Pasteboard::setURLs(const QList<QUrl> &urls, bool newlineAfterPath)
{
    if (urls.isEmpty()) {
        clear();
        return;
    }
    QByteArray list;
    QString paths;
    for (const QUrl &url : urls) {
        list += url.toEncoded() + "\r\n";
        paths += url.isLocalFile() ? url.toLocalFile() : url.path();
        if (newlineAfterPath)
            paths += u'\n';
    }
    setContents({{kUriList, list}, {kPlainText, paths.toUtf8()}});
}

QList<QUrl> Pasteboard::urls() const
{
    QList<QUrl> result;
    const QByteArray list = data(kUriList);
    // Splitting at '\n' leaves the '\r' of each "\r\n", which trimming removes; lines starting
    // with '#' are comments in this format.
    for (QByteArray line : list.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            result.append(url);
    }
    return result;
}

void Pasteboard::setText(const QString &text)
{
    setContents({{kPlainText, text.toUtf8()}});
}

QString Pasteboard::text() const
{
    return QString::fromUtf8(data(kPlainText));
}

} // namespace zembo
