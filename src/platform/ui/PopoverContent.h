#pragma once

namespace zembo {

// What the top screen of a popover asks its owner to do when the popover closes. A screen
// that does not implement it gets Nothing.
class PopoverContent
{
public:
    enum class DismissalRule {
        ApplyDoneAndReport, // doneAction, which reports the change back to the owner
        ApplyDone,          // doneAction (it stores its settings)
        ApplyDoneAndReload, // doneAction, then the current tab lists again unless it searches
        DeselectTabRow,     // the current tab's selected row is deselected
        Nothing,
    };

    virtual ~PopoverContent() = default;
    virtual DismissalRule popoverDismissalRule() const = 0;
    virtual void doneAction() {}
};

} // namespace zembo
