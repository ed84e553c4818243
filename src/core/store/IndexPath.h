#pragma once

namespace zembo {

// A row of a sectioned listing: the section index into `sectionTitles` and the row in it.
struct IndexPath
{
    int section = 0;
    int row = 0;

    friend bool operator==(const IndexPath &, const IndexPath &) = default;
};

} // namespace zembo
