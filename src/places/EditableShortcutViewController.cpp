/*
 * Shows a two-row form for the title and address of one shortcut, kept as a property list record.
 * Typing updates m_shortcutTitle and m_address, and updateShortcut checks them and writes them
 * into m_record. The form does not store the record itself: it hands it to the addEntry callback
 * after Create, or to the apply callback when an edit form is left with valid fields.
 */
#include "places/EditableShortcutViewController.h"

#include "core/ui/TableTextCell.h"
#include "places/ShortcutStore.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationItem.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace zembo {

namespace {

const char *kShortcutTitleCell = "bookmarkTitleCell_ID";
const char *kShortcutAddressCell = "bookmarkAddressCell_ID";
constexpr int kShortcutAlertTag = 5106;

} // namespace

EditableShortcutViewController::EditableShortcutViewController(const PlistValue &record, bool create,
                                                               QWidget *parent)
    : Screen(parent), m_record(record), m_shouldCreate(create),
      m_table(new TableView(TableView::Grouped, this))
{
    setObjectName(QStringLiteral("EditableShortcutViewController"));
    // The form works on these copies, so the record keeps its old values until updateShortcut
    // accepts the new ones.
    m_shortcutTitle = record.value(ShortcutStore::kNameKey).toString();
    m_address = record.value(ShortcutStore::kURLKey).toString();
    if (create) {
        setTitle(localizedString("Add Shortcut"));
        auto *cancel = BarItem::systemItem(BarItem::SystemCancel, this);
        auto *createItem = new BarItem(localizedString("Create"), this);
        createItem->setStyle(BarItem::Done);
        connect(cancel, &BarItem::triggered, this, &EditableShortcutViewController::cancelAction);
        connect(createItem, &BarItem::triggered, this, &EditableShortcutViewController::createAction);
        navigationItem()->setLeftBarButtonItem(cancel);
        navigationItem()->setRightBarButtonItem(createItem);
    } else {
        setTitle(localizedString("Edit Bookmark"));
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // The table stays in editing mode, in which rows can be selected only with this setting.
    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    m_table->setEditing(true, false);
}

EditableShortcutViewController::~EditableShortcutViewController()
{
    // The table is destroyed with the base class, after this object's overrides are gone, so it
    // must not call back from then on.
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
}

void EditableShortcutViewController::showError(const QString &message)
{
    AlertPresenter::shared().present(AlertRequest::error(message, kShortcutAlertTag), this, {});
}

void EditableShortcutViewController::cancelAction()
{
    dismissScreen(true);
}

bool EditableShortcutViewController::updateShortcut()
{
    // An address that QUrl can't parse is refused with the same message as an empty one. Both keys
    // are written only after all checks, so a refused form leaves the record untouched.
    const QUrl url(m_address);
    if (m_shortcutTitle.isEmpty() || m_address.isEmpty() || !url.isValid()) {
        showError(localizedString("Bookmark name and address must not be empty."));
        return false;
    }
    // A title in the built-in form would make the shortcut built in, and the next read would
    // delete it.
    if (m_shortcutTitle.startsWith(QLatin1String("SHORTCUT_"))) {
        showError(localizedString("Shortcut names must not begin with SHORTCUT_."));
        return false;
    }
    // Only these two keys are replaced; others in the record stay. The address is stored
    // percent-encoded, so a space typed in its path is kept as %20.
    m_record.dictionary().insert(ShortcutStore::kNameKey, PlistValue(m_shortcutTitle));
    m_record.dictionary().insert(ShortcutStore::kURLKey, PlistValue(url.toString(QUrl::FullyEncoded)));
    return true;
}

void EditableShortcutViewController::createAction()
{
    if (!updateShortcut())
        return;
    // The record and the callback are copied first because the form may be destroyed by the
    // dismissal. The callback therefore runs after the form has been told to close and must not
    // rely on it.
    const PlistValue record = m_record;
    auto addEntry = m_addEntry;
    dismissScreen(true);
    if (addEntry)
        addEntry(record);
}

void EditableShortcutViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    m_table->reloadData();
    // The reload comes first so that the title cell exists and can take the focus.
    if (auto *cell = m_table->cellForRowAtIndexPath({0, 0}))
        if (auto *field = cell->findChild<QLineEdit *>())
            field->setFocus();
}

void EditableShortcutViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    // The order of the tests matters: in create mode updateShortcut is not reached, so Cancel with
    // an empty title brings up no alert. In edit mode the record is passed on only if the checks
    // succeed; otherwise the alert appears and the old record stands.
    if (!m_shouldCreate && updateShortcut() && m_apply)
        m_apply(m_record);
}

bool EditableShortcutViewController::textFieldShouldBeginEditing(QLineEdit *textField)
{
    // The row that is not being typed in leaves its editing look, so that just one row shows it.
    for (int row = 0; row < 2; ++row) {
        auto *cell = qobject_cast<TableTextCell *>(m_table->cellForRowAtIndexPath({0, row}));
        if (cell && cell->view() != textField)
            cell->setEditingMode(false);
    }
    return true;
}

void EditableShortcutViewController::textFieldDidBeginEditing(QLineEdit *textField)
{
    // The field being typed in scrolls to the top of the table. Any field that is not the one in
    // the address cell counts as the title, row 0.
    auto *address = qobject_cast<TableTextCell *>(m_table->cellForRowAtIndexPath({0, 1}));
    m_table->scrollToRowAtIndexPath({0, address && address->view() == textField ? 1 : 0},
                                    TableView::ScrollTop, true);
}

int EditableShortcutViewController::numberOfSectionsInTableView(TableView *)
{
    return 2;
}

int EditableShortcutViewController::tableViewNumberOfRowsInSection(TableView *, int section)
{
    // The second section is empty, so all cells belong to section 0 and the row number alone tells
    // title from address.
    return section == 0 ? 2 : 0;
}

TableViewCell *EditableShortcutViewController::tableViewCellForRowAtIndexPath(TableView *tableView,
                                                                              IndexPath p)
{
    const bool titleRow = p.row == 0;
    const QString identifier = QString::fromLatin1(titleRow ? kShortcutTitleCell : kShortcutAddressCell);
    auto *cell = qobject_cast<TableTextCell *>(tableView->dequeueReusableCellWithIdentifier(identifier));
    if (!cell) {
        cell = new TableTextCell(identifier);
        auto *field = new QLineEdit;
        field->setPlaceholderText(titleRow ? localizedString("Title") : localizedString("Address"));
        cell->setDetailViewWithKeyboardType(field, titleRow ? TableTextCell::KeyboardDefault
                                                            : TableTextCell::KeyboardURL);
        // The connection is made once per cell and still fits after reuse, as the two rows have
        // separate identifiers. setText does not send textEdited, so filling the field below does
        // not come back here.
        connect(field, &QLineEdit::textEdited, this, [this, titleRow](const QString &text) {
            if (titleRow)
                m_shortcutTitle = text;
            else if (!m_shouldCreate)
                m_address = text;
        });
        cell->setDelegate(this);
    }
    cell->label()->setText(titleRow ? localizedString("Title") : localizedString("Address"));
    if (auto *field = qobject_cast<QLineEdit *>(cell->view())) {
        field->setText(titleRow ? m_shortcutTitle : m_address);
        // A new shortcut keeps the address it was opened with; just its title can be typed. An
        // edit form unlocks both fields.
        field->setReadOnly(!titleRow && m_shouldCreate);
    }
    return cell;
}

qreal EditableShortcutViewController::tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath)
{
    // Both rows hold a line edit, so one probe cell gives the height for either. A viewport
    // without a width yet is measured as 320.
    TableTextCell probe(QString::fromLatin1(kShortcutTitleCell));
    probe.setDetailView(new QLineEdit);
    const qreal width = tableView->viewport()->width() > 0 ? tableView->viewport()->width() : 320;
    return probe.formRowHeight(width);
}

EditingStyle EditableShortcutViewController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    // Rows get no delete or insert control although the table is in editing mode.
    return EditingStyle::None;
}

bool EditableShortcutViewController::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

} // namespace zembo
