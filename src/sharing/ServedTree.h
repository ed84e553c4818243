#pragma once

#include "sharing/HttpResponse.h"
#include "sharing/ServedFileCache.h"
#include "sharing/ServedPath.h"
#include "sharing/WebServerSettings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace zembo {

class LockTable;
class DeadPropertyStore;

// What the web server's handlers share: the served tree (its root's descriptor, the settings
// read per request, the page assets), the WebDAV lock table and dead properties, the folder
// last listed per client, the activity the screen shows (status lines, transfer progress),
// and the escaping, entity tags and content types every kind of reply uses. The server
// owns it and hands it to the handlers; any thread.
class ServedTree
{
public:
    struct Setup
    {
        QString root;
        // The folder of the six page assets.
        QString assetFolder;
        // The dead-property database; empty: properties kept in memory for the run.
        QString propertyDatabase;
        // Read on every request, on the listener's threads.
        std::function<WebServerSettings()> settings;
        // Takes each status line as its text and name (see `report`), from any thread.
        std::function<void(const char *text, const QByteArray &name)> report;
    };

    explicit ServedTree(Setup setup);
    ~ServedTree();

    // Opens the root with the calling thread's ids and makes a fresh lock table and property
    // store; 0 on success, else the errno that stopped it.
    int open();
    // Closes the root's descriptor and the files kept open.
    void close();

    int rootFd() const { return m_rootFd; }
    const QString &root() const { return m_setup.root; }
    const QString &assetFolder() const { return m_setup.assetFolder; }
    WebServerSettings settings() const;
    LockTable &locks() { return *m_locks; }
    DeadPropertyStore &properties() { return *m_properties; }
    // Small files kept open between requests.
    ServedFileCache &files() { return m_files; }

    // A line for the status view: text is an untranslated literal whose "%1" stands for the
    // name. The request's thread only records the two; `statusLine` makes the line where it
    // is shown.
    void report(const char *text, const QByteArray &name);
    // The line: the text translated, "%1" the name read as UTF-8, control characters of the
    // name shown escaped.
    static QString statusLine(const char *text, const QByteArray &name);
    void setLastListed(const QByteArray &client, const ServedPath &folder);
    ServedPath lastListed(const QByteArray &client) const;
    // A transfer of total bytes starts; advance it by done bytes; it ends.
    void transferStarted(quint64 total);
    void transferAdvanced(quint64 done);
    void transferEnded(quint64 total, quint64 done);
    // The transfers' progress in thousandths.
    int progressPermille() const { return m_lastPermille.load(); }

    // Why a change is refused while the login is off (the reply's page and the screen).
    static QString loginNeededText();
    // Text safe to show: control characters as \xNN.
    static QString escapeControls(const QString &text);
    // The entity tag of a status record: inode, size and modification time in nanoseconds.
    static QByteArray entityTag(const struct stat &st);
    // The names to list: folders first, then the rest, each group in the folder's order;
    // entries that can't be reached are left out. None when the folder itself cannot be
    // opened or read (errno tells why): an empty list would say it holds nothing.
    static std::optional<QList<QByteArray>> directoryIndexAt(int folderFd);
    // Whether an error (an errno) of opening or reading a file that is there comes from a
    // lack of descriptors or memory, which passes.
    static bool outOfResources(int error);
    // The reply to a file or folder there that could not be opened or read for `error`: out
    // of resources 503 with a Retry-After, refused by its rights 403, else 500. Never a 404,
    // which a client keeping a copy (a sync tool) could take for the file's removal.
    static HttpResponse unreadableResponse(int error);
    // The content type of a file name: by extension, else "application/save-as".
    static QByteArray contentTypeFor(const QByteArray &name);
    // The same for a suffix already in lower case ("" for none).
    static QByteArray contentTypeForSuffix(const QString &suffix);

private:
    Setup m_setup;
    int m_rootFd = -1;
    std::unique_ptr<LockTable> m_locks;
    std::unique_ptr<DeadPropertyStore> m_properties;
    ServedFileCache m_files;
    mutable QMutex m_mutex;
    QHash<QByteArray, ServedPath> m_lastListed;
    std::atomic<quint64> m_total{0};
    std::atomic<quint64> m_done{0};
    std::atomic<int> m_lastPermille{0};
};

} // namespace zembo
