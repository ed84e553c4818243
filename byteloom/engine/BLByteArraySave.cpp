// The in-place save operations of BLByteArray.

#include "BLByteArray.h"

#include "BLBTreeByteArray.h"
#include "BLException.h"
#include "BLFileByteSlice.h"
#include "BLFileReference.h"
#include "BLSavePlan.h"
#include "BLSharedMemoryByteSlice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>

namespace byteloom {

namespace {

constexpr std::uint64_t kClearingBudget = 16777216;

bool cancelledAndSaid(const BLProgressSink &sink)
{
    if (!sink.cancelled())
        return false;
    std::printf("Cancelled!\n");
    std::fflush(stdout);
    return true;
}

// The replacement of one slice whose source range touches dirty file ranges: clean parts
// keep reading the file, dirty parts are copied into memory. Null when over the budget.
std::shared_ptr<BLBTreeByteArray> constructNewSlices(BLByteSlice &slice, BLRange source,
                                                     const std::vector<BLRange> &dirty, std::uint64_t *budget)
{
    BL_ASSERT(source.length == slice.length());
    auto result = BLBTreeByteArray::create();
    std::uint64_t needed = 0;
    for (const BLRange &d : dirty) {
        if (BLIntersectsRange(d, source))
            needed += BLMin(BLMaxRange(d), BLMaxRange(source)) - std::max(d.location, source.location);
    }
    if (needed > *budget)
        return nullptr;
    *budget -= needed;
    const std::uint64_t sourceEnd = BLMaxRange(source);
    std::uint64_t at = source.location; // next file position to cover
    auto append = [&](std::uint64_t from, std::uint64_t to, bool copy) {
        from = std::max(from, source.location);
        to = BLMin(to, sourceEnd);
        if (to <= from)
            return;
        const BLRange inSlice{from - source.location, to - from};
        BLByteSliceRef piece;
        if (copy) {
            std::vector<std::uint8_t> bytes(inSlice.length);
            slice.copyBytesRange(bytes.data(), inSlice);
            piece = BLSharedMemoryByteSlice::createWithUnsharedData(bytes);
        } else {
            piece = slice.subsliceWithRange(inSlice);
        }
        result->insertByteSliceAtOffset(piece, result->length());
        at = to;
    };
    std::uint64_t previousEnd = 0;
    for (const BLRange &d : dirty) {
        BL_ASSERT(d.location >= previousEnd);
        previousEnd = BLMaxRange(d);
        append(at, d.location, false);
        append(d.location, BLMaxRange(d), true);
    }
    append(at, sourceEnd, false);
    BL_ASSERT(result->length() == source.length);
    return result;
}

// The distinct files the array's file slices read through.
std::vector<const BLFileReference *> sourceFiles(const BLByteArray &array)
{
    std::vector<const BLFileReference *> files;
    array.enumerateByteSlices([&](BLByteSlice &slice) {
        if (const auto *fileSlice = dynamic_cast<const BLFileByteSlice *>(&slice)) {
            const BLFileReference *file = fileSlice->fileReference().get();
            if (std::find(files.begin(), files.end(), file) == files.end())
                files.push_back(file);
        }
        return true;
    });
    return files;
}

// True unless the file just opened for the save is the document's file changed since it was
// read (another length, modification or change time), or has replaced it at the same path:
// either way the document's slices no longer describe the file, and the moves would copy the
// other program's bytes, or zeros past a new end, into the result.
bool isStillTheFileRead(const std::vector<const BLFileReference *> &sources, const BLFileReference &file)
{
    for (const BLFileReference *source : sources) {
        if (source->isEqual(file) ? !source->hasSameRecordedStateAs(file) : source->path() == file.path())
            return false;
    }
    return true;
}

bool writeIntoOpenedFile(const BLByteArray &array, BLFileReference &openedFile, BLProgressTracker *tracker,
                         BLError *error, std::vector<BLUnwrittenBytes> *unwritten = nullptr);

// Every file range the plan writes, sorted and merged.
std::vector<BLRange> writtenRanges(const BLSavePlan &plan)
{
    std::vector<BLRange> ranges;
    ranges.reserve(plan.internalOperations().size() + plan.externalOperations().size());
    for (const auto &op : plan.internalOperations())
        ranges.push_back(op->targetRange());
    for (const auto &op : plan.externalOperations())
        ranges.push_back(op->targetRange());
    return BLOrganizeAndMergeRanges(std::move(ranges));
}

} // namespace

bool BLByteArray::writeToFileTrackingProgressError(const std::string &targetPath, BLProgressTracker *tracker,
                                                   BLError *error, std::shared_ptr<BLFileIO> io) const
{
    BL_ASSERT(!targetPath.empty());
    const std::vector<const BLFileReference *> sources = sourceFiles(*this);
    // A file the document read from this path is written only while it is still there: a save
    // must not re-create a file that another program removed.
    const bool readsThisPath =
        std::any_of(sources.begin(), sources.end(),
                    [&](const BLFileReference *source) { return source->path() == targetPath; });
    BLError openError;
    BLRef<BLFileReference> file =
        readsThisPath ? BLFileReference::createWritableWithExistingPath(targetPath, &openError, std::move(io))
                      : BLFileReference::createWritableWithPath(targetPath, &openError, std::move(io));
    if (!file) {
        const bool removed = readsThisPath && openError.domain == BLError::Domain::File &&
                             openError.code == BLError::kFileReadNoSuchFile;
        BLSetError(error, removed ? BLError::fileChangedByAnotherProgram() : openError);
        return false;
    }
    if (!isStillTheFileRead(sources, *file)) {
        BLSetError(error, BLError::fileChangedByAnotherProgram());
        return false;
    }
    return writeIntoOpenedFile(*this, *file, tracker, error);
}

bool BLByteArray::writeToFileTrackingProgressError(const std::string &targetPath,
                                                   const BLFileReference &expected,
                                                   BLProgressTracker *tracker, BLError *error,
                                                   std::shared_ptr<BLFileIO> io,
                                                   std::vector<BLUnwrittenBytes> *unwritten) const
{
    BL_ASSERT(!targetPath.empty());
    BLError openError;
    BLRef<BLFileReference> file =
        BLFileReference::createWritableWithExistingPath(targetPath, &openError, std::move(io), false);
    if (!file) {
        // Removed, or a link in its place.
        const bool replaced =
            (openError.domain == BLError::Domain::File && openError.code == BLError::kFileReadNoSuchFile) ||
            (openError.domain == BLError::Domain::Posix && openError.code == ELOOP);
        BLSetError(error, replaced ? BLError::fileChangedByAnotherProgram() : openError);
        return false;
    }
    if (!expected.hasSameRecordedStateAs(*file) || !isStillTheFileRead(sourceFiles(*this), *file)) {
        BLSetError(error, BLError::fileChangedByAnotherProgram());
        return false;
    }
    return writeIntoOpenedFile(*this, *file, tracker, error, unwritten);
}

namespace {

bool writeIntoOpenedFile(const BLByteArray &array, BLFileReference &openedFile, BLProgressTracker *tracker,
                         BLError *error, std::vector<BLUnwrittenBytes> *unwritten)
{
    BLFileReference *file = &openedFile;
    BLProgressSinkHolder holder(tracker);
    const BLProgressSink &sink = holder.sink();
    const std::uint64_t fileLength = file->length();
    const std::uint64_t arrayLength = array.length();
    if (cancelledAndSaid(sink))
        return false;

    try {
        BLSavePlan plan;
        if (!plan.build(array, *file, sink)) {
            cancelledAndSaid(sink);
            return false;
        }
        if (tracker)
            tracker->setMaxProgress(plan.totalCost());
        // The last moment a cancellation is honoured: after this the file is changed, and a
        // half-done save is worse than a finished one.
        if (cancelledAndSaid(sink))
            return false;
        std::atomic<std::int32_t> neverCancel{0};
        const BLProgressSink writing{sink.progress, &neverCancel};

        // Reserve the blocks of everything that will be written (the growth past the end and
        // any holes of a sparse file inside it), so that a full disk fails before the first
        // byte is overwritten instead of half-way through the moves.
        for (const BLRange &range : writtenRanges(plan)) {
            BLError allocateError;
            if (!file->allocate(range.location, range.length, &allocateError)) {
                if (file->length() != fileLength)
                    file->setLength(fileLength);
                BLSetError(error, allocateError);
                return false;
            }
        }
        BL_ASSERT(file->length() >= arrayLength);
        // Whatever happens from here, the pages the save read and wrote leave the cache.
        const struct DropCache
        {
            const BLFileReference &file;
            ~DropCache() { file.dropCachedRange(0, file.length()); }
        } dropCache{*file};
        int errorCode = 0;
        for (const auto &chain : plan.orderedChains()) {
            if (chain->writeToFileTrackingProgress(*file, writing, &errorCode) !=
                BLByteSliceFileOperation::kWritten) {
                if (unwritten)
                    *unwritten = chain->unwrittenBytes();
                BLSetError(error, BLError::fromWriteErrno(errorCode ? errorCode : EIO));
                return false;
            }
        }
        for (const auto &op : plan.externalOperations()) {
            if (op->writeToFileTrackingProgress(*file, writing, &errorCode) !=
                BLByteSliceFileOperation::kWritten) {
                BLSetError(error, BLError::fromWriteErrno(errorCode ? errorCode : EIO));
                return false;
            }
        }
        if (file->length() > arrayLength && !file->setLength(arrayLength, error))
            return false;
        return file->synchronize(error);
    } catch (const BLException &e) {
        // A read that could not deliver (an I/O error, or a change behind our back while saving).
        BLSetError(error, BLError{BLError::Domain::Posix, EIO, e.what()});
        return false;
    }
}

} // namespace

std::vector<BLRange> BLByteArray::rangesOfFileModifiedIfSavedToFile(const BLFileReference &reference) const
{
    std::vector<BLSavePlan::InternalRef> internal;
    std::vector<BLSavePlan::OperationRef> external;
    BLSavePlan::computeFileOperations(*this, reference, nullptr, &internal, &external);
    std::vector<BLRange> ranges;
    ranges.reserve(internal.size() + external.size() + 1);
    for (const auto &op : external)
        ranges.push_back(op->targetRange());
    for (const auto &op : internal)
        ranges.push_back(op->targetRange());
    if (length() < reference.length())
        ranges.push_back(BLRange{length(), reference.length() - length()});
    return BLOrganizeAndMergeRanges(std::move(ranges));
}

bool BLByteArray::clearDependenciesOnRangesInFile(const std::vector<BLRange> &ranges,
                                                  const BLFileReference &reference)
{
    std::uint64_t budget = kClearingBudget;
    std::unordered_map<const BLByteSlice *, std::shared_ptr<BLBTreeByteArray>> replacements;
    std::vector<std::pair<BLRange, const BLByteSlice *>> positions;
    bool failed = false;
    std::uint64_t position = 0;
    enumerateByteSlices([&](BLByteSlice &slice) {
        const BLRange source = slice.sourceRangeForFile(reference);
        const BLRange here{position, slice.length()};
        position += slice.length();
        if (source == BLNoRange)
            return true;
        bool touched = false;
        for (const BLRange &r : ranges)
            touched = touched || BLIntersectsRange(r, source);
        if (!touched)
            return true;
        positions.emplace_back(here, &slice);
        if (!replacements.count(&slice)) {
            std::shared_ptr<BLBTreeByteArray> replacement;
            try {
                replacement = constructNewSlices(slice, source, ranges, &budget);
            } catch (const BLException &) {
                // The file could not deliver the bytes to keep: nothing changes.
            }
            if (!replacement) {
                failed = true;
                return false;
            }
            BL_ASSERT(replacement->length() == slice.length());
            replacements.emplace(&slice, std::move(replacement));
        }
        return true;
    });
    if (failed)
        return false;
    // Replacements have their slices' lengths, so the recorded positions stay valid. The
    // slices stay alive through the replacements' own references until the end.
    std::vector<BLByteSliceRef> keepAlive;
    for (const auto &entry : positions)
        keepAlive.push_back(BLByteSliceRef::share(const_cast<BLByteSlice *>(entry.second)));
    for (const auto &[range, slice] : positions)
        insertByteArrayInRange(*replacements.at(slice), range);
    enumerateByteSlices([&](BLByteSlice &slice) {
        const BLRange source = slice.sourceRangeForFile(reference);
        if (source != BLNoRange) {
            for (const BLRange &r : ranges)
                BL_ASSERT(!BLIntersectsRange(r, source));
        }
        return true;
    });
    return true;
}

} // namespace byteloom
