#pragma once

#include "places/MailComposeViewControllerDelegate.h"
#include "places/PreferencePage.h"
#include "places/PreferencesViewControllerDelegate.h"
#include "platform/ui/PopoverContent.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"

#include <QPointer>

namespace zembo {

class MailComposeViewController;
class TableTextCell;

// The first page of the settings: About, the support mail and the four preference pages,
// which it opens and whose notice that the listings need refreshing it passes on. The main
// window makes it once and keeps it for the run, inside a navigation controller shown in a
// popover (pad) or modally (phone); the main window is its delegate.
class PreferencesViewController : public Screen,
                                  public PopoverContent,
                                  public PreferencesViewControllerDelegate,
                                  public MailComposeViewControllerDelegate,
                                  private PreferencePageTable
{
    Q_OBJECT
public:
    enum Row { About, SupportEmail, FileManager, Viewers, RemoteServers, WebServer };

    explicit PreferencesViewController(QWidget *parent = nullptr);
    ~PreferencesViewController() override;

    PreferencesViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(PreferencesViewControllerDelegate *delegate) { m_delegate = delegate; }
    TableView *tableView() const { return m_table; }
    TableTextCell *cell(Row row) const;

    // The About page of a bundle folder: "html/index.html", else "html/about.html"; empty
    // when neither is there.
    static QString aboutPagePath(const QString &bundleFolder);

    void closePreferences();
    void doneAction() override;
    DismissalRule popoverDismissalRule() const override { return DismissalRule::ApplyDoneAndReload; }
    void showInfo();
    // Shows the support mail in the composer (nothing when no mail program can take it).
    void sendSupportEmail();
    void mailComposeControllerDidFinishWithResultError(MailComposeViewController *controller,
                                                       MailComposeResult result,
                                                       const QString &error) override;
    // Selects a row as a touch does.
    void selectRow(Row row);

    Screen *preferencesParentController() override;
    void filePreferencesChanged() override;

private:
    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    QString tableViewTitleForHeaderInSection(TableView *tableView, int section) override;
    qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    static Row rowAt(IndexPath indexPath);
    void openPage(Row row);
    // The About page's own bars take the colour of this screen's navigation bar.
    void colorPageBars(Screen *page) const;

    TableView *m_table;
    QList<TableTextCell *> m_cells;
    PreferencesViewControllerDelegate *m_delegate = nullptr;
    QPointer<MailComposeViewController> m_composer;
};

} // namespace zembo
