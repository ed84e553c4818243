#pragma once

#include <functional>

namespace byteloom {

// Runs read() over bytes of a file mapping. A file cut short under a mapping (or a device
// error while the system reads a page in) makes the next touch of the lost pages raise a bus
// error; here that ends read() where it stands and the call returns false instead of the
// process ending. read() must only read: nothing it changes before the fault may matter. Bus
// errors outside such a call keep the disposition they had.
bool BLReadMappedBytes(const std::function<void()> &read);

} // namespace byteloom
