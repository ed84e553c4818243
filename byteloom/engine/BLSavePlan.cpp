/*
 * Works out how to rewrite a file in place when some of its bytes move within it. build()
 * classifies the slices, makes each moved slice depend on those whose source bytes its write would
 * destroy, collapses cyclic groups into chains and sorts the chains by dependency. The graph
 * refers to operations by bare address, so m_internal must keep them alive while it is in use. The
 * dependency search needs the internal operations in target order, which classification gives by
 * walking the array from its start.
 */
#include "BLSavePlan.h"

#include "BLFileReference.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace byteloom {

// Slices are laid end to end, so the running position is each one's target. A slice whose bytes
// sit at file offset 100 is an identity operation when it lands at 100 and an internal one when it
// lands at 130; a slice with no source range in the file is external.
void BLSavePlan::computeFileOperations(const BLByteArray &array, const BLFileReference &file,
                                       std::vector<OperationRef> *identity,
                                       std::vector<InternalRef> *internal,
                                       std::vector<OperationRef> *external)
{
    std::uint64_t position = 0;
    array.enumerateByteSlices([&](BLByteSlice &slice) {
        const std::uint64_t length = slice.length();
        const BLRange target{position, length};
        const BLRange source = slice.sourceRangeForFile(file);
        BLByteSliceRef ref = BLByteSliceRef::share(&slice);
        if (source == BLNoRange) {
            if (external)
                external->push_back(
                    BLByteSliceFileOperation::externalOperationWithByteSliceTargetRange(ref, target));
        } else {
            BL_ASSERT(source.length == length);
            if (source.location == position) {
                if (identity)
                    identity->push_back(
                        BLByteSliceFileOperation::identityOperationWithByteSliceTargetRange(ref, target));
            } else if (internal) {
                internal->push_back(
                    BLByteSliceFileOperation::internalOperationWithByteSliceSourceRangeTargetRange(
                        ref, source, target));
            }
        }
        position = BLSum(position, length);
        return true;
    });
}

// Distinct targets must be apart, so equal starts arise only when an operation is compared with
// itself, and that gives 1, not 0.
int BLSavePlan::compareFileOperationTargetRanges(const BLByteSliceFileOperation *a,
                                                 const BLByteSliceFileOperation *b)
{
    REQUIRE_NOT_NULL(a);
    REQUIRE_NOT_NULL(b);
    const BLRange ta = a->targetRange();
    const BLRange tb = b->targetRange();
    BL_ASSERT(ta.length > 0 && tb.length > 0);
    BL_ASSERT(a == b || !BLIntersectsRange(ta, tb));
    return ta.location < tb.location ? -1 : 1;
}

// Because the targets are sorted and apart, those that touch a source form one unbroken run, found
// by two binary searches instead of testing every pair. With targets {0,10}, {20,10}, {40,10} and
// source {25,20}, the run starts at index 1 and ends before 3, so operations 1 and 2 depend on the
// owner of that source.
void BLSavePlan::computeDependencies(BLObjectGraph &graph, const std::vector<InternalRef> &internal)
{
    const std::size_t count = internal.size();
    const bool crossCheck = count < kCrossCheckLimit || BLExpensiveChecksEnabled();
    if (crossCheck) {
        for (std::size_t i = 1; i < count; ++i)
            BL_ASSERT(compareFileOperationTargetRanges(internal[i - 1].get(), internal[i].get()) < 0);
    }
    for (const InternalRef &s : internal) {
        const BLRange source = s->sourceRange();
        BL_ASSERT(source.length > 0);
        const std::uint64_t sourceEnd = BLMaxRange(source);
        // First operation whose target intersects the source (targets are sorted and apart).
        std::size_t lo = 0;
        std::size_t hi = count;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            const BLRange t = internal[mid]->targetRange();
            // False and then true along the sorted list: a target that reaches into the source
            // from before it counts, as does one that starts at or after the source's start. The
            // first hit may lie wholly past the source, hence the check after the loop.
            if (BLIntersectsRange(t, source) || t.location >= source.location)
                hi = mid;
            else
                lo = mid + 1;
        }
        std::size_t start = lo;
        if (start < count && !BLIntersectsRange(internal[start]->targetRange(), source))
            start = count;
        // First operation starting at or after the source's end.
        lo = 0;
        hi = count;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (internal[mid]->targetRange().location >= sourceEnd)
                hi = mid;
            else
                lo = mid + 1;
        }
        // With no first hit, end equals start and the loop that adds dependencies does nothing.
        const std::size_t end = start == count ? start : lo;
        if (crossCheck) {
            std::size_t naiveLeft = count;
            for (std::size_t i = 0; i < count; ++i) {
                if (BLIntersectsRange(internal[i]->targetRange(), source)) {
                    naiveLeft = i;
                    break;
                }
            }
            std::size_t naiveRight = count;
            for (std::size_t i = 0; i < count; ++i) {
                if (internal[i]->targetRange().location >= sourceEnd) {
                    naiveRight = i;
                    break;
                }
            }
            BL_ASSERT(naiveLeft == start);
            BL_ASSERT(start == count || naiveRight == end);
        }
        for (std::size_t i = start; i < end; ++i) {
            BL_ASSERT(BLIntersectsRange(internal[i]->targetRange(), source));
            // The operation that must go first is the first argument. An operation whose target
            // overlaps its own source is linked to itself here.
            graph.addDependencyForObject(s.get(), internal[i].get());
        }
    }
}

// Tests each ordered pair, an operation with itself included, and ends the process on a mismatch,
// because a missing dependency could let a write destroy bytes that another operation has yet to
// read.
void BLSavePlan::verifyDependencies(const BLObjectGraph &graph, const std::vector<InternalRef> &internal)
{
    for (const InternalRef &x : internal) {
        for (const InternalRef &y : internal) {
            const bool shouldDepend = BLIntersectsRange(x->targetRange(), y->sourceRange());
            const bool doesDepend = graph.objectHasDependency(x.get(), y.get());
            if (shouldDepend != doesDepend) {
                std::fprintf(stderr,
                             "verifyDependencies failed:\n\t%s\n\t%s\n\tshouldDepend: %s doesDepend: %s\n",
                             x->description().c_str(), y->description().c_str(), shouldDepend ? "YES" : "NO",
                             doesDepend ? "YES" : "NO");
                std::exit(1);
            }
        }
    }
}

// Cancellation is polled between stages. After a false return the operation lists and the cost
// describe the new array, but m_chains is empty, since only the last step fills it.
bool BLSavePlan::build(const BLByteArray &array, const BLFileReference &file, const BLProgressSink &sink)
{
    m_identity.clear();
    m_internal.clear();
    m_external.clear();
    m_chains.clear();
    computeFileOperations(array, file, &m_identity, &m_internal, &m_external);
    // Identity operations add nothing, since their bytes already sit in the right place.
    m_totalCost = 0;
    for (const auto &op : m_internal)
        m_totalCost = BLSum(m_totalCost, op->costToWrite());
    for (const auto &op : m_external)
        m_totalCost = BLSum(m_totalCost, op->costToWrite());
    if (sink.cancelled())
        return false;

    BLObjectGraph graph;
    graph.reserve(m_internal.size());
    computeDependencies(graph, m_internal);
    const bool crossCheck = m_internal.size() < kCrossCheckLimit || BLExpensiveChecksEnabled();
    if (crossCheck)
        verifyDependencies(graph, m_internal);
    if (sink.cancelled())
        return false;

    std::vector<BLObjectGraph::Object> objects;
    objects.reserve(m_internal.size());
    std::unordered_map<const void *, std::size_t> indexOf;
    indexOf.reserve(m_internal.size());
    for (std::size_t i = 0; i < m_internal.size(); ++i) {
        objects.push_back(m_internal[i].get());
        indexOf.emplace(m_internal[i].get(), i);
    }
    // Two blocks that swap places each overwrite the other's source, so neither can simply go
    // first; they fall into one component and become one chain.
    const auto components = graph.stronglyConnectedComponentsForObjects(objects);
    // Every internal operation lies in exactly one component, and nothing else does.
    constexpr std::size_t kNoComponent = ~std::size_t(0);
    std::vector<std::size_t> componentOf(m_internal.size(), kNoComponent);
    std::vector<std::shared_ptr<BLByteSliceFileOperationChained>> chains;
    chains.reserve(components.size());
    for (std::size_t c = 0; c < components.size(); ++c) {
        std::vector<InternalRef> members;
        members.reserve(components[c].size());
        for (const void *member : components[c]) {
            const auto it = indexOf.find(member);
            BL_ASSERT(it != indexOf.end());
            BL_ASSERT(componentOf[it->second] == kNoComponent);
            componentOf[it->second] = c;
            members.push_back(m_internal[it->second]);
        }
        chains.push_back(std::make_shared<BLByteSliceFileOperationChained>(std::move(members)));
    }
    for (const std::size_t c : componentOf)
        BL_ASSERT(c != kNoComponent);
    if (sink.cancelled())
        return false;

    // Chain A depends on chain B (B not A) when an operation of A depends on one of B.
    BLObjectGraph acyclic;
    acyclic.reserve(chains.size());
    for (std::size_t i = 0; i < m_internal.size(); ++i) {
        const std::size_t c = componentOf[i];
        graph.forEachDependency(m_internal[i].get(), [&](const void *dependency) {
            const std::size_t other = componentOf[indexOf.at(dependency)];
            // Dependencies inside a chain, self links included, are dropped, since they would
            // leave cycles and no valid order. Between different components no cycle can remain.
            if (other != c)
                acyclic.addDependencyForObject(chains[other].get(), chains[c].get());
        });
    }
    if (sink.cancelled())
        return false;
    std::vector<BLObjectGraph::Object> chainObjects;
    chainObjects.reserve(chains.size());
    std::unordered_map<const void *, std::size_t> chainIndex;
    chainIndex.reserve(chains.size());
    for (std::size_t c = 0; c < chains.size(); ++c) {
        chainObjects.push_back(chains[c].get());
        chainIndex.emplace(chains[c].get(), c);
    }
    m_chains.reserve(chains.size());
    // The sort returns bare addresses, so chainIndex leads back to the shared pointer that owns
    // each chain.
    for (const void *ordered : acyclic.topologicallySortObjects(chainObjects))
        m_chains.push_back(chains[chainIndex.at(ordered)]);
    return true;
}

} // namespace byteloom
