/*
 * Adds a button at the right end of a table cell that reports the cell's slot to a callback. The
 * button is hidden while editing, and the layout then leaves the content its full width.
 */
#include "places/DriveShortcutCell.h"

#include "core/store/StoreServices.h"

#include <QToolButton>

namespace zembo {

DriveShortcutCell::DriveShortcutCell(const QString &reuseIdentifier, QWidget *parent)
    : TableViewCell(StyleValue1, reuseIdentifier, parent), m_button(new QToolButton(this))
{
    m_button->setObjectName(QStringLiteral("ejectButton"));
    m_button->setAutoRaise(true);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setCursor(Qt::PointingHandCursor);
    const auto &imageNamed = StoreServices::shared().imageNamed;
    const QImage picture = imageNamed ? imageNamed(QStringLiteral("Bookmarks-Remove.png")) : QImage();
    // Without a picture the button shows the eject character instead.
    if (picture.isNull()) {
        m_button->setText(QStringLiteral("\u23CF"));
    } else {
        m_button->setIcon(QIcon(QPixmap::fromImage(picture)));
        m_button->setIconSize(picture.deviceIndependentSize().toSize());
    }
    m_button->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"));
    connect(m_button, &QToolButton::clicked, this, [this] {
        // The slot is read at the click, so a reused cell reports its current one.
        if (m_eject)
            m_eject(m_slot);
    });
}

void DriveShortcutCell::setEditing(bool editing, bool animated)
{
    TableViewCell::setEditing(editing, animated);
    m_button->setVisible(!editing);
}

void DriveShortcutCell::layoutSubviews()
{
    TableViewCell::layoutSubviews();
    if (isEditing())
        return;
    // The content gives up its right end to the button; its labels are clipped there.
    QRect content = contentView()->geometry();
    // The base class has just set the full width, so the cut does not add up over repeated
    // layouts. Were the content 300 wide from 0 and the button 40, the content would end at 259
    // and the button start at 260.
    content.setWidth(std::max(0, content.width() - kEjectButtonWidth));
    contentView()->setGeometry(content);
    m_button->setGeometry(content.right() + 1, 0, kEjectButtonWidth, height());
    m_button->raise();
}

} // namespace zembo
