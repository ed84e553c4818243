#pragma once

#include <QPointer>
#include <QToolButton>

namespace zembo {

class BarItem;

// The touch-sized button a bar shows for a BarItem; follows the item's title, icon and
// enabled state.
class BarButton : public QToolButton
{
    Q_OBJECT
public:
    BarButton(BarItem *item, QWidget *parent);
    BarItem *item() const { return m_item; }
    void setLight(bool light);

private:
    void refresh();

    QPointer<BarItem> m_item;
    bool m_light = false;
};

} // namespace zembo
