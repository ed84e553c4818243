#pragma once

// The tagged JSON form of plist_oracle.py, for comparing trees with Python's plistlib, a
// printer so that failed comparisons show the tree, and builders of hand-written trees.
#include "platform/foundation/PlistValue.h"

#include <QJsonValue>
#include <QString>

#include <initializer_list>
#include <ostream>
#include <utility>

namespace zembo {

// The Python that runs the oracle, and the oracle script.
inline const QString kPython = QStringLiteral("/usr/bin/python3");
inline const QString kOracle = QStringLiteral(ZEMBO_SOURCE_DIR "/tests/platform/foundation/plist_oracle.py");

PlistValue dict(std::initializer_list<std::pair<QString, PlistValue>> entries);
PlistValue array(std::initializer_list<PlistValue> elements);

QJsonValue toTagged(const PlistValue &v);
PlistValue fromTagged(const QJsonValue &json);
void PrintTo(const PlistValue &value, std::ostream *os);

} // namespace zembo
