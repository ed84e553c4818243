#pragma once

#include <QString>

namespace zembo {

// Told by the long string editor when its editing ends.
class StringViewControllerDelegate
{
public:
    virtual ~StringViewControllerDelegate() = default;
    virtual void updatedString(const QString &value) { static_cast<void>(value); }
};

} // namespace zembo
