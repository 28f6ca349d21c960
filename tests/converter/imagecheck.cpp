// SPDX-License-Identifier: GPL-3.0-or-later
#include "imagecheck.h"

#include "jxlfiles.h"
#include "tifffiles.h"

#include <QFile>
#include <QImage>

#include <cmath>
#include <functional>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace {

// This is libjpeg's error manager with a jump buffer appended. pub must remain the first member
// because jpegFail casts the cinfo error pointer back to JpegError.
struct JpegError
{
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump back to the setjmp in
// decodeJpeg.
extern "C" void jpegFail(j_common_ptr c)
{
    longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}

QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

// Returns a zero-filled buffer of width times height times channels samples with the given layout.
Pixels blank(int width, int height, int channels, bool alpha, int maxValue = 255)
{
    Pixels p;
    p.width = width, p.height = height, p.channels = channels, p.alpha = alpha, p.maxValue = maxValue;
    p.samples.resize(size_t(width) * height * channels);
    return p;
}

Decoded decodeJpeg(FILE* f)
{
    Decoded d;
    jpeg_decompress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegFail;
    jpeg_create_decompress(&c);
    // The jump point is armed after the decompressor exists and before any call that can fail. A
    // later libjpeg error returns here, destroys the struct and reports failure.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        d.ok = false;
        d.error = "libjpeg failed";
        return d;
    }
    jpeg_stdio_src(&c, f);
    // Markers must be saved before jpeg_read_header. APP1 carries EXIF and XMP, and APP2 carries
    // the ICC chunks that jpeg_read_icc_profile joins together.
    jpeg_save_markers(&c, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&c, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&c, TRUE);
    static const char* names[] = {"unknown", "grey", "RGB", "YCbCr", "CMYK", "YCCK"};
    // The names are indexed by libjpeg's colour-space values 0..5, and any larger value becomes
    // "other". A typical result is "jpeg YCbCr 2x2".
    d.kind = QString("jpeg ") + (c.jpeg_color_space <= 5 ? names[c.jpeg_color_space] : "other");
    if (c.num_components > 1)
        d.kind += QString(" %1x%2").arg(c.comp_info[0].h_samp_factor).arg(c.comp_info[0].v_samp_factor);
    if (c.saw_Adobe_marker)
        d.kind += " Adobe";
    // Collects the 64 quantisation values of the luma table and, for colour files, of component
    // 1's table, listed as chroma.
    for (int i = 0; i < 64; ++i) {
        d.lumaTable.push_back(c.quant_tbl_ptrs[c.comp_info[0].quant_tbl_no]->quantval[i]);
        if (c.num_components > 1)
            d.chromaTable.push_back(c.quant_tbl_ptrs[c.comp_info[1].quant_tbl_no]->quantval[i]);
    }
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next) {
        const QByteArray data = bytesOf(m->data, m->data_length);
        // EXIF sits after a six-byte "Exif\0\0" prefix, so the kept bytes start at the TIFF
        // header.
        if (m->marker == JPEG_APP0 + 1 && data.startsWith(QByteArray("Exif\0\0", 6)))
            d.meta.exif = data.mid(6);
        // XMP follows its 28-character namespace string and the terminating zero byte, which makes
        // 29 bytes to skip.
        if (m->marker == JPEG_APP0 + 1 && data.startsWith("http://ns.adobe.com/xap/1.0/"))
            d.meta.xmp = data.mid(29);
    }
    JOCTET* icc = nullptr;
    unsigned iccLength = 0;
    // libjpeg returns the reassembled profile in a malloc'd buffer. It is copied first and then
    // freed.
    if (jpeg_read_icc_profile(&c, &icc, &iccLength)) {
        d.meta.icc = bytesOf(icc, iccLength);
        std::free(icc);
    }
    // Asks libjpeg to convert YCbCr to RGB and YCCK to CMYK. Other spaces are kept, so grey stays
    // one channel and CMYK stays four.
    c.out_color_space = c.jpeg_color_space == JCS_YCbCr ? JCS_RGB
        : c.jpeg_color_space == JCS_YCCK                ? JCS_CMYK
                                                        : c.jpeg_color_space;
    jpeg_start_decompress(&c);
    d.pixels = blank(int(c.output_width), int(c.output_height), c.output_components, false);
    std::vector<JSAMPLE> row(size_t(c.output_width) * c.output_components);
    while (c.output_scanline < c.output_height) {
        // output_scanline is read before jpeg_read_scanlines advances it, so y is the row being
        // written.
        const size_t y = c.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&c, rows, 1);
        for (size_t i = 0; i < row.size(); ++i)
            d.pixels.samples[y * row.size() + i] = row[i];
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    d.ok = true;
    return d;
}

Decoded decodePng(FILE* f)
{
    Decoded d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    std::vector<png_byte> image;
    // libpng jumps here on any error after this point. The structs are destroyed and ok stays
    // false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &end);
        d.error = "libpng failed";
        return d;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    // The kind records the numeric colour type and original bit depth. For example, 8-bit RGBA
    // gives "png 6/8".
    d.kind = QString("png %1/%2").arg(type).arg(depth);
    if (type == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS))
        d.kind += " tRNS";
    png_charp name;
    int compression;
    png_bytep profile;
    png_uint_32 length;
    // The ICC and EXIF chunks are read from the header info before any transform is set.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length))
        d.meta.icc = bytesOf(profile, length);
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &length, &exif))
        d.meta.exif = bytesOf(exif, length);
    // These transforms expand palette and tRNS data to RGB(A) and grey below 8 bits up to 8 bits,
    // while 16-bit data stays 16-bit. Interlace handling lets png_read_image return deinterlaced
    // rows.
    png_set_palette_to_rgb(png);
    png_set_tRNS_to_alpha(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_interlace_handling(png);
    // After the update, channel count and row bytes describe the transformed output that the
    // buffer must hold.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    image.resize(rowBytes * h);
    std::vector<png_bytep> rows;
    for (png_uint_32 y = 0; y < h; ++y)
        rows.push_back(image.data() + rowBytes * y);
    png_read_image(png, rows.data());
    png_read_end(png, end);
    // Text chunks can appear before or after the image data, so both info structs are searched.
    for (png_infop from : {info, end}) {
        png_textp text;
        int count = 0;
        png_get_text(png, from, &text, &count);
        for (int i = 0; i < count; ++i)
            if (std::strcmp(text[i].key, "XML:com.adobe.xmp") == 0)
                d.meta.xmp =
                    QByteArray(text[i].text, int(text[i].itxt_length ? text[i].itxt_length : text[i].text_length));
    }
    // depth is the original header depth. PNG stores 16-bit samples high byte first, so bytes 0x12
    // 0x34 become 0x1234.
    const bool wide = depth == 16;
    // Grey with alpha (2 channels) and RGBA (4 channels) are the layouts that carry alpha.
    d.pixels = blank(int(w), int(h), channels, channels == 2 || channels == 4, wide ? 65535 : 255);
    for (size_t i = 0; i < d.pixels.samples.size(); ++i)
        d.pixels.samples[i] = wide ? uint16_t(image[2 * i] << 8 | image[2 * i + 1]) : image[i];
    png_destroy_read_struct(&png, &info, &end);
    d.ok = true;
    return d;
}

extern "C" int readGifBytes(GifFileType* gif, GifByteType* data, int length)
{
    // giflib's read callback pulls bytes from the FILE that DGifOpen stored in UserData.
    return int(std::fread(data, 1, size_t(length), static_cast<FILE*>(gif->UserData)));
}

/// Composes GIF frames the way browsers do: transparent canvas, disposal honoured.
Decoded decodeGif(FILE* f)
{
    Decoded d;
    int error = 0;
    GifFileType* gif = DGifOpen(f, readGifBytes, &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
        d.error = "giflib failed";
        if (gif)
            DGifCloseFile(gif, &error);
        return d;
    }
    d.kind = "gif";
    // The canvas has the logical screen size and starts as all zeros, which is fully transparent
    // black.
    Pixels canvas = blank(gif->SWidth, gif->SHeight, 4, true);
    Pixels before;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& frame = gif->SavedImages[i];
        // The transparent index starts as none, so a frame without a graphics control extension is
        // drawn fully opaque.
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        // A frame's local colour map takes precedence over the global one.
        const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        const GifImageDesc& r = frame.ImageDesc;
        // The canvas is saved before drawing so that restore-to-previous disposal can bring it
        // back after this frame.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS)
            before = canvas;
        for (int y = 0; y < r.Height; ++y)
            for (int x = 0; x < r.Width; ++x) {
                const int index = frame.RasterBits[size_t(y) * r.Width + x];
                const int cx = r.Left + x, cy = r.Top + y;
                // Skipped pixels (the transparent index, pixels beyond the canvas and indices
                // outside the map) leave the canvas as it was. The earlier frames therefore show
                // through.
                if (index == gcb.TransparentColor || cx >= canvas.width || cy >= canvas.height || !map
                    || index >= map->ColorCount)
                    continue;
                canvas.at(cx, cy, 0) = map->Colors[index].Red;
                canvas.at(cx, cy, 1) = map->Colors[index].Green;
                canvas.at(cx, cy, 2) = map->Colors[index].Blue;
                canvas.at(cx, cy, 3) = 255;
            }
        // Each recorded frame is the whole composed canvas, captured after drawing and before
        // disposal.
        d.frames.append(canvas);
        d.delays.append(gcb.DelayTime);
        // Disposal only affects the next frame: background clears this frame's rectangle to
        // transparent, and previous restores the saved canvas.
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = r.Top; y < std::min(canvas.height, r.Top + r.Height); ++y)
                for (int x = r.Left; x < std::min(canvas.width, r.Left + r.Width); ++x)
                    for (int c = 0; c < 4; ++c)
                        canvas.at(x, y, c) = 0;
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
        }
    }
    // The search runs only while loops is still negative. It looks for a NETSCAPE2.0 application
    // block followed by its data sub-block.
    for (int i = 0; i < gif->ImageCount && d.loops < 0; ++i) {
        const SavedImage& frame = gif->SavedImages[i];
        for (int e = 0; e + 1 < frame.ExtensionBlockCount; ++e) {
            const ExtensionBlock& b = frame.ExtensionBlocks[e];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11
                && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
                const ExtensionBlock& data = frame.ExtensionBlocks[e + 1];
                if (data.ByteCount >= 3)
                    d.loops = data.Bytes[1] | data.Bytes[2] << 8;
            }
        }
    }
    if (!d.frames.isEmpty())
        d.pixels = d.frames.first();
    DGifCloseFile(gif, &error);
    // ok requires at least one composed frame.
    d.ok = !d.frames.isEmpty();
    return d;
}

Decoded decodeBmp(const QString& path, const QByteArray& bytes)
{
    Decoded d;
    // Thirty bytes cover the 14-byte file header and the bit count at offsets 28 and 29.
    if (bytes.size() < 30) {
        d.error = "short BMP";
        return d;
    }
    auto u32 = [&](int at) {
        return uint32_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8 | uint8_t(bytes[at + 2]) << 16
                        | uint32_t(uint8_t(bytes[at + 3])) << 24);
    };
    // The info header size sits at offset 14. A size of 12 marks the old core header, where the
    // bit count is at offset 24 instead.
    const uint32_t infoSize = u32(14);
    const int bits = infoSize == 12 ? (uint8_t(bytes[24]) | uint8_t(bytes[25]) << 8)
                                    : (uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8);
    // The image counts as having alpha only when the info header is at least 56 bytes long and its
    // alpha mask at offset 14 + 52 is nonzero.
    const bool alpha = infoSize >= 56 && u32(14 + 52) != 0;
    d.kind = QString("bmp %1%2").arg(bits).arg(alpha ? " alpha" : "");
    QImage image(path, "BMP");
    if (image.isNull()) {
        d.error = "Qt cannot read the BMP";
        return d;
    }
    // Qt decodes the pixels, and the conversion gives plain rows of 3 or 4 bytes per pixel. Only
    // width times channels bytes are copied from each row, which skips any row padding.
    image = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    d.pixels = blank(image.width(), image.height(), alpha ? 4 : 3, alpha);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int i = 0; i < image.width() * d.pixels.channels; ++i)
            d.pixels.samples[size_t(y) * image.width() * d.pixels.channels + i] = line[i];
    }
    d.ok = true;
    return d;
}

Decoded decodeWebP(const QByteArray& bytes)
{
    Decoded d;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    WebPBitstreamFeatures features;
    // Rejects RIFF files that are not WebP before demuxing.
    if (WebPGetFeatures(data, size_t(bytes.size()), &features) != VP8_STATUS_OK) {
        d.error = "not a WebP";
        return d;
    }
    const WebPData source{data, size_t(bytes.size())};
    WebPDemuxer* demux = WebPDemux(&source);
    if (!demux) {
        d.error = "WebP demux failed";
        return d;
    }
    const bool animated = features.has_animation;
    // A features format of 2 marks lossless data, and any other format is reported as lossy.
    d.kind = QString("webp ")
        + (animated                   ? "animated"
               : features.format == 2 ? "lossless"
                                      : "lossy")
        + (features.has_alpha ? " alpha" : "");
    auto take = [&](const char* fourcc, QByteArray& into) {
        WebPChunkIterator it;
        // Index 1 asks for the first chunk of that type. The iterator is released whether or not a
        // chunk was found.
        if (WebPDemuxGetChunk(demux, fourcc, 1, &it))
            into = bytesOf(it.chunk.bytes, it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    };
    take("EXIF", d.meta.exif);
    take("ICCP", d.meta.icc);
    take("XMP ", d.meta.xmp);
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    // The animation decoder also handles still images, which yield a single RGBA frame.
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&source, &options);
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    // Still images report -1. For animations, libwebp's loop count is kept as it is, where 0 means
    // forever.
    d.loops = animated ? int(info.loop_count) : -1;
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t* frame = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &frame, &timestamp))
            break;
        // Each frame arrives as RGBA. Opaque stills keep only the first three samples of each
        // pixel, while animations always keep four.
        Pixels p = blank(int(info.canvas_width), int(info.canvas_height), features.has_alpha || animated ? 4 : 3,
                         features.has_alpha || animated);
        for (size_t i = 0, j = 0; i < size_t(info.canvas_width) * info.canvas_height; ++i)
            for (int c = 0; c < 4; ++c)
                if (c < p.channels)
                    p.samples[j++] = frame[i * 4 + c];
        d.frames.append(p);
        // libwebp gives each frame's end time, so a delay is the difference from the previous one.
        // For example, end times 100 and 250 give delays 100 and 150.
        d.delays.append(timestamp - previous);
        previous = timestamp;
    }
    WebPAnimDecoderDelete(decoder);
    WebPDemuxDelete(demux);
    d.ok = !d.frames.isEmpty();
    if (d.ok)
        d.pixels = d.frames.first();
    return d;
}

} // namespace

Decoded decodeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Decoded failed;
        failed.error = "cannot open " + path + ": " + file.errorString();
        return failed;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // The format is chosen from the leading bytes alone. BMP, WebP, TIFF and JPEG XL decoders take
    // the path or the bytes, while the rest read through a FILE.
    if (bytes.startsWith("BM"))
        return decodeBmp(path, bytes);
    if (bytes.startsWith("RIFF"))
        return decodeWebP(bytes);
    if (bytes.startsWith("II") || bytes.startsWith("MM"))
        return decodeTiff(path);
    // JPEG XL is recognised either as a bare codestream or as the 12-byte signature box of the
    // container form.
    if (bytes.startsWith("\xFF\x0A") || bytes.startsWith(QByteArray("\0\0\0\x0CJXL ", 8)))
        return decodeJxl(bytes);
    // libjpeg, libpng and giflib read through stdio, so the file is opened a second time as a
    // FILE.
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    Decoded d;
    if (bytes.startsWith("\xFF\xD8"))
        d = decodeJpeg(f);
    else if (bytes.startsWith("\x89PNG"))
        d = decodePng(f);
    else if (bytes.startsWith("GIF8"))
        d = decodeGif(f);
    else
        d.error = "unknown format";
    std::fclose(f);
    return d;
}

// Scales every sample to 0..255 and multiplies colour by alpha, so fully transparent pixels
// compare equal whatever colour they hide. For example, a 16-bit sample of 65535 with alpha 32768
// becomes about 127.5, and the alpha becomes about 127.5 as well.
FloatImage toFloat(const Pixels& p)
{
    FloatImage f;
    f.width = p.width, f.height = p.height, f.channels = p.channels;
    f.values.resize(p.samples.size());
    const double scale = 255.0 / p.maxValue;
    for (size_t i = 0; i < p.samples.size(); i += size_t(p.channels)) {
        const double a = p.alpha ? p.samples[i + size_t(p.channels) - 1] / double(p.maxValue) : 1.0;
        for (int c = 0; c < p.channels; ++c) {
            const bool isAlpha = p.alpha && c == p.channels - 1;
            f.values[i + size_t(c)] = p.samples[i + size_t(c)] * scale * (isAlpha ? 1.0 : a);
        }
    }
    return f;
}

namespace {

/// Weights of source cells over each target cell along one axis (exact area overlap).
std::vector<std::vector<std::pair<int, double>>> overlaps(int from, int to)
{
    // Target cell o covers the source interval from o times step to o plus 1 times step. Each
    // overlap length is divided by step, so the weights of a cell add up to 1. For example, going
    // from 3 to 2 gives step 1.5, and target 0 takes source 0 with weight 0.667 and source 1 with
    // weight 0.333.
    std::vector<std::vector<std::pair<int, double>>> result(static_cast<size_t>(to));
    const double step = double(from) / to;
    for (int o = 0; o < to; ++o) {
        const double lo = o * step, hi = (o + 1) * step;
        for (int i = int(std::floor(lo)); i < std::min(from, int(std::ceil(hi))); ++i) {
            const double w = std::min(hi, i + 1.0) - std::max(lo, double(i));
            // Drops slivers that only floating-point rounding produces.
            if (w > 1e-12)
                result[size_t(o)].push_back({i, w / step});
        }
    }
    return result;
}

} // namespace

FloatImage boxDownscale(const FloatImage& in, int width, int height)
{
    // The filter is separable, so each output sample sums the products of its row and column
    // weights. Applied to toFloat's premultiplied values, this is an exact area average.
    const auto xs = overlaps(in.width, width), ys = overlaps(in.height, height);
    FloatImage out;
    out.width = width, out.height = height, out.channels = in.channels;
    out.values.assign(size_t(width) * height * in.channels, 0.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (const auto& [sy, wy] : ys[size_t(y)])
                for (const auto& [sx, wx] : xs[size_t(x)])
                    for (int c = 0; c < in.channels; ++c)
                        out.values[(size_t(y) * width + x) * in.channels + c] +=
                            wx * wy * in.values[(size_t(sy) * in.width + sx) * in.channels + c];
    return out;
}

FloatImage lumaOf(const FloatImage& in)
{
    // Images with fewer than three channels are treated as luma already and returned unchanged.
    if (in.channels < 3)
        return in;
    FloatImage out;
    // RGB becomes one channel and RGBA two, using BT.601 luma weights, with alpha carried over
    // unchanged.
    out.width = in.width, out.height = in.height, out.channels = in.channels - 2;
    for (size_t i = 0; i < in.values.size(); i += size_t(in.channels)) {
        out.values.push_back(0.299 * in.values[i] + 0.587 * in.values[i + 1] + 0.114 * in.values[i + 2]);
        if (in.channels == 4)
            out.values.push_back(in.values[i + 3]);
    }
    return out;
}

double meanDifference(const FloatImage& a, const FloatImage& b)
{
    // Returns -1 for mismatched shapes or an empty image. Otherwise the result is the mean
    // absolute difference per sample on the 0..255 scale.
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.values.empty())
        return -1;
    double total = 0;
    for (size_t i = 0; i < a.values.size(); ++i)
        total += std::fabs(a.values[i] - b.values[i]);
    return total / a.values.size();
}

/// The one-value SHORT/LONG tags of an EXIF block, IFD0 and Exif IFD together.
std::map<int, unsigned> exifTags(const QByteArray& exif)
{
    std::map<int, unsigned> tags;
    if (exif.size() < 8)
        return tags;
    // Byte order comes from the TIFF header: "II" means little-endian, and anything else is read
    // as big-endian.
    const bool little = exif.startsWith("II");
    auto u = [&](int at, int bytes) {
        unsigned v = 0;
        // Bytes past the end of the block are not read and count as zero, so a truncated entry
        // yields partial values instead of reading out of range.
        for (int i = 0; i < bytes && at + i < exif.size(); ++i)
            v |= unsigned(uint8_t(exif[at + i])) << (8 * (little ? i : bytes - 1 - i));
        return v;
    };
    std::function<void(unsigned)> walk = [&](unsigned ifd) {
        const unsigned count = u(int(ifd), 2);
        for (unsigned i = 0; i < count; ++i) {
            // Each directory entry is 12 bytes: tag, type, count and then the value field at
            // offset 8. SHORT (type 3) reads two bytes there, and every other type reads four,
            // which for larger data is an offset rather than a value.
            const int e = int(ifd + 2 + 12 * i);
            const unsigned tag = u(e, 2), type = u(e + 2, 2);
            const unsigned value = type == 3 ? u(e + 8, 2) : u(e + 8, 4);
            tags[int(tag)] = value;
            // Tag 0x8769 points to the Exif IFD. Recursing into it puts both directories in one
            // map, where a later duplicate tag overwrites an earlier one.
            if (tag == 0x8769)
                walk(value);
        }
    };
    // The IFD0 offset is the four-byte value at offset 4 of the TIFF header.
    walk(u(4, 4));
    return tags;
}
