/*
 * Decides whether a navigation is the user's by comparing its address with the link a script finds
 * at the tap. The answer and the navigation may come in either order: verdict() settles at once
 * when the answer is in, and otherwise holds the address for the callback in ask(). Both paths set
 * m_used, so a tap is spent once.
 */
#include "viewers/web/DocuViewLinkTap.h"

#include <QWebEnginePage>
#include <QWebEngineScript>

#include <utility>

namespace zembo {

namespace {

// The link (an HTML or SVG anchor, or an image-map area) at or above an element, as an
// absolute address; '' for none.
const char *kLinkOf = "function linkOf(e) {"
                      "  const a = e && e.closest ? e.closest('a, area') : null;"
                      "  if (!a) return '';"
                      "  const h = a.href;"
                      "  if (typeof h === 'string') return h;"
                      "  return h && h.baseVal ? new URL(h.baseVal, document.baseURI).href : '';"
                      "}";

} // namespace

DocuViewLinkTap::DocuViewLinkTap(QWebEnginePage *page, QObject *parent) : QObject(parent), m_page(page) {}

void DocuViewLinkTap::pressed()
{
    // The new number makes the callback of an older ask() return early, so a late answer cannot
    // become this tap's link.
    ++m_tap;
    m_asked = false;
    m_answered = false;
    m_used = false;
    m_link.clear();
    m_held.clear();
}

void DocuViewLinkTap::released(QPointF at)
{
    if (!m_page)
        return;
    // elementFromPoint takes CSS pixels: at zoom factor 2, a tap at (200, 100) asks about (100,
    // 50).
    const QPointF css = at / m_page->zoomFactor();
    ask(QStringLiteral("(function (x, y) { %1 return linkOf(document.elementFromPoint(x, y)); })(%2, %3)")
            .arg(QLatin1String(kLinkOf))
            .arg(css.x())
            .arg(css.y()));
}

void DocuViewLinkTap::keyActivated()
{
    pressed();
    ask(QStringLiteral("(function () { %1 return linkOf(document.activeElement); })()")
            .arg(QLatin1String(kLinkOf)));
}

void DocuViewLinkTap::ask(const QString &script)
{
    m_asked = true;
    m_answered = false;
    const quint64 tap = m_tap;
    QPointer<DocuViewLinkTap> self(this);
    // The viewer's own world: the page's scripts can neither see nor change this one.
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, tap](const QVariant &answer) {
        if (!self || self->m_tap != tap)
            return;
        self->m_answered = true;
        self->m_link = QUrl(answer.toString());
        // Held addresses that differ from the link are dropped here, and duplicates of it give one
        // signal.
        const QList<QUrl> held = std::exchange(self->m_held, {});
        if (self->m_link.isValid() && held.contains(self->m_link)) {
            self->m_used = true;
            emit self->heldLinkTapped(self->m_link);
        }
    });
}

DocuViewLinkTap::Verdict DocuViewLinkTap::verdict(const QUrl &url)
{
    // Until released() or keyActivated() asks, a navigation is refused, even during the press.
    if (!m_asked || m_used)
        return Verdict::Refused;
    if (!m_answered) {
        m_held << url;
        return Verdict::Pending;
    }
    if (!m_link.isValid() || url != m_link)
        return Verdict::Refused;
    m_used = true;
    return Verdict::Tapped;
}

} // namespace zembo
