#include "tiff/inspect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "format/match.h"
#include "sys/fault.h"
#include "tiff/readdata.h"

namespace {

// What the checks read of one image of the file.
struct Fields {
  std::uint16_t photometric = 0xFFFF;  // none: unsupported
  std::uint16_t samples = 1;
  std::uint16_t bits = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Every field starts from its TIFF default, so a file that omits one never
// leaves a value unset.
Fields ReadFields(TIFF* tif) {
  Fields f;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
  return f;
}

bool Greyscale(std::uint16_t photometric) {
  return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
}

// Whether the image is one of colours, which only a palette to match takes:
// RGB or RGBA, 8 or 16 bits per sample.
bool Colours(const Fields& f) {
  return f.photometric == PHOTOMETRIC_RGB && (f.samples == 3 || f.samples == 4) && (f.bits == 8 || f.bits == 16);
}

// The checks, in the order that decides which message a bad image gets.
Outcome Check(TIFF* tif, const Fields& f, bool colours = false) {
  // One sample of 1, 2 or 4 bits is taken too, when greyscale or paletted.
  const bool packed = (f.bits == 1 || f.bits == 2 || f.bits == 4) && f.samples == 1 &&
                      (Greyscale(f.photometric) || f.photometric == PHOTOMETRIC_PALETTE);
  const bool taken = colours && Colours(f);
  if (!packed && !taken && ((f.samples != 1 && f.samples != 2) || f.bits != 8)) return Failure::kUnsupported;
  if (!taken && !Greyscale(f.photometric) && f.photometric != PHOTOMETRIC_PALETTE) return Failure::kNotGreyOrPaletted;
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  if (f.photometric == PHOTOMETRIC_PALETTE && (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 ||
                                               red == nullptr || green == nullptr || blue == nullptr)) {
    return Failure::kNoColourMap;
  }
  if (f.width < 1 || f.width > kZoltMaxSide || f.height < 1 || f.height > kZoltMaxSide) {
    return Fault(Failure::kTooLarge, f.width, f.height);
  }
  return {};
}

// What each value of a checked image of indices shows, on the 16-bit scale,
// from the photometric interpretation for samples of bits bits: the colour
// map, or the grey ramp spread over 0 to 255 (the identity for 8 bits), for
// entries 0 to 2^bits - 1, the rest black.
SourceColours ColoursOf(TIFF* tif, std::uint16_t photometric, std::uint16_t bits) {
  SourceColours source;
  source.entries = std::size_t{1} << bits;
  source.ownIndices = photometric == PHOTOMETRIC_PALETTE;
  if (photometric == PHOTOMETRIC_PALETTE) {
    // Each array holds 2^bits values; Check found them.
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue);
    const std::uint16_t* maps[3] = {red, green, blue};
    for (std::size_t i = 0; i < 3 * source.entries; ++i) source.rgb[i] = maps[i % 3][i / 3];
    return source;
  }
  return GreyRamp(bits, photometric == PHOTOMETRIC_MINISWHITE ? Zero::kWhite : Zero::kBlack);
}

// Whether a tile's size is one a real file of this image could have: no
// larger than two bands (2 MiB), or than the image's own rows it covers. Anything larger
// (a tile four billion pixels wide on a 21-pixel image) is a lie of the file,
// refused before any buffer is sized by it.
bool SaneTile(const TiffImage& image) {
  const std::uint64_t tw = image.tileWidth;
  const std::uint64_t tl = image.tileLength;
  const std::uint64_t perPixel = image.step * std::max<std::uint64_t>(1, image.bits / 8);
  const std::uint64_t rowOfTiles = std::uint64_t{image.width} * std::min<std::uint64_t>(tl, image.height);
  const std::uint64_t limit = std::max(2 * kBandBytes, rowOfTiles * perPixel);
  return tw > 0 && tl > 0 && tw <= limit && tl <= limit / tw / perPixel;
}

// What the user should know of an image that converts: a sample dropped, a
// colour map shorter than the palette.
void AddNotes(TIFF* tif, const Fields& f, bool matched, Notes& notes) {
  const bool colours = f.photometric == PHOTOMETRIC_RGB;
  if (f.samples == 2 || (colours && f.samples == 4)) {
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    const bool alpha = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 && count >= 1 && kinds != nullptr &&
                       kinds[0] != EXTRASAMPLE_UNSPECIFIED;
    notes.push_back(Said(Subject::kInput, What::kSampleDropped, {colours ? 3 : 1, alpha ? 1 : 0}));
  }
  if (!matched && f.photometric == PHOTOMETRIC_PALETTE && f.bits < 8) {
    notes.push_back(Said(Subject::kInput, What::kShortColourMap, {std::int64_t{1} << f.bits}));
  }
}

}  // namespace

Outcome InspectTiff(TIFF* tif, ZoltPalette& palette, TiffImage& image, Notes& notes, PaletteMatch* match) {
  // A multi-image file converts its second image; with one image there is no
  // next directory and the first stays current (though libtiff then reports
  // its offset as 0). Whether the first would convert is said when the
  // second is refused.
  const std::uint64_t first = TIFFCurrentDirOffset(tif);
  const bool firstConverts = !Check(tif, ReadFields(tif), match != nullptr);
  const bool several = TIFFReadDirectory(tif) == 1;
  const std::uint64_t directory = several ? TIFFCurrentDirOffset(tif) : first;

  const Fields f = ReadFields(tif);
  if (several) notes.push_back(Said(Subject::kInput, What::kImages, {TIFFNumberOfDirectories(tif), f.width, f.height}));
  if (const Outcome refusal = Check(tif, f, match != nullptr)) {
    return Fault(refusal->failure,
                 Said(Subject::kInput, What::kImageRefused,
                      {f.samples, f.bits, f.photometric, f.width, f.height,
                       !several        ? 0
                       : firstConverts ? 2
                                       : 1}),
                 refusal->width, refusal->height);
  }

  TiffImage found;
  found.width = f.width;
  found.height = f.height;
  found.bits = f.bits;
  found.colour = Colours(f);
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const bool contiguous = planar == PLANARCONFIG_CONTIG;
  found.step = contiguous ? f.samples : 1;
  found.planes = found.colour && !contiguous ? 3 : 1;
  if (match != nullptr) {
    const SourceColours source = found.colour ? SourceColours() : ColoursOf(tif, f.photometric, f.bits);
    match->Prepare(f.width, f.height, found.colour ? nullptr : &source);
    palette = match->Palette();
  } else {
    const SourceColours source = ColoursOf(tif, f.photometric, f.bits);
    palette = PaletteOf(source);
  }
  found.tiled = TIFFIsTiled(tif) != 0;
  if (found.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &found.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &found.tileLength);
    if (!SaneTile(found)) {
      return Fault(Failure::kReadImage,
                   Said(Subject::kInput, What::kHugeTiles, {found.tileWidth, found.tileLength, f.width, f.height}));
    }
  } else {
    found.rowsPerStrip = f.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &found.rowsPerStrip);
    found.rowsPerStrip = std::clamp<std::uint32_t>(found.rowsPerStrip, 1, f.height);
  }

  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  found.compressed = compression != COMPRESSION_NONE;
  found.directory = directory;

  AddNotes(tif, f, match != nullptr, notes);
  image = found;
  return {};
}
