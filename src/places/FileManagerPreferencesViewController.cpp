/*
 * Shows and saves the file manager's settings as a table of switches, choice rows and one number
 * field. The constructor loads the preferences into members and builds one permanent cell per row;
 * flagOf ties each switch row to its member, and choice rows keep an index into a list of titles.
 * A change goes through switchChanged or choiceChanged, which may apply it at once, while Done and
 * leaving the page save everything through updatePreferences. That method tells the delegate only
 * when a setting that affects the file listing has changed.
 */
#include "places/FileManagerPreferencesViewController.h"

#include "core/types/MimeTypes.h"
#include "core/ui/ChoiceListViewController.h"
#include "core/ui/TableTextCell.h"
#include "places/PreferenceRows.h"
#include "places/PreferencesServices.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/KeyboardAvoidance.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Switch.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace zembo {

namespace {

// The order of the texts is kept, because callers use positions in the result as setting values.
QStringList localized(const QList<const char *> &english)
{
    QStringList out;
    for (const char *text : english)
        out.append(localizedString(text));
    return out;
}

QImage swatch(const QColor &color)
{
    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

} // namespace

const QList<FileManagerPreferencesViewController::NamedColor> &FileManagerPreferencesViewController::colors()
{
    // Values are packed as red, green, blue, alpha, one byte each from the top, except the
    // default, which is compared as a whole. The position in this list is the tint index, so the
    // colours and the choice list must keep the same order.
    static const QList<NamedColor> list = {
        {"Default", kDefaultColor}, {"Light Gray", 0x999999FF}, {"Gray", 0x666666FF},  {"Yellow", 0xF2BD0FFF},
        {"Orange", 0xFF8000FF},     {"Green", 0x007B00FF},      {"Red", 0xB31A1AFF},   {"Blue", 0x1A4D99FF},
        {"Night Blue", 0x001354FF}, {"Pink", 0x990070FF},       {"Brown", 0x520F00FF},
    };
    return list;
}

QStringList FileManagerPreferencesViewController::themes()
{
    // The list is read from the folder on each call, sorted by name, and has at least one entry:
    // without a bundle or without theme folders it holds just the default name. m_themeIndex is a
    // position in this order.
    const QString bundle = MimeTypes::defaultBundleFolder();
    if (bundle.isEmpty())
        return {QString::fromLatin1(MimeTypes::defaultThemeName)};
    QStringList names =
        QDir(bundle + QStringLiteral("/themes")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (names.isEmpty())
        names.append(QString::fromLatin1(MimeTypes::defaultThemeName));
    return names;
}

QStringList FileManagerPreferencesViewController::sortCriteria()
{
    // The position is the stored value: 0 is by name, 3 by date. Reordering the texts would change
    // the meaning of saved settings.
    return localized({"Sort by Name", "Sort by Extension", "Sort by Size", "Sort by Date"});
}

QStringList FileManagerPreferencesViewController::sortOrders()
{
    return localized({"Ascending", "Descending"});
}

QStringList FileManagerPreferencesViewController::searchFormats()
{
    // The positions 0, 1 and 2 are saved as the words Simple, Wildcard and Regex, so the shown
    // text may be translated without touching the preference.
    return localized({"Simple", "Wildcard", "Regular Expression"});
}

FileManagerPreferencesViewController::FileManagerPreferencesViewController(QWidget *parent)
    : Screen(parent), m_table(new TableView(TableView::Grouped, this))
{
    setObjectName(QStringLiteral("FileManagerPreferencesViewController"));
    setTitle(localizedString("File Manager"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // The row being typed in stays above the on-screen keyboard.
    new KeyboardAvoidance(m_table);

    const Preferences &p = Preferences::shared();
    m_setOnExit = p.overwriteSavedLocation();
    m_showHiddenFiles = p.showHiddenFiles();
    m_useTrash = p.useTrash();
    m_showAppNames = p.showAppNames();
    m_showSongTitles = p.showSongTitles();
    m_showThumbnails = p.showThumbnails();
    m_foldersOnTop = p.foldersOnTop();
    m_fileGrouping = p.fileGrouping();
    // Negative limits become 0 before the cast, as -1 would otherwise turn into the largest
    // unsigned value.
    m_thumbnailLimit = quint64(std::max<qint64>(0, p.maxImageSizeForThumbnailing()));
    // indexOf gives -1 for a theme that is not in the list, which then becomes 0, the first theme.
    m_themeIndex = quint32(std::max<qsizetype>(0, themes().indexOf(p.themeName())));
    const qint64 criteria = p.sortCriteria();
    // Stored numbers outside the list fall back to 0: a criteria value of 7 selects by name. The
    // order below and an unknown search format are treated alike.
    m_sortCriteriaIndex = criteria >= 0 && criteria < 4 ? quint32(criteria) : 0;
    const qint64 order = p.sortOrder();
    m_sortOrderIndex = order >= 0 && order < 2 ? quint32(order) : 0;
    const QString format = p.searchStringFormat();
    m_searchTextFormatIndex = format == u"Wildcard" ? 1 : format == u"Regex" ? 2 : 0;
    m_tintColor = p.tintColor();
    // A colour that is not in the list gets the index just past its end, here 11, which the rest
    // of the page shows as "Custom".
    m_tintColorIndex = tintColorIndexForColor(m_tintColor);

    if (!Idiom::isPad()) {
        auto *done = BarItem::systemItem(BarItem::SystemDone, this);
        connect(done, &BarItem::triggered, this, &FileManagerPreferencesViewController::doneAction);
        navigationItem()->setRightBarButtonItem(done);
    }

    // The entries must stand in the order of the Row values, because the loop below uses the same
    // number for the text and for the row's kind.
    const struct
    {
        const char *identifier;
        const char *label;
    } rows[RowCount] = {
        {"setOnExitCell_ID", "Store Paths"},
        {"hiddenFilesCell_ID", "Hidden Files"},
        {"useTrashCell_ID", "Use Trash"},
        {"showAppNamesCell_ID", "Application Names"},
        {"showSongTitlesCell_ID", "Song Titles"},
        {"fileGroupingCell_ID", "Grouping"},
        {"sortCriteriaCell_ID", "Sort Criteria"},
        {"sortOrderCell_ID", "Sort Order"},
        {"foldersOnTopCell_ID", "Folders On Top"},
        {"themeNameCell_ID", "Theme Name"},
        {"searchTextFormatCell_ID", "Search Format"},
        {"tintColorCell_ID", "Color"},
        {"showThumbnailsCell_ID", "Thumbnails"},
        {"thumbnailLimitCell_ID", "Thumbnail Limit"},
    };
    for (int r = 0; r < RowCount; ++r) {
        TableTextCell *cell = PreferenceRows::row(rows[r].identifier, rows[r].label, this);
        QWidget *control = nullptr;
        // A row with a flag gets a switch, the limit row a number field, and the remaining rows a
        // label that shows the current choice.
        if (flagOf(Row(r))) {
            Switch *sw = PreferenceRows::addSwitch(cell);
            connect(sw, &Switch::toggled, this, [this, r](bool on) { switchChanged(Row(r), on); });
            control = sw;
        } else if (r == ThumbnailLimit) {
            m_limitField = PreferenceRows::addNumberField(cell);
            // Up to 18 digits are accepted, so the largest typed value, 999999999999999999, still
            // fits a signed 64-bit number. Empty text is allowed too and is read as 0.
            m_limitField->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]{0,18}")), m_limitField));
            control = m_limitField;
        } else {
            control = PreferenceRows::addLabel(cell);
        }
        // Both lists grow together, so a row number finds its cell and its control at the same
        // position.
        m_cells.append(cell);
        m_controls.append(control);
    }
    // The controls are filled once they are in m_controls, where configureControl looks them up,
    // and before the table can ask for a cell.
    for (int r = 0; r < RowCount; ++r)
        configureControl(Row(r));

    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    m_table->setEditing(true, false);
}

FileManagerPreferencesViewController::~FileManagerPreferencesViewController()
{
    // The table is unlinked before the cells are deleted, so it can't ask for them any more. The
    // page deletes all cells itself, including the limit cell, which may not be shown in the
    // table.
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
    qDeleteAll(m_cells);
}

TableTextCell *FileManagerPreferencesViewController::cell(Row row) const
{
    return m_cells.value(int(row));
}

Switch *FileManagerPreferencesViewController::switchOf(Row row) const
{
    // The result is null for a row whose control is not a switch. choiceLabel does the same for
    // rows without a label.
    return qobject_cast<Switch *>(m_controls.value(int(row)));
}

QLabel *FileManagerPreferencesViewController::choiceLabel(Row row) const
{
    return qobject_cast<QLabel *>(m_controls.value(int(row)));
}

bool *FileManagerPreferencesViewController::flagOf(Row row)
{
    // This is the one place that ties switch rows to members. Null means the row has no switch,
    // which decides the control built in the constructor and which rows takeControlValues reads,
    // so a new switch row needs a case here.
    switch (row) {
    case SetOnExit:
        return &m_setOnExit;
    case HiddenFiles:
        return &m_showHiddenFiles;
    case UseTrash:
        return &m_useTrash;
    case ShowAppNames:
        return &m_showAppNames;
    case ShowSongTitles:
        return &m_showSongTitles;
    case FileGrouping:
        return &m_fileGrouping;
    case FoldersOnTop:
        return &m_foldersOnTop;
    case ShowThumbnails:
        return &m_showThumbnails;
    default:
        return nullptr;
    }
}

void FileManagerPreferencesViewController::switchChanged(Row row, bool on)
{
    // A switch set to the value already held stops here, so it causes no saving and no reload.
    bool *flag = flagOf(row);
    if (!flag || *flag == on)
        return;
    *flag = on;
    // These two are just remembered here; they reach the preferences with the next
    // updatePreferences, at the latest when the page is left.
    if (row == SetOnExit || row == UseTrash)
        return;
    applyChangesIfRequired();
    // The number of rows depends on this flag, so the table has to be read again for the limit row
    // to appear or go.
    if (row == ShowThumbnails)
        m_table->reloadData();
}

void FileManagerPreferencesViewController::closePreferences()
{
    closePreferencePage(this);
}

void FileManagerPreferencesViewController::takeControlValues()
{
    // The state of the switches wins over the members, whatever signals were or were not received.
    for (int r = 0; r < RowCount; ++r) {
        if (bool *flag = flagOf(Row(r)))
            *flag = switchOf(Row(r))->isOn();
    }
    // An empty field gives 0, the result of a failed conversion.
    m_thumbnailLimit = m_limitField->text().toULongLong();
}

void FileManagerPreferencesViewController::updatePreferences()
{
    Preferences &p = Preferences::shared();
    // These are the settings the delegate is told about. make_tuple copies the values, so the
    // first snapshot keeps the old ones while the setters run. Trash, search format, stored paths
    // and tint are not in it, so changing just those does not call the delegate.
    const auto listing = [&p] {
        return std::make_tuple(p.fileGrouping(), p.foldersOnTop(), p.sortOrder(), p.sortCriteria(),
                               p.maxImageSizeForThumbnailing(), p.showThumbnails(), p.showSongTitles(),
                               p.showAppNames(), p.showHiddenFiles(), p.themeName());
    };
    const auto before = listing();

    p.setOverwriteSavedLocation(m_setOnExit);
    p.setShowHiddenFiles(switchOf(HiddenFiles)->isOn());
    p.setUseTrash(switchOf(UseTrash)->isOn());
    p.setShowAppNames(switchOf(ShowAppNames)->isOn());
    p.setShowSongTitles(switchOf(ShowSongTitles)->isOn());
    p.setShowThumbnails(switchOf(ShowThumbnails)->isOn());
    p.setFoldersOnTop(switchOf(FoldersOnTop)->isOn());
    p.setFileGrouping(switchOf(FileGrouping)->isOn());
    p.setMaxImageSizeForThumbnailing(m_limitField->text().toLongLong());
    // An index beyond the list falls back to the first theme, which exists because themes() does
    // not return an empty list.
    const QString theme = themes().value(int(m_themeIndex), themes().value(0));
    p.setThemeName(theme);
    // The shared MimeTypes object gets the same theme as the preferences, so both agree before the
    // delegate is called.
    MimeTypes::sharedInstance()->setTheme(theme);
    p.setSortCriteria(m_sortCriteriaIndex);
    p.setSortOrder(m_sortOrderIndex);
    p.setSearchStringFormat(m_searchTextFormatIndex == 1   ? QStringLiteral("Wildcard")
                            : m_searchTextFormatIndex == 2 ? QStringLiteral("Regex")
                                                           : QStringLiteral("Simple"));
    // The colour itself is saved, not its index, so a custom colour survives a visit to this page.
    p.setTintColor(m_tintColor);
    // The hook is optional and is called after the new tint is stored.
    if (const auto &recolour = PreferencesServices::shared().updateTintColor)
        recolour();

    // The comparison also covers repeated saves: Done saves and leaving the page saves again, but
    // the second pass finds equal values and stays silent.
    if (m_delegate && listing() != before)
        m_delegate->filePreferencesChanged();
}

void FileManagerPreferencesViewController::doneAction()
{
    updatePreferences();
    closePreferences();
}

void FileManagerPreferencesViewController::applyChangesIfRequired()
{
    applyPreferencePageOnPad(this);
}

void FileManagerPreferencesViewController::choiceChanged()
{
    // The labels must come first: refreshLabels also turns the picked tint index into m_tintColor,
    // and applying before that would save the old colour.
    refreshLabels();
    applyChangesIfRequired();
}

QString FileManagerPreferencesViewController::tintColorName(qint64 color)
{
    // Listed colours other than the default use 32 bits, so a value with higher bits set, which
    // includes negative ones, can be just the default or a custom colour. Of the smaller ones,
    // 0x1A4D99FF gives "Blue" and 0x12345678 gives "Custom".
    if ((quint64(color) >> 32) != 0)
        return color == kDefaultColor ? QStringLiteral("Default") : QStringLiteral("Custom");
    for (const NamedColor &c : colors()) {
        if (c.value == color)
            return QString::fromLatin1(c.name);
    }
    return QStringLiteral("Custom");
}

quint32 FileManagerPreferencesViewController::tintColorIndexForColor(qint64 color)
{
    // The search starts with the list's size as its "not listed" answer: 0x666666FF gives 2, an
    // unknown colour gives 11. Callers must compare the result with the size before using it as an
    // index.
    quint32 found = quint32(colors().size());
    for (int i = 0; i < colors().size(); ++i) {
        if (colors()[i].value == color)
            found = quint32(i);
    }
    return found;
}

void FileManagerPreferencesViewController::updateTintColor()
{
    // A colour outside the list stays as it is until a listed one is picked.
    if (m_tintColorIndex < quint32(colors().size()))
        m_tintColor = colors()[int(m_tintColorIndex)].value;
}

std::optional<QColor> FileManagerPreferencesViewController::colorOf(qint64 value)
{
    // The default has no colour of its own to unpack, so callers get no value and choose a
    // substitute, such as white for the swatch.
    if (value == kDefaultColor)
        return std::nullopt;
    // The bytes are taken from the top down: 0xF2BD0FFF becomes red 242, green 189, blue 15 and
    // alpha 255.
    const quint32 rgba = quint32(quint64(value) & 0xFFFFFFFFu);
    return QColor(int(rgba >> 24), int((rgba >> 16) & 0xFF), int((rgba >> 8) & 0xFF), int(rgba & 0xFF));
}

std::optional<QColor> FileManagerPreferencesViewController::currentTintColor() const
{
    return colorOf(m_tintColor);
}

void FileManagerPreferencesViewController::refreshLabels()
{
    // value() gives an empty text for an index outside the list, so a bad index shows a blank
    // label instead of failing.
    choiceLabel(ThemeName)->setText(themes().value(int(m_themeIndex)));
    choiceLabel(SortCriteria)->setText(sortCriteria().value(int(m_sortCriteriaIndex)));
    choiceLabel(SortOrder)->setText(sortOrders().value(int(m_sortOrderIndex)));
    choiceLabel(SearchTextFormat)->setText(searchFormats().value(int(m_searchTextFormatIndex)));
    // Brings m_tintColor in line with the index before the label is written. An index past the end
    // leaves the colour alone and shows "Custom".
    updateTintColor();
    choiceLabel(TintColor)->setText(
        m_tintColorIndex < quint32(colors().size())
            ? StringTable::localizedString(QString::fromLatin1(colors()[int(m_tintColorIndex)].name))
            : localizedString("Custom"));
}

void FileManagerPreferencesViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    refreshLabels();
    m_table->reloadData();
}

void FileManagerPreferencesViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    // The controls are read into the members first, because updatePreferences takes the
    // stored-paths flag from its member and not from the switch.
    takeControlValues();
    updatePreferences();
}

void FileManagerPreferencesViewController::selectRow(Row row)
{
    // Goes the same way as a press on the row, so the result is the same as with a user's choice.
    const IndexPath path{0, int(row)};
    tableViewDidSelectRowAtIndexPath(m_table, path);
}

int FileManagerPreferencesViewController::tableViewNumberOfRowsInSection(TableView *, int)
{
    // The limit row is the last one, so leaving it out is a matter of counting one row less and
    // the other row numbers stay valid.
    return m_showThumbnails ? RowCount : RowCount - 1;
}

void FileManagerPreferencesViewController::configureControl(Row row)
{
    if (bool *flag = flagOf(row)) {
        // Signals are blocked while the switch is set from its member, so showing a value is not
        // taken for a press by the user and does not reach switchChanged.
        const QSignalBlocker block(switchOf(row));
        switchOf(row)->setOn(*flag);
    } else if (row == ThumbnailLimit) {
        m_limitField->setText(QString::number(m_thumbnailLimit));
    } else if (row == TintColor) {
        // The name comes from the colour and not from the index, so an unlisted colour is shown as
        // "Custom".
        choiceLabel(row)->setText(StringTable::localizedString(tintColorName(m_tintColor)));
    } else if (row == ThemeName) {
        choiceLabel(row)->setText(themes().value(int(m_themeIndex)));
    } else if (row == SortCriteria) {
        choiceLabel(row)->setText(sortCriteria().value(int(m_sortCriteriaIndex)));
    } else if (row == SortOrder) {
        choiceLabel(row)->setText(sortOrders().value(int(m_sortOrderIndex)));
    } else if (row == SearchTextFormat) {
        choiceLabel(row)->setText(searchFormats().value(int(m_searchTextFormatIndex)));
    }
}

TableViewCell *FileManagerPreferencesViewController::tableViewCellForRowAtIndexPath(TableView *,
                                                                                    IndexPath indexPath)
{
    // Cells are fixed per row and not dequeued; they are refilled from the members each time. Text
    // typed into the limit field must therefore be in m_thumbnailLimit before a reload, or the
    // reload replaces it.
    configureControl(Row(indexPath.row));
    return m_cells.value(indexPath.row);
}

qreal FileManagerPreferencesViewController::tableViewHeightForRowAtIndexPath(TableView *tableView,
                                                                             IndexPath indexPath)
{
    return m_cells.value(indexPath.row)->formRowHeight(tableView->viewport()->width());
}

void FileManagerPreferencesViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView,
                                                                            IndexPath indexPath)
{
    const Row row = Row(indexPath.row);
    // Each choice row fills in the index to change, the titles and the heading; the common code at
    // the end opens the list with them.
    quint32 *index = nullptr;
    QStringList titles;
    const char *title = nullptr;
    QList<QImage> swatches;
    switch (row) {
    case SortCriteria:
        index = &m_sortCriteriaIndex;
        titles = sortCriteria();
        title = "Sort Criteria";
        break;
    case SortOrder:
        index = &m_sortOrderIndex;
        titles = sortOrders();
        title = "Sort Order";
        break;
    case ThemeName:
        index = &m_themeIndex;
        titles = themes();
        title = "Themes";
        break;
    case SearchTextFormat:
        index = &m_searchTextFormatIndex;
        titles = searchFormats();
        title = "Search Format";
        break;
    case TintColor:
        index = &m_tintColorIndex;
        title = "Color";
        // Titles and swatches are added in step, so each picture belongs to the title at the same
        // position. The default colour is drawn white.
        for (const NamedColor &c : colors()) {
            titles.append(StringTable::localizedString(QString::fromLatin1(c.name)));
            swatches.append(swatch(colorOf(c.value).value_or(QColor(Qt::white))));
        }
        // "Custom" is offered only while the current colour is unlisted. It lands right after the
        // listed colours, at index 11, which updateTintColor ignores, so picking it keeps the
        // colour.
        if (!titles.contains(StringTable::localizedString(tintColorName(m_tintColor))))
            titles.append(localizedString("Custom"));
        break;
    default:
        // Switch rows and the limit row open no list; they are worked through their own controls.
        tableView->deselectRowAtIndexPath(indexPath, true);
        return;
    }
    // The list gets a pointer to a member of this page, so the page must live as long as the list
    // can use it. choiceChanged then picks up the new index.
    auto *list = new ChoiceListViewController(titles, index);
    if (!swatches.isEmpty())
        list->setImages(swatches);
    PreferenceRows::pushChoiceList(this, list, title, [this] { choiceChanged(); });
    tableView->deselectRowAtIndexPath(indexPath, true);
}

void FileManagerPreferencesViewController::textFieldDidEndEditing(QLineEdit *textField)
{
    // Stores the limit as soon as typing ends, so a later reload of the table shows the new
    // number.
    if (textField == m_limitField)
        m_thumbnailLimit = m_limitField->text().toULongLong();
}

} // namespace zembo
