/*
 * Runs a settings table of nine fixed rows for remote accounts, store caches and saved passwords.
 * The cells are made once, in the order of the Row enum, and that order ties together the cell
 * lookup, the section layout and the handling of a touch. A touch becomes a Row, is checked
 * against the cell's enabled state and is sent on to an account, a cache or the keychain. Clearing
 * a cache leaves the UI thread and returns through the application's event queue, where the cache
 * is marked as cleared. When the page is done, those marks decide whether the delegate hears of
 * it.
 */
#include "places/ServerPreferencesViewController.h"

#include "core/local/LocalFileOperations.h"
#include "core/store/CloudAccount.h"
#include "core/store/CloudAccountRegistry.h"
#include "core/store/FileHandler.h"
#include "core/ui/QPProgressHUD.h"
#include "core/ui/TableTextCell.h"
#include "places/PreferencesServices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

#include <thread>

#include <sys/stat.h>

namespace zembo {

namespace {

CloudAccount *dropbox()
{
    return CloudAccountRegistry::account(QStringLiteral("dropbox"));
}

CloudAccount *box()
{
    return CloudAccountRegistry::account(QStringLiteral("box"));
}

void alert(QWidget *parent, const QString &title, const QString &message, const QString &button)
{
    AlertRequest request;
    request.title = title;
    request.message = message;
    request.cancelButtonTitle = button;
    AlertPresenter::shared().present(request, parent, {});
}

// An entry (a dangling link too) is at the path.
bool entryPresent(const QByteArray &path)
{
    struct stat st
    {
    };
    return ::lstat(path.constData(), &st) == 0;
}

struct CacheInfo
{
    // Points to a member of PreferencesServices rather than to a function, so the table below can
    // be constant while the path is looked up in the shared services at each clearing.
    std::function<QString()> PreferencesServices::*path;
    const char *failure;
};

// The entries stand in the order of the Cache enum, which is the index into them. A new cache
// needs its entry at the same position, or a clearing would empty one folder and report on
// another.
const CacheInfo &cacheInfo(ServerPreferencesViewController::Cache cache)
{
    static const CacheInfo infos[ServerPreferencesViewController::CacheCount] = {
        {&PreferencesServices::dropboxCachePath, "Clearing Dropbox cache failed."},
        {&PreferencesServices::boxCachePath, "Clearing Box cache failed."},
        {&PreferencesServices::ftpCachePath, "Clearing FTP cache failed."},
        {&PreferencesServices::webdavCachePath, "Clearing WebDAV cache failed."},
        {&PreferencesServices::flashAirCachePath, "Clearing Toshiba FlashAir® cache failed."},
    };
    return infos[cache];
}

} // namespace

ServerPreferencesViewController::ServerPreferencesViewController(QWidget *parent)
    : Screen(parent), m_table(new TableView(TableView::Grouped, this))
{
    setObjectName(QStringLiteral("ServerPreferencesViewController"));
    setTitle(localizedString("Remote Servers"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // Only the phone gets a Done button. On the pad the page relies on popoverDismissalRule(),
    // which answers ApplyDone.
    if (!Idiom::isPad()) {
        auto *done = BarItem::systemItem(BarItem::SystemDone, this);
        connect(done, &BarItem::triggered, this, &ServerPreferencesViewController::doneAction);
        navigationItem()->setRightBarButtonItem(done);
    }
    // One identifier for each Row, in enum order: the loop below appends the cells in this order,
    // and m_cells is indexed by Row from then on.
    const char *identifiers[RowCount] = {
        "unlinkDropbox_ID",      "clearDropboxCache_ID", "unlinkBox_ID",
        "clearBoxCache_ID",      "clearFTPCache_ID",     "clearWebDAVCache_ID",
        "clearFlashAirCache_ID", "showPasswords_ID",     "clearPasswords_ID",
    };
    for (const char *identifier : identifiers)
        m_cells.append(new TableTextCell(QString::fromLatin1(identifier)));
    setRowText(ClearDropboxCache, localizedString("Clear Dropbox Cache"), true, false);
    setRowText(ClearBoxCache, localizedString("Clear Box Cache"), true, false);
    setRowText(ClearFTPCache, localizedString("Clear FTP Cache"), true, false);
    setRowText(ClearWebDAVCache, localizedString("Clear WebDAV Cache"), true, false);
    setRowText(ClearFlashAirCache, localizedString("Clear FlashAir® Cache"), true, false);
    setRowText(ShowPasswords, localizedString("Manage Passwords"), false, true);
    setRowText(ClearPasswords, localizedString("Clear All Passwords"), true, false);
    // Sets the two account rows, whose text depends on the link state; it needs the cells to exist
    // already.
    refreshAccountRows();

    // The table is put into editing mode below and stays there, so without this its rows could not
    // be selected.
    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    m_table->setEditing(true, false);
}

// The table is a child widget and is destroyed only after this body, by the base class. It is cut
// off from the page first, so it cannot ask a half-destroyed page for rows, and then the cells,
// which the page owns, are deleted.
ServerPreferencesViewController::~ServerPreferencesViewController()
{
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
    qDeleteAll(m_cells);
}

TableViewCell *ServerPreferencesViewController::cell(Row row) const
{
    return m_cells.value(int(row));
}

void ServerPreferencesViewController::setRowText(Row row, const QString &text, bool centred, bool disclosure)
{
    auto *c = static_cast<TableTextCell *>(m_cells[int(row)]);
    c->label()->setText(text);
    c->label()->setAlignment(centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    const auto accessory =
        disclosure ? TableViewCell::AccessoryDisclosureIndicator : TableViewCell::AccessoryNone;
    c->setAccessoryType(accessory);
    // Both accessory types are set because the table is in editing mode, where the editing
    // accessory is the one that counts.
    c->setEditingAccessoryType(accessory);
}

// Reads the link state anew at each call and keeps no copy. A missing account object disables its
// row. Box is also disabled when it is neither linked nor available, whereas Dropbox stays
// touchable so that linkUnlinkDropbox() can show the set-up text.
void ServerPreferencesViewController::refreshAccountRows()
{
    CloudAccount *d = dropbox();
    const bool dropboxLinked = d && d->isLinked();
    setRowText(LinkDropbox, localizedString(dropboxLinked ? "Unlink Dropbox" : "Link Dropbox"), true, false);
    // Without an app key the row stays enabled: it says what is missing.
    m_cells[LinkDropbox]->setEnabled(d != nullptr);

    CloudAccount *b = box();
    const bool boxLinked = b && b->isLinked();
    if (boxLinked)
        setRowText(LinkBox, localizedString("Logout") + u' ' + localizedString("Box"), true, false);
    else
        setRowText(LinkBox, localizedString("Login") + u' ' + localizedString("Box"), false, true);
    m_cells[LinkBox]->setEnabled(b && (boxLinked || b->isAvailable()));
}

void ServerPreferencesViewController::closePreferences()
{
    closePreferencePage(this);
}

// The marks are set by successful clearings and are not reset here, so a second call tells the
// delegate again.
void ServerPreferencesViewController::updatePreferences()
{
    const bool any = std::any_of(m_cleared.begin(), m_cleared.end(), [](bool b) { return b; });
    if (any && m_delegate)
        m_delegate->filePreferencesChanged();
}

// The delegate is told first, while the page is still open; closing comes last.
void ServerPreferencesViewController::doneAction()
{
    updatePreferences();
    closePreferences();
}

void ServerPreferencesViewController::applyChangesIfRequired()
{
    applyPreferencePageOnPad(this);
}

// One touch does one of three things: unlinks a linked account, explains the set-up when the
// account is not available, or starts linking. The rows are reloaded after a change so that the
// text follows the new state.
void ServerPreferencesViewController::linkUnlinkDropbox()
{
    CloudAccount *account = dropbox();
    if (!account)
        return;
    if (account->isLinked()) {
        account->unlink();
        alert(this, localizedString("Account Unlinked"),
              localizedString("Your dropbox account has been unlinked."), localizedString("OK"));
        m_table->reloadData();
        return;
    }
    if (!account->isAvailable()) {
        alert(this, localizedString("Dropbox"), account->setUpText(), localizedString("OK"));
        return;
    }
    // Linking ends in a callback that may come after the page is gone; the guarded pointer is then
    // null and nothing is touched.
    QPointer<ServerPreferencesViewController> self(this);
    // The outcome is ignored on purpose of the reload: the cells ask the account itself whether it
    // is linked, so success and failure need the same step.
    account->link(this, [self](bool) {
        if (self)
            self->m_table->reloadData();
    });
}

// Works like the Dropbox variant but has no set-up text to show, because refreshAccountRows()
// disables the row while Box is neither linked nor available.
void ServerPreferencesViewController::linkUnlinkBox()
{
    CloudAccount *account = box();
    if (!account)
        return;
    if (account->isLinked()) {
        account->unlink();
        alert(this, localizedString("Logged out"),
              localizedString("You have logged out of your Box account."), localizedString("OK"));
        m_table->reloadData();
        return;
    }
    QPointer<ServerPreferencesViewController> self(this);
    account->link(this, [self](bool) {
        if (self)
            self->m_table->reloadData();
    });
}

// Starts on the UI thread, removes the folder on a detached thread and finishes on the UI thread.
// With no path function, or an empty path, it returns at once: no overlay, no mark and no
// cacheClearingFinished().
void ServerPreferencesViewController::clearCache(Cache cache)
{
    const CacheInfo &info = cacheInfo(cache);
    const auto &pathOf = PreferencesServices::shared().*(info.path);
    const QString path = pathOf ? pathOf() : QString();
    if (path.isEmpty())
        return;
    // An overlay that is still up from an earlier clearing is used again instead of stacking a
    // second one.
    if (!m_hud)
        m_hud = QPProgressHUD::showHUDAddedToAnimated(this, true);
    QPointer<ServerPreferencesViewController> self(this);
    // The folder goes as a tree on a worker: no link inside it, nor one standing at its
    // place, is followed.
    std::thread([self, cache, path] {
        // The path is turned into the file system's bytes once, for the check, the removal and the
        // log alike.
        const QByteArray encoded = QFile::encodeName(path);
        QString error;
        // A folder that does not exist counts as cleared, so the first clearing of a never-used
        // cache succeeds and sets its mark too.
        const bool ok = !entryPresent(encoded) || LocalFileOperations::removeItem(encoded, &error);
        if (!ok)
            ZLOG("Clearing the cache %s failed (%s)", encoded.constData(), qPrintable(error));
        // The application object is the receiver, not the page: the call is queued to the
        // application's thread even if the page has been deleted meanwhile. Only there is the
        // pointer tested and the page touched, so m_cleared needs no lock.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, cache, ok] {
                if (!self)
                    return;
                if (self->m_hud)
                    QPProgressHUD::hideHUDForViewAnimated(self, true);
                if (ok)
                    self->m_cleared[size_t(cache)] = true;
                else
                    alert(self, localizedString("Error"), localizedString(cacheInfo(cache).failure),
                          localizedString("Close"));
                // Sent for success and failure alike, after the mark is set, so a receiver can
                // already rely on cacheCleared().
                emit self->cacheClearingFinished(cache, ok);
            },
            Qt::QueuedConnection);
    }).detach();
}

// Works on the whole access group, not on single servers, so every item stored under that group is
// addressed at once.
void ServerPreferencesViewController::clearPasswords()
{
    KeychainItemWrapper::deleteKeychainItemsForAccessGroup(
        QString::fromLatin1(FileHandler::KeychainAccessGroup));
}

// Goes through the table's own handler, so a disabled row does nothing here either.
void ServerPreferencesViewController::selectRow(Row row)
{
    tableViewDidSelectRowAtIndexPath(m_table, indexPathOf(row));
}

// An account may have been linked or unlinked while the page was out of sight; the reload makes
// the cells read its state again.
void ServerPreferencesViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    m_table->reloadData();
}

// Adds the row within a section to the first Row of that section, so rows of one section must be
// neighbours in the enum. Section 5, row 1 gives ShowPasswords (7) + 1 = 8, ClearPasswords. A
// section outside 0 to 5 is clamped; the row is not.
ServerPreferencesViewController::Row ServerPreferencesViewController::rowAt(IndexPath p)
{
    static const int firstRow[] = {LinkDropbox,        LinkBox,      ClearFTPCache, ClearWebDAVCache,
                                   ClearFlashAirCache, ShowPasswords};
    return Row(firstRow[std::clamp(p.section, 0, 5)] + p.row);
}

IndexPath ServerPreferencesViewController::indexPathOf(Row row)
{
    for (int section = 0; section < 6; ++section) {
        for (int r = 0; r < 2; ++r) {
            if (rowAt({section, r}) == row)
                return {section, r};
        }
    }
    return {0, 0};
}

int ServerPreferencesViewController::numberOfSectionsInTableView(TableView *)
{
    return 6;
}

int ServerPreferencesViewController::tableViewNumberOfRowsInSection(TableView *, int section)
{
    // Must agree with firstRow in rowAt(): 2 + 2 + 1 + 1 + 1 + 2 makes the nine rows of the enum.
    return section == 0 || section == 1 || section == 5 ? 2 : 1;
}

TableViewCell *ServerPreferencesViewController::tableViewCellForRowAtIndexPath(TableView *,
                                                                               IndexPath indexPath)
{
    const Row row = rowAt(indexPath);
    // Refreshing here is what lets a plain reloadData() bring the account rows up to date.
    if (row == LinkDropbox || row == LinkBox)
        refreshAccountRows();
    return m_cells.value(int(row));
}

QString ServerPreferencesViewController::tableViewTitleForHeaderInSection(TableView *, int section)
{
    switch (section) {
    case 0:
        return localizedString("Dropbox");
    case 1:
        return localizedString("Box");
    case 2:
        return localizedString("FTP Servers");
    case 3:
        return localizedString("WebDAV Servers");
    case 4:
        return localizedString("Toshiba FlashAir®");
    default:
        return localizedString("Passwords");
    }
}

void ServerPreferencesViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView,
                                                                       IndexPath indexPath)
{
    const Row row = rowAt(indexPath);
    // A disabled cell can still be reported as selected, so the action is held back here and only
    // the highlight is removed.
    if (!m_cells.value(int(row))->isEnabled()) {
        tableView->deselectRowAtIndexPath(indexPath, true);
        return;
    }
    switch (row) {
    case LinkDropbox:
        linkUnlinkDropbox();
        break;
    case ClearDropboxCache:
        clearDropboxCache();
        break;
    case LinkBox:
        linkUnlinkBox();
        break;
    case ClearBoxCache:
        clearBoxCache();
        break;
    case ClearFTPCache:
        clearFTPCache();
        break;
    case ClearWebDAVCache:
        clearWebDAVCache();
        break;
    case ClearFlashAirCache:
        clearFlashAirCache();
        break;
    case ShowPasswords:
        if (const auto &factory = PreferencesServices::shared().passwordList) {
            if (Screen *list = factory()) {
                // The pushed list takes over this page's size, so the two pages ask for the same
                // popover size.
                if (Idiom::isPad())
                    list->setPreferredContentSize(preferredContentSize());
                // The list is handed to the navigation controller; without one nobody would take
                // it, so it is deleted.
                if (NavigationController *nav = navigationController())
                    nav->pushScreen(list, true);
                else
                    delete list;
            }
        }
        break;
    case ClearPasswords:
        clearPasswords();
        break;
    default:
        break;
    }
    tableView->deselectRowAtIndexPath(indexPath, true);
}

} // namespace zembo
