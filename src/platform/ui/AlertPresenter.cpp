#include "platform/ui/AlertPresenter.h"

#include "platform/ui/DialogAlertPresenter.h"

namespace zembo {

namespace {
AlertPresenter *g_installed = nullptr;
}

AlertPresenter::~AlertPresenter() = default;

void AlertPresenter::focusTextField(int, int) {}

AlertPresenter &AlertPresenter::shared()
{
    if (g_installed)
        return *g_installed;
    static DialogAlertPresenter dialogs;
    return dialogs;
}

AlertPresenter *AlertPresenter::setShared(AlertPresenter *presenter)
{
    AlertPresenter *previous = g_installed;
    g_installed = presenter;
    return previous;
}

} // namespace zembo
