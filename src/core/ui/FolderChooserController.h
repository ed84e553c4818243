#pragma once

#include "core/ui/FolderChooserControllerDelegate.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"

#include <QList>

namespace zembo {

// Shows a tree of containers as one indented list, each row with the folder picture and a
// check mark on the chosen one, and reports the row the user picks. Type 0 lists the folders
// of a bookmark tree (the system browser's tree, "Root", left out); type 2 the arrays and
// dictionaries of a property list. The list is built once, without recursion, so a deeply
// nested list cannot exhaust the stack.
class FolderChooserController : public Screen, private TableViewDataSource, private TableViewDelegate
{
    Q_OBJECT
public:
    enum ChoiceType { BookmarkFolders = 0, PropertyListContainers = 2 };

    FolderChooserController(const PlistValue &topElement, int type, QWidget *parent = nullptr);
    ~FolderChooserController() override;

    // Appends the rows of element and everything below it.
    void flattenChoices(const PlistValue &element, const QString &topName, bool hasTopName, int level);

    const QList<FolderChoice> &choices() const { return m_choices; }
    int choiceType() const { return m_choiceType; }
    QVariantList selectedItem() const { return m_selectedItem; }
    // Marks the row of the container at this path (row 0 when no row holds it).
    void setSelectedItem(const QVariantList &path);
    int selectedIndex() const { return m_selectedIndex; }
    int indexOfItem(const QVariantList &path) const;
    // The path of the container a row shows.
    QVariantList pathOfRow(int row) const;
    // The row text of the container at this path, else the chooser's title.
    QString nameOfItem(const QVariantList &path) const;
    // The text shown on a row.
    QString rowText(int row) const;
    const FolderChooserControllerDelegate &delegate() const { return m_delegate; }
    void setDelegate(const FolderChooserControllerDelegate &delegate) { m_delegate = delegate; }
    TableView *tableView() const { return m_table; }

    void viewDidAppear(bool animated) override;

private:
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    QList<FolderChoice> m_choices;
    QVariantList m_selectedItem;
    int m_selectedIndex = 0;
    int m_choiceType;
    FolderChooserControllerDelegate m_delegate;
    TableView *m_table;
};

} // namespace zembo
