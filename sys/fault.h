// What went wrong, and what a conversion found that its user should know, as
// values. The layers below cli/ fill them in; cli/ alone turns them into
// words (cli/words.h), so each line a user reads is written once.
#ifndef ZOLT_SYS_FAULT_H
#define ZOLT_SYS_FAULT_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The fixed message that ends standard error when a run fails.
enum class Failure {
  kOpenTiff,           // the TIFF input cannot be opened as one
  kOpenZolt,           // the ZOLT input cannot be opened
  kNotZolt,            // it does not start with the magic
  kTruncated,          // it ends before its palette
  kInvalidSize,        // its header's width or height is below 1 (two numbers)
  kUnsupported,        // an image of a layout the codec does not take
  kNotGreyOrPaletted,  // nor greyscale or paletted
  kNoColourMap,        // a paletted image without its colour map
  kTooLarge,           // an image a ZOLT header cannot hold (two numbers)
  kReadImage,          // the image's data cannot be decoded
  kOpenOutput,         // no output can be had at the path
  kOutputIsInput,      // the output path names the input file
  kTerminal,           // the output is a terminal
  kWriteOutput,        // writing, syncing or renaming the output failed
  kAllocate,           // memory ran out
  kPaletteIsInput,     // the file given for its palette is the input
  kNotInPalette,       // colours that the palette given lacks
  kSameOutput,         // in a batch, another input has the same output
  kInterrupted,        // the run was interrupted before this file was done
};

// Which file of a conversion a line is about.
enum class Subject { kInput, kOutput, kPalette };

// Why a file could not be opened, as far as the system tells.
enum class OpenError { kFolder, kNoFile, kNoFolder, kDenied, kOther };

// What a line before the fixed message says. The values each holds are
// listed; v[] holds the numbers, text what a library said or a list.
enum class What {
  kNothing,
  // Faults.
  kCannotOpen,          // open, error
  kNoNewFile,           // open, error: an existing output, but no file can be made beside it
  kNoSpool,             // error: no spool file for a copy in place
  kCannotCopyOver,      // error: the file to copy over cannot be opened
  kCopyFailed,          // error: the copy over the file failed part way
  kFolderUnsynced,      // error: replaced, but the folder's sync failed
  kNotTiff,             // the input is no TIFF file
  kZoltNotTiff,         // the TIFF input is a ZOLT file
  kNotSeekable,         // the input cannot be read at any offset
  kNotZolt,             // text: the first bytes of a file that should be ZOLT (a TIFF file's too)
  kZoltTooShort,        // v0: its size, below a header's
  kZoltCutShort,        // v0: its size; v1, v2: width, height; v3: the size they need
  kImageRefused,        // v0 samples, v1 bits, v2 photometric (0xFFFF: none), v3 width, v4 height,
                        // v5: 0 one image, 1 image 2 of several, 2 that and image 1 would convert
  kHugeTiles,           // v0, v1: tile width, length; v2, v3: image width, height
  kLibrarySaid,         // text: the library's first error for this image
  kStripMissing,        // a strip or tile is missing or cannot be decoded
  kImageCutShort,       // v0: the file's size; v1: where its image data ends
  kMissingColours,      // v0 pixels; v1, v2 x, y of the first; v3, v4 its colour in 8 and 6 bits
                        // (0xRRGGBB); v5 the nearest entry, v6, v7 its colour in 8 and 6 bits
  kPixelsUnread,        // the palette file's pixels cannot be read again
  kBatchStandardInput,  // a batch takes no standard input
  kBatchSameOutput,     // text: the output's name, then a newline and the other input's
  // Notes.
  kImages,               // v0 images in the file; v1, v2: width, height of image 2
  kSampleDropped,        // v0: 1 the second sample, 3 the fourth; v1: 1 where it is alpha
  kShortColourMap,       // v0: entries of the colour map
  kTransparencyIgnored,  // a PNG's tRNS
  kInPlace,              // open, error: why the folder took no new file
  kTookLowest,           // v0 pixels, v1 the entry they took; text: the entries sharing the colour
  kPixelsDiffer,         // v0 pixels; v1, v2, v3, v4: left, top, right, bottom
};

// One line of the program's own: what was found about one file.
struct Detail {
  Subject subject = Subject::kInput;
  What what = What::kNothing;
  OpenError open = OpenError::kOther;
  int error = 0;  // the system's error number
  std::int64_t v[8] = {};
  std::string text;
};
using Note = Detail;
using Notes = std::vector<Note>;

// A failure that ends a run: the fixed message, the width and height two of
// them hold, and the detail line before it, where the fixed message alone
// would leave the user guessing.
struct Fault {
  // NOLINTNEXTLINE(google-explicit-constructor): a failure alone is a fault with no detail
  Fault(Failure which, std::int64_t w = 0, std::int64_t h = 0) : failure(which), width(w), height(h) {}
  Fault(Failure which, Detail why, std::int64_t w = 0, std::int64_t h = 0)
      : failure(which), width(w), height(h), detail(std::move(why)) {}
  Failure failure;
  std::int64_t width;
  std::int64_t height;
  Detail detail;  // what kNothing: none
};
// How a stage ends: no value when it went well.
using Outcome = std::optional<Fault>;

// A detail of what, about subject, with its numbers.
inline Detail Said(Subject subject, What what, std::initializer_list<std::int64_t> values = {}, std::string text = "") {
  Detail d;
  d.subject = subject;
  d.what = what;
  std::size_t k = 0;
  for (const std::int64_t value : values) d.v[k++] = value;
  d.text = std::move(text);
  return d;
}
// A detail of a system error: what, about subject, with error (and why an
// open failed).
inline Detail SystemSaid(Subject subject, What what, int error, OpenError open = OpenError::kOther) {
  Detail d;
  d.subject = subject;
  d.what = what;
  d.error = error;
  d.open = open;
  return d;
}

// Where a library's own lines about one file go as they come (libtiff's
// warnings and errors, in its own words): the module that speaks, its words,
// and whether it warns. cli/ prints them; safe to call from any thread.
class LibraryLines {
 public:
  virtual void Line(const char* module, const char* text, bool warning) noexcept = 0;

 protected:
  LibraryLines() = default;
  LibraryLines(const LibraryLines&) = default;
  LibraryLines& operator=(const LibraryLines&) = default;
  ~LibraryLines() = default;
};

#endif
