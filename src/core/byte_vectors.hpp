// Sixteen bytes at a time through the GCC/Clang vector extensions: SSE2 on x86-64,
// its baseline, and plain words elsewhere. Used by the JSON string writer and the
// repository search, which skip plain text a block at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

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

}  // namespace zentrivo::bytes
