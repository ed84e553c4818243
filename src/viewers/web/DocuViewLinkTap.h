#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QUrl>

class QWebEnginePage;

namespace zembo {

// Tells a link the user tapped from a navigation a page's script made. A script's click()
// on a link, or its navigation, has the type of a clicked link, and the engine counts it as
// the user's for seconds after any press; so on each real tap (or Enter) the viewer asks the
// page, from its own script world, which link lies under the finger (or has the focus). A
// navigation counts as the user's only when it goes where that link points, once per tap.
class DocuViewLinkTap : public QObject
{
    Q_OBJECT
public:
    enum class Verdict {
        Tapped,  // the user's tap on a link to the address
        Pending, // a tap whose link is not known yet: the navigation waits (heldLinkTapped)
        Refused, // no tap on a link to the address
    };

    DocuViewLinkTap(QWebEnginePage *page, QObject *parent = nullptr);

    // A press began: whatever was tapped before no longer counts.
    void pressed();
    // The tap ended at this point of the page's input widget.
    void released(QPointF at);
    // Enter was pressed: the focused link is activated.
    void keyActivated();

    // What a navigation of the page to url is (a Pending one is kept to be answered by
    // heldLinkTapped once the page has told which link was tapped).
    Verdict verdict(const QUrl &url);

signals:
    // The navigation kept waiting went where the tapped link points: the viewer follows it.
    void heldLinkTapped(const QUrl &url);

private:
    void ask(const QString &script);

    QPointer<QWebEnginePage> m_page;
    quint64 m_tap = 0;    // counts presses; an answer for an older tap is dropped
    bool m_asked = false; // the page is asked which link this tap is on
    bool m_answered = false;
    bool m_used = false; // the tap's link has been followed once
    QUrl m_link;         // the tapped link (empty: none)
    QList<QUrl> m_held;  // navigations waiting for the answer
};

} // namespace zembo
