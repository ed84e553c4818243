#include "platform/ui/NavigationBar.h"

#include "platform/foundation/VisibleName.h"
#include "platform/ui/BarButton.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationItem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace zembo {

NavigationBar::NavigationBar(QWidget *parent)
    : QWidget(parent), m_layout(new QHBoxLayout(this)), m_back(new QToolButton(this)),
      m_title(new QLabel(this))
{
    setObjectName(QStringLiteral("NavigationBar"));
    setFixedHeight(44);
    m_layout->setContentsMargins(6, 2, 6, 2);
    m_layout->setSpacing(4);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setMinimumSize(44, 36);
    m_back->setAutoRaise(true);
    m_back->setFocusPolicy(Qt::NoFocus);
    connect(m_back, &QToolButton::clicked, this, &NavigationBar::backRequested);
    // Titles are names: shown as plain text, whatever markup they hold.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont f = m_title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    m_title->setFont(f);
    rebuild();
}

void NavigationBar::setItems(NavigationItem *top, NavigationItem *below)
{
    if (m_top)
        disconnect(m_top, nullptr, this, nullptr);
    if (m_below)
        disconnect(m_below, nullptr, this, nullptr);
    m_top = top;
    m_below = below;
    if (top)
        connect(top, &NavigationItem::changed, this, &NavigationBar::rebuild);
    if (below)
        connect(below, &NavigationItem::changed, this, &NavigationBar::rebuild);
    rebuild();
}

void NavigationBar::setBarTintColor(const std::optional<QColor> &color)
{
    m_barTint = color;
    rebuild();
    update();
}

void NavigationBar::setTintColor(const std::optional<QColor> &color)
{
    m_tint = color;
    rebuild();
}

QColor NavigationBar::itemColor() const
{
    return m_tint.value_or(barItemColor(m_barTint));
}

QColor NavigationBar::titleColor() const
{
    return m_barTint ? contrastColorForBar(*m_barTint) : QColor(Qt::black);
}

QList<QWidget *> NavigationBar::shown(const QList<QPointer<QWidget>> &widgets)
{
    QList<QWidget *> list;
    for (const QPointer<QWidget> &w : widgets)
        if (w)
            list << w;
    return list;
}

void NavigationBar::rebuild()
{
    while (QLayoutItem *item = m_layout->takeAt(0))
        delete item;
    BarButtonPool buttons;
    for (const QPointer<QWidget> &w : m_leftWidgets + m_rightWidgets)
        if (w && !buttons.keep(w))
            w->hide();
    m_leftWidgets.clear();
    m_rightWidgets.clear();
    if (m_titleView && m_titleView->parent() == this) {
        m_titleView->hide();
        m_titleView->setParent(nullptr);
    }
    m_titleView = nullptr;

    // The title in the bar's contrast colour (black on a plain bar), the buttons in the
    // item colour.
    const QColor color = itemColor();
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(titleColor().name()));
    // The whole look is the sheet's (no light panel of the style's own on hover or press).
    QColor pressed = color;
    pressed.setAlphaF(0.2f);
    m_back->setStyleSheet(QStringLiteral("QToolButton { color: %1; padding: 4px 8px; background: transparent;"
                                         " border: none; border-radius: 5px; }"
                                         " QToolButton:pressed { background: %2; }")
                              .arg(color.name(), pressed.name(QColor::HexArgb)));

    auto makeButtons = [this, color, &buttons](const QList<BarItem *> &items,
                                               QList<QPointer<QWidget>> &into) {
        for (BarItem *item : items) {
            if (!item)
                continue;
            QWidget *w = nullptr;
            if (item->kind() == BarItem::Custom && item->widget()) {
                w = item->widget();
                w->setParent(this);
            } else if (item->kind() == BarItem::Button) {
                w = buttons.take(item, this, color);
            }
            if (w) {
                w->show();
                into << w;
            }
        }
    };
    const QList<BarItem *> left = m_top ? m_top->leftBarButtonItems() : QList<BarItem *>{};
    const QList<BarItem *> right = m_top ? m_top->rightBarButtonItems() : QList<BarItem *>{};
    makeButtons(left, m_leftWidgets);
    makeButtons(right, m_rightWidgets);

    const bool showBack = m_top && m_below && !m_top->hidesBackButton() && left.isEmpty();
    m_back->setVisible(showBack);
    m_backTitle.clear();
    if (showBack) {
        const QString name = m_below->backTitle().isEmpty() ? m_below->title() : m_below->backTitle();
        m_backTitle = QStringLiteral("\u2039 ") + (name.isEmpty() ? tr("Back") : visibleName(name));
    }

    // Left and right columns of equal width keep the title centred.
    auto *leftBox = new QHBoxLayout;
    leftBox->setSpacing(4);
    if (showBack)
        leftBox->addWidget(m_back);
    for (QWidget *w : shown(m_leftWidgets))
        leftBox->addWidget(w);
    auto *rightBox = new QHBoxLayout;
    rightBox->setSpacing(4);
    rightBox->addStretch();
    for (QWidget *w : shown(m_rightWidgets))
        rightBox->addWidget(w);
    leftBox->addStretch();
    m_layout->addLayout(leftBox, 1);
    if (m_top && m_top->titleView()) {
        m_titleView = m_top->titleView();
        m_titleView->setParent(this);
        m_titleView->show();
        m_title->hide();
        m_layout->addWidget(m_titleView, 2);
    } else {
        // A title is often a name: its controls and direction marks are shown as escapes.
        m_title->setText(m_top ? visibleName(m_top->title()) : QString());
        m_title->show();
        m_layout->addWidget(m_title, 2);
    }
    m_layout->addLayout(rightBox, 1);
    fitBackButton();
}

// The back button keeps the width its title needs (the layout would otherwise squeeze it
// below that and the style would cut the text at both edges), up to two fifths of the bar
// (beside a title) or what the right items leave (without one); a longer title is shortened
// with an ellipsis and shown whole as the tool tip.
void NavigationBar::fitBackButton()
{
    if (m_backTitle.isEmpty())
        return;
    m_back->setText(m_backTitle);
    m_back->setMinimumWidth(0);
    const int padding = m_back->sizeHint().width() - m_back->fontMetrics().horizontalAdvance(m_backTitle);
    // Without a title the button may take what the right items leave.
    int widest = width() * 2 / 5;
    if (!m_titleView && m_top && m_top->title().isEmpty()) {
        widest = width() - m_layout->contentsMargins().left() - m_layout->contentsMargins().right();
        for (QWidget *w : shown(m_rightWidgets))
            widest -= w->sizeHint().width() + m_layout->spacing();
    }
    widest = std::max(44, widest);
    const QString shown =
        m_back->fontMetrics().elidedText(m_backTitle, Qt::ElideRight, std::max(0, widest - padding));
    m_back->setText(shown);
    m_back->setToolTip(shown == m_backTitle ? QString() : m_backTitle);
    m_back->setMinimumWidth(std::min(widest, m_back->sizeHint().width()));
}

void NavigationBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitBackButton();
}

void NavigationBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor fill = m_barTint.value_or(QColor(247, 247, 247));
    p.fillRect(rect(), fill);
    p.setPen(QColor(0, 0, 0, 60));
    p.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace zembo
