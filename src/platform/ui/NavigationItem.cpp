/*
 * Stores what a screen shows in the bar; each setter emits changed(), even for an equal value, and
 * NavigationBar rebuilds itself on that signal.
 */
#include "platform/ui/NavigationItem.h"

#include "platform/ui/BarItem.h"

namespace zembo {

NavigationItem::NavigationItem(QObject *parent) : QObject(parent) {}

void NavigationItem::setTitle(const QString &title)
{
    m_title = title;
    emit changed();
}

void NavigationItem::setTitleView(QWidget *view)
{
    m_titleView = view;
    emit changed();
}

void NavigationItem::setLeftBarButtonItems(const QList<BarItem *> &items)
{
    m_left = items;
    emit changed();
}

void NavigationItem::setLeftBarButtonItem(BarItem *item)
{
    // Null becomes an empty list, not a list holding null: NavigationBar shows its back button
    // only when the left list is empty.
    setLeftBarButtonItems(item ? QList<BarItem *>{item} : QList<BarItem *>{});
}

void NavigationItem::setRightBarButtonItems(const QList<BarItem *> &items)
{
    m_right = items;
    emit changed();
}

void NavigationItem::setRightBarButtonItem(BarItem *item)
{
    setRightBarButtonItems(item ? QList<BarItem *>{item} : QList<BarItem *>{});
}

void NavigationItem::setBackTitle(const QString &title)
{
    m_backTitle = title;
    emit changed();
}

void NavigationItem::setHidesBackButton(bool hides)
{
    m_hidesBackButton = hides;
    emit changed();
}

} // namespace zembo
