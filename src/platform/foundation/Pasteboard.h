#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

namespace zembo {

// The general pasteboard: what copy, cut and paste exchange inside the program and with
// other applications. Content is a set of formats (MIME type → bytes) that is always
// replaced as a whole. Files travel as "text/uri-list" (one URL per line, CR LF) with
// their paths as "text/plain" beside it.
//
// general() is the system clipboard (SystemPasteboard) unless a test installed another
// one (MemoryPasteboard). Use it on the main thread only. Nothing read from it is trusted:
// URLs and texts are data, never pointers.
class Pasteboard : public QObject
{
    Q_OBJECT
public:
    using Contents = QMap<QString, QByteArray>;

    static Pasteboard &general();
    // Installs pasteboard as general(); nullptr restores the system one. The caller keeps
    // ownership and uninstalls before destroying it.
    static void setGeneral(Pasteboard *pasteboard);

    virtual Contents contents() const = 0;
    // Replaces the whole content; an empty map empties the pasteboard.
    void setContents(const Contents &contents);

    // Each write of this program gets the next number (0 before the first).
    quint64 writeNumber() const { return m_writeNumber; }
    // True while the pasteboard still holds what this program's write with that number put
    // there: no later write of ours and no other application has replaced it since.
    bool holdsWrite(quint64 number) const;

    QStringList formats() const { return contents().keys(); }
    QByteArray data(const QString &mimeType) const { return contents().value(mimeType); }
    void clear() { setContents({}); }

    // Files: the URLs as "text/uri-list" and, as "text/plain", the path of each URL (the
    // local path of a file URL) followed by "\n" when newlineAfterPath is set. An empty
    // list empties the pasteboard.
    void setURLs(const QList<QUrl> &urls, bool newlineAfterPath = true);
    // The URLs of "text/uri-list" in order (comment lines and unparsable lines skipped).
    QList<QUrl> urls() const;
    bool hasURLs() const { return !urls().isEmpty(); }

    // Plain text (UTF-8 "text/plain") as the only content.
    void setText(const QString &text);
    QString text() const;

signals:
    // The content changed (by this program or another application).
    void changed();

protected:
    explicit Pasteboard(QObject *parent = nullptr) : QObject(parent) {}
    virtual void writeContents(const Contents &contents) = 0;
    // True when the platform knows that another application holds the content now.
    virtual bool isHeldElsewhere() const { return false; }

private:
    quint64 m_writeNumber = 0;
    Contents m_written;
};

} // namespace zembo
