#ifndef ZOLT_TIFF_READDATA_H
#define ZOLT_TIFF_READDATA_H

// The second stage of zoltenc: the checked image, decoded band by band.

#include <cstddef>
#include <cstdint>

#include <tiffio.h>

#include "format/image.h"
#include "tiff/inspect.h"

// Decodes the image InspectTiff checked and hands it to sink in bands of
// rows: a few strips, part of one large strip, or one row of tiles. Memory
// stays bounded per thread whatever the image size: one band and, for
// tiles, one tile.
//
// A compressed image of several bands is decoded on up to threads threads,
// each with its own libtiff handle opened over fd (the descriptor tif reads);
// with threads 1, fd -1 or an uncompressed image, on this thread with tif.
// The result is the same either way: that of the first band, from the top,
// that fails: kReadImage (with libtiff's reason for that band) or kAllocate
// for the image, kWriteOutput where the sink failed.
//
// With match (InspectTiff's), each pixel's index is the one match finds for
// its colour; what it found is then match's to tell.
Outcome ReadData(TIFF* tif, const TiffImage& image, PixelSink& sink, int fd = -1, unsigned threads = 1,
                 PaletteMatch* match = nullptr);

#endif
