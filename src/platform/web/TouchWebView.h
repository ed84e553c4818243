#pragma once

#include "platform/web/TouchViewDelegate.h"

#include <QElapsedTimer>
#include <QPointF>
#include <QPointer>
#include <QWebEngineView>

namespace zembo {

// A web view that reports a double tap (or double click) to its touch delegate instead of
// letting the page handle it; single taps reach the page as usual.
//
// Running as root, the page process needs Chromium's sandbox switched off: the first view
// sets QTWEBENGINE_DISABLE_SANDBOX=1 then (and only then). Whoever runs it, the engine is
// started so that no page sends WebRTC's UDP or WebTransport's and no canvas is read back,
// and its https, wss and WebRTC relay connections go through the WebProxyGate.
class TouchWebView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit TouchWebView(QWidget *parent = nullptr);
    ~TouchWebView() override;

    TouchViewDelegate *touchDelegate() const { return m_touchDelegate; }
    void setTouchDelegate(TouchViewDelegate *delegate) { m_touchDelegate = delegate; }

    // Sets the engine's switches (before the first profile or view); answers whether the
    // sandbox switch was set (the process runs as root).
    static bool prepareEnvironment();
    // Called once the engine runs (its first profile made): the switches leave the environment
    // again, so programs started from here do not inherit them (a web engine of theirs would
    // send its https to this program's gate).
    static void engineStarted();
    // Has a window that will show pages compose its drawing as pages need from the start,
    // before it is first shown: else its native window is made anew (black until drawn) when
    // the first page is placed in it.
    static void prepareWindow(QWidget *window);

    static constexpr qint64 doubleTapMs = 300;
    static constexpr qreal doubleTapRadius = 30;

signals:
    void doubleTapped();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    void watchInput();
    void reportDoubleTap();

    TouchViewDelegate *m_touchDelegate = nullptr;
    QPointer<QWidget> m_watched;
    QElapsedTimer m_lastTouch;
    QPointF m_lastTouchPoint;
    bool m_swallowingTouch = false;
};

} // namespace zembo
