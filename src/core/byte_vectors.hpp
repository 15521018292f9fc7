// Sixteen bytes at a time through the GCC/Clang vector extensions: SSE2 on x86-64,
// its baseline, and plain words elsewhere. Used by the JSON string writer, the
// repository search, the diff's line walk and the scan of a pull request's diff,
// which skip plain text a block at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zentrivo::bytes {

using Bytes = signed char __attribute__((vector_size(16)));

constexpr Bytes splat(signed char c) {
  return Bytes{c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c};
}

inline Bytes load(const char* p) {
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One bit per byte of a comparison's result, the first byte in bit 0.
inline uint32_t bits(Bytes m) {
#if defined(__SSE2__)
  return static_cast<uint32_t>(_mm_movemask_epi8(std::bit_cast<__m128i>(m)));
#else
  static_assert(std::endian::native == std::endian::little);
  uint64_t w[2];
  std::memcpy(w, &m, sizeof w);
  // Gathers the top bit of each byte into the top byte of the product.
  auto top = [](uint64_t x) {
    return static_cast<uint32_t>(((x & 0x8080808080808080ULL) * 0x0002040810204081ULL) >> 56);
  };
  return top(w[0]) | top(w[1]) << 8;
#endif
}

// std::popcount calls into libgcc unless the target has the instruction (x86-64
// gained it after the baseline).
inline size_t count_bits(uint32_t x) {
#if defined(__POPCNT__) || !defined(__x86_64__)
  return static_cast<size_t>(std::popcount(x));
#else
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return (x * 0x01010101u) >> 24;
#endif
}

// Where `needle` (not empty) first occurs in `text` at or after `from`, or npos.
// Thirty-two places at a time are tested for the needle's first and last bytes and
// only those with both are compared whole: a pass at memory speed, where glibc's
// memmem walks byte by byte and pays a set-up on every call, which a dense literal
// calls once per line.
inline size_t find(std::string_view text, size_t from, std::string_view needle) {
  const size_t k = needle.size();
  if (k == 1) {
    const void* hit = std::memchr(text.data() + from, needle[0], text.size() - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data())
               : std::string_view::npos;
  }
  const char* p = text.data();
  const Bytes first = splat(static_cast<signed char>(needle.front()));
  const Bytes last = splat(static_cast<signed char>(needle.back()));
  auto both = [&](size_t at) {
    return bits((load(p + at) == first) & (load(p + at + k - 1) == last));
  };
  size_t i = from;
  for (; i + k - 1 + 32 <= text.size(); i += 32) {
    uint32_t m = both(i) | both(i + 16) << 16;
    for (; m; m &= m - 1) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(m));
      if (std::memcmp(p + at + 1, needle.data() + 1, k - 2) == 0) return at;
    }
  }
  return text.find(needle, i);
}

}  // namespace zentrivo::bytes
