#pragma once

#include <QList>
#include <QPointer>
#include <QToolButton>

namespace zembo {

class BarItem;

// The touch-sized button a bar shows for a BarItem; follows the item's title, icon and
// enabled state. Its text, frame and picture take the bar's item colour (the picture as a
// shape filled with that colour); a disabled button shows them faint.
class BarButton : public QToolButton
{
    Q_OBJECT
public:
    BarButton(BarItem *item, QWidget *parent);
    BarItem *item() const { return m_item; }
    QColor itemColor() const { return m_color; }
    void setItemColor(const QColor &color);

    // icon's pictures filled with color (and faint for the disabled state), keeping their shape.
    static QIcon tintedIcon(const QIcon &icon, const QColor &color);

private:
    void refresh();

    QPointer<BarItem> m_item;
    QColor m_color;
};

// A bar's buttons across one rebuild of the bar: a button whose item is still on the bar is
// used again rather than made anew, so that a button held down when the bar changes (a screen
// updating its items as the press moves the focus) still gets its release and clicks. The
// buttons not taken again are deleted with the pool.
class BarButtonPool
{
public:
    BarButtonPool() = default;
    BarButtonPool(const BarButtonPool &) = delete;
    BarButtonPool &operator=(const BarButtonPool &) = delete;
    ~BarButtonPool();

    // Keeps widget when it is a BarButton; answers whether it was one.
    bool keep(QWidget *widget);
    // The kept button of item, or a new one in parent, in the bar's item colour.
    BarButton *take(BarItem *item, QWidget *parent, const QColor &color);

private:
    QList<QPointer<BarButton>> m_buttons;
};

} // namespace zembo
