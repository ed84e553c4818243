#pragma once

#include "BLByteSlice.h"
#include "BLError.h"
#include "BLFileIO.h"
#include "BLProgressTracker.h"
#include "BLUnwrittenBytes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace byteloom {

class BLFileReference;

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

    // What a search does with the file pages it scans in place through the file's mapping:
    // Keep leaves them mapped, so that a later search of the same bytes refills no page
    // tables; Release lets go of each step's pages once it is scanned, so that the process
    // holds one step of the file at a time however long the range (for a caller that drops
    // the pages from the cache afterwards anyway).
    enum class ScannedPages { Keep, Release };

    // Search (forwards: lowest start; backwards: highest start) for the needle's bytes inside
    // the range: one-byte scan, Boyer-Moore up to 1 MiB, rolling hash above. BLNotFound when
    // absent or cancelled. The caller keeps the array unchanged meanwhile (a snapshot or the
    // change lock).
    std::uint64_t indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
        const BLByteArray &needle, BLRange range, bool forwards, BLProgressTracker *tracker,
        ScannedPages scanned = ScannedPages::Keep) const;
    // Copies a range of the view of the enclosing range read forwards, or backwards from the
    // enclosing range's end with every byte order reversed.
    void copyBytesRangeForwardsInEnclosingRange(void *dst, BLRange range, bool forwards,
                                                BLRange enclosing) const;
    std::uint64_t byteSearchSingle(std::uint8_t byte, BLRange range, bool forwards,
                                   const BLProgressSink &sink,
                                   ScannedPages scanned = ScannedPages::Keep) const;
    std::uint64_t byteSearchBoyerMoore(const BLByteArray &needle, BLRange range, bool forwards,
                                       const BLProgressSink &sink,
                                       ScannedPages scanned = ScannedPages::Keep) const;
    std::uint64_t byteSearchRollingHash(const BLByteArray &needle, BLRange range, bool forwards,
                                        const BLProgressSink &sink) const;
    std::uint64_t byteSearchNaive(const BLByteArray &needle, BLRange range, bool forwards) const;

    // In-place save of the array into the file at path (usually the one most of its slices
    // read): only moved and new bytes are written, in an order that never overwrites a byte
    // before every slice that needs it has read it. True only when the file holds exactly the
    // array's bytes; false with *error on failure, or on cancellation, which is honoured only
    // before the first byte is written. Before that first byte it refuses, with
    // BLError::kFileChangedByAnotherProgram, a file that another program changed, replaced
    // or removed since the array's slices read it, and it reserves the blocks of every range
    // it will write (a full disk fails there, with the file as it was). Writes by another
    // program during the save itself are not detected. io replaces the system calls (tests).
    bool writeToFileTrackingProgressError(const std::string &path, BLProgressTracker *tracker, BLError *error,
                                          std::shared_ptr<BLFileIO> io = {}) const;
    // The same save into the very file `expected` refers to, reached again through path: the
    // path's last component is not followed and nothing is created, and the file opened must
    // be `expected`'s (device and inode) unchanged since `expected` opened it; anything else
    // (a link or another file put in its place, the file removed or changed) fails with
    // BLError::kFileChangedByAnotherProgram before the first byte is written, also when the
    // array reads no byte of the file.
    // When a write fails, `unwritten` (when given) gets the bytes read but not yet written:
    // with them at their positions, the bytes the file now holds where writes reached it, and
    // the array's own slices everywhere else, the array's contents can be had again.
    bool writeToFileTrackingProgressError(const std::string &path, const BLFileReference &expected,
                                          BLProgressTracker *tracker, BLError *error,
                                          std::shared_ptr<BLFileIO> io = {},
                                          std::vector<BLUnwrittenBytes> *unwritten = nullptr) const;
    // Drops the pages of the files the range's file slices read from the system's cache,
    // when the range is at least kDropCacheLength long: the search worker and copies of large
    // ranges call it after reading, so that they do not push everything else out of it. Goes
    // in pieces and stops early once the sink (when given) is cancelled.
    void dropCachedFileBytesInRange(BLRange range, const BLProgressSink *sink = nullptr) const;
    static constexpr std::uint64_t kDropCacheLength = 1 << 20;

    // The file ranges such a save would write, sorted and merged.
    std::vector<BLRange> rangesOfFileModifiedIfSavedToFile(const BLFileReference &reference) const;
    // Makes the array stop reading those file ranges (sorted and merged) by copying them
    // into memory, 16 MiB at most; false and no change when that is not possible.
    bool clearDependenciesOnRangesInFile(const std::vector<BLRange> &ranges,
                                         const BLFileReference &reference);

    // Change lock: while held, every changing operation raises BLException.
    void incrementChangeLockCounter();
    void decrementChangeLockCounter();
    bool changesAreLocked() const { return m_changeLockCounter.load(std::memory_order_acquire) != 0; }
    std::uint32_t changeGenerationCount() const
    {
        return m_changeGenerationCount.load(std::memory_order_acquire);
    }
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
