/*
 * Keeps a bookmark tree in memory, each node holding its property-list fields and, for a folder,
 * shared pointers to its children. Trees come from the program's own plist file, from the
 * browser's JSON file or from the factory methods, and go back to disk through propertyList() and
 * writeToFilePath(). Loading, saving, searching and destroying use explicit work lists in place of
 * recursion, so deep nesting does not use up the call stack. Lookups go by UUID, so a bookmark can
 * be found through another object that carries the same one.
 */
#include "places/BookmarkNode.h"

#include "core/helpers/BookmarkFields.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/PrivateFileWriter.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <vector>

namespace zembo {

namespace {

// These strings are the keys and type names in the saved file, so changing one makes existing
// bookmark files unreadable as bookmarks.
const QString kType = QStringLiteral("WebBookmarkType");
const QString kUUID = QStringLiteral("WebBookmarkUUID");
const QString kTitle = QStringLiteral("Title");
const QString kChildren = QStringLiteral("Children");
const QString kURLString = QStringLiteral("URLString");
const QString kURIDictionary = QStringLiteral("URIDictionary");
const QString kList = QStringLiteral("WebBookmarkTypeList");
const QString kLeaf = QStringLiteral("WebBookmarkTypeLeaf");

// 64 MiB, the limit for the browser's file; the program's own file has a separate one,
// kMaxFileSize.
constexpr qint64 kMaxBrowserFileSize = 64 * 1024 * 1024;

void showError(const QString &message)
{
    AlertPresenter::shared().present(AlertRequest::error(message), nullptr, {});
}

} // namespace

// ---------------------------------------------------------------- making nodes

BookmarkNode::~BookmarkNode()
{
    // Children whose last owner this node is go one by one, never by nested destructors.
    std::vector<Ptr> pending(m_children.begin(), m_children.end());
    m_children.clear();
    while (!pending.empty()) {
        Ptr node = std::move(pending.back());
        pending.pop_back();
        // A count of 1 means that `node` is the sole holder. Its children move to the work list
        // before it goes, so its own destructor finds an empty list. A child still held elsewhere,
        // for example after assignFrom(), keeps its subtree.
        if (node.use_count() == 1) {
            pending.insert(pending.end(), node->m_children.begin(), node->m_children.end());
            node->m_children.clear();
        }
    }
}

QString BookmarkNode::newUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

BookmarkNode::Ptr BookmarkNode::dictionaryForBookmarks()
{
    auto root = std::make_shared<BookmarkNode>();
    root->m_fields.insert(kChildren, PlistValue::emptyArray());
    root->m_fields.insert(QStringLiteral("WebBookmarkFileVersion"), PlistValue(1));
    root->m_fields.insert(kType, PlistValue(kList));
    // Fixed, unlike the random UUIDs of other new nodes, so every fresh root has the same one.
    root->m_fields.insert(kUUID, PlistValue(QStringLiteral("ZemboBookmarkRoot")));
    // Has to be set along with the Children entry: without it addChild() and insertChildAtIndex()
    // ignore the child, and propertyList() writes no child nodes.
    root->m_hasChildren = true;
    return root;
}

BookmarkNode::Ptr BookmarkNode::bookmarkWithURLTitle(const QUrl &url, const QString &title)
{
    // The address is stored twice, in the URI dictionary beside the title and under URLString;
    // setURLWithString() keeps the two in step.
    auto leaf = std::make_shared<BookmarkNode>();
    const QString address = url.toString(QUrl::FullyEncoded);
    leaf->m_fields.insert(kURIDictionary,
                          PlistValue(PlistDictionary{{QString(), PlistValue(address)},
                                                     {QStringLiteral("title"), PlistValue(title)}}));
    leaf->m_fields.insert(kURLString, PlistValue(address));
    leaf->m_fields.insert(kType, PlistValue(kLeaf));
    leaf->m_fields.insert(kUUID, PlistValue(newUUID()));
    return leaf;
}

BookmarkNode::Ptr BookmarkNode::bookmarkFolderWithTitle(const QString &title)
{
    auto folder = std::make_shared<BookmarkNode>();
    folder->m_fields.insert(kTitle, PlistValue(title));
    folder->m_fields.insert(kChildren, PlistValue::emptyArray());
    folder->m_fields.insert(kType, PlistValue(kList));
    folder->m_fields.insert(kUUID, PlistValue(newUUID()));
    folder->m_hasChildren = true;
    return folder;
}

QString BookmarkNode::localizeBookmark(const QString &title)
{
    return BookmarkFields::localizeBookmark(title);
}

// Builds the tree from a work list: `fill` sets up one node, creates empty nodes for its children
// and queues them with their values. Each child is appended to its parent before it is queued, so
// the children keep the file's order although the list is worked from the back.
BookmarkNode::Ptr BookmarkNode::fromPropertyList(const PlistValue &value)
{
    struct Pending
    {
        // A plain pointer is enough, because the node is already owned by its parent's child list,
        // and through it by `top`.
        BookmarkNode *node;
        PlistValue value;
        int depth;
    };
    const auto fill = [](BookmarkNode *node, const PlistValue &from, int depth,
                         std::vector<Pending> &pending) {
        if (!from.isDictionary()) {
            // Anything other than a dictionary is kept whole, so that propertyList() can write it
            // back unchanged.
            node->m_other = from;
            return;
        }
        node->m_fields = from.toDictionary();
        // Only entries with a type get a UUID when theirs is missing; a dictionary without a type
        // stays as it was read.
        if (!node->m_fields.value(kUUID).isStringObject() && node->m_fields.value(kType).isStringObject())
            node->m_fields.insert(kUUID, PlistValue(newUUID()));
        const PlistValue children = node->m_fields.value(kChildren);
        // In this case a Children entry of some other shape stays in m_fields and is saved as it
        // was found.
        if (!node->isFolder() || !children.isArray())
            return;
        node->m_hasChildren = true;
        // From here on the children live in m_children alone; the field is a placeholder that
        // propertyList() replaces, so the two cannot disagree.
        node->m_fields.insert(kChildren, PlistValue::emptyArray());
        for (const PlistValue &element : children.toArray()) {
            // The depth limit applies to folders only: a folder at depth kMaxDepth keeps its
            // leaves and loses its subfolders.
            if (depth + 1 > kMaxDepth && BookmarkFields::isFolder(element)) {
                ZLOG("Bookmark folder '%s' nested deeper than %d levels left out",
                     qUtf8Printable(BookmarkFields::title(element)), kMaxDepth);
                continue;
            }
            auto child = std::make_shared<BookmarkNode>();
            node->m_children.append(child);
            pending.push_back({child.get(), element, depth + 1});
        }
    };
    auto top = std::make_shared<BookmarkNode>();
    std::vector<Pending> pending;
    fill(top.get(), value, 0, pending);
    while (!pending.empty()) {
        Pending item = std::move(pending.back());
        pending.pop_back();
        fill(item.node, item.value, item.depth, pending);
    }
    return top;
}

PlistValue BookmarkNode::propertyList() const
{
    // Every node in pre-order with its parent's entry and its place there; built back to
    // front, so each node's children are complete before the node itself.
    struct Entry
    {
        const BookmarkNode *node;
        // An index and not a pointer, since push_back may move the entries while the list is being
        // built.
        qsizetype parent;
        qsizetype slot;
        PlistArray children;
    };
    std::vector<Entry> entries;
    std::vector<qsizetype> pending{0};
    entries.push_back({this, -1, 0, {}});
    while (!pending.empty()) {
        const qsizetype at = pending.back();
        pending.pop_back();
        const BookmarkNode *node = entries[size_t(at)].node;
        if (!node->m_hasChildren)
            continue;
        // Sized before any child is converted, because the second pass fills the slots from the
        // last to the first.
        entries[size_t(at)].children.resize(node->m_children.size());
        for (qsizetype i = 0; i < node->m_children.size(); ++i) {
            entries.push_back({node->m_children.at(i).get(), at, i, {}});
            pending.push_back(qsizetype(entries.size()) - 1);
        }
    }
    // A parent always has a lower index than its children. For a root (0) with children A (1) and
    // B (2), and a child of B at 3, the order is 3, 2, 1, 0: B receives its child before it is
    // itself stored in the root's slot 1.
    for (qsizetype i = qsizetype(entries.size()) - 1; i >= 0; --i) {
        Entry &entry = entries[size_t(i)];
        PlistValue value;
        if (entry.node->m_other) {
            value = *entry.node->m_other;
        } else {
            PlistDictionary fields = entry.node->m_fields;
            if (entry.node->m_hasChildren)
                fields.insert(kChildren, PlistValue(entry.children));
            value = PlistValue(fields);
        }
        // Only the starting node has parent -1. It is entry 0 and so comes last, when its children
        // are complete.
        if (entry.parent < 0)
            return value;
        entries[size_t(entry.parent)].children[entry.slot] = value;
    }
    return {};
}

// Copies the list of pointers, not the nodes: afterwards both objects share the same children, and
// a change to a child shows in both.
void BookmarkNode::assignFrom(const BookmarkNode &other)
{
    m_fields = other.m_fields;
    m_hasChildren = other.m_hasChildren;
    m_children = other.m_children;
    m_other = other.m_other;
}

// ---------------------------------------------------------------- fields

QString BookmarkNode::type() const
{
    return m_fields.value(kType).toString();
}

bool BookmarkNode::isFolder() const
{
    return BookmarkFields::isFolder(fieldsValue());
}

bool BookmarkNode::isLeaf() const
{
    return type() == kLeaf;
}

QString BookmarkNode::UUID() const
{
    return BookmarkFields::UUID(fieldsValue());
}

QString BookmarkNode::title() const
{
    return BookmarkFields::title(fieldsValue());
}

// A folder keeps its title in its own field, a leaf inside the URI dictionary; a node of any other
// type is left as it is.
void BookmarkNode::setTitle(const QString &title)
{
    if (isFolder()) {
        m_fields.insert(kTitle, PlistValue(title));
    } else if (isLeaf()) {
        PlistValue uri = m_fields.value(kURIDictionary);
        // A leaf read from a file may lack the dictionary or hold something else there, so it is
        // created when needed. An existing one keeps its other entries.
        if (!uri.isDictionary())
            uri = PlistValue::emptyDictionary();
        uri.dictionary().insert(QStringLiteral("title"), PlistValue(title));
        m_fields.insert(kURIDictionary, uri);
    }
}

QString BookmarkNode::URLString() const
{
    return isLeaf() ? m_fields.value(kURLString).toString() : QString();
}

QUrl BookmarkNode::URL() const
{
    if (!isLeaf())
        return {};
    // Text that does not parse strictly gives an empty QUrl; URLString() still returns it as
    // stored.
    const QUrl url(URLString(), QUrl::StrictMode);
    return url.isValid() && !url.isEmpty() ? url : QUrl();
}

// Stores the text without parsing it, so an address that QUrl would reject or rewrite is kept
// exactly.
void BookmarkNode::setURLWithString(const QString &address)
{
    if (!isLeaf())
        return;
    m_fields.insert(kURLString, PlistValue(address));
    PlistValue uri = m_fields.value(kURIDictionary);
    if (!uri.isDictionary())
        uri = PlistValue::emptyDictionary();
    uri.dictionary().insert(QString(), PlistValue(address));
    m_fields.insert(kURIDictionary, uri);
}

void BookmarkNode::setURL(const QUrl &url)
{
    setURLWithString(url.toString(QUrl::FullyEncoded));
}

// Decided by the title alone, so a folder stops being a system folder once setTitle() gives it
// another name.
bool BookmarkNode::isSystemFolder() const
{
    const QString t = title();
    return isFolder() && (t == QLatin1String("BookmarksBar") || t == QLatin1String("BookmarksMenu"));
}

// ---------------------------------------------------------------- children

const QList<BookmarkNode::Ptr> &BookmarkNode::children() const
{
    // Static because the method returns a reference: the empty list for a node that is no folder
    // has to outlive the call.
    static const QList<Ptr> none;
    return isFolder() ? m_children : none;
}

BookmarkNode::Ptr BookmarkNode::childAtIndex(qsizetype index) const
{
    const QList<Ptr> &list = children();
    return index >= 0 && index < list.size() ? list.at(index) : nullptr;
}

qsizetype BookmarkNode::indexOfChild(const Ptr &child) const
{
    if (!isFolder())
        return 0;
    return m_children.indexOf(child);
}

void BookmarkNode::removeChildAtIndex(qsizetype index)
{
    if (!isFolder())
        return;
    if (index < 0 || index >= m_children.size()) {
        ZLOG("removeChildAtIndex: childIndex %d larger than or equal to array size %d", int(index),
             int(m_children.size()));
        return;
    }
    m_children.removeAt(index);
}

void BookmarkNode::removeChild(const Ptr &child)
{
    if (!isFolder() || !child)
        return;
    // Matches the same object or one with an equal property list. As that list includes the UUID,
    // two bookmarks with the same address and title but different UUIDs do not match. Every match
    // is removed, not just the first.
    const PlistValue contents = child->propertyList();
    m_children.removeIf([&](const Ptr &c) { return c == child || c->propertyList() == contents; });
}

void BookmarkNode::insertChildAtIndex(const Ptr &child, qsizetype index)
{
    if (!isFolder() || !m_hasChildren || !child)
        return;
    // An index equal to the size is valid and appends: with 3 children, 3 is accepted and 4 is
    // refused.
    if (index < 0 || index > m_children.size()) {
        ZLOG("insertChild: childIndex %d larger than array size %d", int(index), int(m_children.size()));
        return;
    }
    m_children.insert(index, child);
}

void BookmarkNode::addChild(const Ptr &child)
{
    if (isFolder() && m_hasChildren && child)
        m_children.append(child);
}

void BookmarkNode::moveChildFromIndexToIndex(qsizetype from, qsizetype to)
{
    if (!isFolder())
        return;
    const qsizetype count = m_children.size();
    if (from < 0 || to < 0 || from >= count || to >= count) {
        ZLOG("moveChildFromIndex: fromIndex %d or toIndex %d larger than or equal to array size %d",
             int(from), int(to), int(count));
        return;
    }
    // `to` is the final position, counted after the removal: moving 0 to 2 in A B C D gives B C A
    // D. With `to` below the old count, the insertion always fits the shortened list.
    const Ptr child = m_children.takeAt(from);
    m_children.insert(to, child);
}

// ---------------------------------------------------------------- looking up

BookmarkNode::Stack BookmarkNode::stackForUUID(const QString &uuid)
{
    // Walks depth first: `path` holds the open folders from this node down, and `next` the index
    // of the next child to visit in each. For a leaf the result ends with the folder that contains
    // it, for a folder with that folder itself. This node's own UUID is not compared. The node
    // must already be owned by a shared_ptr, as shared_from_this() requires.
    Stack path{shared_from_this()};
    std::vector<qsizetype> next{0};
    while (!path.isEmpty()) {
        const Ptr folder = path.last();
        qsizetype &i = next.back();
        if (i >= folder->m_children.size()) {
            path.removeLast();
            next.pop_back();
            continue;
        }
        // The index advances before the push further down, which may move the vector's storage and
        // leave `i` dangling.
        const Ptr child = folder->m_children.at(i++);
        const bool folderChild = child->isFolder();
        if (child->UUID() == uuid) {
            if (folderChild)
                path.append(child);
            return path;
        }
        if (folderChild) {
            path.append(child);
            next.push_back(0);
        }
    }
    return {};
}

BookmarkNode::Stack BookmarkNode::stackForBookmark(const Ptr &bookmark)
{
    return bookmark ? stackForUUID(bookmark->UUID()) : Stack();
}

BookmarkNode::Ptr BookmarkNode::folderForBookmark(const Ptr &bookmark)
{
    if (!bookmark)
        return nullptr;
    const QString uuid = bookmark->UUID();
    std::vector<Ptr> pending{shared_from_this()};
    while (!pending.empty()) {
        const Ptr folder = pending.back();
        pending.pop_back();
        // All direct children are compared before any subfolder is opened, so with duplicate UUIDs
        // a direct child wins over a deeper one.
        for (const Ptr &child : folder->children()) {
            if (child->UUID() == uuid)
                return folder;
        }
        // Pushed in reverse, so that the first subfolder is on top and is searched next.
        for (auto it = folder->children().rbegin(); it != folder->children().rend(); ++it) {
            if ((*it)->isFolder())
                pending.push_back(*it);
        }
    }
    return nullptr;
}

bool BookmarkNode::moveBookmarkToFolder(const Ptr &bookmark, const Ptr &folder)
{
    if (!folder || !folder->isFolder())
        return false;
    // Searches from this node, so call it on the root to reach the whole tree. A null bookmark, or
    // one outside this tree, finds no folder and nothing moves.
    const Ptr current = folderForBookmark(bookmark);
    if (!current)
        return false;
    // Already there counts as success, and the bookmark keeps its place among its siblings.
    if (current->UUID() == folder->UUID())
        return true;
    // The folder was found by UUID, so the child in it may be a different object from `bookmark`.
    // Then indexOf() gives -1 and removeChild() looks for equal content.
    const qsizetype at = current->m_children.indexOf(bookmark);
    if (at >= 0)
        current->m_children.removeAt(at);
    else
        current->removeChild(bookmark);
    folder->addChild(bookmark);
    return true;
}

// ---------------------------------------------------------------- files

QString BookmarkNode::ZemboBookmarksFilePath()
{
    const QString folder = StandardFolders::libraryPath();
    const QFileInfo info(folder);
    // isDir() is also true for a link to a directory, which is why links are tested separately.
    if (!info.isDir() || info.isSymLink())
        MobileUserScope::makeFolders(folder, 0700);
    return folder + QStringLiteral("/Bookmarks.plist");
}

BookmarkNode::Ptr BookmarkNode::ZemboBookmarks()
{
    // The result is never null: when the file cannot be read or its top node is no folder, the
    // caller gets a new, empty root.
    auto root = std::make_shared<BookmarkNode>();
    if (root->readFromFilePath(ZemboBookmarksFilePath()) && root->isFolder())
        return root;
    return dictionaryForBookmarks();
}

bool BookmarkNode::readFromFilePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Stays in scope until the method returns, so moving an invalid file aside happens under it as
    // well as reading.
    MobileUserScope asUser;
    if (!asUser.isActive())
        return false;
    RegularFile::Failure failure = RegularFile::Failure::None;
    QString error;
    const std::optional<QByteArray> data =
        RegularFile::readAll(path, RegularFile::Links::Refuse, kMaxFileSize, &failure, &error);
    // A file that is too large goes on to the invalid case below and is moved aside; other read
    // failures leave it in place. A missing file is normal and is not logged.
    if (!data && failure != RegularFile::Failure::TooLarge) {
        if (failure != RegularFile::Failure::Missing)
            ZLOG("Bookmark file %s not read: %s", QFile::encodeName(path).constData(), qUtf8Printable(error));
        return false;
    }
    std::optional<PlistValue> read;
    if (data && !data->isEmpty())
        read = PlistCodec::fromData(*data, nullptr, &error);
    else if (data)
        error = QStringLiteral("empty file");
    if (read && !read->isDictionary()) {
        read.reset();
        error = QStringLiteral("no dictionary");
    }
    if (!read) {
        // Kept aside, so that the next write does not destroy what the user had.
        const QString aside = PrivateFileWriter::moveAside(path, QStringLiteral(".invalid"));
        ZLOG("Bookmark file %s invalid (%s); kept as %s", QFile::encodeName(path).constData(),
             qUtf8Printable(error), aside.isEmpty() ? "it was" : QFile::encodeName(aside).constData());
        showError(localizedString("Bookmark file %1 invalid: %2").arg(path, error));
        return false;
    }
    // Reached only once the whole file has been decoded, so a failed read leaves this node as it
    // was.
    assignFrom(*fromPropertyList(*read));
    return true;
}

bool BookmarkNode::writeToFilePath(const QString &path) const
{
    QString error;
    const QByteArray data = PlistCodec::toBinary(propertyList(), &error);
    bool written = false;
    // Empty data means that encoding failed; the file on disk is then not touched.
    if (!data.isEmpty()) {
        // The scope ends before the error is logged and shown.
        MobileUserScope asUser;
        written = asUser.isActive() ? PrivateFileWriter::write(path, data, &error) : false;
        if (!asUser.isActive())
            error = QStringLiteral("cannot act as the mobile user");
    }
    if (!written) {
        ZLOG("Bookmarks %s could not be written: %s", QFile::encodeName(path).constData(),
             qUtf8Printable(error));
        showError(localizedString("Bookmarks %1 could not be written: %2").arg(path, error));
    }
    return written;
}

// ---------------------------------------------------------------- the browser's tree

QString BookmarkNode::safariBookmarkFilePath()
{
    const QStringList configs = StandardFolders::configurationPaths();
    const QString config =
        configs.isEmpty() ? StandardFolders::homePath() + QStringLiteral("/.config") : configs.first();
    // This path is used only if the file exists. The fallback is returned without a check, so the
    // caller has to expect that nothing is there.
    const QString chromium = config + QStringLiteral("/chromium/Default/Bookmarks");
    if (QFileInfo::exists(chromium))
        return chromium;
    return config + QStringLiteral("/google-chrome/Default/Bookmarks");
}

BookmarkNode::Ptr BookmarkNode::browserBookmarksFromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // object() and toObject() give empty objects for unsuitable input, so this chain can run
    // before the checks below.
    const QJsonObject roots = document.object().value(QStringLiteral("roots")).toObject();
    // Two failures end here: text that does not parse, reported with the parser's message, and
    // valid JSON without any roots.
    if (document.isNull() || !document.isObject() || roots.isEmpty()) {
        if (error)
            *error = document.isNull() ? parseError.errorString() : QStringLiteral("no bookmark roots");
        return nullptr;
    }
    // A guid or id from the file gives the node the same UUID each time the file is read; the
    // random fallback differs on every read.
    const auto uuidOf = [](const QJsonObject &object) {
        QString uuid = object.value(QStringLiteral("guid")).toString();
        if (uuid.isEmpty())
            uuid = object.value(QStringLiteral("id")).toString();
        return uuid.isEmpty() ? newUUID() : uuid;
    };
    struct Pending
    {
        BookmarkNode *folder;
        QJsonArray children;
        int depth;
    };
    std::vector<Pending> pending;
    const auto makeFolder = [&](const QJsonObject &object, const QString &title, int depth) {
        auto folder = bookmarkFolderWithTitle(title);
        folder->m_fields.insert(kUUID, PlistValue(uuidOf(object)));
        // The queue holds a plain pointer, so each caller must attach the returned folder to the
        // tree at once to keep it alive until its children are read.
        pending.push_back({folder.get(), object.value(QStringLiteral("children")).toArray(), depth});
        return folder;
    };
    Ptr root = bookmarkFolderWithTitle(localizedString("Browser Bookmarks"));
    root->m_fields.insert(kUUID, PlistValue(QStringLiteral("Root")));
    const std::pair<const char *, const char *> standard[] = {
        {"bookmark_bar", "BookmarksBar"}, {"other", "Other Bookmarks"}, {"synced", "Mobile Bookmarks"}};
    for (const auto &[key, title] : standard) {
        const QJsonObject object = roots.value(QLatin1String(key)).toObject();
        const bool empty = object.value(QStringLiteral("children")).toArray().isEmpty();
        // A root missing from the file is skipped, and so is an empty "synced" one; the other two
        // appear even when empty.
        if (object.isEmpty() || (empty && QLatin1String(key) == QLatin1String("synced")))
            continue;
        root->addChild(makeFolder(object, QString::fromLatin1(title), 1));
    }
    while (!pending.empty()) {
        // Taken out of the vector first, because makeFolder() adds to it during the loop and may
        // move its storage.
        Pending item = std::move(pending.back());
        pending.pop_back();
        for (const QJsonValue &element : std::as_const(item.children)) {
            const QJsonObject object = element.toObject();
            const QString kind = object.value(QStringLiteral("type")).toString();
            const QString name = object.value(QStringLiteral("name")).toString();
            if (kind == QLatin1String("url")) {
                // Made with an empty URL and then given the address as text, so that it does not
                // pass through QUrl.
                auto leaf = bookmarkWithURLTitle(QUrl(), name);
                leaf->setURLWithString(object.value(QStringLiteral("url")).toString());
                leaf->m_fields.insert(kUUID, PlistValue(uuidOf(object)));
                item.folder->addChild(leaf);
            } else if (kind == QLatin1String("folder")) {
                // The standard folders start at depth 1. As in fromPropertyList(), a folder beyond
                // the limit is dropped together with its contents.
                if (item.depth + 1 > kMaxDepth) {
                    ZLOG("Bookmark folder '%s' nested deeper than %d levels left out", qUtf8Printable(name),
                         kMaxDepth);
                    continue;
                }
                item.folder->addChild(makeFolder(object, name, item.depth + 1));
            }
        }
    }
    return root;
}

BookmarkNode::Ptr BookmarkNode::safariBookmarks()
{
    const QString path = safariBookmarkFilePath();
    std::optional<QByteArray> data;
    {
        // The block ends the scope once the bytes are read; parsing and any error message come
        // after it.
        MobileUserScope asUser;
        if (!asUser.isActive())
            return nullptr;
        // Links are followed here, while readFromFilePath() refuses them for the program's own
        // file.
        data = RegularFile::readAll(path, RegularFile::Links::Follow, kMaxBrowserFileSize);
    }
    // A file that cannot be read gives null without a message; only one that was read but is
    // invalid shows an error.
    if (!data)
        return nullptr;
    QString error;
    Ptr root = browserBookmarksFromJson(*data, &error);
    if (!root)
        showError(localizedString("Bookmark file %1 invalid: %2").arg(path, error));
    return root;
}

} // namespace zembo
