#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zembo {

// The widget-free rules of the file actions: which items the long-press menu offers, which
// rows the clipboard sheet has, and what the delete sheet says. Menu titles are string-table
// keys; sheet buttons are localized.
class FileActionRules
{
public:
    enum class MenuItem { Select, SelectAll, Paste, Link, Copy, Cut, DeselectAll };

    struct MenuInputs
    {
        bool onRow = false;   // the press is on a row
        bool editing = false; // the tab is in editing mode
        int selectionCount = 0;
        bool pasteable = false; // the clipboard holds something to paste
        bool linkable = false;  // the clipboard holds file URLs only
        bool flashAir = false;  // the folder is on a FlashAir card
        bool local = false;     // the folder is local
        bool cutPending = false;
    };
    static QList<MenuItem> longPressMenuItems(const MenuInputs &in);
    static QString menuItemTitle(MenuItem item);

    // The clipboard sheet (tags 4 to 6): rows selected, pasteable item count, remote URL on
    // the clipboard, local folder, FlashAir folder, cut pending.
    struct Sheet
    {
        int tag = 0;
        QStringList buttons; // localized titles, the cancel button last
        int destructiveIndex = -1;
        int cancelIndex() const { return int(buttons.size()) - 1; }
    };
    struct ClipboardInputs
    {
        int selectionCount = 0;
        int pasteableCount = 0;
        bool remoteOnClipboard = false;
        bool local = false;
        bool flashAir = false;
        bool cutPending = false;
    };
    static Sheet clipboardSheet(const ClipboardInputs &in);

    // The delete text for n rows, to the trash or for good (localized).
    static QString deleteText(int count, bool toTrash);
    // The delete sheet (tags 1 to 3): the trash column applies in a local folder with the
    // trash preference on.
    struct DeleteInputs
    {
        int selectionCount = 0;
        bool local = false;
        bool useTrash = false;
        bool trashHasItems = false;
    };
    static Sheet deleteSheet(const DeleteInputs &in);

    // Whether path lies at or below folder, comparing whole path components ("Trash2" is not
    // inside "Trash").
    static bool isAtOrBelow(const QString &path, const QString &folder);
};

} // namespace zembo
