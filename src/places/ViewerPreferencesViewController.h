#pragma once

#include "places/PreferencePage.h"
#include "places/PreferencesViewControllerDelegate.h"
#include "platform/ui/PopoverContent.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextFieldDelegate.h"

class QLineEdit;

namespace zembo {

class Switch;
class TableTextCell;

// The "File Viewers" page: whether other applications are offered as viewers, and the text
// viewer's tabulator width (1 to 100) and font size (8.0 to 18.0). The numbers are checked
// when the page stores; Done closes it only when both are valid.
class ViewerPreferencesViewController : public Screen, public PopoverContent, private PreferencePageFields
{
    Q_OBJECT
public:
    static constexpr qint64 kMaximumTabulatorWidth = 100;

    explicit ViewerPreferencesViewController(QWidget *parent = nullptr);
    ~ViewerPreferencesViewController() override;

    PreferencesViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(PreferencesViewControllerDelegate *delegate) { m_delegate = delegate; }
    TableView *tableView() const override { return m_table; }
    Switch *externalViewersField() const { return m_externalViewersField; }
    QLineEdit *tabulatorField() const { return m_tabulatorField; }
    QLineEdit *textFontSizeField() const { return m_textFontSizeField; }

    void closePreferences();
    // Stores; false (after an alert) when a number is not valid.
    bool updatePreferences();
    void doneAction() override;
    DismissalRule popoverDismissalRule() const override { return DismissalRule::ApplyDoneAndReload; }
    void applyChangesIfRequired();

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    QString tableViewTitleForHeaderInSection(TableView *tableView, int section) override;
    qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void textFieldDidEndEditing(QLineEdit *textField) override;

    TableTextCell *cellAt(IndexPath indexPath) const;
    void refreshControls();

    TableView *m_table;
    TableTextCell *m_externalViewersCell;
    Switch *m_externalViewersField;
    TableTextCell *m_tabulatorCell;
    QLineEdit *m_tabulatorField;
    TableTextCell *m_textFontSizeCell;
    QLineEdit *m_textFontSizeField;
    PreferencesViewControllerDelegate *m_delegate = nullptr;

    bool m_externalViewers = true;
    qint64 m_tabWidth = 8;
    double m_textFontSize = 11.0;
};

} // namespace zembo
