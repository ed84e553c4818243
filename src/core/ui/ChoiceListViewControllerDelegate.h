#pragma once

#include <QString>

#include <functional>

namespace zembo {

class ChoiceListViewController;

// What a choice list tells its owner. Each operation is optional: set only those the owner
// implements. The list asks in this order and stops at the first that is set:
// choiceSelected, then choiceSelectedInController; only when neither is set does the list
// change the value itself and then report choiceChanged.
struct ChoiceListViewControllerDelegate
{
    std::function<void(const QString &title)> choiceSelected;
    std::function<void(const QString &title, ChoiceListViewController *list)> choiceSelectedInController;
    std::function<void()> choiceChanged;
};

} // namespace zembo
