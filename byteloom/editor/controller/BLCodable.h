#pragma once

#include <memory>

namespace byteloom {

class BLCoder;
class BLRepresenterViewHandle;

// An object of the package that can be written to and read from a keyed archive. Decoding
// makes an empty instance of the class named in the archive and then calls initWithCoder
// on it, so objects that refer to each other in a cycle are read back as one graph.
class BLCodable
{
public:
    virtual ~BLCodable() = default;
    // The class name written to the archive; the decoding class table maps it back.
    virtual const char *className() const = 0;
    virtual void encodeWithCoder(BLCoder &coder) const = 0;
    virtual void initWithCoder(BLCoder &coder) = 0;
    // A decoded view offers itself to its representer as a view handle that owns it from
    // then on; null for objects that are no representer view.
    virtual bool isRepresenterView() const { return false; }
    virtual std::unique_ptr<BLRepresenterViewHandle> representerViewHandle();
};

} // namespace byteloom
