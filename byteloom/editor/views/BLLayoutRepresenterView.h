#pragma once

#include "BLRepresenterWidget.h"

#include "platform/ui/PinchGestureRecognizer.h"

#include <QPointer>

namespace byteloom {

class BLLayoutRepresenter;

// The layout representer's view: grey behind the columns, lays them out again whenever its
// size changes, and carries the pinch that changes the editor's font size.
class BLLayoutRepresenterView : public BLRepresenterWidget
{
    Q_OBJECT
public:
    explicit BLLayoutRepresenterView(const QRectF &frame);
    ~BLLayoutRepresenterView() override;

    void setLayoutRepresenter(BLLayoutRepresenter *representer);
    BLLayoutRepresenter *layoutRepresenter() const { return m_rep; }
    zembo::PinchGestureRecognizer *pinchRecognizer() const { return m_pinchRecognizer; }
    void setFrame(const QRectF &frame) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void handlePinch(zembo::GestureRecognizer::State state);

    BLLayoutRepresenter *m_rep = nullptr;
    QPointer<zembo::PinchGestureRecognizer> m_pinchRecognizer;
};

} // namespace byteloom
