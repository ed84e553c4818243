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
    // The colour of the back button and the item buttons; none: the one that stands out on
    // the bar (the contrast colour of a coloured bar, the system blue on a plain one).
    std::optional<QColor> tintColor() const { return m_tint; }
    void setTintColor(const std::optional<QColor> &color);
    QColor itemColor() const;
    // The colour of the title (and of a title view's texts): the bar's contrast colour, black
    // on a plain bar.
    QColor titleColor() const;

    QToolButton *backButton() const { return m_back; }
    QLabel *titleLabel() const { return m_title; }
    // The buttons now shown for left and right items, in order.
    QList<QWidget *> leftWidgets() const { return shown(m_leftWidgets); }
    QList<QWidget *> rightWidgets() const { return shown(m_rightWidgets); }
    QSize sizeHint() const override { return {320, 44}; }

signals:
    void backRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void fitBackButton();
    static QList<QWidget *> shown(const QList<QPointer<QWidget>> &widgets);

    QPointer<NavigationItem> m_top;
    QPointer<NavigationItem> m_below;
    std::optional<QColor> m_barTint;
    std::optional<QColor> m_tint;
    QHBoxLayout *m_layout;
    QToolButton *m_back;
    QLabel *m_title;
    // The back button's whole title; the button shows it shortened when the bar is narrow.
    QString m_backTitle;
    // The bar's own buttons, and custom widgets of items (those belong to their items and are
    // only hidden when their item leaves the bar).
    QList<QPointer<QWidget>> m_leftWidgets;
    QList<QPointer<QWidget>> m_rightWidgets;
    QPointer<QWidget> m_titleView;
};

} // namespace zembo
