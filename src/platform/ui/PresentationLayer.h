#pragma once

#include "platform/ui/Screen.h"

#include <QPointer>
#include <QWidget>

namespace zembo {

// The layer over a window that holds one modally presented screen: full size, or a centred
// panel over a dimmed window for a form sheet. It slides the screen in from the bottom and
// out again, and takes every touch and click meant for what lies beneath.
class PresentationLayer : public QWidget
{
    Q_OBJECT
public:
    PresentationLayer(Screen *presenting, Screen *presented, Screen::PresentationStyle style);

    void present(bool animated);
    void dismiss(bool animated);
    Screen *presented() const { return m_presented; }
    QRect panelRect() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void slide(int fromY, int toY, std::function<void()> then);
    void finishDismiss();

    QPointer<Screen> m_presenting;
    QPointer<Screen> m_presented;
    Screen::PresentationStyle m_style;
    bool m_dismissing = false;
};

} // namespace zembo
