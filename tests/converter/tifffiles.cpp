// SPDX-License-Identifier: GPL-3.0-or-later
#include "tifffiles.h"

#include <QFile>

#include <cmath>
#include <stdexcept>

#include <tiffio.h>

namespace {

// Turns a failed libtiff call into a std::runtime_error carrying `what`, so a fixture that cannot
// be written stops the test at once instead of leaving a partial file to be decoded later.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// Builds the colour map as libtiff takes it: three runs of 2^bits 16-bit entries, red then green
// then blue, so 8 bits give 768 entries. An 8-bit map is the 3-3-2 cube that fileRow indexes:
// index 33 (binary 001 000 01) gives red 1 * 65535 / 7 = 9362, green 0 and blue 65535 / 3 = 21845.
// Smaller depths get one grey ramp in all three runs, e.g. 4-bit index 5 gives 5 * 65535 / 15 =
// 21845.
std::vector<uint16_t> colourMap(int bits)
{
    const int n = 1 << bits;
    std::vector<uint16_t> map(size_t(3 * n));
    for (int i = 0; i < n; ++i) {
        if (bits == 8) {
            map[size_t(i)] = uint16_t((i >> 5) * 65535 / 7);
            map[size_t(n + i)] = uint16_t(((i >> 2) & 7) * 65535 / 7);
            map[size_t(2 * n + i)] = uint16_t((i & 3) * 65535 / 3);
        } else {
            for (int c = 0; c < 3; ++c)
                map[size_t(c * n + i)] = uint16_t(i * 65535 / (n - 1));
        }
    }
    return map;
}

/// One row of a page as the file stores it, contiguous.
std::vector<uint8_t> fileRow(const Pixels& p, int y, const TiffSpec& spec)
{
    // Samples per row in the interleaved layout: width times channels, which is also the stride
    // that finds row y in `samples`.
    const size_t n = size_t(p.width) * p.channels;
    std::vector<uint8_t> row;
    // 16-bit samples go out as two bytes each in host byte order, the order libtiff's scanline and
    // tile writers take whatever the file's byte order.
    if (spec.bits == 16) {
        row.resize(n * 2);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = p.samples[size_t(y) * n + i];
            std::memcpy(&row[i * 2], &v, 2);
        }
        return row;
    }
    // Plain 8-bit samples are already 0..255, so each is narrowed to one byte with no scaling.
    if (spec.bits == 8 && spec.photometric != PHOTOMETRIC_PALETTE) {
        for (size_t i = 0; i < n; ++i)
            row.push_back(uint8_t(p.samples[size_t(y) * n + i]));
        return row;
    }
    // Packed path for 1, 2 and 4-bit pages and for 8-bit palette indices: one sample per pixel,
    // rows rounded up to whole bytes, e.g. 10 pixels take 5 bytes at 4 bits and 2 at 1 bit.
    row.assign((size_t(p.width) * spec.bits + 7) / 8, 0);
    // perByte is how many samples share a byte and top the largest code, e.g. 2 and 15 at 4 bits.
    const int perByte = 8 / spec.bits, top = (1 << spec.bits) - 1;
    for (int x = 0; x < p.width; ++x) {
        int v = p.at(x, y, 0);
        // At 1 bit a set bit means ink in MINISWHITE and light in MINISBLACK: a level of 40 gives
        // 1 in the first and 0 in the second. An 8-bit palette pixel becomes its 3-3-2 index, e.g.
        // R 200, G 100, B 255 give 6<<5 | 3<<2 | 3 = 207. Other depths scale channel 0 to 0..top,
        // e.g. 128 at 4 bits rounds 7.53 to 8.
        if (spec.bits == 1)
            v = (v < 128) == (spec.photometric == PHOTOMETRIC_MINISWHITE) ? 1 : 0;
        else if (spec.photometric == PHOTOMETRIC_PALETTE && spec.bits == 8)
            v = (p.at(x, y, 0) >> 5) << 5 | (p.at(x, y, 1) >> 5) << 2 | p.at(x, y, 2) >> 6;
        else
            v = int(std::lround(v * top / 255.0));
        // Samples fill each byte from its high bits: at 2 bits, x = 5 lands in byte 1 at shift 8 -
        // 2 * (1 + 1) = 4.
        row[size_t(x / perByte)] |= uint8_t(v << (8 - spec.bits * (1 + x % perByte)));
    }
    return row;
}

} // namespace

void writeTiff(const QString& path, const QVector<Pixels>& pages, const TiffSpec& spec, const Metadata& meta)
{
    // "wl" and "wb" ask libtiff for a little-endian or a big-endian file.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), spec.bigEndian ? "wb" : "wl");
    check(tif, "cannot create a TIFF fixture");
    // Each page is a directory of its own, so every tag is set again for each page before its
    // pixels are written.
    for (int page = 0; page < pages.size(); ++page) {
        const Pixels& p = pages[page];
        // Packed and palette pages hold one sample per pixel (a grey level or an index); other
        // pages store every channel of the Pixels, whose count must then suit the photometric.
        const int samples = spec.bits < 8 || spec.photometric == PHOTOMETRIC_PALETTE ? 1 : p.channels;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(spec.bits));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(spec.photometric));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, spec.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(spec.orientation));
        if (spec.alpha) {
            // One extra sample of the kind in spec.alpha, which makes the last channel the alpha
            // one.
            const uint16_t extra[] = {uint16_t(spec.alpha)};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (spec.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<uint16_t> map = colourMap(spec.bits);
            const size_t n = size_t(1) << spec.bits;
            // The vector holds all three tables; libtiff gets pointers to the red, green and blue
            // runs at offsets 0, n and 2n.
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
        }
        if (spec.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        // Compression is set before the JPEG pseudo-tags below, which libtiff accepts only once
        // the JPEG codec is selected.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(spec.compression));
        if (spec.predictor != PREDICTOR_NONE)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(spec.predictor));
        // With JPEGCOLORMODE_RGB the codec takes the RGB rows built here and converts them to
        // YCbCr itself.
        if (spec.compression == COMPRESSION_JPEG && spec.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (spec.compression == COMPRESSION_JPEG)
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        // Only a multi-page file marks each directory as a page and numbers it (index from 0, then
        // the page count); a single page gets neither tag.
        if (pages.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(pages.size()));
        }
        // A dpi of 0 writes no resolution; otherwise X gets spec.dpi and Y twice that, e.g. 72 and
        // 144.
        if (spec.dpi > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(spec.dpi));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(spec.dpi) * 2);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        // Empty metadata writes no tag; the ICC profile and XMP go in as counted byte blocks.
        if (!meta.icc.isEmpty())
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(meta.icc.size()), meta.icc.constData());
        if (!meta.xmp.isEmpty())
            TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(meta.xmp.size()), meta.xmp.constData());
        // Tiles are 16x16, the smallest TIFF allows since tile sides must be multiples of 16.
        // Strips default to 16 rows under JPEG, a whole block row of 2x2-subsampled YCbCr, and to
        // 5 rows otherwise: 48 rows give 10 strips, the last of 3 rows.
        if (spec.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        } else {
            const int rows = spec.compression == COMPRESSION_JPEG ? 16 : 5;
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, spec.rowsPerStrip > 0 ? spec.rowsPerStrip : rows);
        }
        // Every row is built once in its interleaved file form; the plane and tile loops below
        // copy out of these.
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < p.height; ++y)
            rows.push_back(fileRow(p, y, spec));
        // sampleBytes is 0 for packed depths, which only the byte-aligned branches use; a packed
        // page has one sample, so a single plane.
        const int planes = spec.planar ? samples : 1;
        const size_t sampleBytes = size_t(spec.bits) / 8;
        for (int s = 0; s < planes; ++s) {
            if (!spec.tiled) {
                for (int y = 0; y < p.height; ++y) {
                    // For a separate plane the copy's first width * sampleBytes bytes are
                    // overwritten with plane s alone, e.g. 8-bit RGB, s = 1, x = 2 takes byte 2 *
                    // 3 + 1 = 7; a planar scanline is only that long.
                    std::vector<uint8_t> row = rows[size_t(y)];
                    if (planes > 1)
                        for (int x = 0; x < p.width; ++x)
                            std::memcpy(&row[size_t(x) * sampleBytes],
                                        &rows[size_t(y)][(size_t(x) * samples + s) * sampleBytes], sampleBytes);
                    check(TIFFWriteScanline(tif, row.data(), uint32_t(y), uint16_t(s)) >= 0, "cannot write a TIFF row");
                }
                continue;
            }
            // libtiff sizes the buffer for one tile of one plane (or of all samples); with 16 rows
            // per tile a sixteenth of it is one tile row, e.g. 2 bytes at 1 bit, 48 at 8-bit RGB.
            std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
            const size_t tileRow = tile.size() / 16;
            for (int ty = 0; ty < p.height; ty += 16)
                for (int tx = 0; tx < p.width; tx += 16) {
                    // Cleared for each tile so the parts of edge tiles past the image stay 0.
                    std::fill(tile.begin(), tile.end(), uint8_t(0));
                    for (int y = ty; y < std::min(p.height, ty + 16); ++y)
                        for (int x = tx; x < std::min(p.width, tx + 16); ++x) {
                            // Packed samples are pulled out of the file row and packed again at
                            // their place in the tile row, high bits first as in fileRow.
                            if (spec.bits < 8) {
                                const int perByte = 8 / spec.bits, shift = 8 - spec.bits * (1 + x % perByte);
                                const int v = rows[size_t(y)][size_t(x / perByte)] >> shift & ((1 << spec.bits) - 1);
                                const int tshift = 8 - spec.bits * (1 + (x - tx) % perByte);
                                tile[size_t(y - ty) * tileRow + size_t((x - tx) / perByte)] |= uint8_t(v << tshift);
                                continue;
                            }
                            // Bytes per pixel in this plane: one sample when planar, all samples
                            // otherwise; `from` then picks sample s of pixel x in the interleaved
                            // row when planar.
                            const size_t pixelBytes = sampleBytes * (planes > 1 ? 1 : samples);
                            const size_t from =
                                planes > 1 ? (size_t(x) * samples + s) * sampleBytes : size_t(x) * pixelBytes;
                            std::memcpy(&tile[size_t(y - ty) * tileRow + size_t(x - tx) * pixelBytes],
                                        &rows[size_t(y)][from], pixelBytes);
                        }
                    check(TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, uint16_t(s)) >= 0,
                          "cannot write a TIFF tile");
                }
        }
        // Finishes the page; libtiff then starts an empty directory for the next one.
        check(TIFFWriteDirectory(tif), "cannot write a TIFF directory");
        // Only the last page gets EXIF, in steps whose order matters: the custom directory is
        // written to learn its offset, the page's directory is reloaded, TIFFTAG_EXIFIFD is
        // pointed at that offset, and the page is rewritten so it carries the pointer.
        if (!meta.exif.isEmpty() && page == pages.size() - 1) {
            // An EXIF directory with the pixel size and a date (data stored apart from its entry).
            check(TIFFCreateEXIFDirectory(tif) == 0, "cannot make an EXIF directory");
            TIFFSetField(tif, EXIFTAG_PIXELXDIMENSION, uint32_t(p.width));
            TIFFSetField(tif, EXIFTAG_PIXELYDIMENSION, uint32_t(p.height));
            TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2026:12:13 04:30:00");
            uint64_t offset = 0;
            check(TIFFWriteCustomDirectory(tif, &offset), "cannot write the EXIF directory");
            check(TIFFSetDirectory(tif, tdir_t(page)), "cannot go back to the page");
            TIFFSetField(tif, TIFFTAG_EXIFIFD, offset);
            check(TIFFRewriteDirectory(tif), "cannot rewrite the page");
        }
    }
    TIFFClose(tif);
}

Decoded decodeTiff(const QString& path)
{
    Decoded d;
    // Null handlers silence libtiff's messages, so a broken file shows up only in the error string
    // returned here.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) {
        d.error = "libtiff cannot open it";
        return d;
    }
    // One pass per directory; TIFFReadDirectory moves to the next page and fails after the last.
    do {
        uint32_t w = 0, h = 0;
        // Starting values stand in for tags a file may lack; the Defaulted reads fill in TIFF's
        // own defaults instead.
        uint16_t samples = 1, bits = 1, photometric = 0, compression = 1, planar = 1, extraCount = 0;
        uint16_t* extra = nullptr;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        const bool tiled = TIFFIsTiled(tif);
        // Kind, resolution and metadata come from the first page only; later pages add only
        // frames. The kind gives numbers, e.g. an 8-bit LZW RGB page reads "tiff 2/8/5".
        if (d.frames.isEmpty()) {
            d.kind = QString("tiff %1/%2/%3").arg(photometric).arg(bits).arg(compression);
            if (tiled)
                d.kind += " tiled";
            if (planar == PLANARCONFIG_SEPARATE)
                d.kind += " planar";
            if (extraCount)
                d.kind += QString(" alpha %1").arg(extra[0]);
            uint16_t predictor = PREDICTOR_NONE;
            // A predictor is reported only under LZW or Deflate and only when it is not none.
            if ((compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE)
                && TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor) && predictor != PREDICTOR_NONE)
                d.kind += QString(" predictor %1").arg(predictor);
            float x = 0, y = 0;
            TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
            TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
            d.resolution = {x, y};
            uint32_t count = 0;
            void* data = nullptr;
            if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data))
                d.meta.icc = QByteArray(static_cast<const char*>(data), int(count));
            if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data))
                d.meta.xmp = QByteArray(static_cast<const char*>(data), int(count));
        }
        // Set for each page, since the JPEG codec belongs to each directory: libtiff then returns
        // RGB rather than the stored YCbCr.
        if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        const bool palette = photometric == PHOTOMETRIC_PALETTE;
        // Palette pages expand to three channels; others keep their sample count, alpha included.
        const int channels = palette ? 3 : samples;
        Pixels p;
        p.width = int(w), p.height = int(h), p.channels = channels, p.maxValue = bits == 16 ? 65535 : 255;
        // Alpha is set only for exactly one extra sample that is unassociated.
        p.alpha = extraCount == 1 && extra[0] == EXTRASAMPLE_UNASSALPHA;
        p.samples.resize(size_t(w) * h * channels);
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (palette)
            TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue);
        // A planar page is read in one pass per sample, each pass filling one channel; an
        // interleaved page takes one pass filling all of them.
        const int planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        const int perPlane = planes > 1 ? 1 : samples;
        auto store = [&](const uint8_t* data, int x, int y, int s) {
            // `data` is the row of plane `s` (or all samples), starting at pixel x
            for (int c = 0; c < perPlane; ++c) {
                const int channel = planes > 1 ? s : c;
                if (bits == 16) {
                    uint16_t v;
                    std::memcpy(&v, data + 2 * (size_t(perPlane) * 0 + c), 2);
                    p.at(x, y, channel) = v;
                } else if (bits == 8 && !palette) {
                    p.at(x, y, channel) = data[c];
                }
            }
        };
        // Holds one tile or one scanline of one plane, as libtiff sizes them.
        std::vector<uint8_t> buffer(tiled ? size_t(TIFFTileSize(tif)) : size_t(TIFFScanlineSize(tif)));
        // Reads sample x of a packed row, high bits first; at 8 bits it is the byte itself, a
        // palette index.
        auto unpacked = [&](const uint8_t* row, int x) {
            const int perByte = 8 / bits;
            return bits == 8 ? row[x] : row[x / perByte] >> (8 - bits * (1 + x % perByte)) & ((1 << bits) - 1);
        };
        // Strips are walked as 1-row chunks as wide as the image, so the same loops serve
        // scanlines and tiles.
        uint32_t tw = w, th = 1;
        if (tiled) {
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        }
        const size_t chunkRow = tiled ? buffer.size() / th : buffer.size();
        const size_t pixelBytes = size_t(bits >= 8 ? bits / 8 : 1) * perPlane;
        // Planes are the outer loop because a planar strip file is read plane by plane, each from
        // its first row.
        for (int s = 0; s < planes; ++s)
            for (uint32_t ty = 0; ty < h; ty += th)
                for (uint32_t tx = 0; tx < w; tx += tw) {
                    const bool ok = tiled ? TIFFReadTile(tif, buffer.data(), tx, ty, 0, uint16_t(s)) >= 0
                                          : TIFFReadScanline(tif, buffer.data(), ty, uint16_t(s)) >= 0;
                    // The handle is closed and the error returned; d.ok is not set, and frames
                    // read so far stay in d.
                    if (!ok) {
                        d.error = "libtiff cannot read it";
                        TIFFClose(tif);
                        return d;
                    }
                    for (uint32_t y = ty; y < std::min(h, ty + th); ++y) {
                        const uint8_t* row = buffer.data() + (y - ty) * chunkRow;
                        for (uint32_t x = tx; x < std::min(w, tx + tw); ++x) {
                            if (bits < 8 || palette) {
                                const int v = unpacked(row, int(x - tx));
                                if (palette)
                                    for (int c = 0; c < 3; ++c)
                                        p.at(int(x), int(y), c) = (c == 0 ? red : c == 1 ? green : blue)[v] >> 8;
                                else
                                    p.at(int(x), int(y), 0) = uint16_t(v * 255 / ((1 << bits) - 1));
                                continue;
                            }
                            store(row + (x - tx) * pixelBytes, int(x), int(y), s);
                        }
                    }
                }
        d.frames.push_back(p);
    } while (TIFFReadDirectory(tif));
    uint64_t exif = 0;
    // The last page is reloaded to find its EXIF pointer; TIFFReadEXIFDirectory then moves into
    // that directory, which is why this comes after every page is read.
    if (TIFFSetDirectory(tif, tdir_t(d.frames.size() - 1)) && TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif) && exif
        && TIFFReadEXIFDirectory(tif, exif)) {
        uint32_t x = 0, y = 0;
        const char* date = "";
        TIFFGetField(tif, EXIFTAG_PIXELXDIMENSION, &x);
        TIFFGetField(tif, EXIFTAG_PIXELYDIMENSION, &y);
        TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &date);
        d.exifSummary = QString("%1x%2 %3").arg(x).arg(y).arg(date);
    }
    TIFFClose(tif);
    d.pixels = d.frames.first();
    d.ok = true;
    return d;
}

// Codes are packed high bits first through a 64-bit accumulator; whole bytes leave from its top,
// so at most 7 bits wait between codes.
QByteArray packLzwCodes(const QVector<int>& codes)
{
    QByteArray out;
    uint64_t pending = 0;
    // free is the next table entry: 258 after a clear, past the clear (256) and end (257) codes.
    int pendingBits = 0, width = 9, free = 258;
    bool first = true;
    for (int code : codes) {
        pending = pending << width | uint64_t(code);
        pendingBits += width;
        while (pendingBits >= 8) {
            pendingBits -= 8;
            out.append(char(pending >> pendingBits));
        }
        // After a clear the first code adds no entry; each later code adds one, and width grows
        // when free reaches 2^width - 1, one code early. So the clear, the first code and 253 more
        // are 9 bits wide and the next is 10; at 12 bits the width stays.
        if (code == 256) {
            width = 9, free = 258, first = true;
        } else if (!first && ++free == (1 << width) - 1 && width < 12) {
            ++width;
        } else {
            first = false;
        }
    }
    // The last partial byte is padded with zero bits at its low end.
    if (pendingBits > 0)
        out.append(char(pending << (8 - pendingBits)));
    return out;
}

// The strip is written raw, past libtiff's LZW encoder, so a test can hand over any code stream;
// one strip holds every row.
void writeLzwStripTiff(const QString& path, int width, int height, const QByteArray& coded)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "wl");
    check(tif, "cannot create a TIFF fixture");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    check(TIFFWriteRawStrip(tif, 0, const_cast<char*>(coded.data()), coded.size()) >= 0, "cannot write a TIFF strip");
    TIFFClose(tif);
}
