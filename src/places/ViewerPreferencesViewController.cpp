/*
 * Shows and stores one switch and two numbers in a table of three permanent cells. Values are read
 * from Preferences once, in the constructor, and kept in members. Each table reload writes the
 * members into the controls, while the end of an edit or the page's disappearance reads the
 * controls back. updatePreferences works on the controls themselves, checks the numbers and stores
 * them. So the members must be brought up to date before a reload, or it puts older values back
 * over what was typed.
 */
#include "places/ViewerPreferencesViewController.h"

#include "core/ui/TableTextCell.h"
#include "places/PreferenceRows.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/KeyboardAvoidance.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Switch.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace zembo {

namespace {

// The leading integer of a text ("12abc" is 12); 0 when it has none.
qint64 integerValue(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t[end] == u'-' || t[end] == u'+'))
        ++end;
    while (end < t.size() && t[end].isDigit())
        ++end;
    bool ok = false;
    const qint64 value = t.left(end).toLongLong(&ok);
    // Twenty nines do not fit into 64 bits: the conversion fails with end at 20 and the largest
    // value is returned, which updatePreferences refuses as too large. An empty text or a lone
    // sign gives 0, refused as too small.
    return ok ? value : (end > 1 ? std::numeric_limits<qint64>::max() : 0);
}

// The leading decimal number of a text ("11.5pt" is 11.5); 0 when it has none.
double floatValue(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t[end] == u'-' || t[end] == u'+'))
        ++end;
    while (end < t.size() && t[end].isDigit())
        ++end;
    // Only one decimal point is taken, so "11.5.2" gives 11.5. A comma ends the number: "11,5"
    // gives 11.
    if (end < t.size() && t[end] == u'.') {
        ++end;
        while (end < t.size() && t[end].isDigit())
            ++end;
    }
    bool ok = false;
    const double value = t.left(end).toDouble(&ok);
    return ok ? value : 0;
}

void showError(QWidget *parent, const char *message)
{
    AlertPresenter::shared().present(AlertRequest::error(localizedString(message)), parent, {});
}

} // namespace

// The order matters: the members are loaded first, then the cells and their controls are made and
// filled, and only then does the table get its data source, whose methods use all of them.
ViewerPreferencesViewController::ViewerPreferencesViewController(QWidget *parent)
    : Screen(parent), m_table(new TableView(TableView::Grouped, this))
{
    setObjectName(QStringLiteral("ViewerPreferencesViewController"));
    setTitle(localizedString("File Viewers"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // The row being typed in stays above the on-screen keyboard.
    new KeyboardAvoidance(m_table);

    const Preferences &p = Preferences::shared();
    m_externalViewers = p.externalViewers();
    m_tabWidth = p.tabulatorWidth();
    m_textFontSize = p.textViewerFontSize();

    // On a pad the page has no Done item of its own.
    if (!Idiom::isPad()) {
        auto *done = BarItem::systemItem(BarItem::SystemDone, this);
        connect(done, &BarItem::triggered, this, &ViewerPreferencesViewController::doneAction);
        navigationItem()->setRightBarButtonItem(done);
    }

    m_externalViewersCell = PreferenceRows::row("externalViewersCell_ID", "External Viewers", this);
    m_externalViewersField = PreferenceRows::addSwitch(m_externalViewersCell);
    connect(m_externalViewersField, &Switch::toggled, this, [this](bool on) { m_externalViewers = on; });

    m_tabulatorCell = PreferenceRows::row("tabulatorCell_ID", "Tabulator Width", this);
    m_tabulatorField = PreferenceRows::addNumberField(m_tabulatorCell);

    m_textFontSizeCell = PreferenceRows::row("textFontSizeCell_ID", "Font Size", this);
    m_textFontSizeField =
        PreferenceRows::addNumberField(m_textFontSizeCell, TableTextCell::KeyboardDecimalPad);
    refreshControls();

    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    m_table->setEditing(true, false);
}

// The table is a child widget and outlives this destructor's body, so it is detached before the
// cells go; otherwise it could still ask a half-destroyed page for them.
ViewerPreferencesViewController::~ViewerPreferencesViewController()
{
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
    delete m_externalViewersCell;
    delete m_tabulatorCell;
    delete m_textFontSizeCell;
}

void ViewerPreferencesViewController::refreshControls()
{
    // Setting the switch from the member must not come back through toggled as if the user had
    // done it.
    const QSignalBlocker block(m_externalViewersField);
    m_externalViewersField->setOn(m_externalViewers);
    m_tabulatorField->setText(QString::number(m_tabWidth));
    m_textFontSizeField->setText(QString::asprintf("%1.1f", m_textFontSize));
}

void ViewerPreferencesViewController::closePreferences()
{
    closePreferencePage(this);
}

// Each value is stored as soon as its own check passes. With a width of 4 and a size of 20 the
// switch and the width are stored, then the size is refused and the former size stays.
bool ViewerPreferencesViewController::updatePreferences()
{
    Preferences &p = Preferences::shared();
    p.setExternalViewers(m_externalViewersField->isOn());
    const qint64 width = integerValue(m_tabulatorField->text());
    // Catches a text without digits as well, since integerValue turns it into 0.
    if (width < 1) {
        showError(this, "The tabulator width is too small or empty.");
        return false;
    }
    // Every tab of a text becomes that many spaces: a huge width would exhaust memory.
    if (width > kMaximumTabulatorWidth) {
        showError(this, "The tabulator width is too large.");
        return false;
    }
    p.setTabulatorWidth(width);
    const double size = floatValue(m_textFontSizeField->text());
    // Both limits are allowed: 8.0 and 18.0 pass, 18.1 does not. A text without a number is 0 here
    // and is refused too.
    if (size < 8.0 || size > 18.0) {
        showError(this, "The text viewer font size should in the range of 8.0 and 18.0.");
        return false;
    }
    p.setTextViewerFontSize(float(size));
    return true;
}

// The page stays open after a refused number, so that the user can correct it.
void ViewerPreferencesViewController::doneAction()
{
    if (updatePreferences())
        closePreferences();
}

void ViewerPreferencesViewController::applyChangesIfRequired()
{
    applyPreferencePageOnPad(this);
}

// The reload runs tableViewCellForRowAtIndexPath for the rows, which shows the kept values again.
void ViewerPreferencesViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    m_table->reloadData();
}

// The result is ignored because the page is leaving anyway: an invalid number brings its alert and
// the stored one stays. The members are taken first, so the page shows the same values when it
// appears again.
void ViewerPreferencesViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    m_externalViewers = m_externalViewersField->isOn();
    m_tabWidth = integerValue(m_tabulatorField->text());
    m_textFontSize = floatValue(m_textFontSizeField->text());
    updatePreferences();
}

// Section 0 holds the switch alone; section 1 holds the tabulator width above the font size. The
// row counts in tableViewNumberOfRowsInSection must agree with this mapping.
TableTextCell *ViewerPreferencesViewController::cellAt(IndexPath indexPath) const
{
    if (indexPath.section == 0)
        return m_externalViewersCell;
    return indexPath.row == 0 ? m_tabulatorCell : m_textFontSizeCell;
}

int ViewerPreferencesViewController::numberOfSectionsInTableView(TableView *)
{
    return 2;
}

int ViewerPreferencesViewController::tableViewNumberOfRowsInSection(TableView *, int section)
{
    return section == 0 ? 1 : 2;
}

// Returns the page's own cell for the row instead of making one, after writing the kept value into
// its control.
TableViewCell *ViewerPreferencesViewController::tableViewCellForRowAtIndexPath(TableView *,
                                                                               IndexPath indexPath)
{
    TableTextCell *cell = cellAt(indexPath);
    if (cell == m_externalViewersCell) {
        const QSignalBlocker block(m_externalViewersField);
        m_externalViewersField->setOn(m_externalViewers);
    } else if (cell == m_tabulatorCell) {
        m_tabulatorField->setText(QString::number(m_tabWidth));
    } else {
        m_textFontSizeField->setText(QString::asprintf("%1.1f", m_textFontSize));
    }
    return cell;
}

QString ViewerPreferencesViewController::tableViewTitleForHeaderInSection(TableView *, int section)
{
    return section == 1 ? localizedString("Text Viewer") : QString();
}

qreal ViewerPreferencesViewController::tableViewHeightForRowAtIndexPath(TableView *tableView,
                                                                        IndexPath indexPath)
{
    return cellAt(indexPath)->formRowHeight(tableView->viewport()->width());
}

void ViewerPreferencesViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView,
                                                                       IndexPath indexPath)
{
    tableView->deselectRowAtIndexPath(indexPath, true);
}

// Keeps the parsed number without a range check, which is left to updatePreferences. "12abc" is
// kept as 12, and the next reload shows 12.
void ViewerPreferencesViewController::textFieldDidEndEditing(QLineEdit *textField)
{
    if (textField == m_tabulatorField)
        m_tabWidth = integerValue(textField->text());
    else if (textField == m_textFontSizeField)
        m_textFontSize = floatValue(textField->text());
}

} // namespace zembo
