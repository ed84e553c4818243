#pragma once

#include "places/BookmarkNode.h"

#include <QObject>

#include <sys/types.h>

namespace zembo {

// The one bookmark tree of the run, which every list, editor and viewer form shows and
// writes: the program's tree with the browser's tree (read only, never written) as child 0
// of its root. So a bookmark added in one place is never lost when another place writes.
// Main thread.
class BookmarkStore : public QObject
{
    Q_OBJECT
public:
    static BookmarkStore &shared();

    // The root shown to the user; read at the first call.
    BookmarkNode::Ptr bookmarks();
    // The browser's root inside bookmarks(), or null.
    BookmarkNode::Ptr safariBookmarks();

    // Reads both files again when either changed on disk (inode, size, modification time)
    // since it was last read or written here; true (and changed()) when the tree was replaced.
    bool reloadIfChanged();
    // Writes the program's tree (the browser's root taken out and put back as child 0).
    bool storeBookmarks();
    // Tells every list that the tree changed in memory.
    void notifyChanged();
    // Forgets the tree: the next bookmarks() reads the files again (tests).
    void reset();

signals:
    void changed();

private:
    struct Stamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = 0;
        qint64 modified = 0;
        bool operator==(const Stamp &) const = default;
    };
    static Stamp stampOf(const QString &path);
    void load();

    BookmarkNode::Ptr m_root;
    BookmarkNode::Ptr m_browserRoot;
    Stamp m_ownStamp;
    Stamp m_browserStamp;
};

} // namespace zembo
