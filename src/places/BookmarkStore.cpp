/*
 * Keeps one tree in memory, joined from two files, and notices when either file changes on disk.
 * The first request reads both files and stamps them; later checks compare fresh stamps with the
 * kept ones. Writing lifts the browser's root out, writes the rest and renews the program's own
 * stamp.
 */
#include "places/BookmarkStore.h"

#include <QFile>

#include <sys/stat.h>

namespace zembo {

BookmarkStore &BookmarkStore::shared()
{
    static BookmarkStore *store = new BookmarkStore;
    return *store;
}

BookmarkStore::Stamp BookmarkStore::stampOf(const QString &path)
{
    struct stat st
    {
    };
    Stamp stamp;
    // A missing file keeps the default stamp, so a file that stays missing counts as unchanged.
    // lstat stamps a link itself, not its target.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = qint64(st.st_size);
    stamp.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

void BookmarkStore::load()
{
    const QString own = BookmarkNode::ZemboBookmarksFilePath();
    const QString browser = BookmarkNode::safariBookmarkFilePath();
    m_root = BookmarkNode::ZemboBookmarks();
    m_ownStamp = stampOf(own);
    m_browserRoot = BookmarkNode::safariBookmarks();
    m_browserStamp = stampOf(browser);
    if (m_browserRoot)
        m_root->insertChildAtIndex(m_browserRoot, 0);
}

BookmarkNode::Ptr BookmarkStore::bookmarks()
{
    if (!m_root)
        load();
    return m_root;
}

BookmarkNode::Ptr BookmarkStore::safariBookmarks()
{
    bookmarks();
    return m_browserRoot;
}

bool BookmarkStore::reloadIfChanged()
{
    if (m_root && stampOf(BookmarkNode::ZemboBookmarksFilePath()) == m_ownStamp &&
        stampOf(BookmarkNode::safariBookmarkFilePath()) == m_browserStamp)
        return false;
    // A first read replaces no tree, so it answers false and emits no signal.
    const bool hadTree = bool(m_root);
    load();
    if (hadTree)
        emit changed();
    return hadTree;
}

bool BookmarkStore::storeBookmarks()
{
    const BookmarkNode::Ptr root = bookmarks();
    const qsizetype at = m_browserRoot ? root->indexOfChild(m_browserRoot) : -1;
    if (at >= 0)
        root->removeChildAtIndex(at);
    const QString path = BookmarkNode::ZemboBookmarksFilePath();
    const bool written = root->writeToFilePath(path);
    // Put back whether or not the write worked, so the lists keep showing the browser's folder.
    if (at >= 0)
        root->insertChildAtIndex(m_browserRoot, 0);
    if (written)
        m_ownStamp = stampOf(path);
    return written;
}

void BookmarkStore::notifyChanged()
{
    emit changed();
}

void BookmarkStore::reset()
{
    m_root.reset();
    m_browserRoot.reset();
    m_ownStamp = {};
    m_browserStamp = {};
}

} // namespace zembo
