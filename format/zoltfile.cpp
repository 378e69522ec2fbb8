/*
 * Converts ZOLT headers and tails between their structs and file bytes, validates headers, and
 * works out the 8-bit colours a palette is shown in. Fields are written byte by byte in
 * little-endian order, whatever the host. They are read back as signed 16 bits, so a stored side
 * above 32767 comes back negative and ZoltHeaderValid refuses it. Colours8 builds its result in
 * entry order, and each entry looks back at the colours already chosen for earlier entries.
 */
#include "format/zoltfile.h"

#include <algorithm>
#include <cstring>

void EncodeZoltHeader(const ZoltHeader& header, std::uint8_t out[kZoltHeaderSize]) {
  std::memcpy(out, header.magic, sizeof header.magic);
  const auto width = static_cast<std::uint16_t>(header.width);
  const auto height = static_cast<std::uint16_t>(header.height);
  out[4] = static_cast<std::uint8_t>(width & 0xFFU);
  out[5] = static_cast<std::uint8_t>(width >> 8U);
  out[6] = static_cast<std::uint8_t>(height & 0xFFU);
  out[7] = static_cast<std::uint8_t>(height >> 8U);
}

ZoltHeader DecodeZoltHeader(const std::uint8_t in[kZoltHeaderSize]) {
  ZoltHeader header{};
  std::memcpy(header.magic, in, sizeof header.magic);
  // Bytes 0xFF 0xFF give 65535 as unsigned, which becomes -1 here.
  header.width = static_cast<std::int16_t>(static_cast<std::uint16_t>(in[4] | (in[5] << 8U)));
  header.height = static_cast<std::int16_t>(static_cast<std::uint16_t>(in[6] | (in[7] << 8U)));
  return header;
}

bool StartsAsZolt(const std::uint8_t* bytes, std::size_t count) {
  // A count of 0 compares nothing and matches, so empty input counts as starting as ZOLT. Counts
  // past 4 compare only the magic.
  return std::memcmp(bytes, kZoltMagic, std::min(count, sizeof kZoltMagic)) == 0;
}

bool ZoltHeaderValid(const ZoltHeader& header) {
  return std::memcmp(header.magic, kZoltMagic, sizeof kZoltMagic) == 0 && header.width >= 1 && header.height >= 1;
}

std::uint64_t ZoltPixelCount(const ZoltHeader& header) {
  // Negative sides would otherwise wrap into enormous counts when cast to 64 bits.
  if (header.width < 1 || header.height < 1) return 0;
  return static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
}

void EncodeZoltTail(const ZoltPalette& palette, std::uint8_t out[kZoltTailSize]) {
  std::memcpy(out, kZoltTag, kZoltTagSize);
  std::memcpy(out + kZoltTagSize, palette.rgb, kZoltPaletteSize);
}

void DecodeZoltTail(const std::uint8_t in[kZoltTailSize], ZoltPalette& palette) {
  // The tag's 4 bytes are skipped unchecked.
  std::memcpy(palette.rgb, in + kZoltTagSize, kZoltPaletteSize);
}

ZoltColours8 Colours8(const ZoltPalette& palette) {
  // The choices of low bits in the order further entries take them, grey
  // ones first for a grey: bits 4-5 red, 2-3 green, 0-1 blue.
  std::uint8_t order[2][64];
  // order[0] is the plain order. order[1] puts the greys (0,0,0), (1,1,1), (2,2,2) and (3,3,3),
  // encoded 0, 21, 42 and 63, at positions 0 to 3, and the other choices from 4 on in increasing
  // order.
  for (unsigned k = 0, greys = 0, others = 4; k < 64; ++k) {
    order[0][k] = static_cast<std::uint8_t>(k);
    const bool grey = k == 0 || k == 21 || k == 42 || k == 63;
    order[1][grey ? greys++ : others++] = static_cast<std::uint8_t>(k);
  }
  ZoltColours8 colours{};
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint8_t* c = &palette.rgb[3 * i];
    const unsigned r = c[0] & 63U;
    const unsigned g = c[1] & 63U;
    const unsigned b = c[2] & 63U;
    std::uint8_t* out = &colours.rgb[3 * i];
    // The first entry of a colour keeps this widening, because of the continue below.
    out[0] = ZoltTo8BitComponent(c[0]);
    out[1] = ZoltTo8BitComponent(c[1]);
    out[2] = ZoltTo8BitComponent(c[2]);
    // Which choices earlier entries of this colour have taken; the first
    // took its own, above.
    std::uint64_t taken = 0;
    std::size_t earlier = 0;
    for (std::size_t j = 0; j < i; ++j) {
      const std::uint8_t* d = &palette.rgb[3 * j];
      if ((d[0] & 63U) != r || (d[1] & 63U) != g || (d[2] & 63U) != b) continue;
      const std::uint8_t* taken8 = &colours.rgb[3 * j];
      // The widened first entry counts too. Grey 63 widens to 255, whose low bits (3,3,3) mark
      // choice 63, so a second grey 63 takes choice 0 and becomes 252, 252, 252.
      taken |= std::uint64_t{1} << (((taken8[0] & 3U) << 4U) | ((taken8[1] & 3U) << 2U) | (taken8[2] & 3U));
      ++earlier;
    }
    if (earlier == 0) continue;
    const std::uint8_t* choices = order[r == g && g == b ? 1 : 0];
    std::size_t k = 0;
    if (taken == ~std::uint64_t{0}) {
      // With 64 earlier entries this gives k = 0.
      k = earlier % 64;  // all 64 taken: the 65th starts over
    } else {
      while ((taken >> choices[k] & 1U) != 0) ++k;
    }
    out[0] = static_cast<std::uint8_t>(r << 2U | (choices[k] >> 4U & 3U));
    out[1] = static_cast<std::uint8_t>(g << 2U | (choices[k] >> 2U & 3U));
    out[2] = static_cast<std::uint8_t>(b << 2U | (choices[k] & 3U));
  }
  return colours;
}
