// Search for a byte string, or for the last of a byte, in a block of data.
#pragma once

#include <cstddef>
#include <string_view>

namespace kel {

// Returns the first occurrence of needle in hay[0, n), or nullptr. An empty
// needle is found at hay.
const char* find_bytes(const char* hay, size_t n, std::string_view needle);

// Returns the last byte c in hay[0, n), or nullptr.
const char* find_last(const char* hay, size_t n, char c);

}  // namespace kel
