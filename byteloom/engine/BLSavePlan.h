#pragma once

#include "BLByteArray.h"
#include "BLByteSliceFileOperationChained.h"
#include "BLObjectGraph.h"

#include <memory>
#include <vector>

namespace byteloom {

// The plan of an in-place save: every slice of the array classified against the file
// (identity, external, internal), the internal operations grouped into chains (strongly
// connected components of "would overwrite the source of") and the chains ordered so that
// each is written after every chain it depends on.
class BLSavePlan
{
public:
    using OperationRef = std::shared_ptr<BLByteSliceFileOperation>;
    using InternalRef = std::shared_ptr<BLByteSliceFileOperationInternal>;

    // Plans with fewer internal operations than this always get the quadratic cross-checks;
    // larger ones only when the expensive checks are on (debug builds, tests).
    static constexpr std::size_t kCrossCheckLimit = 2000;

    // Classifies the array's slices in order; a list that is not given is not filled.
    static void computeFileOperations(const BLByteArray &array, const BLFileReference &file,
                                      std::vector<OperationRef> *identity, std::vector<InternalRef> *internal,
                                      std::vector<OperationRef> *external);
    // -1 when a's target starts before b's, else 1; empty or overlapping targets stop.
    static int compareFileOperationTargetRanges(const BLByteSliceFileOperation *a,
                                                const BLByteSliceFileOperation *b);
    // Records X depends on Y when X's target intersects Y's source (internal list sorted by target).
    static void computeDependencies(BLObjectGraph &graph, const std::vector<InternalRef> &internal);
    static void verifyDependencies(const BLObjectGraph &graph, const std::vector<InternalRef> &internal);

    // Builds the plan; false when cancelled on the way.
    bool build(const BLByteArray &array, const BLFileReference &file, const BLProgressSink &sink);

    const std::vector<std::shared_ptr<BLByteSliceFileOperationChained>> &orderedChains() const
    {
        return m_chains;
    }
    const std::vector<OperationRef> &externalOperations() const { return m_external; }
    const std::vector<OperationRef> &identityOperations() const { return m_identity; }
    const std::vector<InternalRef> &internalOperations() const { return m_internal; }
    std::uint64_t totalCost() const { return m_totalCost; }

private:
    std::vector<OperationRef> m_identity;
    std::vector<InternalRef> m_internal;
    std::vector<OperationRef> m_external;
    std::vector<std::shared_ptr<BLByteSliceFileOperationChained>> m_chains;
    std::uint64_t m_totalCost = 0;
};

} // namespace byteloom
