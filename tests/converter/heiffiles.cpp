// SPDX-License-Identifier: GPL-3.0-or-later
#include "heiffiles.h"

#include <libheif/heif.h>

#include <QFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <stdexcept>

namespace {

// Turns a failed libheif call into a std::runtime_error whose text is the step name, a colon and
// libheif's message. decodeHeif catches it and reports it in its error field, while writeHeif lets
// it reach the caller.
void check(const heif_error& error, const char* what)
{
    if (error.code != heif_error_Ok)
        throw std::runtime_error(std::string(what) + ": " + error.message);
}

// These holders own libheif objects so that a throw from check() part way through still frees
// them. Context allocates on construction; Image and Handle start null and are filled later
// through their p member as an out-parameter.
struct Context
{
    heif_context* p = heif_context_alloc();
    ~Context() { heif_context_free(p); }
};
struct Image
{
    heif_image* p = nullptr;
    ~Image() { heif_image_release(p); }
};
struct Handle
{
    heif_image_handle* p = nullptr;
    ~Handle() { heif_image_handle_release(p); }
};

/// Copies interleaved samples into a plane of the image (1 or 2 bytes a sample).
void fillPlane(heif_image* image, heif_channel channel, const Pixels& pixels, int firstChannel, int count, int bits)
{
    // libheif chooses the stride, which is the number of bytes per row and can exceed width times
    // sample size. Rows are therefore addressed as y times stride rather than packed end to end.
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, channel, &stride);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            for (int c = 0; c < count; ++c) {
                const uint16_t v = pixels.at(x, y, firstChannel + c);
                // i counts samples within the row and is doubled into a byte offset for deep
                // samples. For example, an interleaved RGB plane at x = 2, c = 1 gives i = 7,
                // which is byte 7 at 8 bits or byte 14 at 10 or 12 bits.
                const size_t i = size_t(x) * count + c;
                // Deep samples are copied as two bytes in host byte order with memcpy, which also
                // avoids an unaligned 16-bit store. The same layout is read back in readPlanes.
                if (bits > 8)
                    std::memcpy(plane + size_t(y) * stride + 2 * i, &v, 2);
                else
                    plane[size_t(y) * stride + i] = uint8_t(v);
            }
}

// Rebuilds a Pixels from a decoded libheif image. Grey data comes from separate Y and Alpha
// planes, and colour data comes from one interleaved plane whose layout decodeHeif requested.
Pixels readPlanes(heif_image* image, int channels, bool alpha, int bits)
{
    Pixels p;
    p.width = heif_image_get_primary_width(image);
    p.height = heif_image_get_primary_height(image);
    p.channels = channels;
    p.alpha = alpha;
    // Derives the full-scale value from the depth: 8 bits give 255, 10 give 1023 and 12 give 4095.
    p.maxValue = (1 << bits) - 1;
    p.samples.resize(size_t(p.width) * p.height * channels);
    // One or two channels mean grey, optionally with alpha, which libheif returns as separate
    // single-sample planes. Three or four channels arrive interleaved in one plane.
    const bool grey = channels <= 2;
    // Copies count samples per pixel from one plane into consecutive Pixels channels starting at
    // first. For grey images it is called once for Y into channel 0 and once for Alpha into
    // channel 1.
    auto copy = [&](heif_channel channel, int first, int count) {
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image, channel, &stride);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                for (int c = 0; c < count; ++c) {
                    const size_t i = size_t(x) * count + c;
                    uint16_t v;
                    // Mirrors the two storage paths of fillPlane, so a round trip through both
                    // keeps every sample.
                    if (bits > 8)
                        std::memcpy(&v, plane + size_t(y) * stride + 2 * i, 2);
                    else
                        v = plane[size_t(y) * stride + i];
                    p.at(x, y, first + c) = v;
                }
    };
    if (grey) {
        copy(heif_channel_Y, 0, 1);
        if (alpha)
            copy(heif_channel_Alpha, 1, 1);
    } else {
        copy(heif_channel_interleaved, 0, channels);
    }
    return p;
}

} // namespace

void writeHeif(const QString& path, const Pixels& pixels, const HeifSpec& spec, const Metadata& meta)
{
    Context context;
    Image image;
    // Only "mono" selects the monochrome colourspace. Any other chroma string is coded from RGB or
    // identity YCbCr planes and is passed to the encoder's chroma parameter further down.
    const bool grey = spec.chroma == "mono";
    const bool deep = spec.bits > 8;
    if (grey) {
        check(heif_image_create(pixels.width, pixels.height, heif_colorspace_monochrome, heif_chroma_monochrome,
                                &image.p),
              "create");
        // The Y plane takes channel 0. If the pixels carry alpha, channel 1 goes into a separate
        // Alpha plane at the same depth.
        check(heif_image_add_plane(image.p, heif_channel_Y, pixels.width, pixels.height, spec.bits), "plane");
        fillPlane(image.p, heif_channel_Y, pixels, 0, 1, spec.bits);
        if (pixels.alpha) {
            check(heif_image_add_plane(image.p, heif_channel_Alpha, pixels.width, pixels.height, spec.bits), "plane");
            fillPlane(image.p, heif_channel_Alpha, pixels, 1, 1, spec.bits);
        }
    } else if (spec.identity) {
        // The identity matrix: luma holds green, Cb blue and Cr red.
        check(heif_image_create(pixels.width, pixels.height, heif_colorspace_YCbCr, heif_chroma_444, &image.p),
              "create");
        // Each pair names a libheif plane and the Pixels channel that fills it. A plane whose
        // source channel is past pixels.channels is skipped, so RGB input gets no Alpha plane and
        // RGBA input takes its alpha from channel 3.
        const std::pair<heif_channel, int> planes[] = {
            {heif_channel_Y, 1}, {heif_channel_Cb, 2}, {heif_channel_Cr, 0}, {heif_channel_Alpha, 3}};
        for (const auto& [channel, from] : planes) {
            if (from >= pixels.channels)
                continue;
            check(heif_image_add_plane(image.p, channel, pixels.width, pixels.height, spec.bits), "plane");
            fillPlane(image.p, channel, pixels, from, 1, spec.bits);
        }
    } else {
        // Picks the interleaved layout from alpha and depth. The _LE layouts hold two bytes per
        // sample, matching fillPlane's deep path.
        const heif_chroma chroma = pixels.alpha
            ? (deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA)
            : (deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB);
        check(heif_image_create(pixels.width, pixels.height, heif_colorspace_RGB, chroma, &image.p), "create");
        check(heif_image_add_plane(image.p, heif_channel_interleaved, pixels.width, pixels.height, spec.bits), "plane");
        fillPlane(image.p, heif_channel_interleaved, pixels, 0, pixels.channels, spec.bits);
    }
    // An ICC profile takes precedence. The nclx box is written only when there is none.
    if (!meta.icc.isEmpty()) {
        check(heif_image_set_raw_color_profile(image.p, "prof", meta.icc.constData(), size_t(meta.icc.size())), "icc");
    } else {
        // The matrix coefficients must describe how the planes were filled: RGB_GBR for the
        // identity branch and BT.601 for everything else.
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
        nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
        nclx->matrix_coefficients =
            spec.identity ? heif_matrix_coefficients_RGB_GBR : heif_matrix_coefficients_ITU_R_BT_601_6;
        nclx->full_range_flag = 1;
        // The result is kept so that the nclx struct is freed before check() can throw.
        const heif_error set = heif_image_set_nclx_color_profile(image.p, nclx);
        heif_nclx_color_profile_free(nclx);
        check(set, "nclx");
    }

    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(context.p, spec.av1 ? heif_compression_AV1 : heif_compression_HEVC,
                                              &encoder),
          "encoder");
    heif_encoder_set_lossy_quality(encoder, spec.quality);
    // Monochrome images skip the chroma parameter because they have no chroma planes to subsample.
    if (!grey)
        heif_encoder_set_parameter_string(encoder, "chroma", spec.chroma.toLatin1().constData());
    if (spec.av1)
        heif_encoder_set_parameter_integer(encoder, "speed", 9);
    else
        heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The orientation is cast straight to heif_orientation, so it must stay within the EXIF-style
    // 1..8 range.
    options->image_orientation = heif_orientation(spec.orientation);
    Handle handle;
    // The error is held until the options and the encoder are released. The returned handle is
    // needed afterwards because metadata attaches to the encoded image.
    const heif_error encoded = heif_context_encode_image(context.p, image.p, encoder, options, &handle.p);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    check(encoded, "encode");
    // EXIF and XMP can only be added after encoding, since they reference the handle produced by
    // heif_context_encode_image.
    if (!meta.exif.isEmpty())
        check(heif_context_add_exif_metadata(context.p, handle.p, meta.exif.constData(), int(meta.exif.size())),
              "exif");
    if (!meta.xmp.isEmpty())
        check(heif_context_add_XMP_metadata(context.p, handle.p, meta.xmp.constData(), int(meta.xmp.size())), "xmp");
    // Nothing reaches disk unless every earlier step succeeded, because any failure throws before
    // this line.
    check(heif_context_write_to_file(context.p, QFile::encodeName(path).constData()), "write");
}

// Any libheif failure inside the try block leaves ok false, and the exception text goes into
// error.
HeifDecoded decodeHeif(const QString& path)
{
    HeifDecoded d;
    try {
        Context context;
        check(heif_context_read_from_file(context.p, QFile::encodeName(path).constData(), nullptr), "read");
        Handle handle;
        check(heif_context_get_primary_image_handle(context.p, &handle.p), "primary");
        // The luma depth is used as the depth of every output channel, including alpha.
        const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.p);
        const bool alpha = heif_image_handle_has_alpha_channel(handle.p);
        const QByteArray file = readFile(path);
        // Reads the major brand from at most the first 64 bytes to tell AVIF from HEIC.
        const bool av1 = heif_main_brand(reinterpret_cast<const uint8_t*>(file.constData()),
                                         int(std::min<qsizetype>(file.size(), 64)))
            == heif_avif;
        // The chroma the picture was coded with, from its codec configuration boxes: an alpha
        // picture's is monochrome, and may come first.
        QString chromaName = "other";
        // This is a plain byte search for each "hvcC" tag. Starting each search at at + 1 moves
        // past the previous hit, and the at + 21 bound keeps byte at + 20 inside the file.
        for (int at = 0; (at = int(file.indexOf("hvcC", at + 1))) > 0 && at + 21 < file.size();) {
            const char* names[] = {"mono", "420", "422", "444"};
            // The low two bits of the byte 20 past the tag index the names table: 0 is mono, 1 is
            // 420, 2 is 422 and 3 is 444.
            chromaName = names[uint8_t(file[at + 20]) & 3];
            if (chromaName != "mono")
                break;
        }
        for (int at = 0; (at = int(file.indexOf("av1C", at + 1))) > 0 && at + 6 < file.size();) {
            const uint8_t b = uint8_t(file[at + 6]);
            // In the byte 6 past the "av1C" tag, bit 0x10 marks mono and bits 0x08 and 0x04 mark
            // horizontal and vertical subsampling. For example, 0x0C gives 420, 0x08 gives 422 and
            // 0x00 gives 444.
            chromaName = b & 0x10 ? "mono" : (b & 0x08) && (b & 0x04) ? "420" : (b & 0x08) ? "422" : "444";
            if (chromaName != "mono")
                break;
        }
        const bool grey = chromaName == "mono";
        // An example result is "avif 444 10-bit alpha".
        d.kind = QString("%1 %2 %3-bit%4").arg(av1 ? "avif" : "heic", chromaName).arg(bits).arg(alpha ? " alpha" : "");

        const bool deep = bits > 8;
        // Decodes to monochrome or interleaved RGB(A) at the file's depth. With
        // ignoreTransformations set, the rotation, mirroring and cropping from the container are
        // left out, which yields the stored picture.
        auto decode = [&](bool ignoreTransformations) {
            heif_decoding_options* options = heif_decoding_options_alloc();
            options->ignore_transformations = ignoreTransformations;
            Image shown;
            heif_error error;
            if (grey)
                error = heif_decode_image(handle.p, &shown.p, heif_colorspace_YCbCr, heif_chroma_monochrome, options);
            else
                error = heif_decode_image(
                    handle.p, &shown.p, heif_colorspace_RGB,
                    alpha ? (deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA)
                          : (deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB),
                    options);
            heif_decoding_options_free(options);
            check(error, "decode");
            return readPlanes(shown.p, (grey ? 1 : 3) + (alpha ? 1 : 0), alpha, bits);
        };
        d.pixels = decode(false);
        const Pixels stored = decode(true);
        // Compares the shown picture with the stored one. For example, a 4x2 picture rotated by 90
        // degrees is shown as 2x4, so the widths differ.
        d.transformed =
            stored.width != d.pixels.width || stored.height != d.pixels.height || stored.samples != d.pixels.samples;

        // Only the first 16 metadata blocks are listed and read.
        heif_item_id ids[16];
        const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle.p, nullptr, ids, 16);
        for (int i = 0; i < count; ++i) {
            QByteArray data(int(heif_image_handle_get_metadata_size(handle.p, ids[i])), '\0');
            check(heif_image_handle_get_metadata(handle.p, ids[i], data.data()), "metadata");
            const QByteArray type = heif_image_handle_get_metadata_type(handle.p, ids[i]);
            if (type == "Exif" && data.size() > 4) {
                // A HEIF Exif block begins with a four-byte big-endian offset to the TIFF header,
                // counted from the end of those four bytes. An offset of 6 over an "Exif\0\0"
                // prefix gives mid(10).
                const int offset =
                    int(uint8_t(data[0]) << 24 | uint8_t(data[1]) << 16 | uint8_t(data[2]) << 8 | uint8_t(data[3]));
                d.meta.exif = data.mid(4 + offset);
                // When the offset is 0 but the "Exif\0\0" prefix is still present, the prefix is
                // stripped so that exif always starts at the TIFF header.
                if (d.meta.exif.startsWith(QByteArray("Exif\0\0", 6)))
                    d.meta.exif = d.meta.exif.mid(6);
            } else if (type == "mime") {
                // Any "mime" item is taken as XMP without checking its content type.
                d.meta.xmp = data;
            }
        }
        const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle.p);
        // Both the prof and rICC types carry a raw ICC profile, which is copied as it is.
        if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
            d.meta.icc.resize(int(heif_image_handle_get_raw_color_profile_size(handle.p)));
            check(heif_image_handle_get_raw_color_profile(handle.p, d.meta.icc.data()), "icc");
        }
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle.p, &nclx).code == heif_error_Ok) {
            // A file that writeHeif wrote without an ICC profile reads back here as 1/13/6/1, or
            // 1/13/0/1 when identity coding was used.
            d.nclx = QString("%1/%2/%3/%4")
                         .arg(nclx->color_primaries)
                         .arg(nclx->transfer_characteristics)
                         .arg(nclx->matrix_coefficients)
                         .arg(nclx->full_range_flag);
            heif_nclx_color_profile_free(nclx);
        }
        // ok becomes true only after every step above has completed without throwing.
        d.ok = true;
    } catch (const std::exception& e) {
        d.error = QString::fromUtf8(e.what());
    }
    return d;
}
