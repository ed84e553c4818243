/*
 * Flattens a nested property list into rows in the constructor and then works on those rows alone.
 * A row keeps its container, its depth, the row of its parent and the key or array index that
 * leads to it from there. Paths and rows convert both ways: pathOfRow climbs the parents,
 * indexOfItem walks down from the top. A tap is turned into a path, the path into the marked row,
 * and the owner receives the choice with its path.
 */
#include "core/ui/FolderChooserController.h"

#include "core/helpers/BookmarkFields.h"
#include "core/store/StoreServices.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/TableViewCell.h"

#include <QCollator>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace zembo {

namespace {

constexpr int kIndentWidth = 10;

// Fetched on first use and kept from then on, an empty picture included, so imageNamed has to be
// set before the first row is drawn.
const QImage &folderImage()
{
    static const QImage image = [] {
        const auto &imageNamed = StoreServices::shared().imageNamed;
        return imageNamed ? imageNamed(QStringLiteral("Folder.png")) : QImage();
    }();
    return image;
}

} // namespace

FolderChooserController::FolderChooserController(const PlistValue &topElement, int type, QWidget *parent)
    : Screen(parent), m_choiceType(type), m_table(new TableView(TableView::Plain, this))
{
    setObjectName(QStringLiteral("FolderChooserController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    m_table->setAllowsSelectionDuringEditing(true);
    // Any other type leaves the list empty. The top container gets no name, so in a property list
    // its row shows the screen's title.
    if (type == BookmarkFolders || type == PropertyListContainers)
        flattenChoices(topElement, QString(), false, 0);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
}

FolderChooserController::~FolderChooserController()
{
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
}

void FolderChooserController::flattenChoices(const PlistValue &element, const QString &topName,
                                             bool hasTopName, int level)
{
    // Depth first, each container before its contents, with an explicit stack of the
    // containers still to visit (pushed in reverse so that they come out in order).
    struct Pending
    {
        PlistValue value;
        QString name;
        bool hasName;
        int parent;
        QVariant key;
        int level;
    };
    std::vector<Pending> stack;
    // The parent -1 marks the top row; pathOfRow stops climbing there and indexOfItem starts from
    // it.
    stack.push_back({element, topName, hasTopName, -1, {}, level});
    while (!stack.empty()) {
        Pending item = std::move(stack.back());
        stack.pop_back();
        std::vector<Pending> next;
        if (m_choiceType == BookmarkFolders) {
            // Skipping the container also drops everything below it, since its children are never
            // pushed.
            if (!item.value.isDictionary() || BookmarkFields::UUID(item.value) == QLatin1String("Root"))
                continue;
            // Taken before the append, this is the index the new row will have; the children keep
            // it as their parent.
            const int row = int(m_choices.size());
            m_choices.append(
                {item.value, BookmarkFields::title(item.value), true, item.level, item.parent, item.key});
            const PlistArray children = BookmarkFields::children(item.value);
            // The index counts the entries that are no folders too, so the key stays the position
            // in the stored array: a folder after one bookmark has key 1, not 0.
            for (qsizetype i = 0; i < children.size(); ++i) {
                if (BookmarkFields::isFolder(children.at(i)))
                    next.push_back({children.at(i), {}, true, row, int(i), item.level + 1});
            }
        } else if (item.value.isArray()) {
            const int row = int(m_choices.size());
            m_choices.append({item.value, item.name, item.hasName, item.level, item.parent, item.key});
            // The array's own name decides which field labels the dictionaries in it. Without such
            // a field they all read as the plain localized word.
            const QString namingKey = item.hasName ? keyForDictionaryName(item.name) : QString();
            const PlistArray &elements = item.value.toArray();
            for (qsizetype i = 0; i < elements.size(); ++i) {
                const PlistValue &child = elements.at(i);
                QString name;
                if (child.isArray()) {
                    name = localizedString("Array");
                } else if (child.isDictionary()) {
                    name = localizedString("Dictionary");
                    const PlistValue naming = namingKey.isEmpty() ? PlistValue() : child.value(namingKey);
                    if (naming.isValid())
                        name = QStringLiteral("%1 (%2)").arg(name, naming.toString());
                } else {
                    continue;
                }
                next.push_back({child, name, true, row, int(i), item.level + 1});
            }
        } else if (item.value.isDictionary()) {
            const int row = int(m_choices.size());
            m_choices.append({item.value, item.name, item.hasName, item.level, item.parent, item.key});
            const PlistDictionary &dictionary = item.value.toDictionary();
            QStringList keys = dictionary.keys();
            // Sorted without regard to case; the stable sort leaves keys that differ only in case
            // in the order the dictionary gave them.
            std::stable_sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
                return a.compare(b, Qt::CaseInsensitive) < 0;
            });
            for (const QString &key : std::as_const(keys)) {
                const PlistValue child = dictionary.value(key);
                if (child.isArray() || child.isDictionary())
                    next.push_back({child, key, true, row, key, item.level + 1});
            }
        }
        // With children A and B, B is pushed first and A popped first, so A's whole subtree is
        // listed before B. indexOfItem relies on each subtree being one unbroken run of rows.
        for (auto it = next.rbegin(); it != next.rend(); ++it)
            stack.push_back(std::move(*it));
    }
}

int FolderChooserController::indexOfItem(const QVariantList &path) const
{
    // Down from the top row, one step at a time; a row's children follow it.
    if (m_choices.isEmpty() || m_choices.first().parent != -1)
        return 0;
    int row = 0;
    for (const QVariant &step : path) {
        int found = -1;
        // The first row that is not deeper than the current one ends its subtree. For rows Top, A,
        // A1, B, a search for B from Top passes A1, whose parent is A and not Top, and stops at
        // row 3.
        for (qsizetype i = row + 1; i < m_choices.size() && m_choices.at(i).indent > m_choices.at(row).indent;
             ++i) {
            if (m_choices.at(i).parent == row && m_choices.at(i).key == step) {
                found = int(i);
                break;
            }
        }
        // One missing step sends the whole path to row 0, not to the nearest container that was
        // found.
        if (found < 0)
            return 0;
        row = found;
    }
    return row;
}

QVariantList FolderChooserController::pathOfRow(int row) const
{
    QVariantList path;
    // Climbs from the row to the top, so each key goes in front of those already gathered. The top
    // row and a row outside the list both give an empty path.
    while (row > 0 && row < m_choices.size() && m_choices.at(row).parent >= 0) {
        path.prepend(m_choices.at(row).key);
        row = m_choices.at(row).parent;
    }
    return path;
}

// The path is kept beside the index so that viewDidAppear can find the row again. The table is not
// reloaded here; the tap handler does that itself.
void FolderChooserController::setSelectedItem(const QVariantList &path)
{
    m_selectedItem = path;
    m_selectedIndex = indexOfItem(path);
}

QString FolderChooserController::nameOfItem(const QVariantList &path) const
{
    const int row = indexOfItem(path);
    // Row 0 may mean the top container or a path that was not found; turning the row back into a
    // path tells the two apart.
    if (row < m_choices.size() && pathOfRow(row) == path)
        return rowText(row);
    return title();
}

QString FolderChooserController::rowText(int row) const
{
    if (row < 0 || row >= m_choices.size())
        return {};
    const FolderChoice &choice = m_choices.at(row);
    if (m_choiceType == BookmarkFolders) {
        const QString text = BookmarkFields::localizeBookmark(choice.name);
        // A bookmark folder without a title borrows the screen's title, so its row is not left
        // blank.
        return text.isEmpty() ? title() : text;
    }
    return choice.hasName ? choice.name : title();
}

void FolderChooserController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    m_selectedIndex = indexOfItem(m_selectedItem);
    if (m_selectedIndex < m_choices.size())
        m_table->scrollToRowAtIndexPath({0, m_selectedIndex}, TableView::ScrollMiddle, false);
}

int FolderChooserController::tableViewNumberOfRowsInSection(TableView *, int)
{
    return int(m_choices.size());
}

TableViewCell *FolderChooserController::tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath p)
{
    TableViewCell *cell = tableView->dequeueReusableCellWithIdentifier(QStringLiteral("FolderChoiceCell"));
    if (!cell)
        cell = new TableViewCell(TableViewCell::StyleDefault, QStringLiteral("FolderChoiceCell"));
    const QString text = rowText(p.row);
    cell->setFittedText(text);
    // Depth shows as a left margin on the picture: 10 for each level, so 30 at level 3.
    cell->imageView()->setContentsMargins(kIndentWidth * m_choices.at(p.row).indent, 0, 0, 0);
    if (!folderImage().isNull())
        cell->imageView()->setPixmap(QPixmap::fromImage(folderImage()));
    const auto accessory =
        p.row == m_selectedIndex ? TableViewCell::AccessoryCheckmark : TableViewCell::AccessoryNone;
    cell->setAccessoryType(accessory);
    cell->setEditingAccessoryType(accessory);
    return cell;
}

bool FolderChooserController::tableViewCanEditRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

EditingStyle FolderChooserController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    return EditingStyle::None;
}

bool FolderChooserController::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

void FolderChooserController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath p)
{
    if (p.row < 0 || p.row >= m_choices.size())
        return;
    // A copy, not a reference, so it stays valid if the callback changes this chooser's list.
    const FolderChoice choice = m_choices.at(p.row);
    const QVariantList path = pathOfRow(p.row);
    setSelectedItem(path);
    tableView->reloadData();
    // The mark has already moved when the owner hears of the pick. With a callback set the row
    // stays selected; without one it is deselected below.
    if (m_delegate.folderSelected) {
        m_delegate.folderSelected(choice, path);
        return;
    }
    tableView->deselectRowAtIndexPath(p, false);
}

} // namespace zembo
