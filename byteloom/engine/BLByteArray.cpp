/*
 * Builds the operations that byte arrays share on the primitives their subclasses supply. Edits
 * reduce to insertByteSliceInRange, a deletion being the insertion of an empty slice, while reads
 * walk the slices or copy through fixed buffers. Inserting an array first passes the change lock
 * check, which also advances the generation count. Locking and unlocking move an atomic counter
 * and then tell the observers, whose list has a mutex of its own.
 */
#include "BLByteArray.h"

#include "BLException.h"
#include "BLFileByteSlice.h"
#include "BLFullMemoryByteSlice.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace byteloom {

BLByteArray::~BLByteArray() = default;

void BLByteArray::enumerateByteSlices(const std::function<bool(BLByteSlice &)> &fn) const
{
    for (const BLByteSliceRef &slice : byteSlices()) {
        if (!fn(*slice))
            return;
    }
}

void BLByteArray::dropCachedFileBytesInRange(BLRange range, const BLProgressSink *sink) const
{
    if (range.length < kDropCacheLength)
        return;
    // Dropping costs about a tenth of a second per GiB held in the cache: pieces keep a
    // cancel prompt.
    constexpr std::uint64_t kPiece = 64 << 20;
    const std::uint64_t end = BLMaxRange(range);
    std::uint64_t position = 0;
    // Positions count array bytes and are turned into file offsets per slice. With a 3 MiB file
    // slice at position 0 and a range of 4 MiB from 1 MiB, from is 1 MiB and to is 3 MiB, so 2 MiB
    // are dropped starting 1 MiB past the slice's file offset.
    enumerateByteSlices([&](BLByteSlice &slice) {
        const std::uint64_t sliceEnd = position + slice.length();
        if (sliceEnd > range.location) {
            if (const auto *fileSlice = dynamic_cast<const BLFileByteSlice *>(&slice)) {
                const std::uint64_t to = BLMin(sliceEnd, end);
                for (std::uint64_t from = std::max(position, range.location); from < to;) {
                    // Returning false also ends the enumeration, so later slices are left alone.
                    if (sink && sink->cancelled())
                        return false;
                    const std::uint64_t n = BLMin(kPiece, to - from);
                    fileSlice->fileReference()->dropCachedRange(fileSlice->offset() + (from - position), n);
                    from += n;
                }
            }
        }
        // Slices that are not read from a file must advance the position too, or the ones after
        // them would map to wrong offsets.
        position = sliceEnd;
        return position < end;
    });
}

std::shared_ptr<BLByteArray> BLByteArray::mutableCopy() const
{
    return subarrayWithRange(BLRange{0, length()});
}

void BLByteArray::insertByteArrayInRange(const BLByteArray &array, BLRange range)
{
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, length()}));
    // Taken before any change: when the array is inserted into itself, array.length() moves with
    // each step.
    const std::uint64_t expected = BLSum(length() - range.length, array.length());
    incrementGenerationOrRaiseIfLockedForSelector("insertByteArray:inRange:");
    // Only the first slice replaces the range; each later one goes in at an empty range just
    // behind it. Slices of 3 and 5 bytes replacing {10, 4} use the targets {10, 4} and {13, 0},
    // leaving {18, 0}.
    BLRange target = range;
    bool inserted = false;
    if (&array == this) {
        // A snapshot of the slices: this array changes below.
        for (const BLByteSliceRef &slice : array.byteSlices()) {
            insertByteSliceInRange(slice, target);
            target = BLRange{BLSum(target.location, slice->length()), 0};
            inserted = true;
        }
    } else {
        // The other array stays as it is: its slices are taken as they come.
        struct Insertion
        {
            BLByteArray &into;
            BLRange &target;
            bool &inserted;
        } insertion{*this, target, inserted};
        array.enumerateByteSlices([&insertion](BLByteSlice &slice) {
            insertion.into.insertByteSliceInRange(BLByteSliceRef::share(&slice), insertion.target);
            insertion.target = BLRange{BLSum(insertion.target.location, slice.length()), 0};
            insertion.inserted = true;
            return true;
        });
    }
    // An array without slices never reached an insertion, so the range still has to be removed.
    if (!inserted && range.length > 0)
        deleteBytesInRange(range);
    BL_ASSERT(length() == expected);
}

void BLByteArray::deleteBytesInRange(BLRange range)
{
    insertByteSliceInRange(BLFullMemoryByteSlice::createWithData(nullptr, 0), range);
}

bool BLByteArray::isEqual(const BLByteArray &other) const
{
    if (&other == this)
        return true;
    const std::uint64_t total = length();
    if (other.length() != total)
        return false;
    constexpr std::uint64_t kChunk = 16384;
    std::uint8_t mine[kChunk];
    std::uint8_t theirs[kChunk];
    // 40000 bytes are compared as 16384, 16384 and 7232, and the first differing chunk ends the
    // work.
    for (std::uint64_t at = 0; at < total;) {
        const std::uint64_t n = BLMin(kChunk, total - at);
        copyBytesRange(mine, BLRange{at, n});
        other.copyBytesRange(theirs, BLRange{at, n});
        if (std::memcmp(mine, theirs, n) != 0)
            return false;
        at += n;
    }
    return true;
}

void BLByteArray::incrementChangeLockCounter()
{
    // fetch_add returns the count before the addition, so the new count is worked out without a
    // second load that another thread could disturb. It is 0 only after a wrap.
    const std::uint32_t now = m_changeLockCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
    notifyChangeLockObservers();
    if (now == 0)
        throw BLException(BLException::Kind::InvalidArgument,
                          BLFormat("change lock counter overflow for %s", description().c_str()));
}

void BLByteArray::decrementChangeLockCounter()
{
    const std::uint32_t before = m_changeLockCounter.fetch_sub(1, std::memory_order_acq_rel);
    notifyChangeLockObservers();
    if (before == 0)
        throw BLException(BLException::Kind::InvalidArgument,
                          BLFormat("change lock counter underflow for %s", description().c_str()));
}

void BLByteArray::incrementGenerationOrRaiseIfLockedForSelector(const char *selector)
{
    // Raising comes before the count moves, so a refused edit leaves the generation as it was.
    if (changesAreLocked())
        throw BLException(
            BLException::Kind::InvalidArgument,
            BLFormat("Selector %s sent to a locked byte array %s", selector, description().c_str()));
    m_changeGenerationCount.fetch_add(1, std::memory_order_acq_rel);
}

int BLByteArray::addChangesAreLockedObserver(ChangeLockObserver observer)
{
    std::lock_guard<std::mutex> lock(m_observerMutex);
    const int token = m_nextObserverToken++;
    m_observers.emplace(token, std::move(observer));
    return token;
}

void BLByteArray::removeChangesAreLockedObserver(int token)
{
    std::lock_guard<std::mutex> lock(m_observerMutex);
    m_observers.erase(token);
}

void BLByteArray::notifyChangeLockObservers()
{
    // Observers run on a copy, outside the mutex, so that one may add or remove observers without
    // deadlocking. One removed meanwhile by another thread can still get this call.
    std::vector<ChangeLockObserver> observers;
    {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        for (const auto &entry : m_observers)
            observers.push_back(entry.second);
    }
    // Locks nest: releasing one of two reports true again, since the count is still 1.
    const bool locked = changesAreLocked();
    for (const auto &observer : observers)
        observer(*this, locked);
}

std::string BLByteArray::description() const
{
    return BLFormat("<%s: %p>", className(), static_cast<const void *>(this));
}

} // namespace byteloom
