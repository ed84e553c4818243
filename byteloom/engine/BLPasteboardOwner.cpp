/*
 * Puts a copied byte array on a pasteboard and finds it again on paste. ownPasteboardWithTypes
 * retires earlier owners of the same pasteboard, enters this one in a token registry, has the text
 * made by a worker, writes everything in one call and then listens for file changes. A paste goes
 * the other way: the record's token is looked up in the registry, which leads to the owner and its
 * array. A registry entry keeps its owner alive until tearDownPasteboardReferenceIfExists erases
 * it. The registry has no lock, so it must stay on the main thread.
 */
#include "BLPasteboardOwner.h"

#include "BLAssert.h"
#include "BLFileReference.h"

#include <cstdio>
#include <map>
#include <random>
#include <thread>

namespace byteloom {

namespace {

// Tokens of the records this process wrote, each with the owner standing behind it.
std::map<std::string, std::shared_ptr<BLPasteboardOwner>> &registry()
{
    static std::map<std::string, std::shared_ptr<BLPasteboardOwner>> owners;
    return owners;
}

// Each byte becomes two digits, so 16 bytes give the 32 characters that unpackByteArrayFromRecord
// expects of a token.
std::string randomHex(std::size_t bytes)
{
    static std::random_device device;
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(device() & 0xFF));
        text += pair;
    }
    return text;
}

constexpr const char *kUUIDKey = "BLUUID ";
constexpr const char *kTokenKey = "BLByteArray ";

// The static makes the registration happen once, when the first owner is constructed, however many
// owners follow.
int classObserver()
{
    static const int token = BLNotificationCenter::defaultCenter().addObserver(
        BLPrepareForChangeInFileNotification,
        &BLPasteboardOwner::prepareCommonPasteboardsForChangeInFileNotification);
    return token;
}

// The notification carries a pointer, so the flag is read as it stands now, not as it was when
// sent. A missing entry or a null pointer counts as not cancelled. The stored type must be exactly
// const bool *, or any_cast throws.
bool saveAlreadyCancelled(const BLNotification &notification)
{
    const auto it = notification.userInfo.find(BLChangeInFileShouldCancelKey);
    if (it == notification.userInfo.end())
        return false;
    const bool *flag = std::any_cast<const bool *>(it->second);
    return flag && *flag;
}

} // namespace

BLPasteboardOwner::BLPasteboardOwner(BLPasteboard &pboard, const std::shared_ptr<BLByteArray> &array)
    : m_pasteboard(&pboard)
{
    REQUIRE_NOT_NULL(array);
    classObserver();
    // A snapshot: the worker reads it while the document may be edited.
    m_byteArray = array->mutableCopy();
}

BLPasteboardOwner::~BLPasteboardOwner()
{
    // Zero means no observer is registered, either because none was added or because a teardown
    // already removed it.
    if (m_observer)
        BLNotificationCenter::defaultCenter().removeObserver(m_observer);
}

const std::string &BLPasteboardOwner::uuid()
{
    // The 32 digits are cut into groups of 8, 4, 4, 4 and 12. Index 12 is the first digit of the
    // third group, where a UUID carries its version.
    static const std::string id = [] {
        std::string hex = randomHex(16);
        hex[12] = '4';
        return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
               "-" + hex.substr(20, 12);
    }();
    return id;
}

void BLPasteboardOwner::ownPasteboardWithTypes(const std::vector<std::string> &types)
{
    BL_ASSERT(!types.empty());
    // Whatever an earlier copy put on this pasteboard is replaced now.
    std::vector<std::shared_ptr<BLPasteboardOwner>> previous;
    // The owners are collected first because pasteboardChangedOwner erases from the registry,
    // which would invalidate the iterator of this loop.
    for (const auto &[token, owner] : registry()) {
        if (owner->m_pasteboard == m_pasteboard)
            previous.push_back(owner);
    }
    for (const auto &owner : previous)
        owner->pasteboardChangedOwner(*m_pasteboard);

    BLPasteboard::Contents contents;
    for (const std::string &type : types) {
        if (type == kPrivateByteArrayType) {
            // One token serves the owner however often the type is listed, so the registry holds a
            // single entry for it.
            if (m_token.empty()) {
                m_token = randomHex(16);
                registry().emplace(m_token, shared_from_this());
            }
            contents.records[type] = std::string(kUUIDKey) + uuid() + "\n" + kTokenKey + m_token + "\n";
        } else if (m_textResult == TextResult::NotAsked) {
            std::optional<std::string> text = moveDataWithProgressReporting();
            // Too large: no text at all, only the record. Cancelled or unreadable: empty text.
            if (text || m_textResult != TextResult::TooLarge)
                contents.text = text ? std::move(*text) : std::string();
        }
    }
    m_pasteboard->write(contents);
    // A weak pointer keeps the notification center from prolonging the owner's life; that is left
    // to the registry.
    std::weak_ptr<BLPasteboardOwner> weak = weak_from_this();
    m_observer = BLNotificationCenter::defaultCenter().addObserver(
        BLPrepareForChangeInFileNotification, [weak](const BLNotification &notification) {
            if (auto owner = weak.lock())
                owner->changeInFileNotification(notification);
        });
}

void BLPasteboardOwner::tearDownPasteboardReferenceIfExists()
{
    // Each part is cleared as it is undone, so a second call does nothing.
    if (m_pasteboard) {
        m_pasteboard = nullptr;
        if (m_observer) {
            BLNotificationCenter::defaultCenter().removeObserver(m_observer);
            m_observer = 0;
        }
    }
    if (!m_token.empty()) {
        // The registry may hold the last reference: keep this object alive to the end.
        std::shared_ptr<BLPasteboardOwner> self = shared_from_this();
        registry().erase(m_token);
        m_token.clear();
    }
}

void BLPasteboardOwner::changeInFileNotification(const BLNotification &notification)
{
    // The pasteboard is still set here because a teardown removes the observer along with it.
    BL_ASSERT(m_pasteboard && m_byteArray);
    if (saveAlreadyCancelled(notification))
        return;
    const auto *file = static_cast<const BLFileReference *>(notification.object);
    const auto &ranges = std::any_cast<const std::vector<BLRange> &>(
        notification.userInfo.at(BLChangeInFileModifiedRangesKey));
    // A false result means the array still depends on bytes about to change, so the record must
    // stop resolving to it.
    if (!m_byteArray->clearDependenciesOnRangesInFile(ranges, *file))
        tearDownPasteboardReferenceIfExists();
}

void BLPasteboardOwner::pasteboardChangedOwner(BLPasteboard &pboard)
{
    BL_ASSERT(&pboard == m_pasteboard);
    tearDownPasteboardReferenceIfExists();
}

static BLPasteboardOwner::TextProgressObserver &textProgressObserver()
{
    static BLPasteboardOwner::TextProgressObserver observer;
    return observer;
}

void BLPasteboardOwner::setTextProgressObserver(TextProgressObserver observer)
{
    textProgressObserver() = std::move(observer);
}

void BLPasteboardOwner::requestCancel()
{
    if (m_progressTracker)
        m_progressTracker->requestCancel();
}

// The limit is inclusive: at two characters per byte, 33,554,432 bytes make exactly 67,108,864
// characters and are converted, while one byte more gives 0.
std::uint64_t BLPasteboardOwner::amountToCopyForDataLength(std::uint64_t dataLength,
                                                           std::uint64_t stringLength) const
{
    return stringLength <= kMaximumTextLength ? dataLength : 0;
}

std::optional<std::string> BLPasteboardOwner::moveDataWithProgressReporting()
{
    // Events handled during the wait can drop the registry's reference, while the worker still
    // uses this object through a plain pointer.
    std::shared_ptr<BLPasteboardOwner> keepAlive = shared_from_this();
    const std::uint64_t dataLength = m_byteArray->length();
    const std::uint64_t amount = amountToCopyForDataLength(dataLength, stringLengthForDataLength(dataLength));
    // Empty data must be handled before the amount is tested, since its amount is also 0 and it
    // would be reported as too large.
    if (dataLength == 0) {
        m_textResult = TextResult::Written;
        return std::string();
    }
    if (amount == 0) {
        m_textResult = TextResult::TooLarge;
        return std::nullopt;
    }
    auto tracker = BLProgressTracker::create();
    m_progressTracker = tracker;
    tracker->setMaxProgress(amount);
    tracker->beginTrackingProgress();

    // Text and failed are written by the worker and read only after the join, so they need no
    // atomics. Finished is set by a task on the main thread.
    struct Shared
    {
        std::atomic<bool> finished{false};
        std::optional<std::string> text;
        bool failed = false;
    };
    auto shared = std::make_shared<Shared>();
    BLMainThreadDispatcher *dispatcher = BLMainThreadDispatcher::shared();
    std::thread worker([this, shared, tracker, amount, dispatcher] {
        // An exception leaving the thread function would terminate the program, so it is turned
        // into a flag here.
        try {
            shared->text = textInBackground(amount, tracker->sink());
        } catch (const std::exception &e) {
            // The bytes could not be read (the file changed behind our back): no text.
            std::fprintf(stderr, "writeDataInBackgroundToPasteboard: %s\n", e.what());
            shared->failed = true;
        }
        dispatcher->postToMainThread([shared] { shared->finished = true; });
        dispatcher->wake();
    });
    // A copy of the observer: it may replace itself while it runs.
    const TextProgressObserver observer = textProgressObserver();
    if (observer)
        observer(*this, tracker.get());
    // Runs the main thread's events until the worker's posted task sets finished; a Cancel button
    // can therefore reach requestCancel meanwhile.
    dispatcher->runUntil([&shared] { return shared->finished.load(); });
    worker.join();
    tracker->endTrackingProgress();
    if (observer)
        observer(*this, nullptr);
    const bool cancelled = tracker->isCancelled();
    m_progressTracker.reset();
    // A cancel request discards the text even if the worker had completed it. When the work was
    // both cancelled and failed, Failed is reported.
    if (cancelled || shared->failed || !shared->text) {
        m_textResult = shared->failed ? TextResult::Failed : TextResult::Cancelled;
        return std::nullopt;
    }
    m_textResult = TextResult::Written;
    return std::move(shared->text);
}

std::shared_ptr<BLByteArray>
BLPasteboardOwner::unpackByteArrayFromRecord(const std::optional<std::string> &record,
                                             const BLPasteboard &pasteboard)
{
    if (!record)
        return nullptr;
    const std::string expectedPrefix = std::string(kUUIDKey) + uuid() + "\n" + kTokenKey;
    const std::string &text = *record;
    // The 33 characters after the prefix are the 32 token digits and the final newline. A record
    // from another process differs in the identifier and is refused here.
    if (text.size() != expectedPrefix.size() + 33 ||
        text.compare(0, expectedPrefix.size(), expectedPrefix) != 0 || text.back() != '\n')
        return nullptr;
    const std::string token = text.substr(expectedPrefix.size(), 32);
    const auto it = registry().find(token);
    if (it == registry().end())
        return nullptr;
    const std::shared_ptr<BLPasteboardOwner> &owner = it->second;
    // A registry entry can outlast the record, so the token alone is not enough: the owner must
    // belong to this pasteboard and the contents must still be ours.
    if (owner->m_pasteboard != &pasteboard || !pasteboard.ownsContents())
        return nullptr;
    // The paste shares the owner's array; no copy is made here.
    return owner->m_byteArray;
}

std::shared_ptr<BLByteArray> BLPasteboardOwner::unpackByteArrayFromPasteboard(const BLPasteboard &pasteboard)
{
    return unpackByteArrayFromRecord(pasteboard.dataForType(kPrivateByteArrayType), pasteboard);
}

void BLPasteboardOwner::prepareCommonPasteboardsForChangeInFileNotification(
    const BLNotification &notification)
{
    if (saveAlreadyCancelled(notification))
        return;
    BLPasteboard *general = BLPasteboard::general();
    if (!general)
        return;
    // Null means the general pasteboard holds no record of ours that still resolves, so there is
    // nothing to detach.
    if (std::shared_ptr<BLByteArray> array = unpackByteArrayFromPasteboard(*general)) {
        const auto *file = static_cast<const BLFileReference *>(notification.object);
        const auto &ranges = std::any_cast<const std::vector<BLRange> &>(
            notification.userInfo.at(BLChangeInFileModifiedRangesKey));
        array->clearDependenciesOnRangesInFile(ranges, *file);
    }
}

// Cancellation is polled before each chunk, so a request waits for at most one chunk. For 70,000
// bytes, fn gets 32,768, 32,768 and 4,464 bytes at offsets 0, 32,768 and 65,536. The buffer is
// reused, so fn must not keep the pointer. A length of 0 returns true without calling fn.
bool BLPasteboardOwner::forEachChunk(
    std::uint64_t length, const BLProgressSink &sink,
    const std::function<void(std::uint64_t, const std::uint8_t *, std::uint64_t)> &fn) const
{
    constexpr std::uint64_t kChunk = 32768;
    std::uint8_t buffer[kChunk];
    for (std::uint64_t at = 0; at < length;) {
        if (sink.cancelled())
            return false;
        const std::uint64_t n = BLMin(kChunk, length - at);
        byteArray()->copyBytesRange(buffer, BLRange{at, n});
        fn(at, buffer, n);
        sink.add(n);
        at += n;
    }
    byteArray()->dropCachedFileBytesInRange(BLRange{0, length});
    return true;
}

} // namespace byteloom
