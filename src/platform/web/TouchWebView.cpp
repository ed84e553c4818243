#include "platform/web/TouchWebView.h"

#include "platform/web/WebProxyGate.h"

#include <QChildEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QQuickWidget>
#include <QTouchEvent>

#include <unistd.h>

namespace zembo {

namespace {

// What no page of the program's web views may do, whoever runs it: send WebRTC's UDP (the
// only proxy carries none), open WebTransport sessions (QUIC over UDP, which no request
// interceptor sees), or read back a canvas (a picture drawn there would show its bytes).
const QByteArray kEngineFlags = "--force-webrtc-ip-handling-policy=disable_non_proxied_udp "
                                "--disable-blink-features=WebTransport --disable-reading-from-canvas";

// The engine switches the environment held before prepareEnvironment added ours.
struct OwnSwitches
{
    bool prepared = false;
    bool wasSet = false;
    QByteArray before;
};

OwnSwitches &ownSwitches()
{
    static OwnSwitches switches;
    return switches;
}

} // namespace

void TouchWebView::engineStarted()
{
    OwnSwitches &own = ownSwitches();
    if (!own.prepared)
        return;
    if (own.wasSet)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", own.before);
    else
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

bool TouchWebView::prepareEnvironment()
{
    OwnSwitches &own = ownSwitches();
    if (!own.prepared) {
        own.prepared = true;
        own.wasSet = qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS");
        own.before = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        // https and web sockets (ws too: the engine takes them through its https proxy), and
        // WebRTC's relays over TCP with them, go through the gate, which tunnels a viewer's
        // requests only to where that viewer let a page's request through, and no relay;
        // loopback included. Plain http goes direct (each
        // request passes the viewer's request guard).
        QByteArray flags = own.before;
        if (!flags.isEmpty())
            flags += ' ';
        flags += kEngineFlags;
        flags += " --proxy-server=https=127.0.0.1:" + QByteArray::number(WebProxyGate::shared()->port()) +
                 " --proxy-bypass-list=<-loopback>";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    if (geteuid() != 0)
        return false;
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}

void TouchWebView::prepareWindow(QWidget *window)
{
    auto *composited = new QQuickWidget(window);
    composited->setObjectName(QStringLiteral("TouchWebViewComposition"));
    composited->hide();
}

TouchWebView::TouchWebView(QWidget *parent) : QWebEngineView((prepareEnvironment(), parent))
{
    // The page draws through a Qt Quick widget, made when the page first shows. A window not
    // prepared for it (prepareWindow) takes such a widget by making its native window again;
    // with one in the view from the start that happens when the view is placed, not while the
    // page is awaited.
    prepareWindow(this);
    setObjectName(QStringLiteral("TouchWebView"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    watchInput();
}

TouchWebView::~TouchWebView() = default;

void TouchWebView::childEvent(QChildEvent *event)
{
    QWebEngineView::childEvent(event);
    // The page's input widget is made lazily; watch it once it is there.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)
        watchInput();
}

void TouchWebView::watchInput()
{
    QWidget *input = focusProxy();
    if (!input || input == m_watched)
        return;
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = input;
    input->setAttribute(Qt::WA_AcceptTouchEvents);
    input->installEventFilter(this);
}

void TouchWebView::reportDoubleTap()
{
    if (m_touchDelegate)
        m_touchDelegate->doubleTapped();
    emit doubleTapped();
}

bool TouchWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_watched)
        return QWebEngineView::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonDblClick: {
        auto *me = static_cast<QMouseEvent *>(event);
        const bool fromTouch =
            me->pointingDevice() && me->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen;
        if (!fromTouch)
            reportDoubleTap();
        return true;
    }
    case QEvent::TouchBegin: {
        auto *te = static_cast<QTouchEvent *>(event);
        const QPointF p = te->points().isEmpty() ? QPointF() : te->points().first().position();
        const bool second = m_lastTouch.isValid() && m_lastTouch.elapsed() <= doubleTapMs &&
                            QLineF(p, m_lastTouchPoint).length() <= doubleTapRadius;
        m_lastTouch.start();
        m_lastTouchPoint = p;
        if (second) {
            // The second touch of a double tap is ours: the page never sees it.
            m_swallowingTouch = true;
            m_lastTouch.invalidate();
            reportDoubleTap();
            event->accept();
            return true;
        }
        m_swallowingTouch = false;
        return false;
    }
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (m_swallowingTouch) {
            if (event->type() != QEvent::TouchUpdate)
                m_swallowingTouch = false;
            event->accept();
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace zembo
