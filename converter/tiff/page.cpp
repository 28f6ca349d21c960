// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff/page.h"

#include "failure.h"

#include <algorithm>

namespace tiffformat {

// Does not return. Callers pass a phrase that reads before "TIFF images", so "Old-style JPEG"
// gives "Old-style JPEG TIFF images are not supported".
[[noreturn]] void unsupported(const std::string& what)
{
    fail(ExitUnsupported, what + " TIFF images are not supported");
}

// Only the width and height tags are required. Every other tag falls back to the default given to
// `field`. The route is left at Direct here, so chooseRoute must run on the result before it is
// scaled.
Page readPage(const TiffLib& lib, const TiffFile& in)
{
    TIFF* tif = in.get();
    Page p;
    if (!lib.getField(tif, TIFFTAG_IMAGEWIDTH, &p.width) || !lib.getField(tif, TIFFTAG_IMAGELENGTH, &p.height))
        in.fail(ExitBadInput, "corrupt TIFF data (no image size)");
    p.samples = field<uint16_t>(lib, tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    p.bits = field<uint16_t>(lib, tif, TIFFTAG_BITSPERSAMPLE, 1);
    p.planar = field<uint16_t>(lib, tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    p.compression = field<uint16_t>(lib, tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    p.orientation = field<uint16_t>(lib, tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (p.compression == COMPRESSION_LZW) // libtiff knows the tag only for the codecs that have it
        p.predictor = field<uint16_t>(lib, tif, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
    p.fillOrder = field<uint16_t>(lib, tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // With no photometric tag, the colour model is guessed from the sample count: three or more
    // samples are taken as RGB, and fewer as grey with zero as black.
    if (!lib.getField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
        p.photometric = p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t* extra = nullptr;
    if (lib.getField(tif, TIFFTAG_EXTRASAMPLES, &p.extraCount, &extra) && extra)
        p.extra.assign(extra, extra + p.extraCount);
    // `getFieldDefaulted` supplies libtiff's default subsampling when the tag is absent.
    // chooseRoute accepts anything other than 1×1 only under JPEG.
    lib.getFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &p.subsampling[0], &p.subsampling[1]);
    p.tiled = lib.isTiled(tif);
    if (p.tiled) {
        lib.getField(tif, TIFFTAG_TILEWIDTH, &p.tileWidth);
        lib.getField(tif, TIFFTAG_TILELENGTH, &p.tileHeight);
        // Tile sides must be non-zero multiples of 16. readBand relies on this to place every tile
        // at a whole-byte offset in the band.
        if (p.tileWidth == 0 || p.tileHeight == 0 || p.tileWidth % 16 || p.tileHeight % 16)
            in.fail(ExitBadInput, "corrupt TIFF data (bad tile size)");
        // A tile is decoded whole, so one far larger than the image costs memory and time for
        // nothing it shows; writers pad a small image to a usual tile size at most.
        auto fits = [](uint32_t tile, uint32_t side) { return tile <= std::max(kMaxTilePadding, side + 15); };
        // For example, a 100-pixel-wide image accepts tiles up to 1024 wide, since 115 < 1024. A
        // 3000-wide image accepts tiles up to 3015 wide.
        if (!fits(p.tileWidth, p.width) || !fits(p.tileHeight, p.height))
            in.fail(ExitBadInput, "corrupt TIFF data (tiles larger than the image)");
    } else {
        // A missing tag means one strip covering the whole height, and the value is clamped into
        // [1, height]. So 0 becomes 1, and 2^32−1 becomes the height.
        p.rowsPerStrip = std::clamp<uint32_t>(field<uint32_t>(lib, tif, TIFFTAG_ROWSPERSTRIP, p.height), 1, p.height);
    }
    if (field<uint16_t>(lib, tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != SAMPLEFORMAT_UINT)
        unsupported("Floating-point and signed");
    return p;
}

void prepareReading(const TiffLib& lib, TIFF* tif, const Page& p)
{
    // Must be applied to every handle that decodes the page: chooseRoute does it for the main
    // handle, and openReaders does it for each additional one. Afterwards, JPEG YCbCr rows come
    // back as RGB.
    if (p.photometric == PHOTOMETRIC_YCBCR && p.compression == COMPRESSION_JPEG)
        lib.setField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // libjpeg does the colour conversion
}

void chooseRoute(const TiffLib& lib, const TiffFile& in, Page& p)
{
    // The number of colour samples the model needs: 3 for RGB and YCbCr, 4 for separated (CMYK),
    // and 1 otherwise. Every sample beyond these must be a declared extra sample, so RGB with 4
    // samples needs extraCount 1.
    const int base = p.photometric == PHOTOMETRIC_RGB || p.photometric == PHOTOMETRIC_YCBCR ? 3
        : p.photometric == PHOTOMETRIC_SEPARATED                                            ? 4
                                                                                            : 1;
    if (p.samples < base || p.samples - base != p.extraCount)
        in.fail(ExitBadInput, "corrupt TIFF data (samples and extra samples do not agree)");
    if (p.samples > 4)
        unsupported("More than four samples per pixel in");
    if (p.compression == COMPRESSION_OJPEG)
        unsupported("Old-style JPEG");
    if (!lib.isCodecConfigured(p.compression))
        unsupported("This compression (" + std::to_string(p.compression) + ") of");
    switch (p.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        // Grey pages: 1 bit with one sample becomes Bilevel, and 2 or 4 bits with one sample
        // becomes Grey. 8 and 16 bits keep the Direct route from Page's initialiser. Anything else
        // is refused, including 1-bit grey with an extra sample.
        if (p.bits == 1 && p.samples == 1)
            p.route = Route::Bilevel;
        else if ((p.bits == 2 || p.bits == 4) && p.samples == 1)
            p.route = Route::Grey;
        else if (p.bits != 8 && p.bits != 16)
            unsupported(std::to_string(p.bits) + "-bit");
        break;
    case PHOTOMETRIC_PALETTE:
        if (p.samples != 1 || p.bits > 8)
            unsupported("This kind of palette");
        p.route = Route::Palette;
        break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_SEPARATED:
        if (p.bits != 8 && p.bits != 16)
            unsupported(std::to_string(p.bits) + "-bit");
        // An absent ink-set tag counts as CMYK.
        if (p.photometric == PHOTOMETRIC_SEPARATED
            && field<uint16_t>(lib, in.get(), TIFFTAG_INKSET, INKSET_CMYK) != INKSET_CMYK)
            unsupported("Multi-ink (not CMYK)");
        break;
    case PHOTOMETRIC_YCBCR:
        if (p.bits != 8)
            unsupported(std::to_string(p.bits) + "-bit YCbCr");
        // Under JPEG, subsampling is undone by the codec, which also converts to RGB. Without
        // JPEG, only 1×1 YCbCr passes.
        if (p.compression == COMPRESSION_JPEG)
            prepareReading(lib, in.get(), p);
        else if (p.subsampling[0] != 1 || p.subsampling[1] != 1)
            unsupported("Subsampled YCbCr (without JPEG compression)");
        break;
    default: unsupported("This colour model (" + std::to_string(p.photometric) + ") of");
    }
    // RowReader interleaves planes one whole byte per sample or more, so planar samples below 8
    // bits are refused.
    if (p.separate() && p.bits < 8)
        unsupported("Planar " + std::to_string(p.bits) + "-bit");

    // Palette pages are resampled as RGBA, four channels. Direct pages keep all their samples, and
    // Grey pages use one byte each.
    p.layout.channels = p.route == Route::Palette ? 4 : p.route == Route::Direct ? p.samples : 1;
    // Associated alpha is already premultiplied, so it is scaled like any other sample.
    p.layout.alpha = p.route == Route::Direct && p.extraCount == 1 && p.extra[0] == EXTRASAMPLE_UNASSALPHA;
    p.layout.sixteenBit = p.bits == 16;
    p.layout.width = int(p.width);
    p.layout.height = int(p.height);
    if (p.route == Route::Palette) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!lib.getField(in.get(), TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
            in.fail(ExitBadInput, "corrupt TIFF data (no colour map)");
        // The colour map holds 2^bits entries per channel, stored red, then green, then blue; for
        // 4-bit indices that is 16 each and 48 in all. The palette takes the high byte of each
        // 16-bit entry, so 0xFFFF gives 255, and every entry is opaque.
        const size_t n = size_t(1) << p.bits;
        for (const uint16_t* channel : {red, green, blue})
            p.colourMap.insert(p.colourMap.end(), channel, channel + n);
        for (size_t i = 0; i < n; ++i)
            p.palette.push_back(Rgba{uint8_t(red[i] >> 8), uint8_t(green[i] >> 8), uint8_t(blue[i] >> 8), 255});
    }
}

} // namespace tiffformat
