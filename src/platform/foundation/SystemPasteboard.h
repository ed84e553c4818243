#pragma once

#include "platform/foundation/Pasteboard.h"

namespace zembo {

// The desktop clipboard (QClipboard), shared with other applications.
class SystemPasteboard : public Pasteboard
{
    Q_OBJECT
public:
    SystemPasteboard();

    Contents contents() const override;

protected:
    void writeContents(const Contents &contents) override;
    bool isHeldElsewhere() const override;
};

} // namespace zembo
