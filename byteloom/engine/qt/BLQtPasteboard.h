#pragma once

#include "BLPasteboard.h"

namespace byteloom {

// The engine's pasteboard over the Qt clipboard: text as plain text, private records as
// data of their own type. Main thread only.
class BLQtPasteboard final : public BLPasteboard
{
public:
    void write(const Contents &contents) override;
    std::optional<std::string> dataForType(const std::string &type) const override;
    bool ownsContents() const override;

    // Installs a shared instance as the engine's general pasteboard.
    static void installAsGeneral();
};

} // namespace byteloom
