#pragma once

// The tagged JSON form of plist_oracle.py, for comparing trees with Python's plistlib, and
// a printer so that failed comparisons show the tree.
#include "platform/foundation/PlistValue.h"

#include <QJsonValue>

#include <ostream>

namespace zembo {

QJsonValue toTagged(const PlistValue &v);
PlistValue fromTagged(const QJsonValue &json);
void PrintTo(const PlistValue &value, std::ostream *os);

} // namespace zembo
