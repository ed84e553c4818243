#pragma once

#include "BLControllerPropertyBits.h"

namespace byteloom {

class BLTextView;

// What a BLTextView tells its delegate after every batch of controller changes.
class BLTextViewDelegate
{
public:
    virtual ~BLTextViewDelegate() = default;
    virtual void hexTextViewDidChangeProperties(BLTextView *view, BLControllerPropertyBits bits) = 0;
};

} // namespace byteloom
