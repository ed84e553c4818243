/*
 * Keeps shortcuts as a property list of two parts: an ordered list of section keys, and a
 * dictionary from each key to its records. Reading merges the stored file with defaults computed
 * afresh, so built-in entries get their current paths and newly introduced ones appear; a file
 * that cannot be used gives the plain defaults. No store is held here: callers pass it in and get
 * it back, and a change reaches the disk only through writeShortcuts(). What is shown is a
 * filtered copy, separate from the store that is saved.
 */
#include "places/ShortcutStore.h"

#include "core/helpers/URLOperations.h"
#include "places/BookmarkNode.h"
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
#include <QSet>

namespace zembo {

const QString ShortcutStore::kSections = QStringLiteral("SHORTCUT_SECTIONS");
const QString ShortcutStore::kSectionsData = QStringLiteral("SHORTCUT_SECTIONS_DATA");
const QString ShortcutStore::kNameKey = QStringLiteral("ShortcutNameKey");
const QString ShortcutStore::kURLKey = QStringLiteral("ShortcutURLKey");
const QString ShortcutStore::kIconKey = QStringLiteral("ShortcutIconNameKey");
const QString ShortcutStore::kDevices = QStringLiteral("SHORTCUT_SECTION_DEVICES");
const QString ShortcutStore::kPlaces = QStringLiteral("SHORTCUT_SECTION_PLACES");
const QString ShortcutStore::kShared = QStringLiteral("SHORTCUT_SECTION_SHARED");

namespace {

QString folderURL(const QString &path)
{
    QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    if (!url.endsWith(u'/'))
        url += u'/';
    return url;
}

void showError(const QString &message)
{
    AlertPresenter::shared().present(AlertRequest::error(message), nullptr, {});
}

QString nameOf(const PlistValue &record)
{
    return record.value(ShortcutStore::kNameKey).toString();
}

} // namespace

// The file lies in the same folder as the bookmarks file and follows it if that path changes.
QString ShortcutStore::shortcutsFilePath()
{
    return QFileInfo(BookmarkNode::ZemboBookmarksFilePath()).path() + QStringLiteral("/Shortcuts.plist");
}

PlistValue ShortcutStore::record(const QString &name, const QString &url, const QString &icon)
{
    return PlistValue(PlistDictionary{
        {kNameKey, PlistValue(name)}, {kURLKey, PlistValue(url)}, {kIconKey, PlistValue(icon)}});
}

// Computed at each call because the folders come from the running system. The names matter as much
// as the paths: updateShortcuts() matches stored records by name, so renaming one drops the stored
// record and adds the new one at the end.
PlistValue ShortcutStore::defaultShortcuts()
{
    const QString home = StandardFolders::homePath();
    const QString removable = QStringLiteral("Bookmarks-Removable.png");
    const QString generic = QStringLiteral("Bookmarks-GenericFolderIcon.png");
    PlistArray devices{record("SHORTCUT_LOCAL_DISK", folderURL("/"), "Bookmarks-Internal.png")};
    // The names end in 1 to 4, the range that ShortcutDriveRows::slotOf() accepts; the two must
    // change together.
    for (int n = 1; n <= 4; ++n)
        devices << record(QStringLiteral("SHORTCUT_FLASH_DRIVE_%1").arg(n),
                          folderURL(StandardFolders::mountPointPath(n)), removable);
    // The first configuration folder is used, with ".config" in the home folder standing in when
    // the list is empty.
    const QStringList configs = StandardFolders::configurationPaths();
    const PlistArray places{
        record("SHORTCUT_HOME", folderURL(home), "Bookmarks-HomeFolderIcon.png"),
        record("SHORTCUT_APPLICATIONS", folderURL(StandardFolders::applicationsPath()),
               "Bookmarks-ApplicationFile.png"),
        record("SHORTCUT_DOCUMENTS", folderURL(StandardFolders::documentsPath()), "Bookmarks-Documents.png"),
        record("SHORTCUT_IMAGES", folderURL(StandardFolders::imagesPath()),
               "Bookmarks-PicturesFolderIcon.png"),
        record("SHORTCUT_MEDIA_LIBRARY", folderURL(StandardFolders::musicPath()),
               "Bookmarks-MusicFolderIcon.png"),
        record("SHORTCUT_BOOKS", folderURL(home + QStringLiteral("/Books")), generic),
        record("SHORTCUT_RECORDINGS", folderURL(home + QStringLiteral("/Recordings")), generic),
        record("SHORTCUT_PREFERENCES", folderURL(configs.isEmpty() ? home + "/.config" : configs.first()),
               generic),
        record("SHORTCUT_TRASH", folderURL(StandardFolders::trashPath()), "Bookmarks-TrashIcon.png"),
    };
    const PlistArray shared{record("SHORTCUT_DROPBOX", "dropbox:///", "TabTypeDropBox.png"),
                            record("SHORTCUT_BOX", "box:///", "TabTypeBox.png")};
    PlistDictionary data{
        {kDevices, PlistValue(devices)}, {kPlaces, PlistValue(places)}, {kShared, PlistValue(shared)}};
    return PlistValue(PlistDictionary{
        {kSections, PlistValue(PlistArray{PlistValue(kDevices), PlistValue(kPlaces), PlistValue(kShared)})},
        {kSectionsData, PlistValue(data)}});
}

// The name prefix alone decides. A record of the user's whose name began with it would be treated
// as built in, and updateShortcuts() would drop it for want of a default.
bool ShortcutStore::isBuiltIn(const PlistValue &record)
{
    return nameOf(record).startsWith(QLatin1String("SHORTCUT_"));
}

QStringList ShortcutStore::sectionKeys(const PlistValue &store)
{
    QStringList keys;
    for (const PlistValue &key : store.value(kSections).toArray())
        keys << key.toString();
    return keys;
}

PlistArray ShortcutStore::section(const PlistValue &store, const QString &key)
{
    return store.value(kSectionsData).value(key).toArray();
}

// Brings a stored store up to date in two passes over its own copy: first each default section is
// merged with the defaults, then records are sorted between Places and Shared by their URL.
// Anything but a dictionary is replaced by the defaults. Sections unknown to the defaults are left
// as they are.
PlistValue ShortcutStore::updateShortcuts(PlistValue stored)
{
    const PlistValue defaults = defaultShortcuts();
    if (!stored.isDictionary())
        return defaults;
    PlistDictionary &s = stored.dictionary();
    // Both parts are put in place before the reference to the data is taken, so the append to the
    // section list further down changes an existing value and adds no key to the dictionary that
    // the reference points into.
    if (!s.value(kSections).isArray())
        s.insert(kSections, PlistValue::emptyArray());
    if (!s.value(kSectionsData).isDictionary())
        s.insert(kSectionsData, PlistValue::emptyDictionary());
    PlistDictionary &data = s[kSectionsData].dictionary();
    for (const QString &key : sectionKeys(defaults)) {
        const PlistArray defaultRecords = section(defaults, key);
        // A section without records gets all its defaults, and its key joins the end of the list
        // unless it is there already.
        if (!data.value(key).isArray()) {
            data.insert(key, PlistValue(defaultRecords));
            if (!sectionKeys(stored).contains(key))
                s[kSections].array().append(PlistValue(key));
            continue;
        }
        PlistArray records = data.value(key).toArray();
        PlistArray merged;
        QSet<QString> names;
        // Taken by value because a built-in record gets a new URL below.
        for (PlistValue record : records) {
            if (isBuiltIn(record)) {
                const auto match =
                    std::find_if(defaultRecords.begin(), defaultRecords.end(),
                                 [&](const PlistValue &d) { return nameOf(d) == nameOf(record); });
                // A built-in that the defaults no longer know is left out.
                if (match == defaultRecords.end())
                    continue;
                // Only the URL is renewed, since a stored path may be out of date; the record
                // keeps its icon and its place in the order.
                record.dictionary().insert(kURLKey, match->value(kURLKey));
            }
            names.insert(nameOf(record));
            merged << record;
        }
        // Defaults not met above go to the end: stored Box alone, with defaults Dropbox and Box,
        // gives Box, Dropbox. A built-in deleted from the file therefore comes back at the next
        // read.
        for (const PlistValue &d : defaultRecords) {
            if (!names.contains(nameOf(d)))
                merged << d;
        }
        data.insert(key, PlistValue(merged));
    }
    // Leaves only valid local file URLs in Places and moves the rest to the front of Shared.
    // Places with Home and an FTP entry "Srv", and Shared with Dropbox, become Places with Home
    // and Shared with "Srv", Dropbox.
    if (data.value(kPlaces).isArray() && data.value(kShared).isArray()) {
        PlistArray places, moved;
        for (const PlistValue &record : data.value(kPlaces).toArray()) {
            const QUrl url(record.value(kURLKey).toString());
            (url.isValid() && url.isLocalFile() ? places : moved) << record;
        }
        QSet<QString> names;
        for (const PlistValue &record : std::as_const(moved))
            names.insert(nameOf(record));
        // Names are unique among what is added here: a Shared record is skipped when a moved one,
        // or an earlier one in Shared, has its name.
        for (const PlistValue &record : data.value(kShared).toArray()) {
            if (!names.contains(nameOf(record))) {
                names.insert(nameOf(record));
                moved << record;
            }
        }
        data.insert(kPlaces, PlistValue(places));
        data.insert(kShared, PlistValue(moved));
    }
    return stored;
}

// Gives a usable store in every case and writes none back. A missing file quietly gives the
// defaults; one that cannot be read is logged and left in place; one that is too large, empty or
// malformed is moved aside and reported.
PlistValue ShortcutStore::readShortcuts()
{
    const QString path = shortcutsFilePath();
    // Stays in force until the function returns, so both the read and the move aside run under it.
    // If it cannot be entered, the file is not touched.
    MobileUserScope asUser;
    if (!asUser.isActive())
        return defaultShortcuts();
    RegularFile::Failure failure = RegularFile::Failure::None;
    QString error;
    const std::optional<QByteArray> data =
        RegularFile::readAll(path, RegularFile::Links::Refuse, BookmarkNode::kMaxFileSize, &failure, &error);
    // Too large is let through on purpose: it has no data, so it ends in the invalid branch below
    // with the malformed files.
    if (!data && failure != RegularFile::Failure::TooLarge) {
        if (failure != RegularFile::Failure::Missing)
            ZLOG("Shortcuts file %s not read: %s", QFile::encodeName(path).constData(),
                 qUtf8Printable(error));
        return defaultShortcuts();
    }
    std::optional<PlistValue> read;
    if (data && !data->isEmpty())
        read = PlistCodec::fromData(*data, nullptr, &error);
    // A list or a string can be a well-formed property list too, but nothing here could use it, so
    // it is handled as invalid.
    if (read && !read->isDictionary()) {
        read.reset();
        error = QStringLiteral("no dictionary");
    }
    if (!read) {
        // Moving the file away keeps its content from being overwritten by the next
        // writeShortcuts(). An empty result means that it could not be moved, and the log then
        // says it was kept as it was.
        const QString aside = PrivateFileWriter::moveAside(path, QStringLiteral(".invalid"));
        ZLOG("Shortcuts file %s invalid (%s); kept as %s", QFile::encodeName(path).constData(),
             qUtf8Printable(error), aside.isEmpty() ? "it was" : QFile::encodeName(aside).constData());
        showError(localizedString("Shortcuts file %1 invalid: %2").arg(path, error));
        return defaultShortcuts();
    }
    return updateShortcuts(*read);
}

// Encodes first and takes on the mobile user only for the write itself. Empty data means that
// encoding failed, and the file is then left alone. Each failure is logged and shown to the user
// before false is returned, so a caller need not report it again.
bool ShortcutStore::writeShortcuts(const PlistValue &store)
{
    const QString path = shortcutsFilePath();
    QString error;
    const QByteArray data = PlistCodec::toBinary(store, &error);
    bool written = false;
    if (!data.isEmpty()) {
        MobileUserScope asUser;
        if (asUser.isActive())
            written = PrivateFileWriter::write(path, data, &error);
        else
            error = QStringLiteral("cannot act as the mobile user");
    }
    if (!written) {
        ZLOG("Shortcuts %s could not be written: %s", QFile::encodeName(path).constData(),
             qUtf8Printable(error));
        showError(localizedString("Shortcuts %1 could not be written: %2").arg(path, error));
    }
    return written;
}

bool ShortcutStore::isShown(const QUrl &url)
{
    if (url.isLocalFile()) {
        const QFileInfo info(url.toLocalFile());
        // The canonical path resolves links, so a link to a folder is shown, while a dangling link
        // or a plain file is not.
        return info.exists() && QFileInfo(info.canonicalFilePath()).isDir();
    }
    // For these two the entry is shown only if its file exists; other remote URLs are shown
    // without being asked.
    if (URLOperations::isDropboxURL(url) || URLOperations::isBoxURL(url))
        return URLOperations::fileExists(url);
    return true;
}

// Applies the caller's test to each record. The list of sections is copied whole, so a section
// with nothing to show stays, with an empty array. The result is for display only: writing it to
// disk would lose the hidden records.
PlistValue ShortcutStore::visibleShortcuts(const PlistValue &store, const Checker &isShownNow)
{
    PlistDictionary data;
    for (const QString &key : sectionKeys(store)) {
        PlistArray shown;
        for (const PlistValue &record : section(store, key)) {
            if (isShownNow(QUrl(record.value(kURLKey).toString())))
                shown << record;
        }
        data.insert(key, PlistValue(shown));
    }
    return PlistValue(
        PlistDictionary{{kSections, store.value(kSections)}, {kSectionsData, PlistValue(data)}});
}

// The four drives share one title, so the slot number does not show in it. The disk image keys are
// not in the default records; ShortcutDriveRows builds them for a slot that holds an image.
QString ShortcutStore::getTitleForKey(const QString &key)
{
    static const QList<std::pair<QString, const char *>> titles = {
        {"SHORTCUT_SECTION_DEVICES", "Devices"},
        {"SHORTCUT_SECTION_PLACES", "Places"},
        {"SHORTCUT_SECTION_SHARED", "Shared"},
        {"SHORTCUT_LOCAL_DISK", "Disk"},
        {"SHORTCUT_FLASH_DRIVE_1", "Flash Drive"},
        {"SHORTCUT_FLASH_DRIVE_2", "Flash Drive"},
        {"SHORTCUT_FLASH_DRIVE_3", "Flash Drive"},
        {"SHORTCUT_FLASH_DRIVE_4", "Flash Drive"},
        {"SHORTCUT_DISK_IMAGE_1", "Disk Image"},
        {"SHORTCUT_DISK_IMAGE_2", "Disk Image"},
        {"SHORTCUT_DISK_IMAGE_3", "Disk Image"},
        {"SHORTCUT_DISK_IMAGE_4", "Disk Image"},
        {"SHORTCUT_HOME", "Home"},
        {"SHORTCUT_DOCUMENTS", "Documents"},
        {"SHORTCUT_APPLICATIONS", "Applications"},
        {"SHORTCUT_IMAGES", "Images"},
        {"SHORTCUT_MEDIA_LIBRARY", "Media Library"},
        {"SHORTCUT_BOOKS", "Books"},
        {"SHORTCUT_RECORDINGS", "Recordings"},
        {"SHORTCUT_PREFERENCES", "Preferences"},
        {"SHORTCUT_TRASH", "Trash"},
        {"SHORTCUT_DROPBOX", "Dropbox"},
        {"SHORTCUT_BOX", "Box"},
    };
    for (const auto &[name, title] : titles) {
        if (name == key)
            return localizedString(title);
    }
    // A name without an entry, such as one the user gave, is its own title.
    return key;
}

// Appends the record to the end of its section. Both checks come before the first change, so on
// false the store is as it was. The caller still has to write it.
bool ShortcutStore::addEntry(PlistValue &store, const PlistValue &record)
{
    const QUrl url(record.value(kURLKey).toString());
    if (!url.isValid() || !URLOperations::isSupported(url))
        return false;
    // The same split as in updateShortcuts(), so the next read leaves the record in the section
    // chosen here.
    const QString key = url.isLocalFile() ? kPlaces : kShared;
    if (!store.value(kSectionsData).isDictionary())
        return false;
    PlistDictionary &data = store.dictionary()[kSectionsData].dictionary();
    PlistArray records = data.value(key).toArray();
    records << record;
    data.insert(key, PlistValue(records));
    // Records are found through the list of keys, so a section missing from it would hold the new
    // entry without showing it.
    if (!sectionKeys(store).contains(key))
        store.dictionary()[kSections].array().append(PlistValue(key));
    return true;
}

// The generic folder is the answer for local folders and for any scheme not matched above it.
QString ShortcutStore::iconForURL(const QUrl &url)
{
    if (URLOperations::isDropboxURL(url))
        return QStringLiteral("TabTypeDropBox.png");
    if (URLOperations::isBoxURL(url))
        return QStringLiteral("TabTypeBox.png");
    if (URLOperations::isFTPURL(url) || URLOperations::isWebDAVURL(url))
        return QStringLiteral("Bookmarks-FileServer.png");
    if (URLOperations::isFlashAirURL(url))
        return QStringLiteral("Bookmarks-FlashAir.png");
    return QStringLiteral("Bookmarks-GenericFolderIcon.png");
}

} // namespace zembo
