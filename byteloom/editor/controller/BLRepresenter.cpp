#include "BLRepresenter.h"

#include "BLAssert.h"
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
