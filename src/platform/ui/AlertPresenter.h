#pragma once

#include "platform/ui/AlertRequest.h"

#include <QPointer>

#include <functional>

class QWidget;

namespace zembo {

// The one service through which screens show alerts and action sheets. It never runs a
// nested event loop: present() returns at once and the answer arrives later through the
// callback, on the main thread, after the alert has closed.
class AlertPresenter
{
public:
    using Callback = std::function<void(const AlertAnswer &)>;

    virtual ~AlertPresenter();

    // Shows the request over parent's window (parent may be null: then the active window).
    virtual void present(const AlertRequest &request, QWidget *parent, Callback onAnswer) = 0;
    // True while an alert with this tag is open and unanswered.
    virtual bool isShowing(int tag) const = 0;
    // Closes the open alert(s) with this tag as if the button had been pressed.
    virtual void dismiss(int tag, int buttonIndex) = 0;
    // Gives the keyboard to a text field of the open alert with this tag.
    virtual void focusTextField(int tag, int index);

    // The presenter of the program: a dialog presenter unless one was installed.
    static AlertPresenter &shared();
    // Installs a presenter (not owned; null restores the dialog presenter) and answers
    // the one installed before.
    static AlertPresenter *setShared(AlertPresenter *presenter);

    // While one lives, action sheets presented without an anchor take its widget as theirs:
    // a toolbar item's action opens its sheet at the item without the screen knowing the bar.
    class AnchorScope
    {
    public:
        explicit AnchorScope(QWidget *anchor);
        ~AnchorScope();
        AnchorScope(const AnchorScope &) = delete;
        AnchorScope &operator=(const AnchorScope &) = delete;

    private:
        QPointer<QWidget> m_previous;
    };
    // The request as presenters show it: an action sheet without an anchor gets the one of
    // the innermost live AnchorScope.
    static AlertRequest anchored(const AlertRequest &request);
};

} // namespace zembo
