#pragma once

#include "platform/ui/StatusBarStyle.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;

namespace zembo {

class BarItem;

// A bottom bar of items: buttons, fixed spaces of their width and flexible spaces that
// share what is left.
class Toolbar : public QWidget
{
    Q_OBJECT
public:
    explicit Toolbar(QWidget *parent = nullptr);

    QList<BarItem *> items() const;
    void setItems(const QList<BarItem *> &items);
    // The widget shown for an item (null for spaces).
    QWidget *widgetForItem(BarItem *item) const;
    std::optional<QColor> barTintColor() const { return m_barTint; }
    void setBarTintColor(const std::optional<QColor> &color);
    // The colour of the bar's buttons; none: the one that stands out on the bar (the
    // contrast colour of a coloured bar, the system blue on a plain one).
    std::optional<QColor> tintColor() const { return m_tint; }
    void setTintColor(const std::optional<QColor> &color);
    QColor itemColor() const;
    QSize sizeHint() const override { return {320, 44}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    QList<QPointer<BarItem>> m_items;
    QList<QPair<BarItem *, QPointer<QWidget>>> m_widgets;
    std::optional<QColor> m_barTint;
    std::optional<QColor> m_tint;
    QHBoxLayout *m_layout;
};

} // namespace zembo
