#pragma once

#include "BLKeyedUnarchiver.h"

namespace byteloom {

// The classes of the hex editor that keyed archives may hold: the controller, the
// representers, the coded views and the standalone text view.
const BLCodingClassTable &BLEditorCodingClasses();

} // namespace byteloom
