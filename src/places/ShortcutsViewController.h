#pragma once

#include "places/ShortcutStore.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewDelegate.h"

#include <QSet>
#include <QTimer>
#include <QUrl>

namespace zembo {

class BarItem;
class SideBarControllerDelegate;

// The side bar's shortcut list: the sections of the shortcut store, the shown ones outside
// editing and all of them while editing but the drive slots without a drive. Which shortcuts are shown is
// checked on a worker (a dead mount must not freeze the window), one round at a time, when the list is made,
// every five seconds while it is on screen (not while editing) and after a change; the answers are applied on
// the main thread. The store is written when the list leaves the screen and after a shortcut is added.
class ShortcutsViewController : public Screen, private TableViewDataSource, private TableViewDelegate
{
    Q_OBJECT
public:
    static constexpr int kRefreshMilliseconds = 5000;

    explicit ShortcutsViewController(QWidget *parent = nullptr);
    ~ShortcutsViewController() override;

    // Tests: how a shortcut's visibility is checked (null: ShortcutStore::isShown).
    static void setVisibilityChecker(ShortcutStore::Checker checker);

    void addAction();
    QString sectionNameAtSectionIndex(int section) const;
    PlistArray sectionAtSectionIndex(int section) const;
    // Starts a visibility round unless one is running.
    void updateShortcuts();
    void addEntry(const PlistValue &record);
    // The eject button of drive slot 1 to 4 (its tag): unmounts that slot, then refreshes.
    void unmountFlashDriveAction(int tag);
    void setEditing(bool editing, bool animated);
    bool isEditing() const { return m_table->isEditing(); }
    void tick();
    bool isCheckingVisibility() const { return m_roundRunning; }

    const PlistValue &shortcuts() const { return m_shortcuts; }
    PlistValue availableShortcuts() const;
    void setSelectedDelegate(SideBarControllerDelegate *delegate) { m_selectedDelegate = delegate; }
    void setCenterButton(BarItem *item);
    void setShortcutTitle(const QString &title) { m_shortcutTitle = title; }
    void setShortcutAddress(const QUrl &address) { m_shortcutAddress = address; }
    TableView *tableView() const { return m_table; }
    BarItem *editItem() const { return m_editItem; }
    BarItem *addItem() const { return m_addItem; }
    QTimer *timer() { return &m_timer; }

    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

signals:
    // A visibility round was applied.
    void shortcutsUpdated();

private:
    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    QString tableViewTitleForHeaderInSection(TableView *tableView, int section) override;
    qreal tableViewHeightForHeaderInSection(TableView *tableView, int section) override;
    void tableViewWillDisplayHeaderView(TableView *tableView, QLabel *header, int section) override;
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewCanMoveRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewMoveRowAtIndexPathToIndexPath(TableView *tableView, IndexPath from, IndexPath to) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView *tableView, EditingStyle style,
                                                      IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    void updateToolbar();
    // Whether a record of the full store has a row, outside editing or while editing.
    bool hasRow(const PlistValue &record, bool editing) const;
    // The full store's places of a section's rows, in row order.
    QList<int> fullStoreRows(int section) const;
    QList<IndexPath> hiddenRows() const;
    int fullStoreRow(IndexPath indexPath) const;
    void setSectionRecords(const QString &key, const PlistArray &records);

    PlistValue m_shortcuts;
    QSet<QString> m_shownURLs;
    bool m_roundRunning = false;
    bool m_roundWanted = false;
    QString m_shortcutTitle;
    QUrl m_shortcutAddress;
    BarItem *m_centerButton = nullptr;
    BarItem *m_editItem, *m_flexItem, *m_addItem;
    SideBarControllerDelegate *m_selectedDelegate = nullptr;
    QTimer m_timer;
    TableView *m_table;
};

} // namespace zembo
