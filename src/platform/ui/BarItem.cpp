/*
 * Holds what a bar shows for one item and links it to its button by signals: a BarButton redraws
 * itself on changed() and calls trigger() when clicked, which passes the press on as triggered().
 * The factories build ready-made buttons, spaces and wrapped widgets, setting private fields
 * directly since nobody can be connected yet.
 */
#include "platform/ui/BarItem.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QWidget>

namespace zembo {

BarItem::BarItem(Kind kind, QObject *parent) : QObject(parent), m_kind(kind) {}

BarItem::BarItem(const QString &title, QObject *parent) : QObject(parent), m_title(title) {}

BarItem::BarItem(const QIcon &icon, const QString &title, QObject *parent)
    : QObject(parent), m_title(title), m_icon(icon)
{}

BarItem *BarItem::systemItem(SystemItem item, QObject *parent)
{
    struct Entry
    {
        const char *title;
        const char *icon; // freedesktop icon name
    };
    // Indexed directly by SystemItem, so the rows must keep the order of that enum; a new
    // enumerator needs its row at the same position.
    static const Entry entries[] = {
        {QT_TRANSLATE_NOOP("BarItem", "Done"), nullptr},
        {QT_TRANSLATE_NOOP("BarItem", "Cancel"), nullptr},
        {QT_TRANSLATE_NOOP("BarItem", "Edit"), nullptr},
        {QT_TRANSLATE_NOOP("BarItem", "Save"), nullptr},
        {"+", "list-add"},
        {QT_TRANSLATE_NOOP("BarItem", "Action"), "document-send"},
        {QT_TRANSLATE_NOOP("BarItem", "Refresh"), "view-refresh"},
        {QT_TRANSLATE_NOOP("BarItem", "Search"), "edit-find"},
        {QT_TRANSLATE_NOOP("BarItem", "Delete"), "user-trash"},
        {QT_TRANSLATE_NOOP("BarItem", "Compose"), "document-new"},
        {QT_TRANSLATE_NOOP("BarItem", "Organize"), "folder"},
        {QT_TRANSLATE_NOOP("BarItem", "Bookmarks"), "bookmarks"},
        {QT_TRANSLATE_NOOP("BarItem", "Stop"), "process-stop"},
    };
    const Entry &e = entries[item];
    auto *bar = new BarItem(QCoreApplication::translate("BarItem", e.title), parent);
    // A theme may lack the icon; BarButton shows the title when the icon is null or offers no
    // sizes.
    if (e.icon)
        bar->m_icon = QIcon::fromTheme(QString::fromLatin1(e.icon));
    // Items not named here keep the Plain style.
    if (item == SystemDone || item == SystemSave)
        bar->m_style = Done;
    else if (item == SystemCancel || item == SystemEdit)
        bar->m_style = Bordered;
    return bar;
}

BarItem *BarItem::fixedSpace(int width, QObject *parent)
{
    auto *item = new BarItem(FixedSpace, parent);
    item->m_width = width;
    return item;
}

BarItem *BarItem::flexibleSpace(QObject *parent)
{
    return new BarItem(FlexibleSpace, parent);
}

BarItem *BarItem::customWidget(QWidget *widget, QObject *parent)
{
    auto *item = new BarItem(Custom, parent);
    // Held through a QPointer, so widget() answers null once the widget is deleted elsewhere.
    item->m_widget = widget;
    return item;
}

void BarItem::setTitle(const QString &title)
{
    m_title = title;
    // Emitted even when the title is the same as before.
    emit changed();
}

void BarItem::setIcon(const QIcon &icon)
{
    m_icon = icon;
    emit changed();
}

void BarItem::setEnabled(bool enabled)
{
    // An unchanged state stays silent, which spares the button a refresh that tints its icon and
    // sets its style sheet again.
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit changed();
}

void BarItem::setStyle(Style style)
{
    m_style = style;
    emit changed();
}

void BarItem::trigger()
{
    // Checked here as well as in the button, since trigger() is public and can be called without a
    // click.
    if (m_enabled)
        emit triggered();
}

bool BarItem::hasAction() const
{
    // The signal's meta-method is looked up once and shared by all items. A BarButton listens to
    // changed(), not triggered(), so showing an item does not by itself give it an action.
    static const QMetaMethod signal = QMetaMethod::fromSignal(&BarItem::triggered);
    return isSignalConnected(signal);
}

} // namespace zembo
