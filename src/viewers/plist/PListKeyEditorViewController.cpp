/*
 * Presents a table form bound to a path in a shared property-list document. With m_create set,
 * createAction() inserts a new value; otherwise leaving the form runs viewWillDisappear(),
 * applyEdit(), updateItem() and moveItem(), which renames or moves the item. Folder paths are
 * resolved against the document again at each use, so the rows follow the kind of the selected
 * parent. The type list and parent chooser cover the form without leaving it, which
 * m_coveredByChild records, and they answer through callbacks that check the form still exists.
 */
#include "viewers/plist/PListKeyEditorViewController.h"

#include "core/ui/ChoiceListViewController.h"
#include "core/ui/FolderChooserController.h"
#include "core/ui/TableTextCell.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/AlertRequest.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/KeyboardAvoidance.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "viewers/plist/PListKeyEditorViewControllerDelegate.h"
#include "viewers/plist/PlistValueFormatting.h"
#include "viewers/plist/PropertyList.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace zembo {

namespace {

const char kNameCell[] = "keyNameCell_ID";
const char kTypeCell[] = "typeCell_ID";
const char kFolderCell[] = "folderCell_ID";

// True when path starts with every step of prefix, so equal paths count too and an empty prefix
// fits every path. ["a"] is a prefix of ["a", 2] but not of ["b", 2]. moveItem() uses it to refuse
// a target inside the item and to find array indexes that shift.
bool isPrefix(const QVariantList &prefix, const QVariantList &path)
{
    if (prefix.size() > path.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (prefix.at(i) != path.at(i))
            return false;
    }
    return true;
}

} // namespace

// The order matters because m_typeNameIndex is a position in this list. The names are localized
// once, on the first call, and then kept.
const QStringList &PListKeyEditorViewController::typeNames()
{
    static const QStringList names{localizedString("Boolean"), localizedString("Integer"),
                                   localizedString("Float"),   localizedString("Date"),
                                   localizedString("String"),  localizedString("Dictionary"),
                                   localizedString("Array")};
    return names;
}

// Gives the starting value for a type by comparing with the localized names, so the argument must
// come from the same string table as typeNames(). A name that matches none yields a
// default-constructed PlistValue.
PlistValue PListKeyEditorViewController::itemForType(const QString &typeName)
{
    if (typeName == localizedString("Integer"))
        return PlistValue::integer(0);
    if (typeName == localizedString("Float"))
        return PlistValue(0.0);
    if (typeName == localizedString("Boolean"))
        return PlistValue(false);
    if (typeName == localizedString("Data"))
        return PlistValue(QByteArray());
    if (typeName == localizedString("String"))
        return PlistValue(QString());
    if (typeName == localizedString("Date"))
        return PlistValue(QDateTime::currentDateTimeUtc());
    if (typeName == localizedString("Dictionary"))
        return PlistValue::emptyDictionary();
    if (typeName == localizedString("Array"))
        return PlistValue::emptyArray();
    return {};
}

// The name and folder are stored twice: the working copies change with the form, while
// m_oldKeyName and m_oldFolderPath keep the starting state that moveItem() compares with and takes
// the item from.
PListKeyEditorViewController::PListKeyEditorViewController(std::shared_ptr<PropertyListDocument> document,
                                                           const QString &keyName, const QVariant &itemStep,
                                                           const QVariantList &folderPath, bool create,
                                                           QWidget *parent)
    : Screen(parent), m_document(std::move(document)), m_keyName(keyName), m_oldKeyName(keyName),
      m_itemStep(itemStep), m_folderPath(folderPath), m_oldFolderPath(folderPath), m_create(create),
      m_table(new TableView(TableView::Grouped, this))
{
    setObjectName(QStringLiteral("PListKeyEditorViewController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // The row being typed in stays above the on-screen keyboard.
    new KeyboardAvoidance(m_table);
    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setEditing(true, false);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    if (create) {
        m_plistItem = PlistValue(QString());
        setTitle(localizedString("Add Item"));
        auto *cancel = BarItem::systemItem(BarItem::SystemCancel, this);
        connect(cancel, &BarItem::triggered, this, &PListKeyEditorViewController::cancelAction);
        navigationItem()->setLeftBarButtonItem(cancel);
        auto *createItem = new BarItem(localizedString("Create"), this);
        createItem->setStyle(BarItem::Done);
        connect(createItem, &BarItem::triggered, this, &PListKeyEditorViewController::createAction);
        navigationItem()->setRightBarButtonItem(createItem);
    } else {
        const PlistValue *item = m_document->valueAtPath(m_folderPath + QVariantList{m_itemStep});
        m_plistItem = item ? *item : PlistValue();
        setTitle(localizedString("Edit Item"));
    }
    m_typeName = PlistValueFormatting::typeName(m_plistItem);
    // indexOf() answers -1 for a type outside the list, such as Data; the maximum with 0 stops
    // that turning into 4294967295 as an unsigned index. m_typeName still shows the real type.
    m_typeNameIndex = quint32(std::max<qsizetype>(0, typeNames().indexOf(m_typeName)));
}

PListKeyEditorViewController::~PListKeyEditorViewController()
{
    // The table is a child widget, so QWidget deletes it after this class's own part is gone.
    // Clearing the pointers first keeps it from calling back into a half-destroyed form.
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
}

void PListKeyEditorViewController::setDelegate(PListKeyEditorViewControllerDelegate *delegate,
                                               QObject *delegateObject)
{
    // delegate is a plain pointer, while delegateObject is watched by a QPointer and shows whether
    // it may still be called. Pass an object that does not outlive the delegate; with a null
    // object notifyDelegate() stays silent.
    m_delegate = delegate;
    m_delegateObject = delegateObject;
}

void PListKeyEditorViewController::notifyDelegate()
{
    if (m_delegate && m_delegateObject)
        m_delegate->updateContents();
}

QLineEdit *PListKeyEditorViewController::keyNameField() const
{
    // Only under a dictionary is row 0 the name row; under an array the same position holds the
    // Type row.
    if (!parentIsDictionary())
        return nullptr;
    auto *cell = qobject_cast<TableTextCell *>(m_table->cellForRowAtIndexPath({0, 0}));
    return cell ? qobject_cast<QLineEdit *>(cell->view()) : nullptr;
}

void PListKeyEditorViewController::setKeyName(const QString &name)
{
    // The name is stored directly because QLineEdit::setText() does not emit textEdited, the
    // signal that otherwise updates m_keyName.
    m_keyName = name;
    if (QLineEdit *field = keyNameField())
        field->setText(name);
}

bool PListKeyEditorViewController::parentIsArray() const
{
    const PlistValue *folder = m_document->valueAtPath(m_folderPath);
    return folder && folder->isArray();
}

bool PListKeyEditorViewController::parentIsDictionary() const
{
    const PlistValue *folder = m_document->valueAtPath(m_folderPath);
    return folder && folder->isDictionary();
}

QString PListKeyEditorViewController::folderName() const
{
    return PropertyList::nameOfItemInListWithName(m_folderPath, m_document->propertyList(),
                                                  localizedString("Property List"))
        .value_or(localizedString("Property List"));
}

void PListKeyEditorViewController::showAlert(const QString &message)
{
    AlertPresenter::shared().present(AlertRequest::error(message, kAlertTag), this,
                                     [](const AlertAnswer &) {});
}

// ---------------------------------------------------------------- rows

int PListKeyEditorViewController::numberOfSectionsInTableView(TableView *)
{
    return 2;
}

int PListKeyEditorViewController::tableViewNumberOfRowsInSection(TableView *, int section)
{
    if (section == 1)
        return 1;
    // Name and Type under a dictionary, Type alone under an array, whose elements have no key, and
    // no rows if the parent cannot be found.
    return parentIsDictionary() ? 2 : parentIsArray() ? 1 : 0;
}

TableViewCell *PListKeyEditorViewController::tableViewCellForRowAtIndexPath(TableView *tableView,
                                                                            IndexPath indexPath)
{
    const bool nameRow = indexPath.section == 0 && indexPath.row == 0 && parentIsDictionary();
    const bool typeRow = indexPath.section == 0 && !nameRow;
    const QString identifier = QString::fromLatin1(nameRow ? kNameCell : typeRow ? kTypeCell : kFolderCell);
    auto *cell = qobject_cast<TableTextCell *>(tableView->dequeueReusableCellWithIdentifier(identifier));
    if (!cell) {
        cell = new TableTextCell(identifier);
        if (nameRow) {
            auto *field = new QLineEdit;
            field->setPlaceholderText(localizedString("Name"));
            cell->setDetailView(field);
            connect(field, &QLineEdit::textEdited, this, [this](const QString &text) { m_keyName = text; });
        } else {
            cell->setDetailView(new QLabel);
        }
        cell->setDelegate(this);
    }
    if (nameRow) {
        cell->label()->setText(localizedString("Name"));
        auto *field = qobject_cast<QLineEdit *>(cell->view());
        // Setting equal text would still move the cursor to the end and clear the undo history, so
        // a reload leaves a matching field untouched.
        if (field->text() != m_keyName)
            field->setText(m_keyName);
    } else if (typeRow) {
        cell->label()->setText(localizedString("Type"));
        qobject_cast<QLabel *>(cell->view())->setText(m_typeName);
        // The type can be chosen only for a new item; an existing one keeps its type, so the row
        // gives no sign of being selectable.
        cell->setEditingAccessoryType(m_create ? TableViewCell::AccessoryDisclosureIndicator
                                               : TableViewCell::AccessoryNone);
        cell->setSelectionStyle(m_create ? TableViewCell::SelectionBlue : TableViewCell::SelectionNone);
    } else {
        cell->label()->setText(localizedString("Parent"));
        qobject_cast<QLabel *>(cell->view())->setText(folderName());
        cell->setEditingAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
    }
    return cell;
}

EditingStyle PListKeyEditorViewController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    return EditingStyle::None;
}

bool PListKeyEditorViewController::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

void PListKeyEditorViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    tableView->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.section == 1) {
        showFolderChooser();
        return;
    }
    const bool nameRow = indexPath.row == 0 && parentIsDictionary();
    if (!nameRow && m_create)
        showTypeList();
}

void PListKeyEditorViewController::showTypeList()
{
    if (!navigationController())
        return;
    m_typeNameIndex = quint32(std::max<qsizetype>(0, typeNames().indexOf(m_typeName)));
    auto *list = new ChoiceListViewController(typeNames(), &m_typeNameIndex);
    list->setTitle(localizedString("Type"));
    ChoiceListViewControllerDelegate delegate;
    QPointer<PListKeyEditorViewController> self(this);
    delegate.choiceSelected = [self](const QString &title) {
        if (self)
            self->choiceSelected(title);
    };
    list->setDelegate(delegate);
    m_coveredByChild = true;
    navigationController()->pushScreen(list, true);
}

void PListKeyEditorViewController::showFolderChooser()
{
    if (!navigationController())
        return;
    // The chooser works on a snapshot of the tree and answers a path.
    auto *chooser = new FolderChooserController(m_document->propertyList(),
                                                FolderChooserController::PropertyListContainers);
    chooser->setTitle(localizedString("Property List"));
    chooser->setSelectedItem(m_folderPath);
    FolderChooserControllerDelegate delegate;
    QPointer<PListKeyEditorViewController> self(this);
    delegate.folderSelected = [self](const FolderChoice &, const QVariantList &path) {
        if (self)
            self->folderSelected(path);
    };
    chooser->setDelegate(delegate);
    // This must be set before the push: viewWillDisappear() reads it and would otherwise apply an
    // unfinished rename or move. viewWillAppear() clears it on return.
    m_coveredByChild = true;
    navigationController()->pushScreen(chooser, true);
}

void PListKeyEditorViewController::choiceSelected(const QString &typeName)
{
    m_typeName = typeName;
    m_typeNameIndex = quint32(std::max<qsizetype>(0, typeNames().indexOf(typeName)));
    m_plistItem = itemForType(typeName);
    m_table->reloadData();
    // The pop happens only if another screen is on top, so a direct call cannot close the form
    // itself.
    if (navigationController() && navigationController()->topScreen() != this)
        navigationController()->popScreen(true);
}

void PListKeyEditorViewController::folderSelected(const QVariantList &path)
{
    // Only the target changes here; the document is not touched until the form is left or Create
    // is pressed. The reload is needed because the parent's kind decides whether a name row
    // exists.
    m_folderPath = path;
    m_table->reloadData();
    if (navigationController() && navigationController()->topScreen() != this)
        navigationController()->popScreen(true);
}

void PListKeyEditorViewController::textFieldDidEndEditing(QLineEdit *textField)
{
    m_keyName = textField->text();
    if (!m_create && m_keyName != m_oldKeyName)
        notifyDelegate();
}

// ---------------------------------------------------------------- appearing and leaving

void PListKeyEditorViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    m_coveredByChild = false;
    m_table->reloadData();
    if (QLineEdit *field = keyNameField())
        field->setFocus();
}

void PListKeyEditorViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    if (QLineEdit *field = keyNameField())
        m_keyName = field->text();
    // Only going back to the editor applies the rename and move, and only once.
    if (!m_create && !m_coveredByChild)
        applyEdit();
}

void PListKeyEditorViewController::applyEdit()
{
    if (m_applied || m_create)
        return;
    // A refused form leaves m_applied false, so applyEdit() can be tried again. Once validation
    // passes, the flag is set before the move, and a later disappearance does not repeat a move
    // that was refused or is waiting for the replace answer.
    if (!updateItem())
        return;
    m_applied = true;
    moveItem(false);
}

// ---------------------------------------------------------------- validation and changes

bool PListKeyEditorViewController::updateItem()
{
    // An array element needs no name; with any other parent, including one that cannot be found,
    // both name and type are required. A failure shows an alert and returns false, which stops
    // createAction() and applyEdit().
    if (parentIsArray()) {
        if (m_typeName.isEmpty()) {
            showAlert(localizedString("Item type must not be empty."));
            return false;
        }
    } else if (m_keyName.isEmpty() || m_typeName.isEmpty()) {
        showAlert(localizedString("Item name and type must not be empty."));
        return false;
    }
    // The value is built again here, so a new Date item carries the time of Create, not the time
    // its type was chosen.
    if (m_create)
        m_plistItem = itemForType(m_typeName);
    return true;
}

void PListKeyEditorViewController::cancelAction()
{
    dismissScreen(true);
}

void PListKeyEditorViewController::createAction()
{
    if (QLineEdit *field = keyNameField())
        m_keyName = field->text();
    if (!parentIsArray() && !parentIsDictionary()) {
        showAlert(localizedString("Position of item has not been set."));
        return;
    }
    if (!updateItem())
        return;
    if (parentIsDictionary() && m_document->valueAtPath(m_folderPath + QVariantList{m_keyName})) {
        showAlert(
            localizedString("An item with the same name already exists. Delete the existing item first."));
        return;
    }
    m_document->insertValue(m_folderPath, m_keyName, m_plistItem);
    // Dismissing may delete this form, so the delegate and its guard are copied to locals first
    // and no member is read afterwards.
    QPointer<QObject> delegateObject = m_delegateObject;
    PListKeyEditorViewControllerDelegate *delegate = m_delegate;
    dismissScreen(true);
    if (delegate && delegateObject)
        delegate->updateContents();
}

// Removes the item from its old folder and inserts it in the new one under m_keyName; a rename is
// the same operation within one folder. Returns true only when it changed the document itself: a
// refusal, an unchanged form or a pending replace question gives false.
bool PListKeyEditorViewController::moveItem(bool replaceConfirmed)
{
    const QVariantList itemPath = m_oldFolderPath + QVariantList{m_itemStep};
    const PlistValue *item = m_document->valueAtPath(itemPath);
    const PlistValue *oldFolder = m_document->valueAtPath(m_oldFolderPath);
    const PlistValue *newFolder = m_document->valueAtPath(m_folderPath);
    if (!item || !oldFolder || !newFolder)
        return false;
    const bool sameParent = m_folderPath == m_oldFolderPath;
    if (sameParent && (!oldFolder->isDictionary() || m_keyName.isEmpty() || m_keyName == m_oldKeyName))
        return false; // an element keeps its place; order changes by dragging rows
    // Removing the item would take such a target with it. For an item at ["a"], the targets ["a"]
    // and ["a", 2] are both refused.
    if (!sameParent && isPrefix(itemPath, m_folderPath)) {
        showAlert(localizedString("An item cannot be moved into itself or into one of its own items."));
        return false;
    }
    if (newFolder->isDictionary() && m_keyName.isEmpty())
        return false;
    // A rename to the unchanged key has already returned above, so a key found here belongs to a
    // different entry.
    if (newFolder->isDictionary() && newFolder->toDictionary().contains(m_keyName) && !replaceConfirmed) {
        // Replacing another entry destroys it: ask first.
        AlertRequest ask;
        ask.tag = kReplaceTag;
        ask.message = localizedString("An item named %@ already exists. Replace it?")
                          .replace(QLatin1String("%@"), m_keyName);
        ask.cancelButtonTitle = localizedString("Cancel");
        ask.otherButtonTitles = {localizedString("Replace")};
        QPointer<PListKeyEditorViewController> self(this);
        // The form may be gone when the answer comes; the answer then works on what it keeps.
        auto document = m_document;
        const QString key = m_keyName;
        const QVariant step = m_itemStep;
        const QVariantList from = m_oldFolderPath;
        const QVariantList to = m_folderPath;
        PListKeyEditorViewControllerDelegate *delegate = m_delegate;
        QPointer<QObject> delegateObject = m_delegateObject;
        QWidget *parentWidget =
            navigationController() ? static_cast<QWidget *>(navigationController()) : this;
        AlertPresenter::shared().present(
            ask, parentWidget,
            [document, key, step, from, to, delegate, delegateObject](const AlertAnswer &a) {
                if (a.buttonIndex != 1)
                    return;
                // A temporary form replays the move with every path looked up again, because the
                // document may have changed while the question was open. Passing true to
                // moveItem() skips a second question.
                PListKeyEditorViewController form(document, key, step, from, false);
                // The constructor set both names to the new key. Renaming "a" to "b" would then
                // compare "b" with "b" and stop as unchanged, so the old key is restored from the
                // step. An array step is an index and gives an empty old key.
                form.m_oldKeyName = step.typeId() == QMetaType::QString ? step.toString() : QString();
                form.m_keyName = key;
                form.m_folderPath = to;
                form.m_applied = true;
                form.setDelegate(delegate, delegateObject);
                form.moveItem(true);
            });
        return false;
    }
    // item and oldFolder point into the document, so the value and the array test are taken before
    // removeValue() changes what they point to.
    const PlistValue moved = *item;
    const bool fromArray = oldFolder->isArray();
    // Take the item out first; a later index of the same array on the way to the new parent
    // then moves up by one.
    m_document->removeValue(m_oldFolderPath, m_itemStep);
    QVariantList target = m_folderPath;
    // Only a target strictly below the old array can shift. Moving element 1 of ["a"] to ["a", 3,
    // "b"] makes the target ["a", 2, "b"], while a lower index such as 0 stays. An equal index was
    // refused above as a move into the item itself.
    if (fromArray && isPrefix(m_oldFolderPath, target) && target.size() > m_oldFolderPath.size()) {
        QVariant &next = target[m_oldFolderPath.size()];
        if (next.toInt() > m_itemStep.toInt())
            next = next.toInt() - 1;
    }
    m_document->insertValue(target, m_keyName, moved);
    notifyDelegate();
    return true;
}

} // namespace zembo
