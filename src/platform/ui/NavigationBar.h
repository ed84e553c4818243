#pragma once

#include "platform/ui/NavigationItem.h"
#include "platform/ui/StatusBarStyle.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace zembo {

// The bar at the top of a navigation stack: back button, left items, title or centre
// widget, right items. Shows the top item; the item below names the back button.
class NavigationBar : public QWidget
{
    Q_OBJECT
public:
    explicit NavigationBar(QWidget *parent = nullptr);

    void setItems(NavigationItem *top, NavigationItem *below);
    NavigationItem *topItem() const { return m_top; }

    std::optional<QColor> barTintColor() const { return m_barTint; }
    void setBarTintColor(const std::optional<QColor> &color);
    StatusBarStyle barStyle() const { return statusBarStyleForBarTint(m_barTint); }

    QToolButton *backButton() const { return m_back; }
    QLabel *titleLabel() const { return m_title; }
    // The buttons now shown for left and right items, in order.
    QList<QWidget *> leftWidgets() const { return m_leftWidgets; }
    QList<QWidget *> rightWidgets() const { return m_rightWidgets; }
    QSize sizeHint() const override { return {320, 44}; }

signals:
    void backRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    QPointer<NavigationItem> m_top;
    QPointer<NavigationItem> m_below;
    std::optional<QColor> m_barTint;
    QHBoxLayout *m_layout;
    QToolButton *m_back;
    QLabel *m_title;
    QList<QWidget *> m_leftWidgets;
    QList<QWidget *> m_rightWidgets;
    QPointer<QWidget> m_titleView;
};

} // namespace zembo
