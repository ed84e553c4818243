#pragma once

#include <QObject>

namespace zembo {

// Hands the input focus back as a window manager would, for a screen that has none (a kiosk):
// when a window of its own (an alert, a dialog) closes while it has the focus, the window it
// belongs to becomes active again. Under a window manager this only asks for what the
// manager does anyway.
class WindowActivation : public QObject
{
    Q_OBJECT
public:
    // Follows the application's windows from now on (once per application).
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WindowActivation(QObject *parent);
};

} // namespace zembo
