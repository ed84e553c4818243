/*
 * Drives one table row from its editing and checked states, which decide the mark, the tint, the
 * highlight and the spoken text. State changes go to TableViewCell first and then to the hosted
 * FileView, while layoutSubviews() works out the mark, tint and geometry from the state it finds.
 * setChecked() and setSelectable() store a flag and nothing more, so their effect shows after the
 * next layoutSubviews().
 */
#include "app/browser/FileCell.h"

#include "app/browser/BrowserImages.h"
#include "platform/foundation/StringTable.h"

#include <QLabel>

namespace zembo {

namespace {

// Loaded on the first call and shared by the rows from then on; the static keeps the returned
// reference valid.
const QImage &checkedImage()
{
    static const QImage image = BrowserImages::imageNamed(QStringLiteral("Selected_7.png"));
    return image;
}

const QImage &uncheckedImage()
{
    static const QImage image = BrowserImages::imageNamed(QStringLiteral("Unselected_7.png"));
    return image;
}

} // namespace

FileCell::FileCell(const QString &reuseIdentifier, QWidget *parent)
    : TableViewCell(StyleDefault, reuseIdentifier, parent), m_fileView(new FileView(contentView()))
{
    setObjectName(QStringLiteral("FileCell"));
    m_fileView->setGeometry(contentView()->rect());
    textLabel()->hide();
}

void FileCell::setEditing(bool editing, bool animated)
{
    // Leaving editing drops the check, so the row does not come back checked when editing starts
    // again.
    if (!editing) {
        m_checked = false;
        setBackgroundColor(QColor(Qt::white));
    }
    // The base class goes first because layoutSubviews() below branches on isEditing().
    TableViewCell::setEditing(editing, animated);
    setSelectionStyle(editing ? SelectionNone : SelectionBlue);
    m_fileView->setHighlighted(!editing && isSelected());
    layoutSubviews();
    update();
}

void FileCell::setSelected(bool selected, bool animated)
{
    // While editing, the choice lives in m_checked, so selection is ignored and the highlight
    // stays off.
    if (isEditing())
        return;
    TableViewCell::setSelected(selected, animated);
    m_fileView->setHighlighted(selected && selectionStyle() != SelectionNone);
}

void FileCell::prepareForReuse()
{
    TableViewCell::prepareForReuse();
    m_fileView->setHighlighted(false);
}

void FileCell::layoutSubviews()
{
    QLabel *image = imageView();
    if (isEditing()) {
        QColor colour;
        if (m_checked) {
            image->setPixmap(QPixmap::fromImage(checkedImage()));
            colour = QColor::fromRgbF(0.95, 0.95, 0.95, 0.9);
        } else {
            if (m_selectable)
                image->setPixmap(QPixmap::fromImage(uncheckedImage()));
            colour = QColor::fromRgbF(1, 1, 1, 0.9);
        }
        setBackgroundColor(colour);
    } else {
        image->clear();
        setBackgroundColor(std::nullopt);
    }
    textLabel()->hide();
    TableViewCell::layoutSubviews();
    textLabel()->hide();

    const QWidget *content = contentView();
    if (!image->pixmap().isNull()) {
        const QPixmap pm = image->pixmap();
        const qreal scale = pm.devicePixelRatio() > 0 ? pm.devicePixelRatio() : 1;
        // At a pixel ratio of 1, a mark 30 wide gives x = 40, which leaves a FileView 280 wide in
        // a content view of 320. Content narrower than x gives width 0, not a negative one.
        const int x = int(pm.deviceIndependentSize().width() + 10 * scale);
        m_fileView->setGeometry(x, 0, std::max(0, content->width() - x), content->height());
    } else {
        m_fileView->setGeometry(0, 0, content->width(), content->height());
    }
    setAccessibleName(accessibilityLabel());
    setAccessibleDescription(accessibilityHint());
    update();
}

QString FileCell::accessibilityLabel() const
{
    // A checked directory "docs" reads "Directory docs selected" while editing; a regular file
    // "a.txt" of 12 bytes otherwise reads "Regular File a.txt, Size 12 bytes". With no type, or
    // another one, the label starts with the name.
    QString label;
    const auto type = m_fileView->fileType();
    if (type) {
        if (*type == FileType::Regular)
            label += localizedString("Regular File");
        else if (*type == FileType::SymbolicLink)
            label += localizedString("Symbolic Link");
        else if (*type == FileType::Directory)
            label += localizedString("Directory");
    }
    label += label.isEmpty() ? m_fileView->fileName() : QStringLiteral(" ") + m_fileView->fileName();
    if (isEditing()) {
        label +=
            QStringLiteral(" ") + (m_checked ? localizedString("selected") : localizedString("deselected"));
        return label;
    }
    if (m_fileView->fileSize() > 0 && type == FileType::Regular)
        label += QStringLiteral(", %1 %2 bytes").arg(localizedString("Size")).arg(m_fileView->fileSize());
    return label;
}

QString FileCell::accessibilityHint() const
{
    if (!isEditing())
        return localizedString("Double tap to open");
    return m_checked ? localizedString("Double tap to deselect") : localizedString("Double tap to select");
}

} // namespace zembo
