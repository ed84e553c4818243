/*
 * Adds a report to the navigation controller by overriding dismissScreen, so a dismissal called
 * through a base pointer is reported too.
 */
#pragma once

#include "platform/ui/NavigationController.h"

namespace zembo {

class DismissableNavigationController;

// The controller hands itself over, so one delegate can tell several controllers apart.
class DismissableNavigationControllerDelegate
{
public:
    virtual ~DismissableNavigationControllerDelegate() = default;
    virtual void dismissed(DismissableNavigationController *controller) { static_cast<void>(controller); }
};

// A navigation controller that tells its dismiss delegate after a modal dismissal.
class DismissableNavigationController : public NavigationController
{
    Q_OBJECT
public:
    explicit DismissableNavigationController(Screen *root = nullptr, QWidget *parent = nullptr);

    DismissableNavigationControllerDelegate *dismissDelegate() const { return m_dismissDelegate; }
    void setDismissDelegate(DismissableNavigationControllerDelegate *delegate)
    {
        m_dismissDelegate = delegate;
    }

    void dismissScreen(bool animated) override;

private:
    // Not owned: it must outlive the controller or be set to null first.
    DismissableNavigationControllerDelegate *m_dismissDelegate = nullptr;
};

} // namespace zembo
