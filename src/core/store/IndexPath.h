#pragma once

// A row of a sectioned listing: the section index into `sectionTitles` and the row in it.
// The stores and the tables that show them share one index-path type.
#include "platform/ui/IndexPath.h"
