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
    void setContents(const Contents &contents) override;
};

} // namespace zembo
