#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Hand-made tag and atom bytes: pieces built from text and joined with +.
using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The text's bytes as they stand (no terminating zero).
inline Bytes bytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}
