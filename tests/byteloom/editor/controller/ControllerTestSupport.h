#pragma once

#include "BLController.h"
#include "BLMainThreadDispatcher.h"
#include "BLRepresenter.h"

#include <QRectF>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace byteloom::test {

// A view that only has a frame.
class PlainView final : public BLRepresenterViewHandle
{
public:
    QRectF frame() const override { return m_frame; }
    void setFrame(const QRectF &frame) override { m_frame = frame; }

private:
    QRectF m_frame;
};

// Records every batch; answers the size questions from its view's frame: one byte per
// `pointsPerByte` of width (whole multiples of `bytesPerLineStep`), one line per
// `pointsPerLine` of height. A zero step or line height answers "no limit".
class RecordingRepresenter : public BLRepresenter
{
public:
    std::vector<BLControllerPropertyBits> batches;
    float pointsPerByte = 10;
    std::uint64_t bytesPerLineStep = 0;
    double pointsPerLine = 0;
    std::function<void(BLControllerPropertyBits)> onChange;
    bool layout = false;

    std::unique_ptr<BLRepresenterViewHandle> createView() override { return std::make_unique<PlainView>(); }
    void controllerDidChange(BLControllerPropertyBits bits) override
    {
        batches.push_back(bits);
        if (onChange)
            onChange(bits);
    }
    std::uint64_t maximumBytesPerLineForViewWidth(float width) const override
    {
        if (bytesPerLineStep == 0)
            return std::numeric_limits<std::uint64_t>::max();
        const auto bytes = static_cast<std::uint64_t>(width / pointsPerByte);
        return std::max<std::uint64_t>(bytesPerLineStep, bytes - bytes % bytesPerLineStep);
    }
    double maximumAvailableLinesForViewHeight(float height) const override
    {
        return pointsPerLine > 0 ? height / pointsPerLine : DBL_MAX;
    }
    bool isLayoutRepresenter() const override { return layout; }

    void setFrame(double width, double height) { view()->setFrame(QRectF(0, 0, width, height)); }
};

// Timers that fire only when the test says so; posted calls run on drain().
class ManualDispatcher final : public BLMainThreadDispatcher
{
public:
    struct ManualTimer final : Timer
    {
        ManualDispatcher *owner;
        std::function<void()> fn;
        ~ManualTimer() override;
    };
    std::vector<ManualTimer *> timers;
    std::vector<std::function<void()>> posted;

    bool isMainThread() const override { return true; }
    void postToMainThread(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
    std::unique_ptr<Timer> startRepeatingTimer(double, std::function<void()> fn) override;
    void runUntil(const std::function<bool()> &done) override;
    void wake() override {}
    void fireTimers();
};

// A controller over a byte array, with one recording representer whose view shows
// `lines` lines at 16 bytes per line, and an undo manager.
struct Editor
{
    std::shared_ptr<BLController> controller = std::make_shared<BLController>();
    std::shared_ptr<RecordingRepresenter> representer = std::make_shared<RecordingRepresenter>();
    std::shared_ptr<BLUndoManager> undo;

    explicit Editor(const BLByteArrayRef &array, double lines = 10, std::uint64_t bytesPerLine = 16);
};

} // namespace byteloom::test
