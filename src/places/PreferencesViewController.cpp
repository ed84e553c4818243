/*
 * Shows the top preferences table, whose six rows open the about page, the support mail or one of
 * four preference pages. A tap is turned from section and row into a Row, which also indexes the
 * cells, and is then sent to showInfo(), sendSupportEmail() or openPage(). The pushed pages have
 * this screen as their delegate, and it passes their reports on to its own delegate. On a pad the
 * about page and the mail are shown by the parent screen that delegate names, after the popover is
 * dismissed; otherwise they are presented from here.
 */
#include "places/PreferencesViewController.h"

#include "core/types/MimeTypes.h"
#include "core/ui/TableTextCell.h"
#include "places/FileManagerPreferencesViewController.h"
#include "places/MailComposeViewController.h"
#include "places/PreferenceRows.h"
#include "places/PreferencesServices.h"
#include "places/ServerPreferencesViewController.h"
#include "places/SupportMail.h"
#include "places/ViewerPreferencesViewController.h"
#include "places/WebServerPreferencesViewController.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Toolbar.h"

#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

namespace zembo {

namespace {

constexpr qreal kRowHeight = 45;

} // namespace

PreferencesViewController::PreferencesViewController(QWidget *parent)
    : Screen(parent), m_table(new TableView(TableView::Grouped, this))
{
    setObjectName(QStringLiteral("PreferencesViewController"));
    setTitle(localizedString("Preferences"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    auto *done = BarItem::systemItem(BarItem::SystemDone, this);
    connect(done, &BarItem::triggered, this, &PreferencesViewController::doneAction);
    navigationItem()->setRightBarButtonItem(done);

    // The order here must follow the Row values, because m_cells is indexed by Row. A new row also
    // needs the section arithmetic in rowAt(), selectRow() and the row counts changed.
    const struct
    {
        const char *identifier;
        const char *label;
    } rows[] = {
        {"aboutCell_ID", "About Zembo"},           {"supportEmailCell_ID", "Contact Developer"},
        {"fileManagerCell_ID", "File Manager"},    {"viewerCell_ID", "File Viewers"},
        {"remoteServerCell_ID", "Remote Servers"}, {"webServerCell_ID", "Zembo Web Server"},
    };
    for (const auto &row : rows) {
        // Rows that open a page: no text field reports to this one.
        TableTextCell *cell = PreferenceRows::row(row.identifier, row.label, nullptr);
        PreferenceRows::addLabel(cell);
        m_cells.append(cell);
    }
    // Without a support address there is nobody to write to.
    m_cells[SupportEmail]->setEnabled(SupportMail::isAvailable());

    // The table stays in editing mode, so selection has to be allowed during editing or the rows
    // would not react to a tap.
    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    m_table->setEditing(true, false);
}

PreferencesViewController::~PreferencesViewController()
{
    // On a pad the composer is presented by another screen and can still be open when this one
    // goes; without the reset it would report to a destroyed delegate.
    if (m_composer)
        m_composer->setMailComposeDelegate(nullptr);
    // The cells are deleted here, but the table, a child widget, goes later with the base class.
    // It is detached first so that it cannot ask for cells in between.
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
    qDeleteAll(m_cells);
}

TableTextCell *PreferencesViewController::cell(Row row) const
{
    // value() gives null for a row outside the list instead of failing.
    return m_cells.value(int(row));
}

QString PreferencesViewController::aboutPagePath(const QString &bundleFolder)
{
    // With an empty folder the paths below would point to /html at the root of the file system.
    if (bundleFolder.isEmpty())
        return {};
    // The first file that exists wins: for a bundle folder /app, /app/html/index.html is tried
    // before /app/html/about.html. An empty result makes showInfo() do nothing.
    for (const char *name : {"/html/index.html", "/html/about.html"}) {
        const QString path = bundleFolder + QLatin1String(name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

void PreferencesViewController::closePreferences()
{
    if (NavigationController *nav = navigationController())
        nav->dismissScreen(true);
    else
        dismissScreen(true);
}

void PreferencesViewController::doneAction()
{
    closePreferences();
}

// Null without a delegate; the callers then present from this screen or its navigation.
Screen *PreferencesViewController::preferencesParentController()
{
    return m_delegate ? m_delegate->preferencesParentController() : nullptr;
}

// Called by a pushed page, whose delegate is this screen, and handed one level up.
void PreferencesViewController::filePreferencesChanged()
{
    if (m_delegate)
        m_delegate->filePreferencesChanged();
}

void PreferencesViewController::showInfo()
{
    const auto &factory = PreferencesServices::shared().webDocument;
    const QString path = aboutPagePath(MimeTypes::defaultBundleFolder());
    if (!factory || path.isEmpty())
        return;
    Screen *page = factory(path);
    if (!page)
        return;
    // The bars are coloured before the page is presented, so it does not appear in plain bars
    // first.
    colorPageBars(page);
    Screen *parent = Idiom::isPad() ? preferencesParentController() : nullptr;
    if (parent) {
        // The popover goes first; the main window shows the page.
        if (m_delegate)
            m_delegate->dismissPopover();
        parent->presentScreen(page, true);
    } else {
        Screen *presenter = navigationController() ? static_cast<Screen *>(navigationController()) : this;
        presenter->presentScreen(page, true);
    }
}

void PreferencesViewController::colorPageBars(Screen *page) const
{
    // The page brings its own navigation bar and toolbar; both take this screen's bar colour
    // (no colour: the plain bars), and with it the matching text and status bar style.
    std::optional<QColor> barTint;
    if (NavigationController *nav = navigationController())
        barTint = nav->navigationBar()->barTintColor();
    // Just the direct children are searched, so bars nested deeper in the page keep their own
    // colour.
    for (NavigationBar *bar : page->findChildren<NavigationBar *>(QString(), Qt::FindDirectChildrenOnly))
        bar->setBarTintColor(barTint);
    for (Toolbar *bar : page->findChildren<Toolbar *>(QString(), Qt::FindDirectChildrenOnly))
        bar->setBarTintColor(barTint);
}

void PreferencesViewController::sendSupportEmail()
{
    if (!SupportMail::canSendMail())
        return;
    auto *composer = new MailComposeViewController;
    composer->setMailComposeDelegate(this);
    // Remembered so that the destructor can withdraw this screen as the composer's delegate.
    m_composer = composer;
    // The composer has its Send and Cancel items in a navigation item, so it is wrapped in a
    // navigation controller to get a bar that shows them.
    auto *mail = new NavigationController(composer);
    if (NavigationController *nav = navigationController())
        mail->navigationBar()->setBarTintColor(nav->navigationBar()->barTintColor());
    Screen *parent = Idiom::isPad() ? preferencesParentController() : nullptr;
    if (parent) {
        // The popover goes first; the main window shows the mail as a sheet.
        if (m_delegate)
            m_delegate->dismissPopover();
        parent->presentScreen(mail, true, FormSheet);
    } else {
        Screen *presenter = navigationController() ? static_cast<Screen *>(navigationController()) : this;
        presenter->presentScreen(mail, true, FormSheet);
    }
}

void PreferencesViewController::mailComposeControllerDidFinishWithResultError(
    MailComposeViewController *controller, MailComposeResult, const QString &)
{
    // The screen that was presented is the navigation controller around the composer, so its
    // presenter is the one to ask. Result and error are ignored: a cancelled and a sent mail close
    // alike.
    Screen *shown = controller->navigationController()
                        ? static_cast<Screen *>(controller->navigationController())
                        : controller;
    if (Screen *presenter = shown->presentingScreen())
        presenter->dismissScreen(true);
}

void PreferencesViewController::selectRow(Row row)
{
    // The reverse of rowAt(). Row value 3 becomes section 1, row 1, and rowAt() turns that back
    // into 1 + 2 = 3.
    const IndexPath path = row <= SupportEmail ? IndexPath{0, int(row)} : IndexPath{1, int(row) - 2};
    m_table->selectRowAtIndexPath(path, false, TableView::ScrollNone);
    // The delegate method is called by hand so that the row's action runs, as after a tap.
    tableViewDidSelectRowAtIndexPath(m_table, path);
}

PreferencesViewController::Row PreferencesViewController::rowAt(IndexPath indexPath)
{
    // The offset 2 is the number of rows in section 0 and must change together with
    // tableViewNumberOfRowsInSection().
    return Row(indexPath.section == 0 ? indexPath.row : indexPath.row + 2);
}

void PreferencesViewController::openPage(Row row)
{
    Screen *page = nullptr;
    // The delegate is set through the concrete page type before the page is kept as a plain
    // Screen.
    switch (row) {
    case FileManager: {
        auto *p = new FileManagerPreferencesViewController;
        p->setDelegate(this);
        page = p;
        break;
    }
    case Viewers: {
        auto *p = new ViewerPreferencesViewController;
        p->setDelegate(this);
        page = p;
        break;
    }
    case RemoteServers: {
        auto *p = new ServerPreferencesViewController;
        p->setDelegate(this);
        page = p;
        break;
    }
    case WebServer: {
        auto *p = new WebServerPreferencesViewController;
        p->setDelegate(this);
        page = p;
        break;
    }
    // About and SupportEmail have no page to push and are handled by the selection method.
    default:
        return;
    }
    // On a pad the pushed page takes this screen's size, so the popover keeps its size.
    if (Idiom::isPad())
        page->setPreferredContentSize(preferredContentSize());
    // Without a navigation nothing would take the new page over, so it is deleted.
    if (NavigationController *nav = navigationController())
        nav->pushScreen(page, true);
    else
        delete page;
}

int PreferencesViewController::numberOfSectionsInTableView(TableView *)
{
    return 2;
}

int PreferencesViewController::tableViewNumberOfRowsInSection(TableView *, int section)
{
    // 2 + 4 gives the six cells made in the constructor.
    return section == 0 ? 2 : 4;
}

TableViewCell *PreferencesViewController::tableViewCellForRowAtIndexPath(TableView *, IndexPath indexPath)
{
    return m_cells.value(int(rowAt(indexPath)));
}

QString PreferencesViewController::tableViewTitleForHeaderInSection(TableView *, int)
{
    return {};
}

qreal PreferencesViewController::tableViewHeightForRowAtIndexPath(TableView *, IndexPath)
{
    return kRowHeight;
}

void PreferencesViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    const Row row = rowAt(indexPath);
    if (row == About)
        showInfo();
    else if (row == SupportEmail)
        sendSupportEmail();
    else
        openPage(row);
    // The highlight is taken off again, since a row here starts an action and does not hold a
    // choice.
    tableView->deselectRowAtIndexPath(indexPath, true);
}

} // namespace zembo
