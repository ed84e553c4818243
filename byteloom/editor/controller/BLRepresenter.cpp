/*
 * Supplies the base behaviour of a representer: it makes its view on demand, passes requests on to
 * its controller, and answers size questions with values that set no limit. Methods that reach the
 * controller assert that one is attached. An archive holds the controller link, the layout
 * position and the view, if one exists.
 */
#include "BLRepresenter.h"

#include "BLAssert.h"
#include "BLCoder.h"
#include "BLController.h"
#include "BLException.h"

#include <cfloat>
#include <limits>

namespace byteloom {

BLRepresenter::BLRepresenter() : m_layoutPosition(defaultLayoutPosition()) {}

BLRepresenter::~BLRepresenter() = default;

BLRepresenterViewHandle *BLRepresenter::view()
{
    if (!m_view) {
        // The view is stored before initializeView runs, so an override can call view() without
        // creating another one.
        m_view = createView();
        BL_ASSERT(m_view != nullptr);
        initializeView();
    }
    return m_view.get();
}

std::unique_ptr<BLRepresenterViewHandle> BLRepresenter::createView()
{
    BLException::raiseUnimplemented("createView", className());
}

void BLRepresenter::controllerDidChange(BLControllerPropertyBits) {}

void BLRepresenter::encodeWithCoder(BLCoder &coder) const
{
    BL_REQUIRE_KEYED_CODER(coder);
    coder.encodeObjectForKey(m_controller, "BLController");
    coder.encodePointForKey(m_layoutPosition, "BLLayoutPosition");
    // Reads m_view directly, so encoding does not create a view as a side effect.
    coder.encodeObjectForKey(m_view ? m_view->codableView() : nullptr, "BLRepresenterView");
}

void BLRepresenter::initWithCoder(BLCoder &coder)
{
    BL_REQUIRE_KEYED_CODER(coder);
    m_layoutPosition = coder.decodePointForKey("BLLayoutPosition");
    m_controller = coder.decodeObjectOfClassForKey<BLController>("BLController");
    // A decoded view makes view() skip both createView and initializeView. Without one in the
    // archive, view() creates it later.
    if (std::unique_ptr<BLCodable> view = coder.decodeOwnedObjectForKey(
            "BLRepresenterView", [](BLCodable *object) { return object->isRepresenterView(); })) {
        // The handle owns the view from here on.
        m_view = view->representerViewHandle();
        static_cast<void>(view.release());
    }
}

std::uint32_t BLRepresenter::bytesPerLine() const
{
    BL_ASSERT(controller() != nullptr);
    return controller()->bytesPerLine();
}

std::uint32_t BLRepresenter::bytesPerColumn() const
{
    BL_ASSERT(controller() != nullptr);
    return controller()->bytesPerColumn();
}

std::uint64_t BLRepresenter::maximumBytesPerLineForViewWidth(float) const
{
    return std::numeric_limits<std::uint64_t>::max();
}

float BLRepresenter::minimumViewWidthForBytesPerLine(std::uint64_t) const
{
    return 0;
}

double BLRepresenter::maximumAvailableLinesForViewHeight(float) const
{
    // The controller compares with exactly this value to recognise a representer that does not
    // limit the lines.
    return DBL_MAX;
}

void BLRepresenter::selectAll()
{
    BL_ASSERT(controller() != nullptr);
    controller()->selectAll();
}

void BLRepresenter::representerChangedProperties(BLControllerPropertyBits bits)
{
    BL_ASSERT(controller() != nullptr);
    controller()->representerChangedProperties(this, bits);
}

} // namespace byteloom
