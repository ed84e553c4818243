#pragma once

namespace zembo {

// Told when the user closes the command runner: the folder may have changed.
class ExecutionControllerDelegate
{
public:
    virtual ~ExecutionControllerDelegate() = default;
    virtual void directoryUpdated() {}
};

} // namespace zembo
