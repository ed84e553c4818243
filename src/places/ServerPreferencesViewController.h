#pragma once

#include "places/PreferencePage.h"
#include "places/PreferencesViewControllerDelegate.h"
#include "platform/ui/PopoverContent.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"

#include <QPointer>

#include <array>

namespace zembo {

class CloudAccount;
class QPProgressHUD;
class TableViewCell;

// The "Remote Servers" page: links and unlinks the Dropbox and Box accounts, empties the
// cache folder of each remote store (on a worker under the overlay; a link at a cache path is
// removed as a link, never followed), and opens or empties the saved server passwords. When
// it is done and a cache was emptied, the delegate is told to refresh the listings.
class ServerPreferencesViewController : public Screen, public PopoverContent, private PreferencePageTable
{
    Q_OBJECT
public:
    enum Cache { DropboxCache, BoxCache, FTPCache, WebDAVCache, FlashAirCache, CacheCount };
    enum Row {
        LinkDropbox,
        ClearDropboxCache,
        LinkBox,
        ClearBoxCache,
        ClearFTPCache,
        ClearWebDAVCache,
        ClearFlashAirCache,
        ShowPasswords,
        ClearPasswords,
        RowCount
    };

    explicit ServerPreferencesViewController(QWidget *parent = nullptr);
    ~ServerPreferencesViewController() override;

    PreferencesViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(PreferencesViewControllerDelegate *delegate) { m_delegate = delegate; }
    TableView *tableView() const { return m_table; }
    TableViewCell *cell(Row row) const;
    bool cacheCleared(Cache cache) const { return m_cleared[size_t(cache)]; }

    void closePreferences();
    void updatePreferences();
    void doneAction() override;
    DismissalRule popoverDismissalRule() const override { return DismissalRule::ApplyDone; }
    void applyChangesIfRequired();

    void linkUnlinkDropbox();
    void linkUnlinkBox();
    void clearDropboxCache() { clearCache(DropboxCache); }
    void clearBoxCache() { clearCache(BoxCache); }
    void clearFTPCache() { clearCache(FTPCache); }
    void clearWebDAVCache() { clearCache(WebDAVCache); }
    void clearFlashAirCache() { clearCache(FlashAirCache); }
    void clearPasswords();
    // Selects a row as a touch does.
    void selectRow(Row row);

    void viewWillAppear(bool animated) override;

signals:
    // A cache clearing ended (ok false: the failure alert was shown).
    void cacheClearingFinished(zembo::ServerPreferencesViewController::Cache cache, bool ok);

private:
    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    QString tableViewTitleForHeaderInSection(TableView *tableView, int section) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    static Row rowAt(IndexPath indexPath);
    static IndexPath indexPathOf(Row row);
    void clearCache(Cache cache);
    void refreshAccountRows();
    void setRowText(Row row, const QString &text, bool centred, bool disclosure);

    TableView *m_table;
    QList<TableViewCell *> m_cells;
    std::array<bool, CacheCount> m_cleared{};
    QPointer<QPProgressHUD> m_hud;
    PreferencesViewControllerDelegate *m_delegate = nullptr;
};

} // namespace zembo
