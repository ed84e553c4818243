#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace byteloom {

// A clipboard as the engine sees it: contents written all at once (text and private
// records by type), read back by type, and whether this process still owns them.
class BLPasteboard
{
public:
    static constexpr const char *kTextType = "text/plain";

    struct Contents
    {
        std::optional<std::string> text; // UTF-8
        std::map<std::string, std::string> records;
    };

    virtual ~BLPasteboard();
    // Replaces what is on the pasteboard. Main thread only.
    virtual void write(const Contents &contents) = 0;
    virtual std::optional<std::string> dataForType(const std::string &type) const = 0;
    // True while what is on the pasteboard is still what this process wrote.
    virtual bool ownsContents() const = 0;

    // The program's general pasteboard (installed at start-up; may be absent).
    static BLPasteboard *general();
    static void setGeneral(std::shared_ptr<BLPasteboard> pasteboard);
};

} // namespace byteloom
