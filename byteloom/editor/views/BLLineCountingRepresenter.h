#pragma once

#include "BLRepresenter.h"

#include <QFont>

namespace byteloom {

class BLLineCountingView;

enum BLLineNumberFormat : std::uint32_t {
    BLLineNumberFormatDecimal = 0,
    BLLineNumberFormatHexadecimal = 1,
    BLLineNumberFormatMAXIMUM = 2,
};

inline constexpr const char *BLLineCountingRepresenterMinimumViewWidthChanged =
    "BLLineCountingRepresenterMinimumViewWidthChanged";

// The gutter of line offsets: the contents index of each displayed line's first byte, in
// decimal or zero-padded hexadecimal; a tap switches the format, a drag scrolls.
class BLLineCountingRepresenter : public BLRepresenter
{
public:
    BLLineCountingRepresenter();

    std::unique_ptr<BLRepresenterViewHandle> createView() override;
    BLLineCountingView *lineCountingView();
    void postMinimumViewWidthChangedNotification();
    void updateDigitAdvanceWithFont(const QFont &font);
    void updateFontAndLineHeight();
    void updateLineNumberFormat();
    void updateBytesPerLine();
    void updateLineRangeToDraw();
    float preferredWidth() const;
    void updateMinimumViewWidth();
    float minimumViewWidthForBytesPerLine(std::uint64_t bytesPerLine) const override;
    BLLineNumberFormat lineNumberFormat() const { return m_lineNumberFormat; }
    void setLineNumberFormat(BLLineNumberFormat format);
    void cycleLineNumberFormat();
    void initializeView() override;
    void controllerDidChange(BLControllerPropertyBits bits) override;
    void setMinimumDigitCount(std::uint32_t count);
    std::uint32_t minimumDigitCount() const { return m_minimumDigitCount; }
    std::uint32_t digitCount() const { return m_digitsToRepresentContentsLength; }
    float digitAdvance() const { return m_digitAdvance; }
    static std::uint32_t digitsRequiredToDisplayLineNumberInFormat(std::uint64_t value, std::uint32_t format);
    static QPointF defaultLayoutPosition() { return QPointF(-1, 0); }
    const char *className() const override { return "BLLineCountingRepresenter"; }
    // Keyed coding: the base keys, then "BLLineHeight" (a field kept only for the archive),
    // "BLMinimumDigitCount" and "BLLineNumberFormat" (low 32 bits; an unknown format reads
    // as decimal).
    void encodeWithCoder(BLCoder &coder) const override;
    void initWithCoder(BLCoder &coder) override;
    float archivedLineHeight() const { return m_lineHeight; }

private:
    float m_lineHeight = 0;
    std::uint32_t m_digitsToRepresentContentsLength = 2;
    std::uint32_t m_minimumDigitCount = 2;
    BLLineNumberFormat m_lineNumberFormat = BLLineNumberFormatDecimal;
    float m_digitAdvance = 0;
};

} // namespace byteloom
