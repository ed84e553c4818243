#pragma once

namespace zembo {

// What a touch view reports to its screen. Everything is optional.
class TouchViewDelegate
{
public:
    virtual ~TouchViewDelegate() = default;
    virtual void doubleTapped() {}
};

} // namespace zembo
