/*
 * Decides from plain input structs which menu items and sheet rows the file actions offer, how a
 * deletion is worded, and whether one path lies inside another. Results depend on the arguments
 * and the string table alone, so no call has to come before another. In the two sheet functions
 * the order of the tests matters, as each relies on the earlier ones having failed.
 */
#include "app/browser/FileActionRules.h"

#include "platform/foundation/StringTable.h"

#include <QDir>

namespace zembo {

QList<FileActionRules::MenuItem> FileActionRules::longPressMenuItems(const MenuInputs &in)
{
    QList<MenuItem> items;
    // Link narrows paste: whatever rules out pasting rules out linking too.
    const bool paste = in.pasteable && !in.flashAir;
    const bool link = paste && !in.cutPending && in.local && in.linkable;
    if (!in.editing) {
        if (in.onRow)
            items << MenuItem::Select << MenuItem::SelectAll;
        if (paste)
            items << MenuItem::Paste;
        if (link)
            items << MenuItem::Link;
    } else if (in.selectionCount > 0) {
        // With rows selected in editing mode neither Paste nor Link is offered.
        items << MenuItem::Copy;
        if (!in.flashAir)
            items << MenuItem::Cut;
        items << MenuItem::DeselectAll;
    } else {
        if (paste)
            items << MenuItem::Paste;
        if (link)
            items << MenuItem::Link;
        items << MenuItem::SelectAll;
    }
    return items;
}

QString FileActionRules::menuItemTitle(MenuItem item)
{
    switch (item) {
    case MenuItem::Select:
        return QStringLiteral("Select");
    case MenuItem::SelectAll:
        return QStringLiteral("Select all");
    case MenuItem::Paste:
        return QStringLiteral("Paste");
    case MenuItem::Link:
        return QStringLiteral("Link");
    case MenuItem::Copy:
        return QStringLiteral("Copy");
    case MenuItem::Cut:
        return QStringLiteral("Cut");
    case MenuItem::DeselectAll:
        return QStringLiteral("Deselect all");
    }
    return {};
}

FileActionRules::Sheet FileActionRules::clipboardSheet(const ClipboardInputs &in)
{
    const QString copy = localizedString("Copy/Link"), cut = localizedString("Cut"),
                  paste = localizedString("Paste"), link = localizedString("Create Link"),
                  cancel = localizedString("Cancel");
    const int n = in.selectionCount;
    const int p = in.pasteableCount;
    const bool linkable = in.local && !in.remoteOnClipboard && !in.cutPending;
    // Tag 4 stands for three different row lists, so tag and button index together do not tell
    // which action was chosen: index 1 is Cut in one list and Cancel in another.
    if (n > 0 && p > 0 && linkable)
        return {4, {copy, cut, paste, link, cancel}};
    if (n > 0 && p > 0 && in.flashAir)
        return {4, {copy, cancel}};
    if (n > 0 && p > 0)
        return {4, {copy, cut, paste, cancel}};
    if (n == 0 && p > 0 && linkable)
        return {5, {paste, link, cancel}};
    if (n == 0 && p > 0)
        return {5, {paste, cancel}};
    // Reached when there is nothing to paste, whether or not rows are selected.
    if (in.flashAir)
        return {6, {copy, cancel}};
    return {6, {copy, cut, cancel}};
}

QString FileActionRules::deleteText(int count, bool toTrash)
{
    // One file has its own wording; 0 takes the plural. The number goes in after the lookup, so a
    // translation may place it anywhere.
    if (count == 1)
        return localizedString(toTrash ? "Move File to Trash" : "Delete File");
    return localizedString(toTrash ? "Move %d Files to Trash" : "Delete %d Files")
        .replace(QStringLiteral("%d"), QString::number(count));
}

FileActionRules::Sheet FileActionRules::deleteSheet(const DeleteInputs &in)
{
    const QString cancel = localizedString("Cancel");
    const QString d = deleteText(in.selectionCount, in.local && in.useTrash);
    if (in.local && in.trashHasItems) {
        // With no rows selected there is no delete button, so destructiveIndex keeps its -1.
        if (in.selectionCount == 0)
            return {2, {localizedString("Go to Trash"), localizedString("Empty Trash"), cancel}};
        return {3, {d, localizedString("Go to Trash"), localizedString("Empty Trash"), cancel}, 0};
    }
    return {1, {d, cancel}, 0};
}

bool FileActionRules::isAtOrBelow(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    // Cleaning settles ".." and doubled slashes by text alone; symbolic links are not followed.
    const QString p = QDir::cleanPath(path);
    const QString f = QDir::cleanPath(folder);
    // Adding a slash to "/" would give "//", which no cleaned path below it begins with.
    if (f == QLatin1String("/"))
        return p.startsWith(u'/');
    return p == f || p.startsWith(f + u'/');
}

} // namespace zembo
