#pragma once

#include "BLTextRepresenter.h"

namespace byteloom {

// The hexadecimal column: typed digits become bytes (a single digit leaves a half-typed
// byte that the next digit completes), pasted text is read as hexadecimal, and copies go
// to the pasteboard as hexadecimal text.
class BLHexTextRepresenter : public BLTextRepresenter
{
public:
    BLHexTextRepresenter();

    void initializeView() override;
    void _clearOmittedNybble();
    bool _insertionShouldDeleteLastNybble() const;
    static bool _canInsertText(const QString &text);
    void insertText(const QString &text) override;
    std::optional<std::vector<std::uint8_t>> dataFromPasteboardString(const QString &string) override;
    void controllerDidChange(BLControllerPropertyBits bits) override;
    void copySelectedBytesToPasteboard(BLPasteboard *pb) override;
    QString textInRange(const BLTextRange &range) override;
    void replaceRangeWithText(const BLTextRange &range, const QString &text) override;
    static QPointF defaultLayoutPosition() { return QPointF(0, 0); }
    const char *className() const override { return "BLHexTextRepresenter"; }

    std::uint64_t omittedNybbleLocation() const { return m_omittedNybbleLocation; }
    std::uint8_t unpartneredLastNybble() const { return m_unpartneredLastNybble; }

protected:
    BLRepresenterTextView *_textViewClass() override;
    std::uint64_t textLengthForByteCount(std::uint64_t count) const override;

private:
    void insertHexText(QString text);

    std::uint64_t m_omittedNybbleLocation = ~std::uint64_t(0);
    std::uint8_t m_unpartneredLastNybble = 255;
};

} // namespace byteloom
