// Fast search for a byte string, the hot path of both tools.
#pragma once

#include <cstddef>
#include <string_view>

namespace kel {

// Returns the first occurrence of needle in hay[0, n), or nullptr. An empty
// needle is found at hay.
const char* find_bytes(const char* hay, size_t n, std::string_view needle);

// The vector searches behind find_bytes on x86, for tests to reach each one.
// They take a needle of at least two bytes; find_avx2 needs a CPU with AVX2.
namespace find_impl {
bool have_avx2();
const char* find_avx2(const char* hay, size_t n, const char* needle, size_t m);
const char* find_sse2(const char* hay, size_t n, const char* needle, size_t m);
}  // namespace find_impl

}  // namespace kel
