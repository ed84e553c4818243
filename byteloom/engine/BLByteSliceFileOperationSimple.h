#pragma once

#include "BLByteSliceFileOperation.h"

namespace byteloom {

// An operation that writes one slice's bytes as they are.
class BLByteSliceFileOperationSimple : public BLByteSliceFileOperation
{
public:
    const BLByteSliceRef &slice() const { return m_slice; }

protected:
    BLByteSliceFileOperationSimple(const BLByteSliceRef &slice, BLRange targetRange);

private:
    BLByteSliceRef m_slice;
};

} // namespace byteloom
