#pragma once

#include "BLLineRange.h"
#include "BLRepresenterWidget.h"

#include "platform/ui/GestureRecognizer.h"

#include <QFont>
#include <QString>

namespace zembo {
class PanGestureRecognizer;
class TapGestureRecognizer;
} // namespace zembo

namespace byteloom {

class BLLineCountingRepresenter;

// Draws the gutter's line offsets right-aligned against a divider. Fixed-pitch fonts take
// the string path (each visible line formatted as it is drawn); others the glyph path,
// which keeps the text of the displayed lines and edits only the lines that scroll in or
// out.
class BLLineCountingView : public BLRepresenterWidget, public BLCodable
{
    Q_OBJECT
public:
    explicit BLLineCountingView(const QRectF &frame);

    // Keyed coding: "BLFont", "BLLineHeight", "BLRepresenter" (a link), "BLBytesPerLine",
    // "BLLineNumberFormat" and "BLUseStringDrawingPath".
    const char *className() const override { return "BLLineCountingView"; }
    void encodeWithCoder(BLCoder &coder) const override;
    void initWithCoder(BLCoder &coder) override;
    bool isRepresenterView() const override { return true; }
    std::unique_ptr<BLRepresenterViewHandle> representerViewHandle() override { return handleFor(this); }

    void setRepresenter(BLLineCountingRepresenter *representer) { m_representer = representer; }
    BLLineCountingRepresenter *representer() const { return m_representer; }
    void setLineRangeToDraw(BLLineRange range);
    BLLineRange lineRangeToDraw() const { return m_lineRangeToDraw; }
    void setBytesPerLine(std::uint32_t count);
    std::uint32_t bytesPerLine() const { return m_bytesPerLine; }
    void setLineNumberFormat(std::uint32_t format);
    std::uint32_t lineNumberFormat() const { return m_lineNumberFormat; }
    void setFont(const QFont &font);
    const QFont &font() const { return m_font; }
    void setLineHeight(float height);
    float lineHeight() const { return m_lineHeight; }
    static bool canUseStringDrawingPathForFont(const QFont &font);
    bool usesStringDrawingPath() const { return m_useStringDrawingPath; }
    void setUsesStringDrawingPath(bool flag) { m_useStringDrawingPath = flag; }

    // The printf format of one number.
    QByteArray getLineNumberFormatString() const;
    QString formatLineNumber(std::uint64_t value) const;
    std::uint64_t characterCountForLineRange(std::uint64_t location, std::uint64_t length) const;
    QString createLineStringForRange(std::uint64_t location, std::uint64_t length) const;
    void updateLayoutManagerWithLineIndexLineCount(std::uint64_t index, std::uint32_t count);
    void invalidateLineCache() { m_storedLineCount = 0xFFFFFFFF; }
    const QString &currentString() const { return m_currentString; }

    void handleTapGesture();
    void handlePanningGesture(zembo::GestureRecognizer::State state);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void drawLineNumbersWithClipStringDrawing(QPainter &painter, const QRectF &clip);
    void drawLineNumbersWithClipFullLayoutManager(QPainter &painter, const QRectF &clip);

    QFont m_font;
    bool m_hasFont = false;
    float m_lineHeight = 0;
    BLLineRange m_lineRangeToDraw;
    QString m_currentString;
    BLLineCountingRepresenter *m_representer = nullptr;
    zembo::PanGestureRecognizer *m_panningRecognizer;
    zembo::TapGestureRecognizer *m_tapRecognizer;
    QPointF m_previousPanPoint;
    std::uint32_t m_bytesPerLine = 0;
    std::uint64_t m_storedLineIndex = 0;
    std::uint32_t m_storedLineCount = 0xFFFFFFFF;
    std::uint32_t m_lineNumberFormat = 0;
    bool m_useStringDrawingPath = false;
};

} // namespace byteloom
