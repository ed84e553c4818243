/*
 * Puts alert requests on screen as AlertView windows and finds them again by tag. Each view that
 * present() makes joins m_views, and the tag-based methods search openViews(), which skips views
 * that are destroyed or hidden, so they do nothing once an alert is gone.
 */
#include "platform/ui/DialogAlertPresenter.h"

#include "platform/ui/AlertView.h"

#include <QApplication>
#include <QLineEdit>

namespace zembo {

void DialogAlertPresenter::present(const AlertRequest &request, QWidget *parent, Callback onAnswer)
{
    if (!parent)
        parent = QApplication::activeWindow();
    auto *view = new AlertView(anchored(request), parent);
    // With the view as context, the connection and the callback moved into it last no longer than
    // the view.
    QObject::connect(view, &AlertView::answered, view, [cb = std::move(onAnswer)](const AlertAnswer &answer) {
        if (cb)
            cb(answer);
    });
    m_views.removeAll(nullptr);
    m_views << view;
    // A popover keeps the window live for the tap outside that closes it.
    if (view->windowType() == Qt::Popup)
        view->show();
    else
        view->open();
}

QList<AlertView *> DialogAlertPresenter::openViews() const
{
    QList<AlertView *> views;
    for (const QPointer<AlertView> &v : m_views)
        if (v && v->isVisible())
            views << v.data();
    return views;
}

bool DialogAlertPresenter::isShowing(int tag) const
{
    for (AlertView *v : openViews())
        if (v->request().tag == tag)
            return true;
    return false;
}

void DialogAlertPresenter::dismiss(int tag, int buttonIndex)
{
    // openViews() returns a separate list, so a click that closes a view leaves the list being
    // walked unchanged.
    for (AlertView *v : openViews())
        if (v->request().tag == tag)
            v->clickButtonAtIndex(buttonIndex);
}

void DialogAlertPresenter::focusTextField(int tag, int index)
{
    for (AlertView *v : openViews())
        if (v->request().tag == tag && index >= 0 && index < v->textFields().size())
            v->textFields()[index]->setFocus();
}

} // namespace zembo
