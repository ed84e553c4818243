#pragma once

#include "BLRepresenter.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>

namespace byteloom {

// The widget of a representer. Frames are kept in points as given (single precision in
// the layout); the widget's geometry is the frame rounded to whole pixels. The representer
// owns the widget through a Handle, which deletes the widget unless Qt already did.
class BLRepresenterWidget : public QWidget
{
    Q_OBJECT
public:
    // Autoresizing bits of the layout: flexible width (2) and flexible height (16).
    enum AutoresizingMask : unsigned { FlexibleWidth = 2, FlexibleHeight = 16 };

    explicit BLRepresenterWidget(QWidget *parent = nullptr);

    QRectF frame() const { return m_frame; }
    virtual void setFrame(const QRectF &frame);
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }
    // The opacity of the view: its opacity effect's, 1 without one.
    qreal alpha() const;
    void setAlpha(qreal alpha);

    class Handle final : public BLRepresenterViewHandle
    {
    public:
        explicit Handle(BLRepresenterWidget *widget) : m_widget(widget) {}
        ~Handle() override { delete m_widget.data(); }
        QRectF frame() const override { return m_widget ? m_widget->frame() : QRectF(); }
        void setFrame(const QRectF &frame) override
        {
            if (m_widget)
                m_widget->setFrame(frame);
        }
        BLRepresenterWidget *widget() const { return m_widget; }
        const BLCodable *codableView() const override
        {
            return dynamic_cast<const BLCodable *>(m_widget.data());
        }

    private:
        QPointer<BLRepresenterWidget> m_widget;
    };
    static std::unique_ptr<BLRepresenterViewHandle> handleFor(BLRepresenterWidget *widget)
    {
        return std::make_unique<Handle>(widget);
    }
    // The widget of a representer's view (made on first request), or null.
    static BLRepresenterWidget *widgetOf(BLRepresenter *representer);

protected:
    QRectF m_frame;
    unsigned m_autoresizingMask = 0;
};

} // namespace byteloom
