#pragma once

#include <array>

namespace zembo {

// The numbered genres of ID3v1 and their later additions, the number being the index: the
// one table both tag readers name genres from.
const std::array<const char *, 148> &numberedGenreNames();

} // namespace zembo
