/*
 * Copies the first sample of each pixel to its own byte: a memcpy, a strided copy, or bit
 * extraction.
 */
#include "format/image.h"

#include <cstring>

void UnpackSamples(std::uint8_t* dst, const std::uint8_t* src, std::size_t count, std::size_t step, unsigned bits) {
  if (bits == 8 && step == 1) {
    std::memcpy(dst, src, count);
  } else if (bits == 8) {
    for (std::size_t k = 0; k < count; ++k) dst[k] = src[k * step];
  } else {
    const unsigned mask = (1U << bits) - 1;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t bit = k * bits;
      // With 2 bits, pixel 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, then masked
      // with 3.
      dst[k] = static_cast<std::uint8_t>((src[bit / 8] >> (8 - bits - bit % 8)) & mask);
    }
  }
}
