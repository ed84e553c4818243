#pragma once

#include "BLByteArray.h"
#include "BLCodable.h"
#include "BLControllerPropertyBits.h"
#include "BLLineRange.h"
#include "BLMainThreadDispatcher.h"
#include "BLRange.h"

#include <QByteArray>
#include <QFont>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace byteloom {

class BLControllerCoalescedUndo;
struct BLDecodingTag;
class BLRepresenter;
class BLUndoManager;

inline constexpr const char *BLControllerDidChangePropertiesNotification =
    "BLControllerDidChangePropertiesNotification";
inline constexpr const char *BLControllerChangedPropertiesKey = "BLControllerChangedPropertiesKey";
// Beside the read-only flag under BLChangeInFileShouldCancelKey (a const bool *), the same
// flag as a bool * for an observer that cancels the save.
inline constexpr const char *BLChangeInFileShouldCancelWritableKey = "BLChangeInFileShouldCancelWritableKey";

enum BLControllerDirection : unsigned { BLControllerDirectionLeft = 0, BLControllerDirectionRight = 1 };

enum BLControllerMovementGranularity : unsigned {
    BLControllerMovementByte = 0,
    BLControllerMovementLine = 1,
    BLControllerMovementPage = 2,
    BLControllerMovementDocument = 3,
};

enum BLSelectionTransformation : long {
    BLMoveCollapsesSelection = 0,
    BLMoveShiftsSelection = 1,
    BLMoveExtendsSelection = 2,
};

enum BLSelectionAction : unsigned {
    BLSelectionActionSelectInserted = 0,
    BLSelectionActionCaretAfterInserted = 1,
    BLSelectionActionKeepSelection = 2,
    NUM_SELECTION_ACTIONS = 3,
};

// The centre of the hex editor: the document, its selection, the displayed lines, the line
// shape, the font and the editing switches. Every change goes through it; representers learn
// of changes as batches of property bits, delivered in transactions. Main thread only.
// Its definition is split by concern: properties and propagation (BLController.cpp),
// selection and visible lines (BLControllerSelection.cpp), editing and undo
// (BLControllerEditing.cpp) and keyboard-style movement (BLControllerMovement.cpp).
class BLController : public BLCodable
{
public:
    BLController();
    // An empty controller for decoding: the shared start (selection, empty byte array) and
    // the field defaults; no font is set and nothing is announced.
    explicit BLController(BLDecodingTag);
    virtual ~BLController();
    BLController(const BLController &) = delete;
    BLController &operator=(const BLController &) = delete;

    // Keyed coding: "BLRepresenters", "BLBytesPerLine", "BLBytesPerColumn", "BLFont",
    // "BLLineHeight", "BLAntialias", "BLOverwriteMode", "BLEditable", "BLSelectable".
    // Decoding reads them in that order with the representers last; it neither attaches
    // the representers (they keep the controller link their own decoding stored) nor
    // announces anything.
    const char *className() const override { return "BLController"; }
    void encodeWithCoder(BLCoder &coder) const override;
    void initWithCoder(BLCoder &coder) override;

    // Properties and propagation.
    std::vector<std::shared_ptr<BLRepresenter>> representers() const { return *m_representers; }
    void addRepresenter(const std::shared_ptr<BLRepresenter> &representer);
    void removeRepresenter(BLRepresenter *representer);
    BLRepresenter *getLayoutRepresenter() const;
    void representerChangedProperties(BLRepresenter *representer, BLControllerPropertyBits bits);

    std::uint32_t beginPropertyChangeTransaction();
    void endPropertyChangeTransaction(std::uint32_t token);
    void _addPropertyChangeBits(BLControllerPropertyBits bits);
    void _insertPropertyChangeFence();
    void _firePropertyChanges();
    virtual void notifyRepresentersOfChanges(BLControllerPropertyBits bits);

    const BLByteArrayRef &byteArray() const { return m_byteArray; }
    void setByteArray(BLByteArrayRef array);
    std::uint64_t contentsLength() const { return m_byteArray ? m_byteArray->length() : 0; }
    // Both never throw: bytes that cannot be read come back as zeros, editing is turned off
    // and the read-failure callback is told once.
    void copyBytesRange(void *buffer, BLRange range);
    QByteArray dataForRange(BLRange range);
    void setReadFailureCallback(std::function<void(const std::string &message)> callback)
    {
        m_readFailureCallback = std::move(callback);
    }

    const QFont &font() const { return m_font; }
    float lineHeight() const { return m_lineHeight; }
    void setFont(const QFont &font);
    bool shouldAntialias() const { return m_antialias; }
    void setShouldAntialias(bool flag);
    // The pinch recognizer's cumulative scale since the gesture began.
    void handlePinchGesture(float scale);

    std::uint32_t bytesPerLine() const { return m_bytesPerLine; }
    std::uint32_t bytesPerColumn() const { return m_bytesPerColumn; }
    void setBytesPerColumn(std::uint32_t count);
    void _updateBytesPerLine();

    bool editable() const;
    void setEditable(bool flag);
    bool inOverwriteMode() const { return m_overwriteMode; }
    void setInOverwriteMode(bool flag);
    bool requiresOverwriteMode() const { return false; }
    void setShouldExtendSelection(bool flag) { m_shouldExtendSelection = flag; }
    bool shouldExtendSelection() const { return m_shouldExtendSelection; }
    void setSelectable(bool flag) { m_selectable = flag; }
    bool selectable() const { return m_selectable; }

    const std::shared_ptr<BLUndoManager> &undoManager() const { return m_undoManager; }
    void setUndoManager(std::shared_ptr<BLUndoManager> manager);

    // Selection and visible lines.
    std::vector<BLRange> selectedContentsRanges() const;
    void setSelectedContentsRanges(const std::vector<BLRange> &ranges);
    void _setSingleSelectedContentsRange(BLRange range);
    void _addRangeToSelection(BLRange range);
    void _removeRangeFromSelectionWithCursorLocationIfAllSelectionRemoved(BLRange range,
                                                                          std::uint64_t cursor);
    void _clipSelectedContentsRangesToLength(std::uint64_t length);
    void _ensureSelectionIsValid() const;
    BLRange _flattenSelectionRange();
    std::uint64_t minimumSelectionLocation() const;
    std::uint64_t maximumSelectionLocation() const;
    void selectAll();
    std::uint64_t selectionAnchor() const { return m_selectionAnchor; }
    BLRange selectionAnchorRange() const { return m_selectionAnchorRange; }
    bool _shouldInvertSelectedRangesByAnchorRange() const;
    std::vector<BLRange> _invertedSelectedContentsRanges() const;
    void setCommandExtendSelectionForNextTouch(bool flag) { m_nextTouchToggles = flag; }

    void beginSelectionWithEventForByteIndex(const void *event, std::uint64_t index);
    void continueSelectionWithEventForByteIndex(const void *event, std::uint64_t index);
    void endSelectionWithEventForByteIndex(const void *event, std::uint64_t index);

    void pulseSelection();
    void firePulseTimer();
    double selectionPulseAmount() const;
    // Seconds of absolute time; tests install a manual clock.
    void setClock(std::function<double()> clock) { m_clock = std::move(clock); }

    std::uint64_t totalLineCount() const;
    BLRange _maximumDisplayedRangeSet() const;
    BLLineRange displayedLineRange() const;
    BLRange displayedContentsRange() const { return m_displayedContentsRange; }
    void setDisplayedLineRange(BLLineRange range);
    void _updateDisplayedRange();
    void scrollToLine(double line);
    void scrollByLines(double lines);
    void scrollWithScrollEvent(const void *event);
    void _ensureVisibilityOfLocation(std::uint64_t location);
    void maximizeVisibilityOfContentsRange(BLRange range);

    // Editing and undo. Every entry that changes bytes does nothing and answers false while
    // editable() is false.
    bool insertDataReplacingPreviousBytesAllowUndoCoalescing(const std::vector<std::uint8_t> &data,
                                                             std::uint64_t previousBytes,
                                                             bool allowCoalescing);
    bool insertByteArrayReplacingPreviousBytesAllowUndoCoalescing(const BLByteArrayRef &bytes,
                                                                  std::uint64_t previousBytes,
                                                                  bool allowCoalescing);
    bool deleteSelection();
    bool deleteDirection(unsigned direction);
    bool replaceByteArray(const BLByteArrayRef &array);
    bool _commandDeleteRanges(const std::vector<BLRange> &ranges);
    bool _commandInsertByteArraysInRangesWithSelectionAction(const std::vector<BLByteArrayRef> &arrays,
                                                             const std::vector<BLRange> &ranges,
                                                             unsigned action);
    bool _commandReplaceBytesAfterBytesFromBeginningUpToBytesFromEndWithByteArray(
        std::uint64_t left, std::uint64_t right, const BLByteArrayRef &array);
    bool _commandValueObjectsReplaceBytesAfterBytesFromBeginningUpToBytesFromEndWithByteArray(
        const std::uint64_t *left, const std::uint64_t *right, const BLByteArrayRef &array);
    bool _registerCondemnedRangesForUndoSelectingRangesAfterUndo(const std::vector<BLRange> &ranges,
                                                                 bool selectAfterUndo);
    void _activateTypingUndoCoalescingForReplacingRangeWithDataOfLength(BLRange range, std::uint64_t length);
    void _activateTypingUndoCoalescingForOverwritingRange(BLRange range);
    void _endTypingUndoCoalescingIfActive();
    void _performTypingUndo(const std::shared_ptr<BLControllerCoalescedUndo> &undoer);
    const std::shared_ptr<BLControllerCoalescedUndo> &undoCoalescer() const { return m_undoCoalescer; }
    // The undo manager's undo and redo, refused while editable() is false.
    bool undo();
    bool redo();
    BLByteArrayRef byteArrayForSelectedContentsRanges() const;
    // Announces an in-place save of array into the file at path; false when an observer
    // cancels it.
    static bool prepareForChangeInFileFromWritingByteArray(const std::string &path,
                                                           const BLByteArrayRef &array);

    // Keyboard-style movement.
    void moveInDirectionWithGranularityAndModifySelection(unsigned direction, unsigned granularity,
                                                          bool modify);
    void moveInDirectionByByteCountWithSelectionTransformationUsingAnchor(unsigned direction,
                                                                          std::uint64_t count,
                                                                          long transformation,
                                                                          bool useAnchor);
    void moveToLineBoundaryInDirectionAndModifySelection(unsigned direction, bool modify);
    BLRange _telescopeSelectionRangeInDirection(unsigned direction);
    void _moveDirectionDiscardingSelectionByAmount(unsigned direction, std::uint64_t count);
    void _extendSelectionInDirectionByAmount(unsigned direction, std::uint64_t count);
    void _shiftSelectionInDirectionByAmount(unsigned direction, std::uint64_t count);

private:
    void readFailed(const std::exception &error);
    void registerUndo(std::function<void()> action);
    // The bytes an edit puts in: an array's, or one slice's (typed bytes become a slice of
    // their own, with no array made around it).
    class InsertedBytes;
    bool _insertBytesReplacingPreviousBytesAllowUndoCoalescing(const InsertedBytes &bytes,
                                                               std::uint64_t previousBytes,
                                                               bool allowCoalescing);
    bool _insertionModeCore(const InsertedBytes &bytes, std::uint64_t previousBytes, bool allowCoalescing,
                            BLRange *outNewSingleSelectedRange);
    bool _overwriteModeCore(const InsertedBytes &bytes, std::uint64_t previousBytes, bool allowCoalescing,
                            BLRange *outRangeToRemoveFromSelection);
    void observeByteArray();
    void stopObservingByteArray();
    static void checkAscending(const std::vector<BLRange> &ranges);

    using RepresenterList = std::vector<std::shared_ptr<BLRepresenter>>;
    // Never changed once made: adding or removing a representer makes a new list, so a loop
    // over the representers holds the list it began with (a representer may add or remove
    // representers while it reacts) without copying it.
    std::shared_ptr<const RepresenterList> m_representers = std::make_shared<const RepresenterList>();
    BLByteArrayRef m_byteArray;
    std::vector<BLRange> m_selectedContentsRanges{BLRange{0, 0}};
    BLRange m_displayedContentsRange{0, 0};
    BLLineRange m_displayedLineRange{0, 0};
    std::uint32_t m_bytesPerLine = 16;
    std::uint32_t m_bytesPerColumn = 1;
    QFont m_font;
    float m_lineHeight = 0;
    std::uint32_t m_currentPropertyChangeToken = 0;
    std::vector<BLControllerPropertyBits> m_additionalPendingTransactions;
    BLControllerPropertyBits m_propertiesToUpdateInCurrentTransaction = 0;
    std::shared_ptr<BLUndoManager> m_undoManager;
    int m_undoObserverToken = 0;
    std::uint64_t m_selectionAnchor = BLNotFound;
    BLRange m_selectionAnchorRange{0, 0};
    std::shared_ptr<BLControllerCoalescedUndo> m_undoCoalescer;
    double m_pulseSelectionStartTime = 0;
    double m_pulseSelectionCurrentTime = 0;
    std::unique_ptr<BLMainThreadDispatcher::Timer> m_pulseSelectionTimer;
    std::function<double()> m_clock;
    BLRange m_cachedRange{0, 0};
    QByteArray m_cachedData;
    bool m_hasCachedData = false;
    std::uint32_t m_cachedGenerationIndex = 0;
    int m_lockObserverToken = 0;
    std::function<void(const std::string &)> m_readFailureCallback;
    bool m_readFailureReported = false;

    bool m_antialias = true;
    bool m_overwriteMode = false;
    bool m_editable = true;
    bool m_selectable = true;
    bool m_selectionInProgress = false;
    bool m_shiftExtendSelection = false;
    bool m_commandExtendSelection = false;
    bool m_shouldExtendSelection = false;
    bool m_nextTouchToggles = false;
};

} // namespace byteloom
