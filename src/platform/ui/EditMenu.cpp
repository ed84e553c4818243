/*
 * Shows one shared row of edit buttons beside a target rectangle and passes the picked action to a
 * responder. setTargetRectInView() must come first, since setMenuVisible(true) does nothing
 * without a view; it then rebuilds the buttons, places the menu and watches the whole
 * application's events for a press elsewhere. A button press runs trigger(), which hides the menu
 * before the action is performed.
 */
#include "platform/ui/EditMenu.h"

#include "platform/ui/EditMenuResponder.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>

namespace zembo {

EditMenu::EditMenu() : QWidget(nullptr), m_layout(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("EditMenu"));
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(1);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(30, 30, 30));
    setPalette(pal);
    hide();
}

EditMenu *EditMenu::sharedMenu()
{
    // The menu becomes a child of the window it is shown in and is deleted with it; the QPointer
    // then turns null and the next call makes a new menu.
    static QPointer<EditMenu> menu;
    if (!menu)
        menu = new EditMenu;
    return menu;
}

QStringList EditMenu::standardActions()
{
    return {QStringLiteral("undo:"),      QStringLiteral("redo:"),  QStringLiteral("cut:"),
            QStringLiteral("copy:"),      QStringLiteral("paste:"), QStringLiteral("select:"),
            QStringLiteral("selectAll:"), QStringLiteral("delete:")};
}

QString EditMenu::titleForAction(const QString &action)
{
    if (action == QLatin1String("undo:"))
        return tr("Undo");
    if (action == QLatin1String("redo:"))
        return tr("Redo");
    if (action == QLatin1String("cut:"))
        return tr("Cut");
    if (action == QLatin1String("copy:"))
        return tr("Copy");
    if (action == QLatin1String("paste:"))
        return tr("Paste");
    if (action == QLatin1String("select:"))
        return tr("Select");
    if (action == QLatin1String("selectAll:"))
        return tr("Select All");
    if (action == QLatin1String("delete:"))
        return tr("Delete");
    return action;
}

// The responder is held as a plain pointer and must live at least as long as the view, whose own
// pointer clears itself.
void EditMenu::setTargetRectInView(const QRectF &rect, QWidget *view, EditMenuResponder *responder)
{
    m_targetRect = rect;
    m_view = view;
    m_responder = responder;
}

void EditMenu::rebuild()
{
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_shownActions.clear();
    if (!m_responder)
        return;
    for (const QString &action : standardActions()) {
        if (!m_responder->canPerformAction(action))
            continue;
        auto *button = new QPushButton(titleForAction(action), this);
        button->setObjectName(action);
        button->setMinimumHeight(kButtonHeight);
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("color: white; padding: 0 12px;"));
        connect(button, &QPushButton::clicked, this, [this, action] { trigger(action); });
        m_layout->addWidget(button);
        m_shownActions << action;
    }
}

void EditMenu::trigger(const QString &action)
{
    EditMenuResponder *responder = m_responder;
    // Hiding comes first, so the action may show the menu again without this call hiding it
    // afterwards.
    setMenuVisible(false, false);
    if (responder && m_view)
        responder->performAction(action);
}

void EditMenu::setMenuVisible(bool visible, bool)
{
    if (!visible) {
        if (isVisible()) {
            hide();
            qApp->removeEventFilter(this);
        }
        return;
    }
    if (!m_view)
        return;
    rebuild();
    if (m_shownActions.isEmpty()) {
        setMenuVisible(false);
        return;
    }
    QWidget *window = m_view->window();
    if (parentWidget() != window)
        setParent(window);
    adjustSize();
    const QRect target =
        QRect(m_view->mapTo(window, m_targetRect.topLeft().toPoint()), m_targetRect.size().toSize());
    int x = target.center().x() - width() / 2;
    x = std::clamp(x, 0, std::max(0, window->width() - width()));
    // With a menu 48 high, a target top of 100 gives y = 48; a top of 20 gives -32, so the menu
    // goes 4 below the target's bottom instead.
    int y = target.top() - height() - 4;
    if (y < 0)
        y = target.bottom() + 4;
    y = std::clamp(y, 0, std::max(0, window->height() - height()));
    move(x, y);
    show();
    raise();
    qApp->installEventFilter(this);
}

bool EditMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Presses inside the menu are left alone so that its buttons still get their clicks. The
        // press that hides the menu isn't consumed and goes on to its widget.
        if (widget && widget != this && !isAncestorOf(widget) && widget->isWindow() == false)
            setMenuVisible(false, false);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zembo
