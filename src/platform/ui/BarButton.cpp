#include "platform/ui/BarButton.h"

#include "platform/ui/BarItem.h"

namespace zembo {

BarButton::BarButton(BarItem *item, QWidget *parent) : QToolButton(parent), m_item(item)
{
    setMinimumSize(44, 36);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(this, &QToolButton::clicked, item, &BarItem::trigger);
    connect(item, &BarItem::changed, this, &BarButton::refresh);
    refresh();
}

void BarButton::setLight(bool light)
{
    m_light = light;
    refresh();
}

void BarButton::refresh()
{
    if (!m_item)
        return;
    setText(m_item->title());
    setToolTip(m_item->title());
    const bool useIcon = !m_item->icon().isNull() && !m_item->icon().availableSizes().isEmpty();
    setIcon(useIcon ? m_item->icon() : QIcon());
    setToolButtonStyle(useIcon ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
    setEnabled(m_item->isEnabled());
    QFont f = font();
    f.setBold(m_item->style() == BarItem::Done);
    setFont(f);
    const QString color = m_light ? QStringLiteral("white") : QStringLiteral("rgb(0, 122, 255)");
    QString sheet = QStringLiteral("QToolButton { color: %1; padding: 4px 8px; }"
                                   " QToolButton:disabled { color: gray; }")
                        .arg(color);
    if (m_item->style() == BarItem::Bordered || m_item->style() == BarItem::Done)
        sheet += QStringLiteral(" QToolButton { border: 1px solid %1; border-radius: 5px; }").arg(color);
    setStyleSheet(sheet);
}

BarButtonPool::~BarButtonPool()
{
    qDeleteAll(m_buttons);
}

bool BarButtonPool::keep(QWidget *widget)
{
    auto *button = qobject_cast<BarButton *>(widget);
    if (button)
        m_buttons << button;
    return button;
}

BarButton *BarButtonPool::take(BarItem *item, QWidget *parent, bool light)
{
    BarButton *button = nullptr;
    for (qsizetype i = 0; i < m_buttons.size() && !button; ++i)
        if (m_buttons[i] && m_buttons[i]->item() == item && m_buttons[i]->parent() == parent)
            button = m_buttons.takeAt(i);
    if (!button)
        button = new BarButton(item, parent);
    button->setLight(light);
    return button;
}

} // namespace zembo
