#pragma once

#include "platform/foundation/PlistValue.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace zembo {

// One node of a bookmark tree in the browser bookmark schema: a folder
// ("WebBookmarkTypeList" with "Children") or a leaf ("WebBookmarkTypeLeaf" with
// "URLString" and "URIDictionary"). Nodes are shared by reference, so a list's folder
// stack, the editor and the tree all see the same node.
//
// A node keeps every key it was read with, in order, unknown keys included; a folder's
// children are nodes of their own and go back to the "Children" position when written.
// Reading and every walk of the tree work without recursion, and folders nested deeper
// than kMaxDepth below the top are dropped when read (and logged). Main thread.
class BookmarkNode : public std::enable_shared_from_this<BookmarkNode>
{
public:
    using Ptr = std::shared_ptr<BookmarkNode>;
    using Stack = QList<Ptr>;

    static constexpr int kMaxDepth = 256;
    // Largest bookmark file read.
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

    // ---- making nodes and finding the files
    // The program's tree from its file; a fresh root when the file is missing, unreadable
    // or invalid (an invalid file is first set aside, see readFromFilePath).
    static Ptr ZemboBookmarks();
    // "Bookmarks.plist" in the program's folder, which is made (with its parents, as the
    // mobile user) when missing.
    static QString ZemboBookmarksFilePath();
    // The browser's tree (the mobile user's Chromium-family bookmark file, read only) under a
    // root with the UUID "Root" and the title "Browser Bookmarks"; null when there is none
    // or it cannot be read.
    static Ptr safariBookmarks();
    // Chromium's file when there is one, else Google Chrome's.
    static QString safariBookmarkFilePath();
    // The browser's tree made from the text of its bookmark file; null (with *error) when the
    // text is no bookmark file.
    static Ptr browserBookmarksFromJson(const QByteArray &json, QString *error = nullptr);
    // A new, empty program root ("ZemboBookmarkRoot").
    static Ptr dictionaryForBookmarks();
    static Ptr bookmarkWithURLTitle(const QUrl &url, const QString &title);
    static Ptr bookmarkFolderWithTitle(const QString &title);
    // "BookmarksBar" and "BookmarksMenu" under their localized names; others unchanged.
    static QString localizeBookmark(const QString &title);
    // A node (and its subtree) from a property-list value.
    static Ptr fromPropertyList(const PlistValue &value);
    // A new identifier in the standard text form.
    static QString newUUID();

    // The node and everything below it as a property-list value.
    PlistValue propertyList() const;

    // ---- fields
    QString type() const;
    bool isFolder() const;
    bool isLeaf() const;
    QString UUID() const;
    QString title() const;
    void setTitle(const QString &title);
    QString URLString() const;
    QUrl URL() const;
    void setURLWithString(const QString &address);
    void setURL(const QUrl &url);
    bool isSystemFolder() const;

    // ---- children (nothing changes on a node that is no folder)
    const QList<Ptr> &children() const;
    Ptr childAtIndex(qsizetype index) const;
    // -1 when absent; 0 for a node that is no folder.
    qsizetype indexOfChild(const Ptr &child) const;
    void removeChildAtIndex(qsizetype index);
    // Removes every child equal to the node (the same node or equal contents).
    void removeChild(const Ptr &child);
    void insertChildAtIndex(const Ptr &child, qsizetype index);
    void addChild(const Ptr &child);
    void moveChildFromIndexToIndex(qsizetype from, qsizetype to);

    // ---- looking up (the receiver's own UUID is never compared)
    // The folder below (or equal to) the receiver whose child has the node's UUID.
    Ptr folderForBookmark(const Ptr &bookmark);
    // The folders from the receiver down to the node: ending with the node for a folder,
    // with the folder that holds it for a leaf. Empty when not found.
    Stack stackForBookmark(const Ptr &bookmark);
    Stack stackForUUID(const QString &uuid);
    // Moves the node from its folder to the end of the folder given (receiver: the root).
    bool moveBookmarkToFolder(const Ptr &bookmark, const Ptr &folder);

    // ---- files
    // Replaces the receiver's contents with the file's top-level dictionary. A missing or
    // unreadable file (a link in its place included) answers false without a message; an
    // invalid one is set aside as "<name>.invalid" (or "-2", …), the alert
    // "Bookmark file %1 invalid: %2" is shown and the answer is false.
    bool readFromFilePath(const QString &path);
    // Writes the receiver as a binary property list (mode 0600, beside the path and renamed
    // over it, never through a link); shows "Bookmarks %1 could not be written: %2" and
    // answers false when that fails.
    bool writeToFilePath(const QString &path) const;

    // The node's own keys ("Children" holds an empty array while the node has children).
    const PlistDictionary &fields() const { return m_fields; }

    BookmarkNode() = default;
    ~BookmarkNode();
    BookmarkNode(const BookmarkNode &) = delete;
    BookmarkNode &operator=(const BookmarkNode &) = delete;

private:
    PlistValue fieldsValue() const { return PlistValue(m_fields); }
    void assignFrom(const BookmarkNode &other);

    PlistDictionary m_fields;
    bool m_hasChildren = false;
    QList<Ptr> m_children;
    // An element of "Children" that is no dictionary, kept as it was read.
    std::optional<PlistValue> m_other;
};

} // namespace zembo
