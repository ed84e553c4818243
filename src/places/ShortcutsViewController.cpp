/*
 * Shows and edits the shortcut list, with the full store in m_shortcuts behind every row. Rows are
 * not kept anywhere: the data source methods work them out anew from that store, the URL set of
 * the last visibility round and the table's editing flag, so a change to one of these needs a
 * table update to follow. A row number is therefore not a place in the store, and moves, deletions
 * and edits translate it through fullStoreRows() first. Those three change only memory; the file
 * is written when the list leaves the screen or a record is added, each time as a whole.
 */
#include "places/ShortcutsViewController.h"

#include "core/store/StoreServices.h"
#include "places/EditableShortcutViewController.h"
#include "places/ShortcutDriveRows.h"
#include "places/SideBarControllerDelegate.h"
#include "platform/device/USBStorageMonitor.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableViewCell.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

namespace zembo {

namespace {

constexpr int kShortcutRowHeight = 40;
constexpr int kHeaderHeight = 40;
constexpr int kIndentationLevel = 2;
const QColor kBackground(241, 241, 241);

// One checker for all lists of the process, made on first use. While it is empty,
// updateShortcuts() falls back to ShortcutStore::isShown.
ShortcutStore::Checker &checkerOverride()
{
    static ShortcutStore::Checker checker;
    return checker;
}

// The image lookup is a hook that may be unset; the picture is then a null pixmap.
QPixmap shortcutPicture(const QString &name)
{
    const auto &imageNamed = StoreServices::shared().imageNamed;
    return imageNamed ? QPixmap::fromImage(imageNamed(name)) : QPixmap();
}

} // namespace

// m_shownURLs is still empty here, so outside editing the sections have headers but no rows until
// the first round has answered.
ShortcutsViewController::ShortcutsViewController(QWidget *parent)
    : Screen(parent), m_shortcuts(ShortcutStore::readShortcuts()),
      m_editItem(BarItem::systemItem(BarItem::SystemEdit, this)), m_flexItem(BarItem::flexibleSpace(this)),
      m_addItem(BarItem::systemItem(BarItem::SystemAdd, this)), m_table(new TableView(TableView::Plain, this))
{
    setObjectName(QStringLiteral("ShortcutsViewController"));
    setTitle(localizedString("Shortcuts"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // name() gives the colour in hex: 241 is f1, so the sheet reads "background: #f1f1f1;".
    m_table->setStyleSheet(QStringLiteral("background: %1;").arg(kBackground.name()));
    m_table->setRowHeight(kShortcutRowHeight);
    m_table->setBounces(false);
    // A tap on a row while editing opens its form, so selection has to stay on in that mode.
    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    connect(m_editItem, &BarItem::triggered, this, [this] { setEditing(!isEditing(), true); });
    connect(m_addItem, &BarItem::triggered, this, &ShortcutsViewController::addAction);
    // Sets the interval only; viewDidAppear() starts the timer and viewWillDisappear() stops it.
    m_timer.setInterval(kRefreshMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &ShortcutsViewController::tick);
    updateToolbar();
    updateShortcuts();
    USBStorageMonitorStart();
}

ShortcutsViewController::~ShortcutsViewController()
{
    // Pairs with the start at the end of the constructor.
    USBStorageMonitorStop();
    // The table is a child widget, deleted by the QWidget base only after this class's members are
    // gone. Detaching it here keeps it from calling back into a half-destroyed object.
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
}

// A round copies the checker when it starts, so a change made during a round counts from the next
// one.
void ShortcutsViewController::setVisibilityChecker(ShortcutStore::Checker checker)
{
    checkerOverride() = std::move(checker);
}

void ShortcutsViewController::setCenterButton(BarItem *item)
{
    m_centerButton = item;
    updateToolbar();
}

// Rebuilds both bars from the editing flag and the centre button, so it has to run after a change
// to either. With a centre button, Edit moves to the navigation bar and Add takes the button's
// place while editing; without one, Edit stays at the left of the toolbar.
void ShortcutsViewController::updateToolbar()
{
    m_editItem->setTitle(isEditing() ? localizedString("Done") : localizedString("Edit"));
    QList<BarItem *> items;
    if (m_centerButton) {
        navigationItem()->setRightBarButtonItem(m_editItem);
        if (isEditing())
            items << m_flexItem << m_addItem;
        else
            items << m_flexItem << m_centerButton << BarItem::flexibleSpace(this);
    } else {
        // Takes away the Edit item that an earlier centre button may have put in the navigation
        // bar.
        navigationItem()->setRightBarButtonItems({});
        items << m_editItem << m_flexItem;
        if (isEditing())
            items << m_addItem;
    }
    setToolbarItems(items);
}

// Answers from the last round's set instead of checking again, so the caller never waits for a
// slow mount. Before the first answer no record passes.
PlistValue ShortcutsViewController::availableShortcuts() const
{
    const QSet<QString> shown = m_shownURLs;
    return ShortcutStore::visibleShortcuts(
        m_shortcuts, [&shown](const QUrl &url) { return shown.contains(url.toString(QUrl::FullyEncoded)); });
}

// An index out of range gives an empty key, not a failure.
QString ShortcutsViewController::sectionNameAtSectionIndex(int section) const
{
    return ShortcutStore::sectionKeys(m_shortcuts).value(section);
}

// The lookup uses the same fully encoded spelling that updateShortcuts() collects. If one side
// changed its encoding, shown shortcuts would no longer match and would lose their rows.
bool ShortcutsViewController::hasRow(const PlistValue &record, bool editing) const
{
    const QUrl url(record.value(ShortcutStore::kURLKey).toString());
    if (m_shownURLs.contains(url.toString(QUrl::FullyEncoded)))
        return true;
    // While editing, the hidden shortcuts show too, except the drive slots without a drive:
    // four rows of one title that can be neither edited nor deleted.
    return editing && ShortcutDriveRows::slotOf(record) == 0;
}

// Maps rows to store places: index is the row, value the place. With A shown, B hidden, C an empty
// drive slot and D shown, the result is 0, 3 outside editing and 0, 1, 3 while editing.
QList<int> ShortcutsViewController::fullStoreRows(int section) const
{
    const PlistArray records = ShortcutStore::section(m_shortcuts, sectionNameAtSectionIndex(section));
    const bool editing = isEditing();
    QList<int> rows;
    for (int r = 0; r < records.size(); ++r)
        if (hasRow(records.at(r), editing))
            rows << r;
    return rows;
}

PlistArray ShortcutsViewController::sectionAtSectionIndex(int section) const
{
    const PlistArray records = ShortcutStore::section(m_shortcuts, sectionNameAtSectionIndex(section));
    PlistArray shown;
    for (int r : fullStoreRows(section))
        shown.append(records.at(r));
    return shown;
}

// Replaces the section's whole array in memory. Updating the table is left to the caller.
void ShortcutsViewController::setSectionRecords(const QString &key, const PlistArray &records)
{
    m_shortcuts.dictionary()[ShortcutStore::kSectionsData].dictionary().insert(key, PlistValue(records));
}

void ShortcutsViewController::updateShortcuts()
{
    // Only one round runs at a time. Requests made meanwhile fold into a single flag, so however
    // many arrive, one further round follows.
    if (m_roundRunning) {
        m_roundWanted = true;
        return;
    }
    m_roundRunning = true;
    m_roundWanted = false;
    QStringList urls;
    // Collects hidden records too; otherwise a shortcut once hidden could never come back, for
    // instance when its folder reappears.
    for (const QString &key : ShortcutStore::sectionKeys(m_shortcuts)) {
        for (const PlistValue &record : ShortcutStore::section(m_shortcuts, key))
            urls << QUrl(record.value(ShortcutStore::kURLKey).toString()).toString(QUrl::FullyEncoded);
    }
    const ShortcutStore::Checker checker = checkerOverride() ? checkerOverride() : &ShortcutStore::isShown;
    const QPointer<ShortcutsViewController> self(this);
    // The worker gets copies of the addresses and the checker and never touches the list itself;
    // self is only passed through to the main thread.
    runInBackground([self, urls, checker] {
        QSet<QString> shown;
        for (const QString &url : urls) {
            if (checker(QUrl(url)))
                shown.insert(url);
        }
        runOnMain([self, shown] {
            // The list may have been destroyed while the worker was checking.
            if (!self)
                return;
            // Must be cleared before the follow-up call below, which would otherwise only set
            // m_roundWanted again and start nothing.
            self->m_roundRunning = false;
            // The set is replaced, not added to, so shortcuts that stopped being available lose
            // their rows outside editing.
            self->m_shownURLs = shown;
            self->m_table->reloadData();
            emit self->shortcutsUpdated();
            if (self->m_roundWanted)
                self->updateShortcuts();
        });
    });
}

void ShortcutsViewController::tick()
{
    if (!isEditing())
        updateShortcuts();
}

// Prefills the form from the title and address set beforehand. The store changes only when the
// form hands a record back through the callback, and only if this list still exists.
void ShortcutsViewController::addAction()
{
    const PlistValue record =
        ShortcutStore::record(m_shortcutTitle, m_shortcutAddress.toString(QUrl::FullyEncoded),
                              ShortcutStore::iconForURL(m_shortcutAddress));
    auto *form = new EditableShortcutViewController(record, true);
    const QPointer<ShortcutsViewController> self(this);
    form->setAddEntry([self](const PlistValue &added) {
        if (self)
            self->addEntry(added);
    });
    auto *nav = new NavigationController(form);
    // The form's bar takes the list's look.
    if (NavigationController *own = navigationController())
        nav->navigationBar()->setBarTintColor(own->navigationBar()->barTintColor());
    presentScreen(nav, true, FormSheet);
}

void ShortcutsViewController::addEntry(const PlistValue &record)
{
    if (!ShortcutStore::addEntry(m_shortcuts, record))
        return;
    // Runs after the record is in the store, so its address is part of the check. Outside editing
    // a new address gets its row only when that round answers; while editing, the reload below
    // already shows it.
    updateShortcuts();
    ShortcutStore::writeShortcuts(m_shortcuts);
    m_table->reloadData();
}

// The reload at once still uses the old answers; the round started here brings the new ones and
// reloads again.
void ShortcutsViewController::unmountFlashDriveAction(int tag)
{
    ShortcutDriveRows::unmountFlashDriveAction(tag, this);
    updateShortcuts();
    m_table->reloadData();
}

// Does not depend on the current mode, as both layouts are asked for explicitly. With A shown, B
// hidden, C an empty drive slot, D shown and E hidden, the editing rows are A 0, B 1, D 2, E 3,
// and the result is rows 1 and 3.
QList<IndexPath> ShortcutsViewController::hiddenRows() const
{
    // Rows as laid out while editing that the visible store leaves out.
    QList<IndexPath> rows;
    const QStringList keys = ShortcutStore::sectionKeys(m_shortcuts);
    for (int s = 0; s < keys.size(); ++s) {
        int row = 0;
        for (const PlistValue &record : ShortcutStore::section(m_shortcuts, keys.at(s))) {
            if (!hasRow(record, true))
                continue;
            if (!hasRow(record, false))
                rows << IndexPath{s, row};
            ++row;
        }
    }
    return rows;
}

// Gives -1 when the section has no such row; callers check for it before indexing.
int ShortcutsViewController::fullStoreRow(IndexPath p) const
{
    // The rows leave out hidden records (outside editing) or empty drive slots (while editing):
    // a row's place in the full store counts them.
    return fullStoreRows(p.section).value(p.row, -1);
}

void ShortcutsViewController::setEditing(bool editing, bool animated)
{
    // Without this, a repeated call would insert or delete the same rows a second time.
    if (editing == isEditing())
        return;
    const QList<IndexPath> hidden = hiddenRows();
    // The flag has to change before the rows do, because the row counts the table asks for depend
    // on it.
    m_table->setEditing(editing, animated);
    updateToolbar();
    const auto animation = animated ? TableView::RowAnimationRight : TableView::RowAnimationNone;
    // One list serves both ways: its positions are those of the editing layout, which is the
    // layout after the insertion and before the deletion.
    if (editing)
        m_table->insertRowsAtIndexPaths(hidden, animation);
    else
        m_table->deleteRowsAtIndexPaths(hidden, animation);
}

void ShortcutsViewController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    m_timer.start();
    m_table->reloadData();
}

void ShortcutsViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    m_timer.stop();
    // Saves the moves, deletions and edits made since the last write.
    ShortcutStore::writeShortcuts(m_shortcuts);
}

// ---------------------------------------------------------------- table

int ShortcutsViewController::numberOfSectionsInTableView(TableView *)
{
    return int(ShortcutStore::sectionKeys(m_shortcuts).size());
}

int ShortcutsViewController::tableViewNumberOfRowsInSection(TableView *, int section)
{
    return int(sectionAtSectionIndex(section).size());
}

QString ShortcutsViewController::tableViewTitleForHeaderInSection(TableView *, int section)
{
    return ShortcutStore::getTitleForKey(sectionNameAtSectionIndex(section));
}

qreal ShortcutsViewController::tableViewHeightForHeaderInSection(TableView *, int)
{
    return kHeaderHeight;
}

void ShortcutsViewController::tableViewWillDisplayHeaderView(TableView *, QLabel *header, int)
{
    header->setAutoFillBackground(false);
    // The margins leave 35 of the 40 pixels for the text: 3 above and 40 - 3 - 35 = 2 below.
    header->setContentsMargins(10, 3, 0, kHeaderHeight - 3 - 35);
    header->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStyleSheet(QStringLiteral(
        "background: transparent; color: rgb(85, 85, 85); font-weight: bold; font-size: 16px;"));
}

TableViewCell *ShortcutsViewController::tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath p)
{
    const PlistValue record = sectionAtSectionIndex(p.section).value(p.row);
    TableViewCell *cell = nullptr;
    // A slot number above 0 marks a drive row, which gets its own cell with an eject action; other
    // records use the reusable shortcut cell.
    if (ShortcutDriveRows::slotOf(record) > 0) {
        const QPointer<ShortcutsViewController> self(this);
        cell = ShortcutDriveRows::cellForRecord(tableView, record, [self](int slot) {
            if (self)
                self->unmountFlashDriveAction(slot);
        });
    } else {
        const QString identifier = QStringLiteral("BookmarkCell");
        cell = tableView->dequeueReusableCellWithIdentifier(identifier);
        if (!cell)
            cell = new TableViewCell(TableViewCell::StyleValue1, identifier);
        cell->textLabel()->setText(
            ShortcutStore::getTitleForKey(record.value(ShortcutStore::kNameKey).toString()));
        cell->imageView()->setPixmap(shortcutPicture(record.value(ShortcutStore::kIconKey).toString()));
        // A reused cell still carries the settings of its former row, so both accessories are set
        // each time. The arrow while editing marks the rows that open a form.
        cell->setAccessoryType(TableViewCell::AccessoryNone);
        cell->setEditingAccessoryType(ShortcutStore::isBuiltIn(record)
                                          ? TableViewCell::AccessoryNone
                                          : TableViewCell::AccessoryDisclosureIndicator);
    }
    // Drive rows and shortcut rows share one look.
    QFont font = cell->textLabel()->font();
    font.setPixelSize(16);
    cell->textLabel()->setFont(font);
    cell->setIndentationLevel(kIndentationLevel);
    cell->setBackgroundColor(QColor(Qt::transparent));
    // Same colour as the table's background behind the transparent cells, so the separators do not
    // stand out.
    cell->setSeparatorColor(kBackground);
    return cell;
}

qreal ShortcutsViewController::tableViewHeightForRowAtIndexPath(TableView *, IndexPath)
{
    return kShortcutRowHeight;
}

bool ShortcutsViewController::tableViewCanEditRowAtIndexPath(TableView *, IndexPath)
{
    // True for built-in rows as well: they cannot be deleted, but they can be moved.
    return true;
}

bool ShortcutsViewController::tableViewCanMoveRowAtIndexPath(TableView *, IndexPath)
{
    return true;
}

EditingStyle ShortcutsViewController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath p)
{
    return ShortcutStore::isBuiltIn(sectionAtSectionIndex(p.section).value(p.row)) ? EditingStyle::None
                                                                                   : EditingStyle::Delete;
}

// Built-in rows have no delete control, so they need no room for one.
bool ShortcutsViewController::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath p)
{
    return !ShortcutStore::isBuiltIn(sectionAtSectionIndex(p.section).value(p.row));
}

void ShortcutsViewController::tableViewMoveRowAtIndexPathToIndexPath(TableView *, IndexPath from,
                                                                     IndexPath to)
{
    // A row stays in its own section. The records without a row keep their places in the
    // full store; those with one take the order of the rows.
    if (from.section == to.section) {
        PlistArray records = ShortcutStore::section(m_shortcuts, sectionNameAtSectionIndex(from.section));
        const QList<int> rows = fullStoreRows(from.section);
        // Both ends must be existing rows, as move() and the copying below index without further
        // checks.
        if (from.row >= 0 && from.row < rows.size() && to.row >= 0 && to.row < rows.size()) {
            PlistArray shown;
            for (int r : rows)
                shown.append(records.at(r));
            shown.move(from.row, to.row);
            // Example: rows at places 0, 2, 3 hold A, C, D, and D is moved to the top. The new
            // order D, A, C goes back into places 0, 2, 3, and the record at place 1 is not
            // touched.
            for (int i = 0; i < rows.size(); ++i)
                records[rows.at(i)] = shown.at(i);
            setSectionRecords(sectionNameAtSectionIndex(from.section), records);
        }
    }
    // Also runs when the move was refused, so the table returns to the order of the store.
    m_table->reloadData();
}

void ShortcutsViewController::tableViewCommitEditingStyleForRowAtIndexPath(TableView *, EditingStyle style,
                                                                           IndexPath p)
{
    PlistArray records = ShortcutStore::section(m_shortcuts, sectionNameAtSectionIndex(p.section));
    // Outside editing (a swipe) the row is one of the shown records: its place in the full
    // store counts the hidden ones before it.
    const int row = fullStoreRow(p);
    // Built-in records are refused here too, whatever editing style the table passes in.
    if (style != EditingStyle::Delete || row < 0 || row >= records.size() ||
        ShortcutStore::isBuiltIn(records.at(row)))
        return;
    records.removeAt(row);
    // The store is updated before the table removes the row, so the row count it asks for already
    // fits.
    setSectionRecords(sectionNameAtSectionIndex(p.section), records);
    m_table->deleteRowsAtIndexPaths({p}, TableView::RowAnimationFade);
}

void ShortcutsViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath p)
{
    const PlistValue record = sectionAtSectionIndex(p.section).value(p.row);
    // Outside editing a tap opens the shortcut through the delegate; while editing it opens the
    // form for the user's own shortcuts.
    if (!isEditing()) {
        tableView->deselectRowAtIndexPath(p, false);
        if (m_selectedDelegate)
            m_selectedDelegate->shortcutSelected(QUrl(record.value(ShortcutStore::kURLKey).toString()));
        return;
    }
    if (ShortcutStore::isBuiltIn(record) || !navigationController())
        return;
    auto *form = new EditableShortcutViewController(record, false);
    if (Idiom::isPad())
        form->setPreferredContentSize(preferredContentSize());
    const QPointer<ShortcutsViewController> self(this);
    const QString key = sectionNameAtSectionIndex(p.section);
    // Taken now as a place in the full store, because row numbers shift when the mode or the shown
    // set changes while the form is open.
    const int row = fullStoreRow(p);
    form->setApply([self, key, row, record](const PlistValue &changed) {
        if (!self)
            return;
        PlistArray records = ShortcutStore::section(self->m_shortcuts, key);
        // The record may have been moved, changed or deleted since the form opened. The change is
        // applied only if the same record is still at that place, and is dropped otherwise.
        if (row >= 0 && row < records.size() && records.at(row) == record) {
            records[row] = changed;
            self->setSectionRecords(key, records);
            self->m_table->reloadData();
        }
    });
    navigationController()->pushScreen(form, true);
}

} // namespace zembo
