#pragma once

#include "BLCodable.h"
#include "BLControllerPropertyBits.h"

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <memory>

namespace byteloom {

class BLController;

// What the controller needs of a representer's view: its frame. The views implement it;
// tests use a plain object with a settable frame.
class BLRepresenterViewHandle
{
public:
    virtual ~BLRepresenterViewHandle() = default;
    virtual QRectF frame() const = 0;
    virtual void setFrame(const QRectF &frame) = 0;
    // The view as the archives write it; null for a view that is not coded.
    virtual const BLCodable *codableView() const { return nullptr; }
};

// One visible aspect of the data a controller manages. The controller attaches itself, tells
// the representer after every batch which properties changed, and asks it how many bytes per
// line and lines its view can show. Main thread only.
class BLRepresenter : public BLCodable
{
public:
    BLRepresenter();
    virtual ~BLRepresenter();
    BLRepresenter(const BLRepresenter &) = delete;
    BLRepresenter &operator=(const BLRepresenter &) = delete;

    // Made on first request (createView, then initializeView) and kept until destruction.
    BLRepresenterViewHandle *view();
    virtual void initializeView() {}
    // Raises the unimplemented-operation exception unless a subclass makes its view.
    virtual std::unique_ptr<BLRepresenterViewHandle> createView();

    BLController *controller() const { return m_controller; }
    // Only the controller sends this.
    virtual void _setController(BLController *controller) { m_controller = controller; }
    virtual void controllerDidChange(BLControllerPropertyBits bits);

    std::uint32_t bytesPerLine() const;
    std::uint32_t bytesPerColumn() const;

    virtual std::uint64_t maximumBytesPerLineForViewWidth(float width) const;
    virtual float minimumViewWidthForBytesPerLine(std::uint64_t bytesPerLine) const;
    virtual double maximumAvailableLinesForViewHeight(float height) const;

    void selectAll();
    void representerChangedProperties(BLControllerPropertyBits bits);

    void setLayoutPosition(QPointF position) { m_layoutPosition = position; }
    QPointF layoutPosition() const { return m_layoutPosition; }
    static QPointF defaultLayoutPosition() { return QPointF(0, 0); }

    // The layout representer answers true; the controller's getLayoutRepresenter looks for it.
    virtual bool isLayoutRepresenter() const { return false; }
    const char *className() const override { return "BLRepresenter"; }

    // Keyed coding: "BLController" (a link), "BLLayoutPosition" and "BLRepresenterView"
    // (owned when decoded). Decoding attaches nothing: the controller link is only stored.
    void encodeWithCoder(BLCoder &coder) const override;
    void initWithCoder(BLCoder &coder) override;

protected:
    std::unique_ptr<BLRepresenterViewHandle> m_view;
    BLController *m_controller = nullptr;
    QPointF m_layoutPosition;
};

} // namespace byteloom
