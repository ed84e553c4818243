/*
 * Shows the choices as a table and turns a tap into either a callback or a change of the caller's
 * number. The setters store what they are given and reload the table, which then asks for its rows
 * again. Pictures, options and colours are matched to the choices by row number and may be shorter
 * lists. The check marks are worked out from the caller's number whenever a row is built, so no
 * second copy of the choice is kept here.
 */
#include "core/ui/ChoiceListViewController.h"

#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zembo {

namespace {
constexpr int kImageHeight = 32;
}

ChoiceListViewController::ChoiceListViewController(const QStringList &choices, quint32 *value,
                                                   QWidget *parent)
    : Screen(parent), m_choices(choices), m_value(value), m_table(new TableView(TableView::Grouped, this))
{
    setObjectName(QStringLiteral("ChoiceListViewController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // The table is put into editing mode for good, so selection has to be allowed in that mode or
    // a tap would pick nothing.
    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setEditing(true, false);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    // Decided only here: a later setValue neither adds nor removes the Cancel button.
    if (!value) {
        auto *cancel = BarItem::systemItem(BarItem::SystemCancel, this);
        connect(cancel, &BarItem::triggered, this, &ChoiceListViewController::cancelAction);
        navigationItem()->setRightBarButtonItem(cancel);
    }
}

// The table is a child widget and is deleted by the base class after this class's members are
// gone, so it is detached first and cannot call back into a half-destroyed list.
ChoiceListViewController::~ChoiceListViewController()
{
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
}

void ChoiceListViewController::setChoices(const QStringList &choices)
{
    m_choices = choices;
    m_table->reloadData();
}

void ChoiceListViewController::setValue(quint32 *value)
{
    m_value = value;
    m_table->reloadData();
}

void ChoiceListViewController::setMultipleSelection(bool multiple)
{
    m_multiple = multiple;
    m_table->reloadData();
}

void ChoiceListViewController::setImages(const QList<QImage> &images)
{
    m_images = images;
    m_table->reloadData();
}

void ChoiceListViewController::setOptions(const QList<bool> &options)
{
    m_options = options;
    m_table->reloadData();
}

void ChoiceListViewController::setColors(const QList<QColor> &colors)
{
    m_colors = colors;
    m_table->reloadData();
}

// With the value 5, single selection marks row 5 alone, while multiple selection reads the bits
// and marks rows 0 and 2. The test for 32 comes before the shift because shifting a 32-bit number
// that far is undefined.
bool ChoiceListViewController::isChosen(int row) const
{
    if (!m_value)
        return false;
    if (m_multiple)
        return row < 32 && (*m_value & (quint32(1) << row)) != 0;
    return *m_value == quint32(row);
}

void ChoiceListViewController::cancelAction()
{
    dismissScreen(true);
}

int ChoiceListViewController::tableViewNumberOfRowsInSection(TableView *, int)
{
    return int(m_choices.size());
}

TableViewCell *ChoiceListViewController::tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath p)
{
    TableViewCell *cell = tableView->dequeueReusableCellWithIdentifier(QStringLiteral("ChoiceCell"));
    if (!cell)
        cell = new TableViewCell(TableViewCell::StyleDefault, QStringLiteral("ChoiceCell"));
    const QString title = m_choices.value(p.row);
    QLabel *text = cell->textLabel();
    QFont f = text->font();
    f.setBold(false);
    text->setFont(f);
    cell->setFittedText(title);
    if (p.row < m_images.size() && !m_images[p.row].isNull()) {
        QImage image = m_images[p.row];
        // Pictures taller than a row's image slot are drawn smaller, 32 points high (measured in
        // points: a double-density picture keeps its pixels).
        const qreal ratio = image.devicePixelRatio();
        if (image.deviceIndependentSize().height() > kImageHeight) {
            // A 128-pixel picture at ratio 2 is 64 points high; it is scaled to 32 * 2 = 64
            // pixels, which make 32 points once the ratio is set again.
            image = image.scaledToHeight(int(kImageHeight * ratio), Qt::SmoothTransformation);
            image.setDevicePixelRatio(ratio);
        }
        cell->imageView()->setPixmap(QPixmap::fromImage(image));
    }
    if (p.row < m_colors.size())
        cell->setBackgroundColor(m_colors[p.row]);
    TableViewCell::AccessoryType accessory = TableViewCell::AccessoryNone;
    // An entry in the options takes precedence over the check mark: such a row shows an arrow or
    // nothing, even when it is chosen. Rows beyond the end of the options fall back to the check
    // mark.
    if (p.row < m_options.size())
        accessory =
            m_options[p.row] ? TableViewCell::AccessoryDisclosureIndicator : TableViewCell::AccessoryNone;
    else if (isChosen(p.row))
        accessory = TableViewCell::AccessoryCheckmark;
    cell->setAccessoryType(accessory);
    // The table stays in editing mode, so the accessory is set for that state too.
    cell->setEditingAccessoryType(accessory);
    return cell;
}

bool ChoiceListViewController::tableViewCanEditRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

EditingStyle ChoiceListViewController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    return EditingStyle::None;
}

bool ChoiceListViewController::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

void ChoiceListViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath p)
{
    const QString title = m_choices.value(p.row);
    // An owner that takes the pick itself ends the handling here: the value stays as it was and
    // the row stays selected until viewWillAppear clears it.
    if (m_delegate.choiceSelected) {
        m_delegate.choiceSelected(title);
        return;
    }
    if (m_delegate.choiceSelectedInController) {
        m_delegate.choiceSelectedInController(title, this);
        return;
    }
    if (p.section == 0 && m_value) {
        if (m_multiple) {
            // Flips the row's bit: with the value 5, tapping row 2 gives 1 and tapping it again
            // gives 5.
            if (p.row < 32)
                *m_value ^= quint32(1) << p.row;
        } else {
            *m_value = quint32(p.row);
        }
    }
    tableView->deselectRowAtIndexPath(p, false);
    // The reload comes after the change so that the check marks follow the new value.
    // choiceChanged comes last and is sent even when the same row is picked again.
    tableView->reloadData();
    if (m_delegate.choiceChanged)
        m_delegate.choiceChanged();
}

void ChoiceListViewController::tableViewDidDeselectRowAtIndexPath(TableView *, IndexPath) {}

void ChoiceListViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    if (const auto selected = m_table->indexPathForSelectedRow())
        m_table->deselectRowAtIndexPath(*selected, false);
}

void ChoiceListViewController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    // A bit set names no single row to scroll to, and a value beyond the list, such as 7 with
    // three choices, is left alone.
    if (m_value && !m_multiple && *m_value < quint32(m_choices.size()))
        m_table->scrollToRowAtIndexPath({0, int(*m_value)}, TableView::ScrollMiddle, true);
}

} // namespace zembo
