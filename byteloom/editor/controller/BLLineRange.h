#pragma once

namespace byteloom {

// A fractional range of displayed lines: the first (possibly partly) visible line and the
// number of lines that fit.
struct BLLineRange
{
    double location = 0;
    double length = 0;
    friend bool operator==(const BLLineRange &, const BLLineRange &) = default;
};

} // namespace byteloom
