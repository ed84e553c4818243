#pragma once

#include "BLByteArray.h"
#include "BLRepresenter.h"
#include "BLTextRange.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace byteloom {

class BLPasteboard;
class BLPasteboardOwner;
class BLRepresenterTextView;

// The shared half of the two byte columns: which bytes its glyph view shows (whole lines
// of the controller's displayed lines), the selection in the view's character indexes, and
// copy, cut, paste, typing and backward delete through the controller. Character index 0
// is the first byte of the first displayed line.
class BLTextRepresenter : public BLRepresenter
{
public:
    BLTextRepresenter();
    ~BLTextRepresenter() override;

    std::unique_ptr<BLRepresenterViewHandle> createView() override;
    BLRepresenterTextView *textView();
    // Keyed coding: the base keys, then "BLBehavesAsTextField" and "BLRowBackgroundColors".
    void encodeWithCoder(BLCoder &coder) const override;
    void initWithCoder(BLCoder &coder) override;
    BLRange entireDisplayedRange() const;
    void updateText();
    void initializeView() override;
    double selectionPulseAmount() const;
    void controllerDidChange(BLControllerPropertyBits bits) override;
    double maximumAvailableLinesForViewHeight(float height) const override;
    std::uint64_t maximumBytesPerLineForViewWidth(float width) const override;
    float minimumViewWidthForBytesPerLine(std::uint64_t bytesPerLine) const override;
    // Character ranges: contents ranges cut to the displayed bytes, relative to them.
    std::vector<BLRange> displayedSelectedContentsRanges() const;
    std::uint64_t byteIndexForCharacterIndex(std::uint64_t index) const;
    void beginSelectionWithEventForCharacterIndex(const void *event, std::uint64_t index);
    void continueSelectionWithEventForCharacterIndex(const void *event, std::uint64_t index);
    void endSelectionWithEventForCharacterIndex(const void *event, std::uint64_t index);

    virtual void insertText(const QString &text) = 0;
    virtual void copySelectedBytesToPasteboard(BLPasteboard *pb) = 0;
    void cutSelectedBytesToPasteboard(BLPasteboard *pb);
    // The bytes of pasted text; no value when the text gives none.
    virtual std::optional<std::vector<std::uint8_t>> dataFromPasteboardString(const QString &string) = 0;
    bool canPasteFromPasteboard(BLPasteboard *pb) const;
    bool canCut() const;
    bool pasteBytesFromPasteboard(BLPasteboard *pb);
    void deleteBackward();
    void centerSelectionInVisibleArea();
    // Ranges are character indexes of the view, converted with the displayed range.
    virtual QString textInRange(const BLTextRange &range) = 0;
    virtual void replaceRangeWithText(const BLTextRange &range, const QString &text) = 0;

    const QList<QColor> &rowBackgroundColors() const { return m_rowBackgroundColors; }
    void setRowBackgroundColors(const QList<QColor> &colors) { m_rowBackgroundColors = colors; }
    bool behavesAsTextField() const { return m_behavesAsTextField; }
    void setBehavesAsTextField(bool flag) { m_behavesAsTextField = flag; }

    // Told when a copy is too large to be offered as text to other programs (only a paste
    // inside the program gets it); the screen shows the message.
    void setCopyMessageHandler(std::function<void(const QString &)> handler)
    {
        m_copyMessageHandler = std::move(handler);
    }
    static QString copyTooLargeMessage();

protected:
    virtual BLRepresenterTextView *_textViewClass() = 0;
    // Characters of the pasteboard text of that many bytes.
    virtual std::uint64_t textLengthForByteCount(std::uint64_t count) const = 0;
    // The pasteboard types of a copy: the text type and the private record, or the record
    // only when the text would be longer than the owners' bound.
    std::vector<std::string> pasteboardTypesForByteCount(std::uint64_t count) const;
    // Runs a copy with user input held back: while the text is made on a worker the main
    // loop keeps running, and nothing the user does may close or change the editor.
    // The copy's owner may report that the text was too large; the handler is told.
    void runCopy(std::uint64_t count, const std::function<std::shared_ptr<BLPasteboardOwner>()> &copy);
    // A character range of the view as a contents range.
    BLRange contentsRangeForTextRange(const BLTextRange &range) const;

private:
    bool m_behavesAsTextField = false;
    QList<QColor> m_rowBackgroundColors;
    std::function<void(const QString &)> m_copyMessageHandler;
};

} // namespace byteloom
