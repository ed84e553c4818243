/*
 * Lists the saved server accounts of one keyring access group in a table that stays in editing
 * mode, so that rows can be deleted. The constructor loads and sorts the items once, and the table
 * then asks this object for rows by index into m_items. A committed delete goes to the keyring
 * first, then to m_items and last to the table, which keeps row numbers and list positions in
 * step.
 */
#include "remote/ui/PasswordViewController.h"

#include "core/store/FileHandler.h"
#include "core/store/FileSorting.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/ui/TableViewCell.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace zembo {

namespace {

// Listing and deleting both use this group.
const QString kAccessGroup = QString::fromLatin1(FileHandler::KeychainAccessGroup);

QString server(const QVariantMap &item)
{
    return item.value(KeychainItemWrapper::Server).toString();
}

} // namespace

QString PasswordViewController::titleForItem(const QVariantMap &item)
{
    const QString protocol = item.value(KeychainItemWrapper::Protocol).toString().trimmed();
    const uint port = item.value(KeychainItemWrapper::Port).toString().toUInt();
    if (port > 0)
        return QStringLiteral("%1://%2:%3/").arg(protocol, server(item)).arg(port);
    return QStringLiteral("%1://%2/").arg(protocol, server(item));
}

void PasswordViewController::sortItems(QList<QVariantMap> &items)
{
    std::stable_sort(items.begin(), items.end(), [](const QVariantMap &a, const QVariantMap &b) {
        const QString sa = server(a);
        const QString sb = server(b);
        // Two empty servers compare as equal, as the strict ordering of stable_sort requires.
        if (sa.isEmpty() || sb.isEmpty())
            return sa.isEmpty() && !sb.isEmpty();
        return naturalCompare(sa, sb) < 0;
    });
}

PasswordViewController::PasswordViewController(QWidget *parent)
    : Screen(parent), m_table(new TableView(TableView::Grouped, this))
{
    setObjectName(QStringLiteral("PasswordViewController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // No value from the keyring is shown as an empty list.
    m_items = KeychainItemWrapper::keychainItemsForAccessGroup(kAccessGroup).value_or(QList<QVariantMap>{});
    sortItems(m_items);
    m_table->setAllowsSelection(false);
    m_table->setAllowsSelectionDuringEditing(false);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    m_table->setEditing(true, false);
}

PasswordViewController::~PasswordViewController()
{
    // The table is a child widget and is destroyed after this object's members, so it must not
    // call back by then.
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
}

int PasswordViewController::tableViewNumberOfRowsInSection(TableView *, int)
{
    return int(m_items.size());
}

TableViewCell *PasswordViewController::tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath p)
{
    if (p.row < 0 || p.row >= m_items.size())
        return nullptr;
    TableViewCell *cell = tableView->dequeueReusableCellWithIdentifier(QStringLiteral("ChoiceCell"));
    if (!cell)
        cell = new TableViewCell(TableViewCell::StyleSubtitle, QStringLiteral("ChoiceCell"));
    cell->setSelectionStyle(TableViewCell::SelectionNone);
    const QVariantMap &item = m_items.at(p.row);
    const QString title = titleForItem(item);
    // The cell may be a reused one, so both texts are set each time.
    cell->setFittedText(title);
    cell->detailTextLabel()->setText(item.value(KeychainItemWrapper::Account).toString());
    return cell;
}

bool PasswordViewController::tableViewCanEditRowAtIndexPath(TableView *, IndexPath)
{
    return true;
}

EditingStyle PasswordViewController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    return EditingStyle::Delete;
}

bool PasswordViewController::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    // Every row shows its delete control; the title and account start beside it, not under it.
    return true;
}

void PasswordViewController::tableViewCommitEditingStyleForRowAtIndexPath(TableView *tableView,
                                                                          EditingStyle style, IndexPath p)
{
    if (style != EditingStyle::Delete || p.row < 0 || p.row >= m_items.size())
        return;
    // If the keyring does not report success, the row stays, so the list does not hide an account
    // that is still saved.
    if (KeychainItemWrapper::deleteKeychainItemForAccessGroup(m_items.at(p.row), kAccessGroup) !=
        KeychainItemWrapper::Success)
        return;
    // Removed before the table is told, so the row count is already right when the table asks for
    // it.
    m_items.removeAt(p.row);
    tableView->deleteRowsAtIndexPaths({p}, TableView::RowAnimationFade);
}

} // namespace zembo
