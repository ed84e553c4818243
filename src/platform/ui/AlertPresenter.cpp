/*
 * Two process-wide pointers decide which presenter serves the program and which widget an action
 * sheet without an anchor opens at.
 */
#include "platform/ui/AlertPresenter.h"

#include "platform/ui/DialogAlertPresenter.h"

namespace zembo {

namespace {
AlertPresenter *g_installed = nullptr;
QPointer<QWidget> g_scopedAnchor;
} // namespace

AlertPresenter::~AlertPresenter() = default;

void AlertPresenter::focusTextField(int, int) {}

AlertPresenter &AlertPresenter::shared()
{
    if (g_installed)
        return *g_installed;
    // Built at the first call that finds nothing installed, then kept until the program exits.
    static DialogAlertPresenter dialogs;
    return dialogs;
}

AlertPresenter *AlertPresenter::setShared(AlertPresenter *presenter)
{
    AlertPresenter *previous = g_installed;
    g_installed = presenter;
    return previous;
}

// Each scope saves the anchor it replaces, so nested scopes must end in reverse order of their
// creation.
AlertPresenter::AnchorScope::AnchorScope(QWidget *anchor) : m_previous(g_scopedAnchor)
{
    g_scopedAnchor = anchor;
}

AlertPresenter::AnchorScope::~AnchorScope()
{
    g_scopedAnchor = m_previous;
}

AlertRequest AlertPresenter::anchored(const AlertRequest &request)
{
    AlertRequest result = request;
    // Alerts, and sheets with an anchor of their own, pass through unchanged.
    if (result.style == AlertRequest::Style::ActionSheet && !result.anchor)
        result.anchor = g_scopedAnchor;
    return result;
}

} // namespace zembo
