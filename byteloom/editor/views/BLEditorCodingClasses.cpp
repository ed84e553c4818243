/*
 * Maps class names found in keyed archives to functions that create an empty object of that class.
 * BLKeyedArchiver writes className() as each object's class, so a name here must match that string
 * exactly for the class to be found again. The table is built on the first call and shared by
 * later ones.
 */
#include "BLEditorCodingClasses.h"

#include "BLController.h"
#include "BLHexTextRepresenter.h"
#include "BLLayoutRepresenter.h"
#include "BLLineCountingRepresenter.h"
#include "BLLineCountingView.h"
#include "BLRepresenterHexTextView.h"
#include "BLRepresenterStringEncodingTextView.h"
#include "BLStringEncodingTextRepresenter.h"
#include "BLTextView.h"
#include "BLVerticalScrollerRepresenter.h"

namespace byteloom {

const BLCodingClassTable &BLEditorCodingClasses()
{
    // A local static is initialised once, even when several threads make the first call together,
    // and callers can keep the reference until the program ends.
    static const BLCodingClassTable table = [] {
        BLCodingClassTable t;
        // The decoding tag selects the constructor meant for objects that come out of an archive.
        t.addClass("BLController", [] { return std::make_unique<BLController>(BLDecodingTag{}); });
        t.addClass("BLLayoutRepresenter", [] { return std::make_unique<BLLayoutRepresenter>(); });
        t.addClass("BLHexTextRepresenter", [] { return std::make_unique<BLHexTextRepresenter>(); });
        t.addClass("BLStringEncodingTextRepresenter",
                   [] { return std::make_unique<BLStringEncodingTextRepresenter>(); });
        t.addClass("BLLineCountingRepresenter", [] { return std::make_unique<BLLineCountingRepresenter>(); });
        t.addClass("BLVerticalScrollerRepresenter",
                   [] { return std::make_unique<BLVerticalScrollerRepresenter>(); });
        // The coded text views are created without a representer, which a representer otherwise
        // passes as itself.
        t.addClass("BLRepresenterHexTextView",
                   [] { return std::make_unique<BLRepresenterHexTextView>(nullptr); });
        t.addClass("BLRepresenterStringEncodingTextView",
                   [] { return std::make_unique<BLRepresenterStringEncodingTextView>(nullptr); });
        // The frame is only a starting size, as this constructor requires one.
        t.addClass("BLLineCountingView",
                   [] { return std::make_unique<BLLineCountingView>(QRectF(0, 0, 60, 10)); });
        t.addClass("BLTextView", [] { return std::make_unique<BLTextView>(BLDecodingTag{}); });
        return t;
    }();
    return table;
}

} // namespace byteloom
