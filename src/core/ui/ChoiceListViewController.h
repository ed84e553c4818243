#pragma once

#include "core/ui/ChoiceListViewControllerDelegate.h"
#include "platform/ui/PopoverContent.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"

#include <QColor>
#include <QImage>
#include <QStringList>

#include <optional>

namespace zembo {

// A list of titled choices for picking one (value = the row) or several (value = a bit set,
// bit n = row n; rows from 32 on have no bit). The value lives with the caller and must stay
// valid while the list is shown. The list never closes itself after a pick.
//
//   quint32 chosen = 2;
//   auto *list = new ChoiceListViewController({"Name", "Date", "Size"}, &chosen);
//   ChoiceListViewControllerDelegate reports;
//   reports.choiceChanged = [&] { apply(chosen); };
//   list->setDelegate(reports);
//   navigationController()->pushScreen(list, true);
class ChoiceListViewController : public Screen,
                                 public PopoverContent,
                                 private TableViewDataSource,
                                 private TableViewDelegate
{
    Q_OBJECT
public:
    // Closing its popover deselects the row of the tab it was opened for.
    DismissalRule popoverDismissalRule() const override { return DismissalRule::DeselectTabRow; }
    // Without a value pointer the list gets a Cancel button that dismisses it.
    ChoiceListViewController(const QStringList &choices, quint32 *value, QWidget *parent = nullptr);
    ~ChoiceListViewController() override;

    QStringList choices() const { return m_choices; }
    void setChoices(const QStringList &choices);
    quint32 *value() const { return m_value; }
    void setValue(quint32 *value);
    bool multipleSelection() const { return m_multiple; }
    void setMultipleSelection(bool multiple);
    const ChoiceListViewControllerDelegate &delegate() const { return m_delegate; }
    void setDelegate(const ChoiceListViewControllerDelegate &delegate) { m_delegate = delegate; }
    QList<QImage> images() const { return m_images; }
    void setImages(const QList<QImage> &images);
    QList<bool> options() const { return m_options; }
    void setOptions(const QList<bool> &options);
    QList<QColor> colors() const { return m_colors; }
    void setColors(const QList<QColor> &colors);

    TableView *tableView() const { return m_table; }
    bool isChosen(int row) const;
    void cancelAction();

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

private:
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidDeselectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    QStringList m_choices;
    quint32 *m_value = nullptr;
    bool m_multiple = false;
    ChoiceListViewControllerDelegate m_delegate;
    QList<QImage> m_images;
    QList<bool> m_options;
    QList<QColor> m_colors;
    TableView *m_table;
};

} // namespace zembo
