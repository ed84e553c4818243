#pragma once

#include "BLByteSlice.h"
#include "BLError.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace byteloom {


// The editable byte sequence of the hex editor: 64-bit length and positions, made of
// immutable slices so that an edit never copies the bytes around it. Subclasses hold the
// slices; this class adds what every array shares: replacing a range by another array,
// copies, equality, search, in-place save, the change lock and the change counter.
class BLByteArray
{
public:
    virtual ~BLByteArray();
    BLByteArray(const BLByteArray &) = delete;
    BLByteArray &operator=(const BLByteArray &) = delete;

    virtual std::uint64_t length() const = 0;
    virtual std::vector<BLByteSliceRef> byteSlices() const = 0;
    // Calls fn for each slice in order until it returns false.
    virtual void enumerateByteSlices(const std::function<bool(BLByteSlice &)> &fn) const;
    // Copies the bytes of a range inside the array.
    virtual void copyBytesRange(void *dst, BLRange range) const = 0;
    // Replaces the range (possibly empty) by the slice's bytes (the slice may be empty).
    virtual void insertByteSliceInRange(const BLByteSliceRef &slice, BLRange range) = 0;
    // A new array of the same class holding the range's bytes.
    virtual std::shared_ptr<BLByteArray> subarrayWithRange(BLRange range) const = 0;
    // A new array of the same class with the same bytes and its own counters.
    virtual std::shared_ptr<BLByteArray> mutableCopy() const;

    // Replaces the range by the other array's bytes; the other array may be this one.
    void insertByteArrayInRange(const BLByteArray &array, BLRange range);
    virtual void deleteBytesInRange(BLRange range);
    bool isEqual(const BLByteArray &other) const;

    // Change lock: while held, every changing operation raises BLException.
    void incrementChangeLockCounter();
    void decrementChangeLockCounter();
    bool changesAreLocked() const { return m_changeLockCounter.load(std::memory_order_acquire) != 0; }
    std::uint32_t changeGenerationCount() const { return m_changeGenerationCount.load(std::memory_order_acquire); }
    void incrementGenerationOrRaiseIfLockedForSelector(const char *selector);

    // Observers of "changesAreLocked", told after every lock and unlock on the locking thread.
    using ChangeLockObserver = std::function<void(const BLByteArray &array, bool changesAreLocked)>;
    int addChangesAreLockedObserver(ChangeLockObserver observer);
    void removeChangesAreLockedObserver(int token);

    virtual std::string description() const;
    virtual const char *className() const = 0;

protected:
    BLByteArray() = default;

private:
    void notifyChangeLockObservers();

    std::atomic<std::uint32_t> m_changeLockCounter{0};
    std::atomic<std::uint32_t> m_changeGenerationCount{0};
    std::mutex m_observerMutex;
    std::map<int, ChangeLockObserver> m_observers;
    int m_nextObserverToken = 1;
};

using BLByteArrayRef = std::shared_ptr<BLByteArray>;

} // namespace byteloom
