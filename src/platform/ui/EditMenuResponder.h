#pragma once

#include <QString>

namespace zembo {

// What the edit menu asks of the view it is shown for: which of its actions ("cut:",
// "copy:", "paste:", "select:", "selectAll:", "delete:", "undo:", "redo:") to offer, and
// to perform the one the user picks.
class EditMenuResponder
{
public:
    virtual ~EditMenuResponder() = default;
    virtual bool canPerformAction(const QString &action) = 0;
    virtual void performAction(const QString &action) = 0;
};

} // namespace zembo
