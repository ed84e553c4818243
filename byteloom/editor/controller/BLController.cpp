/*
 * Holds the document, font, line shape and editing switches, and turns changes to them into
 * property bits for the representers. A setter such as setBytesPerColumn stores its value and then
 * calls _addPropertyChangeBits, which delivers at once outside a transaction and only collects
 * inside one; closing the outermost transaction delivers what was collected, to representers first
 * and notification observers after. Document bytes are read through copyBytesRange, which turns a
 * failed read into zeros and switches editing off. The observers on the byte array and the undo
 * manager capture this controller, so they are removed when either object is replaced or the
 * controller is destroyed.
 */
#include "BLController.h"

#include "BLAssert.h"
#include "BLBTreeByteArray.h"
#include "BLCoder.h"
#include "BLControllerCoalescedUndo.h"
#include "BLException.h"
#include "BLNotificationCenter.h"
#include "BLRepresenter.h"
#include "BLUndoManager.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

Q_LOGGING_CATEGORY(lcController, "byteloom.controller")

namespace byteloom {

BLController::BLController() : m_byteArray(BLBTreeByteArray::create())
{
    observeByteArray();
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    setFont(font);
}

BLController::BLController(BLDecodingTag) : m_byteArray(BLBTreeByteArray::create())
{
    observeByteArray();
}

void BLController::encodeWithCoder(BLCoder &coder) const
{
    BL_REQUIRE_KEYED_CODER(coder);
    std::vector<const BLCodable *> representers;
    for (const auto &representer : *m_representers)
        representers.push_back(representer.get());
    coder.encodeObjectsForKey(representers, "BLRepresenters");
    coder.encodeInt64ForKey(m_bytesPerLine, "BLBytesPerLine");
    coder.encodeInt64ForKey(m_bytesPerColumn, "BLBytesPerColumn");
    coder.encodeFontForKey(m_font, "BLFont");
    coder.encodeDoubleForKey(m_lineHeight, "BLLineHeight");
    coder.encodeBoolForKey(m_antialias, "BLAntialias");
    coder.encodeBoolForKey(m_overwriteMode, "BLOverwriteMode");
    coder.encodeBoolForKey(m_editable, "BLEditable");
    coder.encodeBoolForKey(m_selectable, "BLSelectable");
}

namespace {

// A count of the archive as a 32-bit field; 0 and values beyond 32 bits keep the default.
std::uint32_t decodedCount(std::int64_t value, std::uint32_t fallback)
{
    // The test runs in 64 bits, before the cast: 4294967296 gives the fallback instead of wrapping
    // to 0, and so does a negative count.
    return value > 0 && value <= std::int64_t(UINT32_MAX) ? static_cast<std::uint32_t>(value) : fallback;
}

} // namespace

void BLController::initWithCoder(BLCoder &coder)
{
    BL_REQUIRE_KEYED_CODER(coder);
    m_bytesPerLine = decodedCount(coder.decodeInt64ForKey("BLBytesPerLine"), m_bytesPerLine);
    m_bytesPerColumn = decodedCount(coder.decodeInt64ForKey("BLBytesPerColumn"), m_bytesPerColumn);
    if (std::optional<QFont> font = coder.decodeFontForKey("BLFont"))
        m_font = *font;
    m_lineHeight = static_cast<float>(coder.decodeDoubleForKey("BLLineHeight"));
    m_antialias = coder.decodeBoolForKey("BLAntialias");
    m_overwriteMode = coder.decodeBoolForKey("BLOverwriteMode");
    m_editable = coder.decodeBoolForKey("BLEditable");
    m_selectable = coder.decodeBoolForKey("BLSelectable");
    m_representers = std::make_shared<const RepresenterList>(
        coder.decodeSharedObjectsOfClassForKey<BLRepresenter>("BLRepresenters"));
}

BLController::~BLController()
{
    // Others may share ownership of a representer and keep it longer than this controller, so its
    // link back is cleared first.
    for (const auto &representer : *m_representers)
        representer->_setController(nullptr);
    m_representers = std::make_shared<const RepresenterList>();
    m_pulseSelectionTimer.reset();
    if (m_undoManager) {
        // Every entry refers to this controller: none may outlive it.
        m_undoManager->removeWillUndoObserver(m_undoObserverToken);
        m_undoManager->removeAllActions();
    }
    m_undoManager.reset();
    m_undoCoalescer.reset();
    stopObservingByteArray();
}

void BLController::observeByteArray()
{
    // The array's lock is half of what editable() answers, so a lock or unlock is announced as a
    // change of editability.
    m_lockObserverToken = m_byteArray->addChangesAreLockedObserver(
        [this](const BLByteArray &, bool) { _addPropertyChangeBits(BLPropertyEditable); });
}

void BLController::stopObservingByteArray()
{
    if (m_lockObserverToken)
        m_byteArray->removeChangesAreLockedObserver(m_lockObserverToken);
    m_lockObserverToken = 0;
}

void BLController::addRepresenter(const std::shared_ptr<BLRepresenter> &representer)
{
    REQUIRE_NOT_NULL(representer);
    BL_ASSERT(std::find(m_representers->begin(), m_representers->end(), representer) ==
              m_representers->end());
    BL_ASSERT(representer->controller() == nullptr);
    // The link and the new list are in place before the representer is told of all properties, so
    // it can already query the controller while it reacts.
    representer->_setController(this);
    auto list = std::make_shared<RepresenterList>(*m_representers);
    list->push_back(representer);
    m_representers = std::move(list);
    representer->controllerDidChange(BLPropertyAll);
}

void BLController::removeRepresenter(BLRepresenter *representer)
{
    REQUIRE_NOT_NULL(representer);
    const auto it = std::find_if(m_representers->begin(), m_representers->end(),
                                 [representer](const auto &r) { return r.get() == representer; });
    BL_ASSERT(it != m_representers->end());
    // The list may hold the last reference, so this one keeps the representer alive until its
    // controller link is cleared.
    const std::shared_ptr<BLRepresenter> keep = *it;
    auto list = std::make_shared<RepresenterList>();
    list->reserve(m_representers->size() - 1);
    for (const auto &r : *m_representers)
        if (r != keep)
            list->push_back(r);
    m_representers = std::move(list);
    keep->_setController(nullptr);
}

BLRepresenter *BLController::getLayoutRepresenter() const
{
    for (const auto &representer : *m_representers)
        if (representer->isLayoutRepresenter())
            return representer.get();
    return nullptr;
}

// The token is the nesting depth: the outermost transaction gets 1, one opened inside it 2. The
// assertion keeps the depth from wrapping to 0, which means that no transaction is open.
std::uint32_t BLController::beginPropertyChangeTransaction()
{
    BL_ASSERT(m_currentPropertyChangeToken < 0xFFFFFFFF);
    return ++m_currentPropertyChangeToken;
}

// Transactions must close innermost first. With 1 and 2 open, passing 1 throws and leaves the
// depth at 2; passing 2 and then 1 brings it to 0, and that fires the collected changes.
void BLController::endPropertyChangeTransaction(std::uint32_t token)
{
    if (token != m_currentPropertyChangeToken)
        throw BLException(BLException::Kind::InvalidArgument,
                          BLFormat("endPropertyChangeTransaction passed token %lu, but expected token %lu",
                                   static_cast<unsigned long>(token),
                                   static_cast<unsigned long>(m_currentPropertyChangeToken)));
    if (--m_currentPropertyChangeToken == 0)
        _firePropertyChanges();
}

void BLController::_addPropertyChangeBits(BLControllerPropertyBits bits)
{
    m_propertiesToUpdateInCurrentTransaction |= bits;
    if (m_currentPropertyChangeToken == 0)
        _firePropertyChanges();
}

// Closes the batch collected so far, so that its bits reach the representers before any bits added
// later in the same transaction, instead of being merged with them.
void BLController::_insertPropertyChangeFence()
{
    if (m_currentPropertyChangeToken == 0) {
        BL_ASSERT(m_additionalPendingTransactions.empty());
        BL_ASSERT(m_propertiesToUpdateInCurrentTransaction == 0);
        return;
    }
    if (m_propertiesToUpdateInCurrentTransaction == 0)
        return;
    m_additionalPendingTransactions.push_back(m_propertiesToUpdateInCurrentTransaction);
    m_propertiesToUpdateInCurrentTransaction = 0;
}

// Delivers the fenced batches in order and then the remaining bits. Both are moved to locals and
// cleared first, so that changes raised by a reacting representer collect separately.
void BLController::_firePropertyChanges()
{
    std::vector<BLControllerPropertyBits> pending;
    pending.swap(m_additionalPendingTransactions);
    const BLControllerPropertyBits bits = m_propertiesToUpdateInCurrentTransaction;
    m_propertiesToUpdateInCurrentTransaction = 0;
    if (pending.empty() && bits == 0)
        return;
    // The transaction makes changes raised during delivery wait. Closing it calls this method
    // again to deliver them, and the recursion ends at the empty check above once a round raises
    // none.
    const std::uint32_t token = beginPropertyChangeTransaction();
    for (const BLControllerPropertyBits batch : pending) {
        BL_ASSERT(batch != 0);
        notifyRepresentersOfChanges(batch);
    }
    if (bits != 0)
        notifyRepresentersOfChanges(bits);
    endPropertyChangeTransaction(token);
}

void BLController::notifyRepresentersOfChanges(BLControllerPropertyBits bits)
{
    // The list as the batch began: a representer may add or remove representers while it
    // reacts; those added hear of the next batch, those removed live to the end of this one.
    const std::shared_ptr<const RepresenterList> representers = m_representers;
    for (const auto &representer : *representers)
        representer->controllerDidChange(bits);
    BLNotification notification;
    notification.name = BLControllerDidChangePropertiesNotification;
    notification.object = this;
    notification.userInfo[BLControllerChangedPropertiesKey] = static_cast<std::uint32_t>(bits);
    BLNotificationCenter::defaultCenter().post(notification);
}

// Recomputes shared values at a representer's request. The bytes per line come first, so
// _updateDisplayedRange runs with the new count, and the transaction gathers the results of both.
// Handled bits are cleared; whatever is left is only logged.
void BLController::representerChangedProperties(BLRepresenter *, BLControllerPropertyBits bits)
{
    const std::uint32_t token = beginPropertyChangeTransaction();
    if (bits & BLPropertyBytesPerLine) {
        _updateBytesPerLine();
        bits &= ~BLPropertyBytesPerLine;
    }
    if (bits & BLPropertyDisplayedLines) {
        _updateDisplayedRange();
        bits &= ~BLPropertyDisplayedLines;
    }
    if (bits)
        qCWarning(lcController, "Unknown properties: %x", bits);
    endPropertyChangeTransaction(token);
}

void BLController::_updateBytesPerLine()
{
    // The narrowest answer decides: 16 and 24 give 16. The starting value also caps the result, so
    // the cast to 32 bits below loses nothing; with no representers it stands as the result.
    std::uint64_t newBytesPerLine = 0xFFFFFFFF;
    const std::shared_ptr<const RepresenterList> representers = m_representers;
    for (const auto &representer : *representers) {
        const float width = static_cast<float>(representer->view()->frame().width());
        newBytesPerLine = std::min(newBytesPerLine, representer->maximumBytesPerLineForViewWidth(width));
    }
    if (newBytesPerLine == m_bytesPerLine)
        return;
    BL_ASSERT(newBytesPerLine > 0);
    const std::uint32_t token = beginPropertyChangeTransaction();
    m_bytesPerLine = static_cast<std::uint32_t>(newBytesPerLine);
    _addPropertyChangeBits(BLPropertyBytesPerLine);
    endPropertyChangeTransaction(token);
}

void BLController::setByteArray(BLByteArrayRef array)
{
    REQUIRE_NOT_NULL(array);
    const std::uint32_t token = beginPropertyChangeTransaction();
    // Entries of the old document would apply its positions to the new one.
    _endTypingUndoCoalescingIfActive();
    if (m_undoManager)
        m_undoManager->removeAllActions();
    stopObservingByteArray();
    m_byteArray = std::move(array);
    // The change counts of two arrays can coincide, so the generation check in dataForRange could
    // not tell old bytes from new ones.
    m_cachedData = QByteArray();
    m_hasCachedData = false;
    observeByteArray();
    _updateDisplayedRange();
    _addPropertyChangeBits(BLPropertyContentBytes | BLPropertyContentLength);
    _clipSelectedContentsRangesToLength(m_byteArray->length());
    endPropertyChangeTransaction(token);
}

void BLController::readFailed(const std::exception &error)
{
    setEditable(false);
    if (!m_readFailureReported) {
        // Set before the callback, so that a callback which reads again and fails is not called
        // recursively.
        m_readFailureReported = true;
        qCWarning(lcController, "Reading the document failed: %s", error.what());
        if (m_readFailureCallback)
            m_readFailureCallback(error.what());
    }
}

void BLController::copyBytesRange(void *buffer, BLRange range)
{
    BL_ASSERT(range.length <= 0xFFFFFFFF);
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, contentsLength()}));
    try {
        m_byteArray->copyBytesRange(buffer, range);
    } catch (const std::exception &error) {
        // The copy may have stopped partway, so the whole buffer is cleared rather than left half
        // filled.
        std::memset(buffer, 0, range.length);
        readFailed(error);
    }
}

// Keeps the last range read and serves requests inside it from memory while the array's change
// count stays the same. With {100, 50} cached, a request for {110, 20} returns 20 bytes from
// offset 10 of the cached data.
QByteArray BLController::dataForRange(BLRange range)
{
    BL_ASSERT(range.length <= 0xFFFFFFFF);
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, contentsLength()}));
    const std::uint32_t generation = m_byteArray->changeGenerationCount();
    if (!m_hasCachedData || m_cachedGenerationIndex != generation ||
        !BLRangeIsSubrangeOfRange(range, m_cachedRange)) {
        m_cachedGenerationIndex = generation;
        m_cachedRange = range;
        // The bytes can start uninitialized because copyBytesRange fills all of them, with zeros
        // if the read fails.
        m_cachedData = QByteArray(static_cast<qsizetype>(range.length), Qt::Uninitialized);
        m_hasCachedData = true;
        copyBytesRange(m_cachedData.data(), range);
    }
    if (range == m_cachedRange)
        return m_cachedData;
    BL_ASSERT(m_cachedRange.location <= range.location);
    return m_cachedData.mid(static_cast<qsizetype>(range.location - m_cachedRange.location),
                            static_cast<qsizetype>(range.length));
}

void BLController::setFont(const QFont &font)
{
    // An equal font still goes through while the line height is 0, as in the first constructor,
    // where it has not been measured yet.
    if (m_font == font && m_lineHeight != 0)
        return;
    const float oldLineHeight = m_lineHeight;
    m_font = font;
    m_lineHeight = static_cast<float>(QFontMetricsF(m_font).lineSpacing());
    BLControllerPropertyBits bits = BLPropertyFont;
    if (m_lineHeight != oldLineHeight)
        bits |= BLPropertyLineHeight;
    const std::uint32_t token = beginPropertyChangeTransaction();
    _addPropertyChangeBits(bits);
    // The fence sends font and line height in a batch ahead of the layout metrics, so representers
    // have reacted to them before they hear of the metrics.
    _insertPropertyChangeFence();
    _addPropertyChangeBits(BLPropertyLayoutMetrics);
    endPropertyChangeTransaction(token);
}

void BLController::setShouldAntialias(bool flag)
{
    if (flag == m_antialias)
        return;
    m_antialias = flag;
    _addPropertyChangeBits(BLPropertyAntialias);
}

// A quarter of the pinch is applied and the size rounded to whole points between 7 and 20. At 12
// points, scale 2 gives the factor 1.25 and 15 points; scale 1.1 gives 12.3, which rounds back to
// 12 and changes nothing.
void BLController::handlePinchGesture(float scale)
{
    if (!getLayoutRepresenter())
        return;
    const float difference = 1.0f - scale;
    const float factor = static_cast<float>(1.0 - 0.25 * static_cast<double>(difference));
    float size = std::round(static_cast<float>(m_font.pointSizeF()) * factor);
    size = std::clamp(size, 7.0f, 20.0f);
    if (size == static_cast<float>(m_font.pointSizeF()))
        return;
    QFont font = m_font;
    font.setPointSizeF(size);
    setFont(font);
}

void BLController::setBytesPerColumn(std::uint32_t count)
{
    if (count == m_bytesPerColumn)
        return;
    m_bytesPerColumn = count;
    _addPropertyChangeBits(BLPropertyBytesPerColumn);
}

bool BLController::editable() const
{
    return m_editable && !m_byteArray->changesAreLocked();
}

void BLController::setEditable(bool flag)
{
    if (flag == m_editable)
        return;
    m_editable = flag;
    _addPropertyChangeBits(BLPropertyEditable);
}

void BLController::setInOverwriteMode(bool flag)
{
    m_overwriteMode = flag;
    // Typing before and after the switch must not share one undo entry, so the current run ends
    // here, even when the flag is unchanged.
    _endTypingUndoCoalescingIfActive();
}

void BLController::setUndoManager(std::shared_ptr<BLUndoManager> manager)
{
    if (m_undoManager)
        m_undoManager->removeWillUndoObserver(m_undoObserverToken);
    m_undoObserverToken = 0;
    m_undoManager = std::move(manager);
    // The observer closes an open typing run before an undo starts. With a null manager the token
    // stays 0.
    if (m_undoManager)
        m_undoObserverToken =
            m_undoManager->addWillUndoObserver([this] { _endTypingUndoCoalescingIfActive(); });
}

} // namespace byteloom
