// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff/tags.h"

#include "tiff/tiffexif.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tiffformat {

namespace {

/// The quality of the JPEG tables a JPEG-compressed TIFF keeps in its JPEGTables tag: the
/// standard luminance table scaled as libjpeg scales it, nearest to the first table found.
int jpegTablesQuality(const uint8_t* data, uint32_t size)
{
    // Only the first 8-bit table found is compared. The loop scales this table for each quality
    // from 100 down to 1 and keeps the one whose summed absolute difference is smallest. Because
    // the test is strict, a tie keeps the higher quality.
    static const unsigned kStdLuma[64] = {16,  11,  12, 14, 12,  10,  16,  14,  13,  14, 18,  17,  16, 19, 24, 40, 26,
                                          24,  22,  22, 24, 49,  35,  37,  29,  40,  58, 51,  61,  60, 57, 51, 56, 55,
                                          64,  72,  92, 78, 64,  68,  87,  69,  55,  56, 80,  109, 81, 87, 95, 98, 103,
                                          104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99}; // zigzag order
    // A table needs 69 bytes from the marker: 2 marker bytes, a 2-byte length, a precision-and-id
    // byte, then 64 entries.
    for (uint32_t i = 0; i + 4 + 65 <= size; ++i) {
        // This looks for a JPEG quantization-table marker whose precision nibble is 0, meaning
        // 8-bit entries; 16-bit tables are passed over.
        if (data[i] != 0xFF || data[i + 1] != 0xDB || (data[i + 4] >> 4) != 0)
            continue;
        const uint8_t* table = data + i + 5;
        int best = 75;
        long bestDistance = -1;
        for (int q = 100; q >= 1; --q) {
            // This is libjpeg's quality scaling. For example, q=75 gives scale 50, so the first
            // entry 16 becomes (800+50)/100 = 8; q=25 gives 5000/25 = 200, so it becomes 32.
            const long scale = q < 50 ? 5000 / q : 200 - q * 2;
            long distance = 0;
            for (int k = 0; k < 64; ++k)
                distance += std::labs(std::clamp((long(kStdLuma[k]) * scale + 50) / 100, 1L, 255L) - table[k]);
            if (bestDistance < 0 || distance < bestDistance)
                best = q, bestDistance = distance;
        }
        // The search ends at the first qualifying table, even if later tables exist.
        return best;
    }
    // This is reached when the data holds no complete 8-bit table.
    return 75; // libtiff's own default
}

// Copies a counted byte tag only when the source has it with data and a nonzero count; otherwise
// the output is left without it.
void copyBytesTag(const TiffLib& lib, TIFF* from, TIFF* to, uint32_t tag)
{
    uint32_t count = 0;
    void* data = nullptr;
    if (lib.getField(from, tag, &count, &data) && data && count)
        lib.setField(to, tag, count, data);
}

// Copies a string tag only when the source has it and its value is non-null.
void copyTextTag(const TiffLib& lib, TIFF* from, TIFF* to, uint32_t tag)
{
    const char* text = nullptr;
    if (lib.getField(from, tag, &text) && text)
        lib.setField(to, tag, text);
}

} // namespace

void setUpDirectory(const TiffLib& lib, const Job& job, const TiffFile& in, TiffFile& out, const Page& p, const Page& o)
{
    TIFF* from = in.get();
    TIFF* to = out.get();
    // The size comes from the shrunk page `o`; every other layout field comes from the source page
    // `p`.
    lib.setField(to, TIFFTAG_IMAGEWIDTH, o.width);
    lib.setField(to, TIFFTAG_IMAGELENGTH, o.height);
    lib.setField(to, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    lib.setField(to, TIFFTAG_BITSPERSAMPLE, p.bits);
    lib.setField(to, TIFFTAG_PHOTOMETRIC, p.photometric);
    lib.setField(to, TIFFTAG_PLANARCONFIG, p.planar);
    lib.setField(to, TIFFTAG_ORIENTATION, p.orientation);
    if (p.extraCount)
        lib.setField(to, TIFFTAG_EXTRASAMPLES, p.extraCount, p.extra.data());
    if (p.route == Route::Palette) {
        const size_t n = size_t(1) << p.bits;
        // The colour map is stored as three consecutive runs of n = 2^bits entries (red, green,
        // blue), and libtiff takes one pointer per run.
        lib.setField(to, TIFFTAG_COLORMAP, p.colourMap.data(), p.colourMap.data() + n, p.colourMap.data() + 2 * n);
    }
    if (p.photometric == PHOTOMETRIC_SEPARATED)
        lib.setField(to, TIFFTAG_INKSET, INKSET_CMYK);
    uint32_t subfile = 0;
    // The subfile type and page number are copied only when the source sets them.
    if (lib.getField(from, TIFFTAG_SUBFILETYPE, &subfile))
        lib.setField(to, TIFFTAG_SUBFILETYPE, subfile);
    uint16_t page = 0, pages = 0;
    if (lib.getField(from, TIFFTAG_PAGENUMBER, &page, &pages))
        lib.setField(to, TIFFTAG_PAGENUMBER, page, pages);

    if (p.photometric == PHOTOMETRIC_YCBCR)
        lib.setField(to, TIFFTAG_YCBCRSUBSAMPLING, p.subsampling[0], p.subsampling[1]);
    lib.setField(to, TIFFTAG_COMPRESSION, p.compression);
    uint16_t predictor = 0;
    // A predictor is copied only when the source uses one, so an output without one keeps
    // libtiff's default.
    if (lib.getField(from, TIFFTAG_PREDICTOR, &predictor) && predictor != PREDICTOR_NONE)
        lib.setField(to, TIFFTAG_PREDICTOR, predictor);
    uint32_t options = 0;
    // `options` is reused; at most one of the two fax branches applies.
    if (p.compression == COMPRESSION_CCITTFAX3 && lib.getField(from, TIFFTAG_GROUP3OPTIONS, &options))
        lib.setField(to, TIFFTAG_GROUP3OPTIONS, options);
    if (p.compression == COMPRESSION_CCITTFAX4 && lib.getField(from, TIFFTAG_GROUP4OPTIONS, &options))
        lib.setField(to, TIFFTAG_GROUP4OPTIONS, options);
    if (p.compression == COMPRESSION_JPEG) {
        uint32_t count = 0;
        const uint8_t* tables = nullptr;
        const bool haveTables = lib.getField(from, TIFFTAG_JPEGTABLES, &count, &tables) && tables;
        // The quality estimated from the source's JPEG tables (75 when there are none) is handed
        // to job.quality() as its default.
        lib.setField(to, TIFFTAG_JPEGQUALITY, job.quality(haveTables ? jpegTablesQuality(tables, count) : 75));
        if (p.photometric == PHOTOMETRIC_YCBCR)
            lib.setField(to, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (p.tiled) {
        lib.setField(to, TIFFTAG_TILEWIDTH, p.tileWidth);
        lib.setField(to, TIFFTAG_TILELENGTH, p.tileHeight);
    } else {
        // One strip stays one strip; otherwise libtiff's choice (about 8 KB, whole JPEG blocks).
        const uint32_t rows = p.rowsPerStrip >= p.height ? o.height : lib.defaultStripSize(to, 0);
        // The clamp keeps the count between 1 and the output height, even if libtiff's default is
        // 0 or too large.
        lib.setField(to, TIFFTAG_ROWSPERSTRIP, std::clamp<uint32_t>(rows, 1, o.height));
    }

    float resolution = 0;
    if (lib.getField(from, TIFFTAG_XRESOLUTION, &resolution) && resolution > 0)
        lib.setField(to, TIFFTAG_XRESOLUTION, double(resolution) * o.width / p.width);
    if (lib.getField(from, TIFFTAG_YRESOLUTION, &resolution) && resolution > 0)
        lib.setField(to, TIFFTAG_YRESOLUTION, double(resolution) * o.height / p.height);
    uint16_t unit = 0;
    if (lib.getField(from, TIFFTAG_RESOLUTIONUNIT, &unit))
        lib.setField(to, TIFFTAG_RESOLUTIONUNIT, unit);
    // The ICC profile is copied before the strip check, so it survives stripping.
    copyBytesTag(lib, from, to, TIFFTAG_ICCPROFILE);
    if (job.options.strip) // the orientation and resolution are part of the picture and stay
        return;
    for (uint32_t tag : {TIFFTAG_XMLPACKET, TIFFTAG_PHOTOSHOP, TIFFTAG_RICHTIFFIPTC})
        copyBytesTag(lib, from, to, tag);
    for (uint32_t tag : {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_PAGENAME,
                         TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT})
        copyTextTag(lib, from, to, tag);
}

CarriedMetadata carriedMetadata(const TiffLib& lib, const Job& job, const TiffFile& in, int width, int height)
{
    // Returns a copy of a counted byte tag, or an empty vector when the tag is missing or empty.
    auto bytes = [&](uint32_t tag) {
        uint32_t count = 0;
        const uint8_t* data = nullptr;
        if (lib.getField(in.get(), tag, &count, &data) && data && count)
            return std::vector<uint8_t>(data, data + count);
        return std::vector<uint8_t>();
    };
    CarriedMetadata carried;
    carried.icc = bytes(TIFFTAG_ICCPROFILE);
    carried.xmp = bytes(TIFFTAG_XMLPACKET);
    uint64_t exifOffset = 0, gpsOffset = 0;
    // A failed lookup leaves the offset at 0, which readTiffExif takes as "no directory".
    lib.getField(in.get(), TIFFTAG_EXIFIFD, &exifOffset);
    lib.getField(in.get(), TIFFTAG_GPSIFD, &gpsOffset);
    std::vector<std::pair<uint16_t, std::string>> texts;
    for (uint32_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME,
                         TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT}) {
        const char* text = nullptr;
        if (lib.getField(in.get(), tag, &text) && text)
            texts.emplace_back(uint16_t(tag), text);
    }
    // The raw EXIF and GPS directories are read straight from the input descriptor. They sit under
    // a first directory with orientation 1 and the descriptive texts collected above.
    carried.exif = exifBlock(readTiffExif(fileno(job.input), exifOffset, gpsOffset, width, height), texts, 1);
    return carried;
}

} // namespace tiffformat
