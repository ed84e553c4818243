#pragma once

#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextFieldDelegate.h"
#include "viewers/plist/PropertyListDocument.h"

#include <QPointer>
#include <QVariantList>

#include <memory>

class QLineEdit;

namespace zembo {

class PListKeyEditorViewControllerDelegate;

// The form that adds an item to a property-list document ("Add Item": name, type, parent;
// Create) or renames and moves one ("Edit Item": applied once when the form is left for the
// screen below it). Items and parents are addressed by their paths in the document.
class PListKeyEditorViewController : public Screen,
                                     private TableViewDataSource,
                                     private TableViewDelegate,
                                     private TextFieldDelegate
{
    Q_OBJECT
public:
    static constexpr int kAlertTag = 70;
    static constexpr int kReplaceTag = 71;

    // keyName: the item's key (empty for an array element or a new item); itemStep: the
    // item's step in folderPath when editing; create: adding a new item.
    PListKeyEditorViewController(std::shared_ptr<PropertyListDocument> document, const QString &keyName,
                                 const QVariant &itemStep, const QVariantList &folderPath, bool create,
                                 QWidget *parent = nullptr);
    ~PListKeyEditorViewController() override;

    static const QStringList &typeNames();
    static PlistValue itemForType(const QString &typeName);

    PListKeyEditorViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(PListKeyEditorViewControllerDelegate *delegate, QObject *delegateObject);
    TableView *tableView() const { return m_table; }
    // The name field of the name row on screen, or null.
    QLineEdit *keyNameField() const;
    QString keyName() const { return m_keyName; }
    // As if typed into the name field.
    void setKeyName(const QString &name);
    QString typeName() const { return m_typeName; }
    const QVariantList &folderPath() const { return m_folderPath; }
    QString folderName() const;
    bool shouldCreate() const { return m_create; }

    void cancelAction();
    void createAction();
    // Validates the form; when adding, makes the new value for the chosen type.
    bool updateItem();
    void choiceSelected(const QString &typeName);
    void folderSelected(const QVariantList &path);
    // Applies the rename and move of an edited item (also called when the form is left).
    void applyEdit();
    // Pushes the type list or the parent chooser (tests drive the rows through these).
    void showTypeList();
    void showFolderChooser();

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    bool parentIsArray() const;
    bool parentIsDictionary() const;
    void showAlert(const QString &message);
    void notifyDelegate();
    bool moveItem(bool replaceConfirmed);

    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void textFieldDidEndEditing(QLineEdit *textField) override;

    std::shared_ptr<PropertyListDocument> m_document;
    PListKeyEditorViewControllerDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    QString m_keyName;
    QString m_oldKeyName;
    QString m_typeName;
    quint32 m_typeNameIndex = 0;
    QVariant m_itemStep;
    QVariantList m_folderPath;
    QVariantList m_oldFolderPath;
    PlistValue m_plistItem;
    bool m_create;
    bool m_coveredByChild = false;
    bool m_applied = false;
    TableView *m_table;
};

} // namespace zembo
