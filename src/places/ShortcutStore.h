#pragma once

#include "platform/foundation/PlistValue.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace zembo {

// The side bar's shortcuts: the full store ("SHORTCUT_SECTIONS" and
// "SHORTCUT_SECTIONS_DATA", kept as a property-list value so unknown keys and sections
// survive), its file "Shortcuts.plist" beside the bookmarks, the merge with the built-in
// defaults at every read, the visible store and the filing of a new shortcut. A record whose
// name begins with "SHORTCUT_" is built in. Main thread, except visibleShortcuts().
class ShortcutStore
{
public:
    // Whether the shortcut at this address is shown now (any thread).
    using Checker = std::function<bool(const QUrl &url)>;

    static const QString kSections, kSectionsData, kNameKey, kURLKey, kIconKey;
    static const QString kDevices, kPlaces, kShared;

    // The file's path; the program's folder is made when missing.
    static QString shortcutsFilePath();
    static PlistValue defaultShortcuts();
    // The file merged with the defaults, or the defaults (an invalid file is set aside as
    // "Shortcuts.plist.invalid" and the alert "Shortcuts file %1 invalid: %2" shown).
    static PlistValue readShortcuts();
    // Merges a stored store with the defaults and returns it.
    static PlistValue updateShortcuts(PlistValue stored);
    // Writes the store (binary, mode 0600, never through a link); the alert
    // "Shortcuts %1 could not be written: %2" and false when that fails.
    static bool writeShortcuts(const PlistValue &store);
    // The visible store: the same sections, each with the records the checker accepts.
    static PlistValue visibleShortcuts(const PlistValue &store, const Checker &isShown);
    // The rule of the side bar: a file URL whose folder exists (links resolved), a Dropbox or
    // Box URL while an account is linked, anything else always.
    static bool isShown(const QUrl &url);
    static QString getTitleForKey(const QString &key);
    static bool isBuiltIn(const PlistValue &record);
    // A new shortcut filed by its address: file URLs to places, other supported ones to
    // shared; false (nothing changed) for an unsupported address.
    static bool addEntry(PlistValue &store, const PlistValue &record);
    // The row icon for a new shortcut at this address.
    static QString iconForURL(const QUrl &url);
    static PlistValue record(const QString &name, const QString &url, const QString &icon);
    static QStringList sectionKeys(const PlistValue &store);
    static PlistArray section(const PlistValue &store, const QString &key);
};

} // namespace zembo
