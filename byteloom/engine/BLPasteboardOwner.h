#pragma once

#include "BLByteArray.h"
#include "BLNotificationCenter.h"
#include "BLPasteboard.h"
#include "BLProgressTracker.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace byteloom {

// Puts a copied byte array on a pasteboard as text (made on a worker thread while the main
// thread keeps its events flowing) and as a private record that a paste in this process
// turns back into the byte array itself. The record holds a random token that only this
// process's registry resolves, and only while the pasteboard still holds what we wrote and
// the owner has not given up its reference: never an address, never a parsed structure.
// Before an in-place save the owner copies the file bytes its array still reads from the
// ranges that will change, or gives up its reference when that is too much. Main thread only.
class BLPasteboardOwner : public std::enable_shared_from_this<BLPasteboardOwner>
{
public:
    static constexpr const char *kPrivateByteArrayType = "BLPrivateByteArrayPboardType";
    // The longest text (in characters) made for other programs; a longer copy offers only
    // the private record, so a paste inside the program still works by reference.
    static constexpr std::uint64_t kMaximumTextLength = 64u << 20;

    // What became of the text form of the last copy.
    enum class TextResult {
        NotAsked,  // no text type was asked for
        Written,   // the whole text is on the pasteboard
        TooLarge,  // above kMaximumTextLength: no text, only the record
        Cancelled, // cancelled while being made: empty text
        Failed,    // the bytes could not be read: empty text
    };

    virtual ~BLPasteboardOwner();
    BLPasteboardOwner(const BLPasteboardOwner &) = delete;
    BLPasteboardOwner &operator=(const BLPasteboardOwner &) = delete;

    const std::shared_ptr<BLByteArray> &byteArray() const { return m_byteArray; }
    BLPasteboard *pasteboard() const { return m_pasteboard; }
    void setBytesPerLine(std::uint32_t value) { m_bytesPerLine = value; }
    std::uint32_t bytesPerLine() const { return m_bytesPerLine; }
    bool standsBehindRecord() const { return !m_token.empty(); }
    TextResult textResult() const { return m_textResult; }

    // Forgets the pasteboard, stops observing and stops keeping itself alive for the record.
    void tearDownPasteboardReferenceIfExists();
    void changeInFileNotification(const BLNotification &notification);
    void pasteboardChangedOwner(BLPasteboard &pasteboard);
    // Cancels a running text write.
    void requestCancel();
    // Told on the main thread when an owner starts making its text (with the tracker of the
    // work, whose indicator the observer may set) and when it is done (null tracker). The
    // editor shows the progress with a Cancel button meanwhile. Main thread only.
    using TextProgressObserver = std::function<void(BLPasteboardOwner &owner, BLProgressTracker *tracker)>;
    static void setTextProgressObserver(TextProgressObserver observer);

    // Number of text characters for that many bytes.
    virtual std::uint64_t stringLengthForDataLength(std::uint64_t dataLength) const = 0;
    // How many bytes to convert: all of them when the text is at most kMaximumTextLength
    // characters long, else none.
    std::uint64_t amountToCopyForDataLength(std::uint64_t dataLength, std::uint64_t stringLength) const;
    // True when the text of that many bytes is short enough to be made.
    bool textFitsForDataLength(std::uint64_t dataLength) const
    {
        return stringLengthForDataLength(dataLength) <= kMaximumTextLength;
    }

    // This process's identifier, made once.
    static const std::string &uuid();
    // The byte array behind a private record, or null.
    static std::shared_ptr<BLByteArray> unpackByteArrayFromRecord(const std::optional<std::string> &record,
                                                                  const BLPasteboard &pasteboard);
    static std::shared_ptr<BLByteArray> unpackByteArrayFromPasteboard(const BLPasteboard &pasteboard);
    static void prepareCommonPasteboardsForChangeInFileNotification(const BLNotification &notification);

protected:
    BLPasteboardOwner(BLPasteboard &pasteboard, const std::shared_ptr<BLByteArray> &array);
    // Writes every type (text types share one text) and starts observing change-in-file.
    void ownPasteboardWithTypes(const std::vector<std::string> &types);
    // Worker thread: the text of the array's first length bytes; null when cancelled.
    virtual std::optional<std::string> textInBackground(std::uint64_t length,
                                                        const BLProgressSink &sink) const = 0;
    // Worker thread: hands the array's first length bytes to fn in chunks, reporting progress;
    // false when cancelled.
    bool forEachChunk(std::uint64_t length, const BLProgressSink &sink,
                      const std::function<void(std::uint64_t offset, const std::uint8_t *bytes,
                                               std::uint64_t count)> &fn) const;

private:
    // Makes the text on a worker while the main thread's events flow; null when nothing was
    // made or the write was cancelled.
    std::optional<std::string> moveDataWithProgressReporting();

    std::shared_ptr<BLByteArray> m_byteArray;
    BLPasteboard *m_pasteboard;
    std::uint32_t m_bytesPerLine = 0;
    std::shared_ptr<BLProgressTracker> m_progressTracker;
    std::string m_token;
    int m_observer = 0;
    TextResult m_textResult = TextResult::NotAsked;
};

} // namespace byteloom
