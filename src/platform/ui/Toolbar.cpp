/*
 * Draws a bar with a thin line along its top and lays its items out in a row. The setters store
 * their value and call rebuild, which empties the layout and fills it again, offering the earlier
 * widgets to a BarButtonPool. The pairs of item and widget it records on the way are what
 * widgetForItem searches.
 */
#include "platform/ui/Toolbar.h"

#include "platform/ui/BarButton.h"
#include "platform/ui/BarItem.h"

#include <QHBoxLayout>
#include <QPainter>

namespace zembo {

Toolbar::Toolbar(QWidget *parent) : QWidget(parent), m_layout(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("Toolbar"));
    setFixedHeight(44);
    m_layout->setContentsMargins(6, 2, 6, 2);
    m_layout->setSpacing(0);
}

QList<BarItem *> Toolbar::items() const
{
    // Items are held weakly: one destroyed since setItems is left out here, and so by rebuild too.
    QList<BarItem *> list;
    for (const auto &i : m_items)
        if (i)
            list << i.data();
    return list;
}

void Toolbar::setItems(const QList<BarItem *> &items)
{
    m_items.clear();
    for (BarItem *i : items)
        m_items << i;
    rebuild();
}

QWidget *Toolbar::widgetForItem(BarItem *item) const
{
    for (const auto &[i, w] : m_widgets)
        if (i == item)
            return w;
    return nullptr;
}

void Toolbar::setBarTintColor(const std::optional<QColor> &color)
{
    m_barTint = color;
    // While no tint is set the buttons take their colour from the bar's, so they are rebuilt as
    // well as the background repainted.
    rebuild();
    update();
}

void Toolbar::setTintColor(const std::optional<QColor> &color)
{
    m_tint = color;
    rebuild();
}

QColor Toolbar::itemColor() const
{
    return m_tint.value_or(barItemColor(m_barTint));
}

void Toolbar::rebuild()
{
    while (QLayoutItem *item = m_layout->takeAt(0))
        delete item;
    // Deleting the layout items left their widgets alive. The pool must get them before m_widgets,
    // the record of them, is cleared.
    BarButtonPool buttons;
    for (const auto &entry : std::as_const(m_widgets))
        buttons.keep(entry.second.data());
    m_widgets.clear();
    const QColor color = itemColor();
    for (BarItem *item : items()) {
        switch (item->kind()) {
        case BarItem::FixedSpace:
            m_layout->addSpacing(item->width());
            break;
        case BarItem::FlexibleSpace:
            m_layout->addStretch(1);
            break;
        case BarItem::Custom:
            if (item->widget()) {
                // Moving a widget to a new parent hides it, hence the show after it.
                item->widget()->setParent(this);
                item->widget()->show();
                m_layout->addWidget(item->widget());
                m_widgets.append({item, item->widget()});
            }
            break;
        case BarItem::Button: {
            BarButton *b = buttons.take(item, this, color);
            b->show();
            m_layout->addWidget(b);
            m_widgets.append({item, b});
            break;
        }
        }
    }
}

void Toolbar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_barTint.value_or(QColor(247, 247, 247)));
    p.setPen(QColor(0, 0, 0, 60));
    p.drawLine(0, 0, width(), 0);
}

} // namespace zembo
