// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "formats.h"
#include "job.h"
#include "resampler.h"

#include <functional>
#include <memory>

/// Takes one row of a source, in the layout its start() returned.
using RowSink = std::function<void(const void* row)>;

/// The rows a source is about to hand over.
struct SourceRows
{
    /// Their size and layout: 8-bit grey, grey+alpha, RGB or RGBA (straight alpha), or RGB with an
    /// unused fourth byte (alpha false).
    RowLayout layout;
    /// How many of the columns and rows hold picture, when the last ones are partly padding (a
    /// JPEG scaled while decoding); 0: all of them.
    double extentX = 0;
    double extentY = 0;
};

/// A format's reader for writing another format (-format names another format than the
/// source's): the one contract every format implements, as libjpeg's cjpeg sources and libvips'
/// loaders give one. writeOtherFormat() calls the methods in the order they are declared here,
/// each once, and does everything else itself, once for every format: the size, -strip, the
/// EXIF size update, the orientation still to apply, resampling and encoding.
///
/// Writing the source's own format does not go through this contract, on purpose: it keeps what
/// a generic row source would lose (a JPEG's colour space, subsampling and quality, a PNG's or
/// GIF's palette, 16-bit samples, a TIFF's pages and compression, an animation's frames, a HEIF's
/// chroma and depth), so each format's convertX() function writes its own format in its own way.
class RowSource
{
public:
    virtual ~RowSource() = default;

    /// The picture's size as its rows will come out of start() and readRows() before any scaling
    /// (a source whose library turns the picture gives the turned size). The source has read its
    /// header by now; a source that cannot be streamed may have decoded all of it.
    virtual Size size() const = 0;

    /// The orientation (1 to 8, as EXIF and TIFF number them) that writeOtherFormat() still has to
    /// apply to the rows: it turns the shrunk picture before encoding it. 1 when there is nothing
    /// to turn. There are three cases, and each format says which is its own:
    /// - turned by hand here: the source's orientation is a tag of its own (TIFF) that no other
    ///   format carries; the source returns it, and its EXIF orientation is 1;
    /// - turned by the library while decoding (HEIF's container transforms, JPEG XL's codestream
    ///   orientation): the source returns 1 and sets its EXIF orientation to 1;
    /// - kept as a tag (JPEG, PNG, WebP): the orientation is the EXIF block's, which the output
    ///   carries; the source returns 1 and a viewer turns the output as it turned the source.
    /// Either way the requested size applies to the picture as shown, turned by both.
    virtual int orientation() const { return 1; }

    /// The metadata the output carries: the ICC profile, XMP, and EXIF normalised, i.e. the TIFF
    /// structure without a JPEG's "Exif\0\0" prefix or a box's offset, its orientation as
    /// orientation() asks. Everything the source has: -strip and the pixel-size tags are
    /// writeOtherFormat()'s part. Called once.
    virtual CarriedMetadata metadata() = 0;

    /// Starts decoding for an output of `target` (the shrunk size, in the rows' orientation).
    /// A source may decode at a smaller scale than size() when the target allows (JPEG's DCT
    /// scaling): the rows then have the layout's size and cover the picture as far as the
    /// extents say. Failures in the header or the pixels a source decodes whole come out here.
    virtual SourceRows start(const Size& target) = 0;

    /// Hands every row, top to bottom, to `sink`; fails (with a Failure) on damaged data rather
    /// than hand over rows that are not the picture's.
    virtual void readRows(const RowSink& sink) = 0;
};

/// Each format's RowSource, on the job's open input. Opening reads the header (a JPEG XL, which
/// libjxl decodes in one go, is decoded then).
std::unique_ptr<RowSource> openJpegSource(Job& job);
std::unique_ptr<RowSource> openPngSource(Job& job);
std::unique_ptr<RowSource> openGifSource(Job& job);
std::unique_ptr<RowSource> openBmpSource(Job& job);
std::unique_ptr<RowSource> openWebPSource(Job& job);
std::unique_ptr<RowSource> openHeifSource(Job& job);
std::unique_ptr<RowSource> openTiffSource(Job& job);
std::unique_ptr<RowSource> openJxlSource(Job& job);

/// Writes the source as JPEG, PNG or WebP (the job's -format) at the job's size.
void writeOtherFormat(Job& job, RowSource& source);
