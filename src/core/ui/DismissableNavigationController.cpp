/*
 * Passes a dismissal to the base class first and only then tells the delegate, if one is set.
 */
#include "core/ui/DismissableNavigationController.h"

namespace zembo {

DismissableNavigationController::DismissableNavigationController(Screen *root, QWidget *parent)
    : NavigationController(root, parent)
{}

void DismissableNavigationController::dismissScreen(bool animated)
{
    NavigationController::dismissScreen(animated);
    if (m_dismissDelegate)
        m_dismissDelegate->dismissed(this);
}

} // namespace zembo
