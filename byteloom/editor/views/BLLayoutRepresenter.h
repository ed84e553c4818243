#pragma once

#include "BLRepresenter.h"
#include "BLRepresenterLayoutViewInfo.h"

#include <QRectF>

#include <memory>
#include <vector>

namespace byteloom {

class BLLayoutRepresenterView;

// Arranges the views of other representers: equal layout y makes a row, ordered by x; rows
// stack from the top. Bytes per line is the largest count whose minimum widths fit the
// width; spare width goes in whole-point shares to the horizontally flexible views, the
// scroller lies over the right edge of the column before it, and spare height goes to the
// vertically flexible rows.
class BLLayoutRepresenter : public BLRepresenter
{
public:
    using LayoutRow = std::vector<BLRepresenterLayoutViewInfo>;

    BLLayoutRepresenter();
    ~BLLayoutRepresenter() override;

    std::vector<LayoutRow> arraysOfLayoutInfos() const;
    virtual QRectF boundsRectForLayout() const;
    static float _computeMinHeightForLayoutInfos(const LayoutRow &row);
    static void _applyYLocationAndMinHeightToInfos(float y, float height, LayoutRow &row);
    static void _layoutInfosHorizontallyInRectWithBytesPerLine(LayoutRow &row, const QRectF &rect,
                                                               std::uint64_t bytesPerLine);
    float minimumViewWidthForBytesPerLine(std::uint64_t bytesPerLine) const override;
    std::uint64_t
    _computeBytesPerLineForArraysOfLayoutInfosForLayoutInRect(const std::vector<LayoutRow> &rows,
                                                              const QRectF &rect) const;
    static bool _anyLayoutInfoIsVerticallyResizable(const LayoutRow &row);
    static bool _addVerticalHeightAndOffsetToLayoutInfos(float height, float offset, LayoutRow &row);
    static void _distributeVerticalSpaceToArraysOfLayoutInfos(float space, std::vector<LayoutRow> &rows);
    void performLayout();

    std::vector<std::shared_ptr<BLRepresenter>> representers() const { return m_representers; }
    void addRepresenter(const std::shared_ptr<BLRepresenter> &representer);
    void removeRepresenter(const std::shared_ptr<BLRepresenter> &representer);
    void frameChanged() { performLayout(); }

    std::unique_ptr<BLRepresenterViewHandle> createView() override;
    BLLayoutRepresenterView *layoutView();
    void setMaximizesBytesPerLine(bool flag) { m_maximizesBytesPerLine = flag; }
    bool maximizesBytesPerLine() const { return m_maximizesBytesPerLine; }
    float minimumViewWidthForLayoutInProposedWidth(float width);
    void controllerDidChange(BLControllerPropertyBits bits) override;
    void _setController(BLController *controller) override;

    bool isLayoutRepresenter() const override { return true; }
    const char *className() const override { return "BLLayoutRepresenter"; }
    // Keyed coding: the base keys, then "BLRepresenters" (owned when decoded) and
    // "BLMaximizesBytesPerLine". The decoded representers' views join the layout view when
    // it is made.
    void encodeWithCoder(BLCoder &coder) const override;
    void initWithCoder(BLCoder &coder) override;

private:
    std::vector<std::shared_ptr<BLRepresenter>> m_representers;
    bool m_hasRepresenterList = false;
    bool m_maximizesBytesPerLine = true;
};

} // namespace byteloom
