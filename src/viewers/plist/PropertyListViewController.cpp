/*
 * Shows one level of a property list as a table and lets the user open, edit, add, delete, move
 * and search its elements. The first screen reads the file in the background; a screen pushed for
 * a nested container shares the same document and differs by its path. refOfRow turns a row into a
 * parent path and a step, and value edits go through that address and mark the document modified.
 * Done writes a changed document on a worker and then closes. Searches run on a worker too, and a
 * generation number tells current results from outdated ones.
 */
#include "viewers/plist/PropertyListViewController.h"

#include "core/ui/QPProgressHUD.h"
#include "core/ui/TableTextCell.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/AlertRequest.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Switch.h"
#include "viewers/plist/PListKeyEditorViewController.h"
#include "viewers/plist/PlistValueFormatting.h"
#include "viewers/plist/PropertyList.h"
#include "viewers/plist/PropertyListViewControllerDelegate.h"
#include "viewers/plist/StringViewController.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>

namespace zembo {

namespace {

// Also the height given to a row whose element cannot be found.
constexpr qreal kContainerRowHeight = 45;
// Added to the measured height of a long string's row: a measured 60 becomes 75.
constexpr qreal kRowExtra = 15;
// Levels with more rows than this let the table ask heights only for rows that come into view.
constexpr qsizetype kEstimatedRowsFrom = 1000;
// Limits the row's text alone; the editor gets the hex text of the whole data.
constexpr qsizetype kShownDataBytes = 64;
// Used both for the visible label and for measuring its height, so that the two work with the same
// text.
constexpr qsizetype kShownStringLength = 2000;
// The row a detail view was filled for. A number field or switch that reports a change is traced
// back to its element by this and kResultProperty.
const char kRowProperty[] = "plistRow";
// The text a number field was last given by the code; a different text at the end of editing means
// that the user changed it.
const char kShownTextProperty[] = "plistShownText";
// The value's kind as the log names it.
const char *kindName(const PlistValue &value)
{
    switch (value.kind()) {
    case PlistValue::Kind::Boolean:
    case PlistValue::Kind::Integer:
    case PlistValue::Kind::Real:
        return "Number";
    case PlistValue::Kind::String:
        return "String";
    case PlistValue::Kind::Date:
        return "Date";
    case PlistValue::Kind::Data:
        return "Data";
    case PlistValue::Kind::Uid:
        return "UID";
    case PlistValue::Kind::Array:
        return "Array";
    case PlistValue::Kind::Dictionary:
        return "Dictionary";
    case PlistValue::Kind::Invalid:
        break;
    }
    return "Invalid";
}

// A number field's text shrinks to fit its width, down to this size.
constexpr qreal kNumberMinimumPointSize = 10;

// Keeps a field's text within its width: the font shrinks from the field's own size, never
// below kNumberMinimumPointSize (a longer text then scrolls in the field as usual).
class ShrinkToFit : public QObject
{
public:
    // The field is the parent, so this object lives as long as the field and needs no other owner.
    explicit ShrinkToFit(QLineEdit *field) : QObject(field), m_field(field)
    {
        field->installEventFilter(this);
        connect(field, &QLineEdit::textChanged, this, &ShrinkToFit::fit);
    }

    void fit()
    {
        // The size is taken on the first fit, before the font has been shrunk. Later fits start
        // from it again, so a shorter text gets its larger font back.
        if (m_fullSize <= 0) {
            // The row's size, in points also where the font was given in pixels.
            const QFont font = m_field->font();
            // pointSizeF is negative for a font set in pixels, which is then converted: 16 pixels
            // at 96 dots per inch are 16 * 72 / 96 = 12 points.
            m_fullSize = font.pointSizeF() > 0 ? font.pointSizeF()
                                               : font.pixelSize() * 72.0 / qMax(1, m_field->logicalDpiY());
        }
        const QMargins margins = m_field->textMargins();
        // The room for the text: the field less its frame padding and the clear button.
        int room = m_field->contentsRect().width() - margins.left() - margins.right() - 8;
        // The clear button is counted as a square as high as the field, and just when there is
        // text to clear.
        if (m_field->isClearButtonEnabled() && !m_field->text().isEmpty())
            room -= m_field->height();
        QFont font = m_field->font();
        qreal size = m_fullSize;
        // A 13 point field is tried at 13, 12.5, 12 and so on, until the text fits or the smallest
        // size is reached.
        for (;; size -= 0.5) {
            font.setPointSizeF(size);
            if (size <= kNumberMinimumPointSize ||
                QFontMetricsF(font).horizontalAdvance(m_field->text()) <= room)
                break;
        }
        // The steps can pass below the limit: from 10.25 the next size is 9.75, which is raised to
        // 10 here.
        font.setPointSizeF(qMax(size, kNumberMinimumPointSize));
        // Setting an equal font again would cause needless layout work, and a resize caused by it
        // would come back here through the event filter.
        if (font != m_field->font())
            m_field->setFont(font);
        // Still too long at the smallest size: the number's leading digits show (the field
        // shows where its cursor is, at the end after the text was set).
        if (!m_field->hasFocus() && QFontMetricsF(font).horizontalAdvance(m_field->text()) > room)
            m_field->setCursorPosition(0);
    }

protected:
    // Fits again when the width changes or the field is first shown; returning false lets the
    // event go on to the field.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            fit();
        return false;
    }

private:
    QLineEdit *m_field;
    // Zero until the first fit has noted the size.
    qreal m_fullSize = 0;
};
// Tells whether the row number kept with a detail view counts in the results table or in the
// level's own table.
const char kResultProperty[] = "plistResult";

// Kinds with the same sort of detail view share an identifier. K::OtherNumber and K::Other both
// fall to the last one, so a cell may come back for the other of the two.
QString reuseIdentifierFor(PlistValueFormatting::ValueKind kind)
{
    using K = PlistValueFormatting::ValueKind;
    switch (kind) {
    case K::String:
        return QStringLiteral("StringCell");
    case K::Integer:
    case K::Real:
        return QStringLiteral("NumberCell");
    case K::Boolean:
        return QStringLiteral("BooleanCell");
    case K::Date:
        return QStringLiteral("PListDateCell");
    case K::Data:
        return QStringLiteral("PListDataCell");
    case K::Array:
        return QStringLiteral("PListArrayCell");
    case K::Dictionary:
        return QStringLiteral("PListDictionaryCell");
    default:
        return QStringLiteral("PListLeafCell");
    }
}

} // namespace

PropertyListViewController *
PropertyListViewController::initWithPListPath(const QString &path,
                                              PropertyListViewControllerDelegate *delegate)
{
    return initWithPListPathBytes(QFile::encodeName(path), delegate);
}

// Returns before the file is read: the table is empty until applyRead has run on the main thread,
// and loaded() tells when that is.
PropertyListViewController *
PropertyListViewController::initWithPListPathBytes(const QByteArray &path,
                                                   PropertyListViewControllerDelegate *delegate)
{
    auto *screen = new PropertyListViewController(path, delegate);
    screen->loadFile();
    return screen;
}

PropertyListViewController::PropertyListViewController(const QByteArray &path,
                                                       PropertyListViewControllerDelegate *delegate)
    : m_document(std::make_shared<PropertyListDocument>(path)), m_delegate(delegate)
{
    setTitle(QFileInfo(m_document->filePath()).fileName());
    buildView();
}

// For a level below the first. The document is shared and not read again, so an edit made here is
// seen by the screens above; the caller sets the title.
PropertyListViewController::PropertyListViewController(std::shared_ptr<PropertyListDocument> document,
                                                       const QVariantList &stack,
                                                       PropertyListViewControllerDelegate *delegate,
                                                       QWidget *parent)
    : Screen(parent), m_document(std::move(document)), m_stack(stack), m_delegate(delegate)
{
    buildView();
}

PropertyListViewController::~PropertyListViewController()
{
    // The counter is held by a shared pointer that the worker owns too, so the worker can still
    // read it after this screen is gone.
    ++*m_searchGeneration; // the worker stops at its next check
    // The tables are child widgets and are destroyed after this body has run; without these calls
    // they could still call back into a screen that is half taken down.
    m_resultsTable->setDataSource(nullptr);
    m_resultsTable->setDelegate(nullptr);
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
}

// Called by both constructors before a document is shown, so nothing here may depend on the
// level's contents.
void PropertyListViewController::buildView()
{
    setObjectName(QStringLiteral("PropertyListViewController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new TableView(TableView::Plain, this);
    layout->addWidget(m_table);
    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setDataSource(this);
    m_table->setDelegate(this);

    m_doneItem = BarItem::systemItem(BarItem::SystemDone, this);
    connect(m_doneItem, &BarItem::triggered, this, &PropertyListViewController::doneAction);
    navigationItem()->setRightBarButtonItem(m_doneItem);

    m_editItem = BarItem::systemItem(BarItem::SystemEdit, this);
    connect(m_editItem, &BarItem::triggered, this, [this] { setEditing(!isEditing(), true); });
    m_flexItem = BarItem::flexibleSpace(this);
    m_addItem = BarItem::systemItem(BarItem::SystemAdd, this);
    m_addItem->setEnabled(true);
    connect(m_addItem, &BarItem::triggered, this, &PropertyListViewController::addAction);
    setToolbarItems({m_editItem, m_flexItem, m_addItem});

    m_searchBar = new SearchBar;
    m_searchBar->setDelegate(this);
    m_searchBar->textField()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_spinner = new ActivityIndicatorView(m_searchBar, Qt::gray);
    m_spinner->hide();
    m_searchBar->resize(m_searchBar->sizeHint());
    m_table->setTableHeaderView(m_searchBar);
    // The search bar is the table's header and scrolls with it; starting at an offset of its
    // height puts it just above the visible part.
    m_table->setContentOffset(m_searchBar->sizeHint().height());
    // Not part of the layout: layoutResults places it over the level's table, below the search
    // bar.
    m_resultsTable = new TableView(TableView::Plain, this);
    m_resultsTable->setAllowsSelectionDuringEditing(true);
    m_resultsTable->setDataSource(this);
    m_resultsTable->setDelegate(this);
    m_resultsTable->hide();

    // Stays hidden and serves the height calculation, which casts its detail view to QLabel
    // without a check; another kind of view here would break that.
    m_measureCell = new TableTextCell(QStringLiteral("StringCell"), this);
    m_measureCell->setDetailView(new QLabel);
    m_measureCell->hide();

    if (QInputMethod *input = QGuiApplication::inputMethod())
        connect(input, &QInputMethod::keyboardRectangleChanged, this,
                &PropertyListViewController::onKeyboardShown);
}

// ---------------------------------------------------------------- document

void PropertyListViewController::loadFile()
{
    // Held weakly, because the overlay may be gone by the time the read ends. Without a delegate
    // the file is read with no overlay.
    QPointer<QPProgressHUD> hud = m_delegate ? m_delegate->progressOverlay() : nullptr;
    if (hud) {
        hud->setDetailsLabelText(localizedString("Loading..."));
        hud->show(true);
    }
    QPointer<PropertyListViewController> self(this);
    // The worker gets a copy of the path and works through a static function, so it touches
    // neither the screen nor the document.
    const QByteArray path = m_document->filePathBytes();
    runInBackground([self, hud, path] {
        PropertyListDocument::ReadResult result = PropertyListDocument::read(path);
        // Results are handed over on the main thread, where the weak pointer tells whether the
        // screen still exists.
        runOnMain([self, hud, result = std::move(result)] {
            if (hud)
                hud->hide(true);
            if (self)
                self->applyRead(result);
        });
    });
}

// The document takes the result first, so that the reload shows it. The reload and the signal also
// follow when there was an alert, so a listener to loaded() hears of that case as well.
void PropertyListViewController::applyRead(const PropertyListDocument::ReadResult &result)
{
    m_document->adopt(result);
    if (!result.alert.isEmpty())
        showAlert(result.alert);
    reloadLevel();
    emit loaded();
}

void PropertyListViewController::setModified(bool modified)
{
    m_document->setModified(modified);
}

// Null until the file is loaded, and also when the path leads nowhere in the document. The pointer
// goes into the document itself, so fetch it again after an edit and do not keep it.
const PlistValue *PropertyListViewController::currentLevel() const
{
    if (!m_document->isLoaded())
        return nullptr;
    return m_document->valueAtPath(m_stack);
}

namespace {

// Keys sorted without regard to case, ties by exact order (a stable sort). A large level holds
// hundreds of thousands of keys: each key's first 16 ASCII characters, folded, are packed into
// two numbers first, so that most comparisons need no text (folding other characters may give
// ASCII ones, so the packed part ends at the first of them).
QStringList sortedKeys(const QStringList &keys)
{
    struct Entry
    {
        // The first character sits in the highest byte, so comparing numbers compares text: "Ab"
        // folds to "ab" and becomes 0x6162000000000000.
        quint64 prefix[2]; // up to 16 folded ASCII units, big-endian, zero-padded
        int length;        // units packed
        // The key's index in the unsorted list, by which the full text is compared and the result
        // is put together.
        qsizetype at;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(keys.size()));
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString &key = keys.at(i);
        Entry entry{{0, 0}, 0, i};
        for (; entry.length < 16 && entry.length < key.size(); ++entry.length) {
            char16_t c = key.at(entry.length).unicode();
            if (c >= 0x80)
                break;
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c - u'A' + u'a');
            // Characters 0 to 7 go to the first number and 8 to 15 to the second; character 9, for
            // one, is shifted by 8 * (7 - 1) = 48 bits.
            entry.prefix[entry.length / 8] |= quint64(c) << (8 * (7 - entry.length % 8));
        }
        entries.push_back(entry);
    }
    // The reference order: text without regard to case, then exact text, so "Name" comes before
    // "name". The packed comparison must agree with it.
    const auto fullLess = [&keys](qsizetype x, qsizetype y) {
        const QString &a = keys.at(x), &b = keys.at(y);
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    };
    const auto less = [&](const Entry &a, const Entry &b) {
        for (int word = 0; word < 2; ++word) {
            const quint64 differ = a.prefix[word] ^ b.prefix[word];
            if (differ == 0)
                continue;
            // The leading zero bits of the XOR give the first differing byte. "Apple" and "apply"
            // first differ at position 4, inside both packed parts, so the numbers decide.
            const int position = 8 * word + std::countl_zero(differ) / 8;
            // Beyond the shorter packed part a zero byte is padding, or hides a character that was
            // not packed. "ab" and "abc" differ at position 2, which is not below 2, so the full
            // text decides.
            if (position < std::min(a.length, b.length))
                return a.prefix[word] < b.prefix[word];
            break;
        }
        // Also reached when both numbers are equal, as for "Name" and "name" or for long keys that
        // share their first 16 characters.
        return fullLess(a.at, b.at);
    };
    // Most writers store keys sorted already: one pass finds that, and the order stands as it is
    // (a stable sort would keep it too).
    if (std::is_sorted(entries.begin(), entries.end(), less))
        return keys;
    std::stable_sort(entries.begin(), entries.end(), less);
    QStringList sorted;
    sorted.reserve(keys.size());
    for (const Entry &entry : entries)
        sorted.append(keys.at(entry.at));
    return sorted;
}

} // namespace

// Sorts again when the document's revision differs from the one the list was made for, so rows
// drawn between edits share one list. The reference is to that cached list, whose contents change
// with the first call after an edit.
const QStringList &PropertyListViewController::keys() const
{
    if (m_keysRevision != m_document->revision()) {
        m_keysRevision = m_document->revision();
        const PlistValue *level = currentLevel();
        m_keys = level && level->isDictionary() ? level->toDictionary().keys() : QStringList();
        m_keys = sortedKeys(m_keys);
    }
    return m_keys;
}

// The step from the level to the row's element: an int index in an array, a string key in a
// dictionary. Other methods tell the two apart by the variant's type. It is invalid for a row out
// of range or a level that is not loaded.
QVariant PropertyListViewController::stepOfRow(int row) const
{
    const PlistValue *level = currentLevel();
    if (!level || row < 0)
        return {};
    if (level->isArray())
        return row < level->count() ? QVariant(row) : QVariant();
    if (level->isDictionary())
        return row < keys().size() ? QVariant(keys().at(row)) : QVariant();
    return {};
}

const PlistValue *PropertyListViewController::valueOfRow(int row) const
{
    const QVariant step = stepOfRow(row);
    if (!step.isValid())
        return nullptr;
    return m_document->valueAtPath(m_stack + QVariantList{step});
}

// Turns a row of either table into the address of its element. A result takes the address from its
// record, a row of the level from the index or the sorted keys. Without a value the row has no
// element at present, and callers must not edit through it.
std::optional<PropertyListViewController::RowRef> PropertyListViewController::refOfRow(TableView *tableView,
                                                                                       int row) const
{
    if (tableView == m_resultsTable) {
        if (row < 0 || row >= m_results.size())
            return std::nullopt;
        const PropertyListSearch::Record &record = m_results.at(row);
        // An edit through a result applies only while the element there is still of its kind.
        const PlistValue *now = m_document->valueAtPath(record.parentPath + QVariantList{record.step});
        if (!now || PlistValueFormatting::valueKind(*now) != PlistValueFormatting::valueKind(record.value)) {
            ZLOG("Search result %s no longer in the document", qUtf8Printable(record.key));
            return std::nullopt;
        }
        return RowRef{record.parentPath, record.step, record.key, true, row};
    }
    const QVariant step = stepOfRow(row);
    if (!step.isValid())
        return std::nullopt;
    // The label shown for the row: a dictionary key as it is, index 3 of an array as "3:".
    const QString key =
        step.typeId() == QMetaType::QString ? step.toString() : QStringLiteral("%1:").arg(step.toInt());
    // The address holds paths and not pointers, so it can be kept while an editor is open and
    // looked up again later.
    return RowRef{m_stack, step, key, false, row};
}

const PlistValue *PropertyListViewController::valueOfRef(const RowRef &ref) const
{
    return m_document->valueAtPath(ref.parent + QVariantList{ref.step});
}

// The way value edits made in the rows, the date picker and the text editor reach the document. If
// the document refuses the replacement, nothing is marked as modified.
void PropertyListViewController::replaceAtRef(const RowRef &ref, const PlistValue &value)
{
    if (!m_document->replaceValue(ref.parent, ref.step, value))
        return;
    setModified(true);
    // The record must follow the edit, because refOfRow compares its kind with the document's:
    // after a change from K::Integer to K::Real, the old record would make the row count as gone.
    if (ref.result && ref.row < m_results.size())
        m_results[ref.row].value = value;
}

// Null when the table in use returns no text cell for the row.
QWidget *PropertyListViewController::detailViewOfRow(int row) const
{
    auto *cell = qobject_cast<TableTextCell *>(tableInUse()->cellForRowAtIndexPath({0, row}));
    return cell ? cell->view() : nullptr;
}

void PropertyListViewController::showAlert(const QString &message)
{
    AlertPresenter::shared().present(AlertRequest::error(message, kAlertTag), this,
                                     [](const AlertAnswer &) {});
}

// A path ending in the key "Items" gives "Items"; one ending in index 2, or the empty path of the
// first screen, gives the title.
QString PropertyListViewController::levelName() const
{
    // An array level is titled "Array"; its dictionaries are named after the key it is
    // stored under.
    if (!m_stack.isEmpty() && m_stack.last().typeId() == QMetaType::QString)
        return m_stack.last().toString();
    return title();
}

// ---------------------------------------------------------------- modes and bars

void PropertyListViewController::setEditing(bool editing, bool animated)
{
    // Ends an open number field while its row is still the one it was filled for; the reload below
    // replaces the cells.
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    m_table->setEditing(editing, animated);
    m_editItem->setTitle(editing ? localizedString("Done") : localizedString("Edit"));
    // Adding is offered outside editing mode alone, so the item leaves the toolbar meanwhile.
    if (editing)
        setToolbarItems({m_editItem, m_flexItem});
    else
        setToolbarItems({m_editItem, m_flexItem, m_addItem});
    // Cells must be filled again, since their selection style depends on the editing mode.
    reloadLevel();
}

void PropertyListViewController::reloadLevel()
{
    // A file shown read-only offers no edit or add.
    m_editItem->setEnabled(!m_document->isReadOnly());
    m_addItem->setEnabled(!m_document->isReadOnly());
    const PlistValue *level = currentLevel();
    // The limit itself still counts as small: 1000 elements give 0, 1001 give an estimate of 44.
    // The count is that of the level's direct elements, not of nested ones.
    const qreal estimate = level && level->count() > kEstimatedRowsFrom ? 44 : 0;
    if (m_table->estimatedRowHeight() != estimate)
        m_table->setEstimatedRowHeight(estimate); // lays the rows out again
    else
        m_table->reloadData();
}

// Changes no value itself, so it suits a caller that has already altered the document.
void PropertyListViewController::updateContents()
{
    reloadLevel();
    setModified(true);
}

void PropertyListViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    reloadLevel(); // a deeper level may have changed what this one shows
}

// Brings the row being edited to the top when the keyboard comes up. The checks let other screens
// of the program and a hidden keyboard pass without scrolling.
void PropertyListViewController::onKeyboardShown()
{
    QInputMethod *input = QGuiApplication::inputMethod();
    if (!input || !input->isVisible() || !isVisible())
        return;
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus))
        return;
    // Set on the detail views of rows; a focused widget without it leaves the table where it is.
    const QVariant row = focus->property(kRowProperty);
    if (row.isValid())
        m_table->scrollToRowAtIndexPath({0, row.toInt()}, TableView::ScrollTop, true);
}

// ---------------------------------------------------------------- Done and saving

void PropertyListViewController::doneAction()
{
    // Set while a write is under way; a second Done would start another write of the same file.
    if (m_saving)
        return;
    // An open number field stores its text first.
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    // Asked after the focus was cleared, because the number stored by that may be the first
    // change. An unchanged document is closed without being written.
    if (!m_document->changed()) {
        close();
        return;
    }
    QString error;
    const QByteArray bytes = m_document->serialize(&error);
    // Empty output counts as failure, with the serializer's reason added when there is one. The
    // screen stays open, so the changes are kept.
    if (bytes.isEmpty()) {
        QString message = localizedString("The file %@ could not be written.")
                              .replace(QLatin1String("%@"), m_document->filePath());
        if (!error.isEmpty())
            message = QStringLiteral("%1\n(%2)").arg(message, error);
        showAlert(message);
        return;
    }
    saveAndClose(bytes, false);
}

// Writes the bytes on a worker and closes on success. With replaceChanged false, a file altered by
// another program leads to a question, and the answer Replace comes back here with true.
void PropertyListViewController::saveAndClose(const QByteArray &bytes, bool replaceChanged)
{
    // The write needs to know which file it replaces. If that was not noted earlier it is noted
    // now, and a failure ends the save before anything is written.
    if (!m_document->isIdentityKnown()) {
        SafeFileWriter::Identity identity;
        QString reason;
        if (!SafeFileWriter::noteFile(m_document->filePath(), &identity, &reason)) {
            showAlert(QStringLiteral("%1\n(%2)")
                          .arg(localizedString("The file %@ could not be written.")
                                   .replace(QLatin1String("%@"), m_document->filePath()),
                               reason));
            return;
        }
        m_document->setIdentity(identity);
    }
    // Set before the worker starts and cleared on the main thread when it reports back, whatever
    // the outcome, so that Done works again after a failure.
    m_saving = true;
    QPointer<QPProgressHUD> hud = m_delegate ? m_delegate->progressOverlay() : nullptr;
    if (hud) {
        hud->setDetailsLabelText(localizedString("Saving..."));
        hud->show(true);
    }
    QPointer<PropertyListViewController> self(this);
    // Identity and bytes are copied for the worker, which therefore does not touch the document
    // while the user goes on.
    const SafeFileWriter::Identity identity = m_document->identity();
    runInBackground([self, hud, identity, bytes, replaceChanged] {
        const PropertyListDocument::SaveResult result =
            PropertyListDocument::write(identity, bytes, replaceChanged);
        runOnMain([self, hud, result, bytes] {
            if (hud)
                hud->hide(true);
            if (!self)
                return;
            self->m_saving = false;
            if (result.result == SafeFileWriter::Result::ChangedMeanwhile) {
                AlertRequest ask;
                ask.tag = kReplaceTag;
                ask.message = localizedString("The file was changed by another program. Replace it?");
                ask.cancelButtonTitle = localizedString("Cancel");
                ask.otherButtonTitles = {localizedString("Replace")};
                // The question may outlive the screen, so its answer holds a weak pointer of its
                // own.
                QPointer<PropertyListViewController> again(self);
                AlertPresenter::shared().present(ask, self, [again, bytes](const AlertAnswer &a) {
                    // Index 1 is the Replace button; a different answer leaves the screen open and
                    // the document still marked as modified. The bytes are those serialized before
                    // the question.
                    if (again && a.buttonIndex == 1)
                        again->saveAndClose(bytes, true);
                });
                return;
            }
            if (result.result == SafeFileWriter::Result::Failed) {
                // The editor stays open with its changes; Done tries again.
                QString message = localizedString("The file %@ could not be written.")
                                      .replace(QLatin1String("%@"), self->m_document->filePath());
                if (!result.error.isEmpty())
                    message = QStringLiteral("%1\n(%2)").arg(message, result.error);
                self->showAlert(message);
                return;
            }
            // The document takes over the identity of the file as just written. If that cannot be
            // read, the earlier one stays.
            SafeFileWriter::Identity noted;
            if (SafeFileWriter::noteFile(self->m_document->identity().resolvedPathBytes, &noted))
                self->m_document->setIdentity(noted);
            // Done after a successful write alone; the two earlier branches return with the
            // changes still marked.
            self->m_document->setModified(false);
            self->m_table->setEditing(false, false);
            emit self->saved();
            if (self->m_delegate)
                self->m_delegate->fileUpdated(self->m_document->filePath());
            // Last, so that listeners and the delegate are told while the screen is still open,
            // and nothing here uses the screen after it is dismissed.
            self->close();
        });
    });
}

void PropertyListViewController::close()
{
    dismissScreen(true);
}

// ---------------------------------------------------------------- rows

int PropertyListViewController::tableViewNumberOfRowsInSection(TableView *tableView, int)
{
    if (tableView == m_resultsTable)
        return int(m_results.size());
    const PlistValue *level = currentLevel();
    if (!level)
        return 0;
    if (level->isArray())
        return int(level->count());
    if (level->isDictionary())
        return int(keys().size());
    // Reached when the level is a single value, as in a file whose root is a string; such a level
    // has no rows.
    ZLOG("Unknown: %s", PlistValueFormatting::typeName(*level).toUtf8().constData());
    return 0;
}

// A row without an element still gets a cell, built from a default value and an empty key, so the
// table does not receive null.
TableViewCell *PropertyListViewController::tableViewCellForRowAtIndexPath(TableView *tableView,
                                                                          IndexPath indexPath)
{
    const std::optional<RowRef> ref = refOfRow(tableView, indexPath.row);
    const PlistValue *value = ref ? valueOfRef(*ref) : nullptr;
    TableTextCell *cell = cellForItemWithKey(tableView, value ? *value : PlistValue(),
                                             ref ? ref->key : QString(), indexPath.row);
    // A result also shows where it was found. The searched level's own path is empty and is shown
    // as "/", a deeper one as for example "/a/2".
    if (tableView == m_resultsTable && indexPath.row < m_results.size()) {
        const QString path = m_results.at(indexPath.row).path;
        cell->setSubLabelText(localizedString("in %@").replace(QLatin1String("%@"),
                                                               path.isEmpty() ? QStringLiteral("/") : path));
        // Must follow cellForItemWithKey, which sets this property to false for the rows of both
        // tables.
        cell->view()->setProperty(kResultProperty, true);
    }
    return cell;
}

// Fills a new or reused cell for one element. A reused cell keeps what its last row set, so a
// property that one kind changes must be set back for the others. The detail view is made anew for
// each call.
TableTextCell *PropertyListViewController::cellForItemWithKey(TableView *tableView, const PlistValue &value,
                                                              const QString &key, int row)
{
    using K = PlistValueFormatting::ValueKind;
    const K kind = PlistValueFormatting::valueKind(value);
    const QString identifier = reuseIdentifierFor(kind);
    auto *cell = qobject_cast<TableTextCell *>(tableView->dequeueReusableCellWithIdentifier(identifier));
    if (!cell)
        cell = new TableTextCell(identifier);
    cell->setDelegate(this);
    QFont font = cell->label()->font();
    font.setBold(false);
    cell->label()->setFont(font);
    cell->label()->setText(key);
    // Removes the path line of an earlier use; a result row gets its own from the caller
    // afterwards.
    cell->setSubLabelText(QString());
    // Known before the detail view comes: in editing mode a number field is then locked (its row
    // opens the editor).
    cell->setEditingAccessoryType(kind != K::Other ? TableViewCell::AccessoryDisclosureIndicator
                                                   : TableViewCell::AccessoryNone);

    QWidget *view = nullptr;
    auto label = [](const QString &text) {
        auto *l = new QLabel(text);
        // Without this a QLabel could take a string such as "<b>x</b>" for rich text and hide its
        // tags.
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    switch (kind) {
    case K::String:
        view = label(value.toString().left(kShownStringLength));
        break;
    case K::Integer:
    case K::Real: {
        auto *field = new QLineEdit(PlistValueFormatting::numberText(value));
        field->setPlaceholderText(localizedString("Number"));
        // Taken from the field and not from the value, so that textFieldDidEndEditing compares
        // like with like.
        field->setProperty(kShownTextProperty, field->text());
        // The field is put into the cell here together with its keyboard kind, so the general
        // setDetailView further down leaves numbers out. The fitting comes after this, when the
        // field is in its cell.
        cell->setDetailViewWithKeyboardType(field, TableTextCell::KeyboardDecimalPad);
        field->setPlaceholderText(localizedString("Number"));
        (new ShrinkToFit(field))->fit();
        view = field;
        break;
    }
    case K::Boolean: {
        auto *toggle = new Switch;
        toggle->setOn(value.toInt64() != 0);
        // Connected after the initial state is set, so that filling the cell does not count as an
        // edit by the user.
        connect(toggle, &Switch::toggled, this, [this, toggle] { setBooleanValue(toggle); });
        view = toggle;
        break;
    }
    case K::Date:
        view = label(PlistValueFormatting::dateText(value.toDateTime()));
        break;
    case K::Data:
        view = label(PlistValueFormatting::dataText(value.toData(), kShownDataBytes));
        break;
    case K::Array:
        view = label(localizedString("Array"));
        break;
    case K::Dictionary:
        // The text depends on the name of the level as well: a key chosen by that name is passed
        // along with the dictionary.
        view = label(
            PlistValueFormatting::dictionaryText(value, PropertyList::keyForDictionaryName(levelName())));
        break;
    // A number of this kind is shown as a plain label, so it cannot be edited in the row as
    // integers and reals can.
    case K::OtherNumber:
        ZLOG("tableView:cellForItem:withKey: unsupported number type '%c'", value.typeCode());
        ZLOG("Unsupported leaf cell type: %s", kindName(value));
        view = label(PlistValueFormatting::numberText(value));
        break;
    case K::Other:
        ZLOG("tableView:cellForItem:withKey: unsupported leaf cell type: %s", kindName(value));
        view = label(value.isUidObject() ? PlistValueFormatting::uidText(value)
                                         : PlistValueFormatting::typeName(value));
        break;
    }
    view->setProperty(kRowProperty, row);
    view->setProperty(kResultProperty, false);
    if (kind != K::Integer && kind != K::Real)
        cell->setDetailView(view);
    // Labels may grow to several lines, while fields and switches are held to a height of 25.
    view->setMaximumSize(200, qobject_cast<QLabel *>(view) ? QWIDGETSIZE_MAX : 25);
    const bool opens = kind == K::String || kind == K::Date || kind == K::Array || kind == K::Dictionary;
    cell->setAccessoryType(opens ? TableViewCell::AccessoryDisclosureIndicator
                                 : TableViewCell::AccessoryNone);
    // The same rule as in tableViewCanEditRowAtIndexPath; keep the two in step, or a row would
    // show the editing arrow without being editable.
    const bool editable = kind != K::Other;
    cell->setEditingAccessoryType(editable ? TableViewCell::AccessoryDisclosureIndicator
                                           : TableViewCell::AccessoryNone);
    cell->setSelectionStyle(opens || tableView->isEditing() ? TableViewCell::SelectionBlue
                                                            : TableViewCell::SelectionNone);
    // Rows of this kind let mouse events through and cannot be tapped. The attribute has to be
    // cleared otherwise, because K::OtherNumber shares the reuse identifier and may get such a
    // cell.
    if (kind == K::Other)
        cell->setAttribute(Qt::WA_TransparentForMouseEvents);
    else
        cell->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    return cell;
}

qreal PropertyListViewController::tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    // Small levels are asked for every row, large ones for the rows in view: rows of
    // the level itself are looked at in place, and only long text is measured.
    if (tableView == m_table) {
        const PlistValue *level = currentLevel();
        const PlistValue *value = nullptr;
        if (level && level->isDictionary() && indexPath.row >= 0 && indexPath.row < keys().size()) {
            const PlistDictionary &dictionary = level->toDictionary();
            const qsizetype at = dictionary.indexOf(keys().at(indexPath.row));
            value = at >= 0 ? &dictionary.valueAt(at) : nullptr;
        } else if (level && level->isArray() && indexPath.row >= 0 && indexPath.row < level->count()) {
            value = &level->toArray().at(indexPath.row);
        }
        // Containers and rows without an element are settled here, before a path lookup or a copy
        // of text is needed.
        if (!value || value->isArray() || value->isDictionary())
            return kContainerRowHeight;
        if (!value->isStringObject())
            return 44;
        const QString text = value->toString();
        // A string of 20 characters without a line break takes the one-line height; one of 21 goes
        // on to be measured below.
        if (text.size() <= 20 && !text.contains(u'\n'))
            return 44;
    }
    // Results come straight here, since their elements can lie anywhere below the level and need
    // the full path.
    const std::optional<RowRef> ref = refOfRow(tableView, indexPath.row);
    const PlistValue *value = ref ? valueOfRef(*ref) : nullptr;
    if (!value || value->isArray() || value->isDictionary())
        return kContainerRowHeight;
    // Only long or multi-line strings need measuring; every other row has one line.
    if (value->isStringObject() && (value->toString().size() > 20 || value->toString().contains(u'\n'))) {
        // The hidden cell gets the same key and the same shortened text as the visible one, so
        // that its height applies to that cell too.
        m_measureCell->label()->setText(ref->key);
        // Makes room for the path line of a result; the real path is not looked up for this.
        m_measureCell->setSubLabelText(ref->result ? QStringLiteral("in /") : QString());
        static_cast<QLabel *>(m_measureCell->view())->setText(value->toString().left(kShownStringLength));
        // Before the table has a width of its own, the screen's width is used instead.
        const QRectF bounds(
            0, 0, tableView->viewport()->width() > 0 ? tableView->viewport()->width() : width(), 44);
        return m_measureCell->viewHeightWithBoundsAssumeEditing(bounds, tableView->isEditing()) + kRowExtra;
    }
    // A result is 16 higher than a plain row because of the path line under its key.
    return ref && ref->result ? 60 : 44;
}

bool PropertyListViewController::tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    if (tableView == m_resultsTable)
        return false;
    const PlistValue *value = valueOfRow(indexPath.row);
    return value && PlistValueFormatting::valueKind(*value) != PlistValueFormatting::ValueKind::Other;
}

// Just arrays have an order to change; dictionary rows stand in the order of their sorted keys.
bool PropertyListViewController::tableViewCanMoveRowAtIndexPath(TableView *tableView, IndexPath)
{
    if (tableView == m_resultsTable)
        return false;
    const PlistValue *level = currentLevel();
    return level && level->isArray();
}

EditingStyle PropertyListViewController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    return EditingStyle::Delete;
}

void PropertyListViewController::tableViewMoveRowAtIndexPathToIndexPath(TableView *tableView, IndexPath from,
                                                                        IndexPath to)
{
    if (tableView == m_resultsTable)
        return;
    if (m_document->moveInArray(m_stack, from.row, to.row))
        setModified(true);
}

void PropertyListViewController::tableViewCommitEditingStyleForRowAtIndexPath(TableView *tableView,
                                                                              EditingStyle style,
                                                                              IndexPath indexPath)
{
    if (style != EditingStyle::Delete || tableView == m_resultsTable)
        return;
    const PlistValue *level = currentLevel();
    if (!level || !(level->isArray() || level->isDictionary())) {
        ZLOG("tableView:commitEditingStyle:forRowAtIndexPath: unexpected list type - %s",
             level ? PlistValueFormatting::typeName(*level).toUtf8().constData() : "none");
        return;
    }
    // The step is worked out before the removal, while the row number still fits the level's
    // contents.
    if (m_document->removeValue(m_stack, stepOfRow(indexPath.row))) {
        setModified(true);
        // The rows behind the deleted one move up. In an array their labels change too: after
        // index 1 is removed, the former "2:" must read "1:".
        tableView->reloadData();
    }
}

// In editing mode a tap opens the editor for key and value; otherwise the kind decides between a
// deeper level, an editor for the value and nothing.
void PropertyListViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    const std::optional<RowRef> ref = refOfRow(tableView, indexPath.row);
    const PlistValue *value = ref ? valueOfRef(*ref) : nullptr;
    if (!value) {
        // The result's element was removed or has changed its kind, so the list is drawn again
        // without its old value.
        if (tableView == m_resultsTable)
            tableView->reloadData();
        return;
    }
    using K = PlistValueFormatting::ValueKind;
    const K kind = PlistValueFormatting::valueKind(*value);
    if (tableView->isEditing()) {
        tableView->deselectRowAtIndexPath(indexPath, true);
        openItemEditor(*ref);
        return;
    }
    switch (kind) {
    case K::Array:
    case K::Dictionary:
        tableView->deselectRowAtIndexPath(indexPath, false);
        pushLevel(*ref);
        return;
    case K::Date:
    case K::String:
    case K::Data: // data has no editor of its own: its hex text is edited as a string
        openEditor(*ref);
        return;
    // Integers, reals and booleans are edited in the row itself, so the tap merely loses its
    // highlight.
    default:
        tableView->deselectRowAtIndexPath(indexPath, false);
        return;
    }
}

void PropertyListViewController::pushLevel(const RowRef &ref)
{
    const PlistValue *value = valueOfRef(ref);
    const PlistValue *parent = m_document->valueAtPath(ref.parent);
    if (!value || !parent || !navigationController())
        return;
    // The path is built from the row's address and not from this level's path, so a search result
    // found several levels deeper opens directly.
    auto *next = new PropertyListViewController(m_document, ref.parent + QVariantList{ref.step}, m_delegate);
    QString name;
    // An array is titled "Array" wherever it was found. A dictionary takes the result's label,
    // such as "3:", the word "Dictionary" when it lies in an array, or otherwise its key.
    if (value->isArray())
        name = localizedString("Array");
    else if (ref.result)
        name = ref.key.isEmpty() ? localizedString("Dictionary") : ref.key;
    else if (parent->isArray())
        name = localizedString("Dictionary");
    else
        name = ref.step.toString();
    next->setTitle(name);
    next->setPreferredContentSize(preferredContentSize());
    navigationController()->pushScreen(next, true);
}

void PropertyListViewController::openEditor(const RowRef &ref)
{
    const PlistValue *value = valueOfRef(ref);
    if (!value || !navigationController())
        return;
    // The editors report back with a date or a text alone, so the row and its address are
    // remembered here for updateDate and updatedString. A negative row there means that no editor
    // was opened.
    m_editedRow = ref.row;
    m_editedRef = ref;
    // Data and strings share one editor; this decides later whether the returned text is read as
    // hex digits or stored as it is.
    m_editedIsData = value->isDataObject();
    Screen *editor = nullptr;
    if (value->isDateObject()) {
        auto *picker = new DateTimePickerViewController(DateTimePickerViewController::ModeDateAndTime,
                                                        value->toDateTime());
        picker->setTitle(localizedString("Date"));
        m_pickerStartDate = picker->date();
        picker->setDelegate(this);
        editor = picker;
    } else {
        // The whole hex text, not the shortened one of the row, because the edited text replaces
        // the data completely.
        const QString text =
            m_editedIsData ? PlistValueFormatting::dataText(value->toData()) : value->toString();
        auto *strings = new StringViewController(text);
        strings->setTitle(m_editedIsData ? localizedString("Data") : localizedString("String"));
        strings->setDelegate(this);
        editor = strings;
    }
    editor->setPreferredContentSize(preferredContentSize());
    navigationController()->pushScreen(editor, true);
}

void PropertyListViewController::openItemEditor(const RowRef &ref)
{
    if (!navigationController())
        return;
    // An array element has no key, so the editor gets an empty one and finds the element by its
    // step.
    const QString key = ref.step.typeId() == QMetaType::QString ? ref.step.toString() : QString();
    auto *editor = new PListKeyEditorViewController(m_document, key, ref.step, ref.parent, false);
    editor->setDelegate(this, this);
    editor->setPreferredContentSize(preferredContentSize());
    navigationController()->pushScreen(editor, true);
}

void PropertyListViewController::addAction()
{
    // No key and no step, since the element does not exist yet; the last argument is true here and
    // false when an existing element is opened.
    auto *editor = new PListKeyEditorViewController(m_document, QString(), QVariant(), m_stack, true);
    editor->setDelegate(this, this);
    // The editor is presented over this screen and not pushed, so it needs a navigation controller
    // of its own, which takes this one's bar colour.
    auto *navigation = new NavigationController(editor);
    if (NavigationController *own = navigationController())
        navigation->navigationBar()->setBarTintColor(own->navigationBar()->barTintColor());
    presentScreen(navigation, true, FormSheet);
}

// ---------------------------------------------------------------- in-row editing

bool PropertyListViewController::textFieldShouldBeginEditing(QLineEdit *textField)
{
    if (isEditing())
        return false;
    // Without a row number the text could not be stored at the end, so editing is refused from the
    // start.
    if (!textField->property(kRowProperty).isValid()) {
        ZLOG("textFieldShouldBeginEditing: cannot set text cell to editing.");
        return false;
    }
    return true;
}

// Finds the element again from the field's row, parses the text and stores the number. It must do
// nothing when the element is gone or is no longer a number, since the document may have changed
// while the field was open.
void PropertyListViewController::textFieldDidEndEditing(QLineEdit *textField)
{
    const QVariant rowProperty = textField->property(kRowProperty);
    if (!rowProperty.isValid())
        return;
    const bool result = textField->property(kResultProperty).toBool();
    const std::optional<RowRef> ref = refOfRow(result ? m_resultsTable : m_table, rowProperty.toInt());
    const PlistValue *value = ref ? valueOfRef(*ref) : nullptr;
    const PlistValue *parent = ref ? m_document->valueAtPath(ref->parent) : nullptr;
    if (!value || !parent || !(parent->isArray() || parent->isDictionary()))
        return;
    if (!value->isNumberObject()) {
        ZLOG("textFieldDidEndEditing: cannot set new text value as item type is other than string: %s",
             PlistValueFormatting::typeName(*value).toUtf8().constData());
        return;
    }
    // An untouched field never rewrites its number (the text may be rounded).
    if (textField->text() == textField->property(kShownTextProperty).toString())
        return;
    const std::optional<PlistValue> number = PlistValueFormatting::parseNumber(textField->text(), *value);
    if (!number) {
        // Text without a number leaves the value as it was.
        textField->setText(textField->property(kShownTextProperty).toString());
        return;
    }
    // Another way of writing the same number leaves the document unmodified.
    if (*number == *value)
        return;
    replaceAtRef(*ref, *number);
    textField->setText(PlistValueFormatting::numberText(*number));
    // The stored number's text becomes the new basis for comparison, so that ending the editing
    // again without a change stores nothing.
    textField->setProperty(kShownTextProperty, textField->text());
}

void PropertyListViewController::setBooleanValue(Switch *sender)
{
    const QVariant rowProperty = sender ? sender->property(kRowProperty) : QVariant();
    if (!rowProperty.isValid()) {
        ZLOG("setBooleanValue:event: cannot determine selected row");
        return;
    }
    // Row 2 of the results and row 2 of the level are different elements, so the table has to be
    // chosen before the row is looked up.
    const bool result = sender->property(kResultProperty).toBool();
    const std::optional<RowRef> ref = refOfRow(result ? m_resultsTable : m_table, rowProperty.toInt());
    const PlistValue *value = ref ? valueOfRef(*ref) : nullptr;
    if (!value)
        return;
    // The switch may belong to a row whose element has meanwhile got another kind; that value is
    // left alone.
    if (PlistValueFormatting::valueKind(*value) != PlistValueFormatting::ValueKind::Boolean) {
        ZLOG("setBooleanValue: unsupported value type '%c'", value->typeCode());
        return;
    }
    // The row is not reloaded: the switch already shows the new state.
    replaceAtRef(*ref, PlistValue(sender->isOn()));
}

void PropertyListViewController::updateDate(const QDateTime &date)
{
    if (m_editedRow < 0) {
        ZLOG("updateDate: cannot determine selected row");
        return;
    }
    // Changes the picker makes itself (range clamping, dropped fractions) are no edits.
    if (date == m_pickerStartDate)
        return;
    // Looked up again by its address, because the element may have been removed or replaced since
    // the picker was opened.
    const PlistValue *value = valueOfRef(m_editedRef);
    if (!value || !value->isDateObject()) {
        ZLOG("updateDate: value is no date");
        return;
    }
    // Choosing the stored date again does not mark the document as modified.
    if (value->toDateTime() == date)
        return;
    replaceAtRef(m_editedRef, PlistValue(date));
    tableInUse()->reloadData();
}

void PropertyListViewController::updatedString(const QString &text)
{
    if (m_editedRow < 0) {
        ZLOG("updatedString: cannot determine selected row");
        return;
    }
    const PlistValue *value = valueOfRef(m_editedRef);
    if (!value)
        return;
    PlistValue replacement;
    // The kind noted when the editor was opened and the element's present kind must agree.
    // Otherwise hex digits could be stored as a string, or a string be read as data.
    if (m_editedIsData && value->isDataObject()) {
        const std::optional<QByteArray> bytes = PlistValueFormatting::parseHex(text);
        if (!bytes) {
            AlertPresenter::shared().present(
                AlertRequest::error(
                    localizedString("The text is no hexadecimal data: use pairs of the digits "
                                    "0-9 and a-f."),
                    kAlertTag),
                this, [](const AlertAnswer &) {});
            // The stored data stays as it was when the text cannot be read as hex.
            return;
        }
        replacement = PlistValue(*bytes);
    } else if (!m_editedIsData && value->isStringObject()) {
        replacement = PlistValue(text);
    } else {
        ZLOG("updatedString: value is of another kind: %s",
             PlistValueFormatting::typeName(*value).toUtf8().constData());
        return;
    }
    // Returning from the editor without a change must not mark the document as modified.
    if (replacement == *value)
        return;
    replaceAtRef(m_editedRef, replacement);
    tableInUse()->reloadData();
}

// ---------------------------------------------------------------- search

void PropertyListViewController::resizeEvent(QResizeEvent *event)
{
    Screen::resizeEvent(event);
    layoutResults();
}

// With a search bar 44 high on a screen 480 high, the results start at 44 and are 436 high. On a
// screen lower than the bar the height is held at 0.
void PropertyListViewController::layoutResults()
{
    const int top = m_searchBar->height();
    m_resultsTable->setGeometry(0, top, width(), std::max(0, height() - top));
    m_spinner->move(m_searchBar->width() - m_spinner->width() - 80,
                    (m_searchBar->height() - m_spinner->height()) / 2);
}

void PropertyListViewController::searchBarTextDidBeginEditing(SearchBar *)
{
    activateSearch();
}

void PropertyListViewController::searchBarTextDidChange(SearchBar *, const QString &text)
{
    filterContentForSearchText(text);
}

void PropertyListViewController::searchBarCancelButtonClicked(SearchBar *)
{
    cancelSearchBarEditing(false);
}

void PropertyListViewController::activateSearch()
{
    // Both the start of typing and a change of text lead here, so a second call must change
    // nothing.
    if (m_searchActive)
        return;
    m_searchActive = true;
    m_searchBar->setShowsCancelButton(true, true);
    // The results take over the level's mode, so a tap on a result opens the same editor as a tap
    // on a row would.
    m_resultsTable->setEditing(isEditing(), false);
    // In editing mode the toolbar stays, because it holds the item that ends that mode.
    if (!isEditing() && navigationController())
        navigationController()->setToolbarHidden(true);
    // Scrolls the search bar fully into view; it is the table's header, and the results are placed
    // right below its full height.
    m_table->setContentOffset(0);
    layoutResults();
    m_resultsTable->reloadData();
    m_resultsTable->show();
    m_resultsTable->raise();
}

// Starts a search for a new text. One worker runs at a time: a newer text first makes the running
// one outdated and then waits until searchEnded takes it up.
void PropertyListViewController::filterContentForSearchText(const QString &text)
{
    activateSearch();
    const int generation = ++*m_searchGeneration; // a running worker stops at its next check
    if (text.isEmpty()) {
        // An empty text finds nothing, and a text still waiting must not be searched after it. The
        // spinner of a running worker is stopped by searchEnded.
        m_pendingSearch.reset();
        m_results.clear();
        m_resultsTable->reloadData();
        return;
    }
    if (m_searchRunning) {
        // Searched once the stopped worker has ended; only the newest text is kept.
        m_pendingSearch = text;
        return;
    }
    m_results.clear();
    m_resultsTable->reloadData();
    SearchMatcher matcher(text, Preferences::shared().searchStringFormat());
    // A pattern the matcher cannot use leaves the results empty and starts no worker.
    if (!matcher.isValid()) {
        ZLOG("Caught %s: %s", "InvalidSearchPattern", qUtf8Printable(matcher.errorString()));
        return;
    }
    const PlistValue *level = currentLevel();
    if (!level)
        return;
    m_searchRunning = true;
    m_spinner->show();
    m_spinner->startAnimating();
    QPointer<PropertyListViewController> self(this);
    const PlistValue snapshot = *level; // copy on write: the worker never sees later edits
    const QVariantList levelPath = m_stack;
    // The worker's own share in the counter keeps it alive even if the screen is destroyed during
    // the walk.
    std::shared_ptr<std::atomic<int>> counter = m_searchGeneration;
    runInBackground([self, snapshot, levelPath, matcher, counter, generation] {
        const bool complete =
            PropertyListSearch::search(snapshot, levelPath, matcher, *counter, generation,
                                       [self, generation](QList<PropertyListSearch::Record> batch) {
                                           // The number travels with the batch, since a newer
                                           // search may have begun before the main thread gets to
                                           // it.
                                           runOnMain([self, generation, batch = std::move(batch)] {
                                               if (self)
                                                   self->addSearchResults(generation, batch);
                                           });
                                       });
        // Posted for a cancelled walk too; otherwise m_searchRunning would stay set and later
        // texts would wait without end.
        runOnMain([self, generation, complete] {
            if (self)
                self->searchEnded(generation, complete);
        });
    });
}

void PropertyListViewController::addSearchResults(int generation,
                                                  const QList<PropertyListSearch::Record> &batch)
{
    if (generation != m_searchGeneration->load() || !m_searchActive)
        return; // a stale search
    m_results.append(batch);
    m_resultsTable->reloadData();
}

void PropertyListViewController::searchEnded(int generation, bool complete)
{
    // Cleared before the waiting text is taken up, or filterContentForSearchText would put that
    // text back to wait.
    m_searchRunning = false;
    m_spinner->stopAnimating();
    m_spinner->hide();
    if (m_pendingSearch) {
        // The exchange empties the waiting text first, so the search started next does not find it
        // again.
        const QString text = *std::exchange(m_pendingSearch, std::nullopt);
        if (m_searchActive) {
            filterContentForSearchText(text);
            return;
        }
    }
    // A walk can reach its end just before a newer text or a cancel arrives; the comparison keeps
    // its end from being announced then.
    if (complete && generation == m_searchGeneration->load())
        emit searchFinished();
}

void PropertyListViewController::cancelSearchBarEditing(bool)
{
    ++*m_searchGeneration; // the worker stops, late records are dropped
    m_pendingSearch.reset();
    m_searchBar->textField()->clearFocus();
    // The counterpart of activateSearch, which hides the toolbar under the same condition.
    if (!m_resultsTable->isEditing() && navigationController())
        navigationController()->setToolbarHidden(false);
    if (m_searchActive) {
        // If the bar reports the cleared text, the call passes through activateSearch, which
        // returns at once while m_searchActive is still true. Clearing the flag earlier would let
        // it open the results again.
        m_searchBar->setText(QString()); // searches nothing, still active
        ++*m_searchGeneration;
        m_searchBar->setShowsCancelButton(false, true);
        m_searchActive = false;
        m_resultsTable->hide();
        m_results.clear();
        m_resultsTable->reloadData();
    }
    m_spinner->stopAnimating();
    m_spinner->hide();
    m_addItem->setEnabled(true);
    // Values edited through a result may belong to this level, so its rows are filled again.
    reloadLevel();
}

} // namespace zembo
