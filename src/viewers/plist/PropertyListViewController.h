#pragma once

#include "core/ui/DateTimePickerViewController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextFieldDelegate.h"
#include "viewers/plist/PListKeyEditorViewControllerDelegate.h"
#include "viewers/plist/PropertyListDocument.h"
#include "viewers/plist/PropertyListSearch.h"
#include "viewers/plist/StringViewControllerDelegate.h"

#include <QPointer>
#include <QVariantList>

#include <atomic>
#include <memory>
#include <optional>

class QLineEdit;

namespace zembo {

class ActivityIndicatorView;
class BarItem;
class PropertyListViewControllerDelegate;
class Switch;
class TableTextCell;

// One level of the property-list editor: the rows of one container of the document, edited
// in place (numbers, booleans) or in pushed editors (strings, data as hex, dates); tapping a
// container pushes its level. All levels of one editor share the document; Done on any level
// saves a changed document in its own form and closes the editor.
class PropertyListViewController : public Screen,
                                   private TableViewDataSource,
                                   private TableViewDelegate,
                                   private TextFieldDelegate,
                                   private DateTimePickerViewControllerDelegate,
                                   private StringViewControllerDelegate,
                                   private SearchBarDelegate,
                                   public PListKeyEditorViewControllerDelegate
{
    Q_OBJECT
public:
    static constexpr int kAlertTag = 60;
    static constexpr int kReplaceTag = 61;

    // The root level of the file at path; the file is read on a worker (loaded() follows).
    static PropertyListViewController *initWithPListPath(const QString &path,
                                                         PropertyListViewControllerDelegate *delegate);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8).
    static PropertyListViewController *initWithPListPathBytes(const QByteArray &path,
                                                              PropertyListViewControllerDelegate *delegate);
    // A deeper level: the container at stack inside the shared document.
    PropertyListViewController(std::shared_ptr<PropertyListDocument> document, const QVariantList &stack,
                               PropertyListViewControllerDelegate *delegate, QWidget *parent = nullptr);
    ~PropertyListViewController() override;

    PropertyListDocument &document() const { return *m_document; }
    const QVariantList &propertyListStack() const { return m_stack; }
    TableView *tableView() const { return m_table; }
    BarItem *doneItem() const { return m_doneItem; }
    BarItem *editItem() const { return m_editItem; }
    BarItem *addItem() const { return m_addItem; }
    bool isEditing() const { return m_table->isEditing(); }

    void loadFile();
    void setModified(bool modified);
    void setEditing(bool editing, bool animated);
    void doneAction();
    void addAction();
    void updateContents() override;
    // The dictionary keys of this level, sorted without regard to case (ties by exact order).
    const QStringList &keys() const;
    // The step (index or key) and value of a row.
    QVariant stepOfRow(int row) const;
    const PlistValue *valueOfRow(int row) const;
    // The number field or switch of a row on screen, for tests and keyboard handling.
    QWidget *detailViewOfRow(int row) const;
    void setBooleanValue(Switch *sender);

    // Search: every text change searches this level and all below it on a worker.
    SearchBar *searchBar() const { return m_searchBar; }
    TableView *resultsTable() const { return m_resultsTable; }
    bool isSearchActive() const { return m_searchActive; }
    bool isSearchRunning() const { return m_searchRunning; }
    const QList<PropertyListSearch::Record> &searchResults() const { return m_results; }
    void filterContentForSearchText(const QString &text);
    void cancelSearchBarEditing(bool flag);

signals:
    void loaded();
    void saved();
    // A search went to its end (not sent for cancelled ones).
    void searchFinished();

protected:
    void viewWillAppear(bool animated) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Lays out the rows of the level again; large levels measure rows only as they come into view.
    void reloadLevel();
    // Where a row's element lives: its parent's path and its step there.
    struct RowRef
    {
        QVariantList parent;
        QVariant step;
        QString key;
        bool result = false;
        int row = -1;
    };
    std::optional<RowRef> refOfRow(TableView *tableView, int row) const;
    const PlistValue *valueOfRef(const RowRef &ref) const;
    TableView *tableInUse() const { return m_searchActive ? m_resultsTable : m_table; }
    void replaceAtRef(const RowRef &ref, const PlistValue &value);
    void activateSearch();
    void layoutResults();
    void addSearchResults(int generation, const QList<PropertyListSearch::Record> &batch);
    void searchEnded(int generation, bool complete);
    void searchBarTextDidChange(SearchBar *searchBar, const QString &text) override;
    void searchBarCancelButtonClicked(SearchBar *searchBar) override;
    void searchBarTextDidBeginEditing(SearchBar *searchBar) override;

    PropertyListViewController(const QByteArray &path, PropertyListViewControllerDelegate *delegate);
    void buildView();
    void applyRead(const PropertyListDocument::ReadResult &result);
    void saveAndClose(const QByteArray &bytes, bool replaceChanged);
    void close();
    void showAlert(const QString &message);
    void pushLevel(const RowRef &ref);
    void openEditor(const RowRef &ref);
    void openItemEditor(const RowRef &ref);
    void onKeyboardShown();
    TableTextCell *cellForItemWithKey(TableView *tableView, const PlistValue &value, const QString &key,
                                      int row);
    const PlistValue *currentLevel() const;
    QString levelName() const;

    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewCanMoveRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewMoveRowAtIndexPathToIndexPath(TableView *tableView, IndexPath from, IndexPath to) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView *tableView, EditingStyle style,
                                                      IndexPath indexPath) override;
    qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    bool textFieldShouldBeginEditing(QLineEdit *textField) override;
    void textFieldDidEndEditing(QLineEdit *textField) override;
    void updateDate(const QDateTime &date) override;
    void updatedString(const QString &value) override;

    std::shared_ptr<PropertyListDocument> m_document;
    QVariantList m_stack;
    PropertyListViewControllerDelegate *m_delegate;
    TableView *m_table = nullptr;
    BarItem *m_doneItem = nullptr;
    BarItem *m_editItem = nullptr;
    BarItem *m_flexItem = nullptr;
    BarItem *m_addItem = nullptr;
    TableTextCell *m_measureCell = nullptr;
    mutable QStringList m_keys;
    mutable quint64 m_keysRevision = ~quint64(0);
    // The row a pushed editor works on, and the picker's own first date (not a user change).
    int m_editedRow = -1;
    RowRef m_editedRef;
    bool m_editedIsData = false;
    QDateTime m_pickerStartDate;
    bool m_saving = false;
    SearchBar *m_searchBar = nullptr;
    TableView *m_resultsTable = nullptr;
    ActivityIndicatorView *m_spinner = nullptr;
    QList<PropertyListSearch::Record> m_results;
    std::shared_ptr<std::atomic<int>> m_searchGeneration = std::make_shared<std::atomic<int>>(0);
    bool m_searchActive = false;
    bool m_searchRunning = false;
    std::optional<QString> m_pendingSearch;
};

} // namespace zembo
