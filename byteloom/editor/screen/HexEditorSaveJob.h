#pragma once

#include "BLByteArray.h"
#include "BLError.h"
#include "BLFileReference.h"
#include "BLProgressTracker.h"
#include "HexEditorSaveFileIO.h"

#include <memory>
#include <string>
#include <thread>

namespace byteloom {

// One running save of the hex editor screen: the worker writing the locked document into
// its target, and what it reports.
struct HexEditorSaveJob
{
    std::shared_ptr<BLProgressTracker> tracker;
    std::shared_ptr<HexEditorSaveFileIO> io;
    BLByteArrayRef array;
    std::string targetPath;
    // The file the save must find at targetPath.
    BLRef<BLFileReference> expected;
    bool closeAfterwards = false;
    std::thread worker;
    // Written by the worker, read on the main thread after it was joined.
    bool ok = false;
    BLError error;
    std::vector<BLUnwrittenBytes> unwritten;
};

} // namespace byteloom
