#pragma once

#include "platform/foundation/PlistValue.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewDelegate.h"
#include "platform/ui/TextFieldDelegate.h"

#include <functional>

namespace zembo {

class BarItem;

// The form that adds (create mode: Cancel and "Create", presented as a form sheet) or edits
// (pushed while the side bar edits; applied when left) one user shortcut: title and address.
class EditableShortcutViewController : public Screen,
                                       public TextFieldDelegate,
                                       private TableViewDataSource,
                                       private TableViewDelegate
{
    Q_OBJECT
public:
    EditableShortcutViewController(const PlistValue &record, bool create, QWidget *parent = nullptr);
    ~EditableShortcutViewController() override;

    // Told the new record after a successful Create.
    void setAddEntry(std::function<void(const PlistValue &record)> addEntry)
    {
        m_addEntry = std::move(addEntry);
    }
    // Edit mode: told the changed record when the form is left with valid fields.
    void setApply(std::function<void(const PlistValue &record)> apply) { m_apply = std::move(apply); }
    const PlistValue &record() const { return m_record; }
    void cancelAction();
    bool updateShortcut();
    void createAction();

    QString shortcutTitle() const { return m_shortcutTitle; }
    void setShortcutTitle(const QString &title) { m_shortcutTitle = title; }
    QString address() const { return m_address; }
    void setAddress(const QString &address) { m_address = address; }
    TableView *tableView() const { return m_table; }

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool textFieldShouldBeginEditing(QLineEdit *textField) override;
    void textFieldDidBeginEditing(QLineEdit *textField) override;

private:
    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void showError(const QString &message);

    PlistValue m_record;
    QString m_shortcutTitle;
    QString m_address;
    bool m_shouldCreate;
    std::function<void(const PlistValue &)> m_addEntry;
    std::function<void(const PlistValue &)> m_apply;
    TableView *m_table;
};

} // namespace zembo
