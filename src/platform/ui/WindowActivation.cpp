#include "platform/ui/WindowActivation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace zembo {

void WindowActivation::install()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || app->findChild<WindowActivation *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new WindowActivation(app);
}

WindowActivation::WindowActivation(QObject *parent) : QObject(parent)
{
    qGuiApp->installEventFilter(this);
}

bool WindowActivation::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Hide) {
        auto *window = qobject_cast<QWindow *>(watched);
        // The focused window closes: its owner takes the focus while the closing window is still
        // on the screen. With no manager the screen would hand the focus to its root window once
        // the closing one is gone, and a later request would be refused there (it would carry
        // an older time than that hand-over).
        if (window && window == QGuiApplication::focusWindow()) {
            QWindow *owner = window->transientParent();
            if (owner && owner->isVisible())
                owner->requestActivate();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zembo
