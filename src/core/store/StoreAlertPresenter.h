#pragma once

#include "store/StoreAlert.h"

#include <functional>

namespace zembo {

// Shows a store's alert without blocking and reports the tapped button later. The
// application connects this to its alert presenter; tests answer by tag.
class StoreAlertPresenter
{
public:
    using Answer = std::function<void(const StoreAlert &alert, int buttonIndex)>;

    virtual ~StoreAlertPresenter() = default;
    virtual void presentAlert(const StoreAlert &alert, Answer answer) = 0;
};

} // namespace zembo
