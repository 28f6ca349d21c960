// SPDX-License-Identifier: GPL-3.0-or-later
#include "jxlfiles.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <jxl/decode.h>
#include <jxl/encode.h>

namespace {

// Any failure becomes a std::runtime_error carrying what.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

/// The header of a JPEG XL as libjxl reads it, or false.
bool basicInfo(const QByteArray& bytes, JxlBasicInfo& info)
{
    // Only the basic info event is subscribed and the input is closed, so an unreadable header
    // ends with an error instead of a request for more data.
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO);
    JxlDecoderSetInput(dec, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    JxlDecoderCloseInput(dec);
    // Succeeds only when the first event is the basic info and it can be read out.
    const bool ok = JxlDecoderProcessInput(dec) == JXL_DEC_BASIC_INFO && JxlDecoderGetBasicInfo(dec, &info) == 0;
    JxlDecoderDestroy(dec);
    return ok;
}

/// libjxl 0.7 writes no premultiplied alpha (it ignores the flag, or traps when the alpha channel is described
/// again with it), so the flag is set afterwards: the one header bit whose change makes the alpha premultiplied
/// and leaves every other field as it was and the picture readable.
QByteArray withPremultipliedFlag(QByteArray bytes)
{
    // Keeps the header as written, to compare every candidate against.
    JxlBasicInfo original{};
    check(basicInfo(bytes, original), "header");
    // Tries each bit of the first 256 bytes, at most 2048 flips, each on a fresh copy so that
    // exactly one bit differs from the encoder's output.
    for (int bit = 0; bit < 8 * std::min<int>(int(bytes.size()), 256); ++bit) {
        QByteArray flipped = bytes;
        flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
        JxlBasicInfo info{};
        if (!basicInfo(flipped, info) || !info.alpha_premultiplied)
            continue;
        // Clearing the flag in the parsed copy lets one memcmp require every other field to match
        // the original. A full decode then rejects any flip that breaks the picture data.
        info.alpha_premultiplied = JXL_FALSE;
        if (std::memcmp(&info, &original, sizeof info) == 0 && decodeJxl(flipped).ok)
            return flipped;
    }
    // No single-bit change in that range met all three conditions.
    throw std::runtime_error("no premultiplied flag found");
}

JxlPixelFormat formatOf(const Pixels& p)
{
    // The channel count is taken as stored in pixels, and a maximum above 255 means 16-bit
    // samples. Alignment 0 means rows are packed without padding.
    return {uint32_t(p.channels), p.maxValue > 255 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
}

} // namespace

QByteArray makeJxlIccProfile()
{
    // libjxl only takes profiles it can understand; it makes one for Display P3 itself.
    JxlColorEncoding p3;
    // Uses the sRGB white point and transfer curve with P3 primaries swapped in.
    JxlColorEncodingSetToSRGB(&p3, JXL_FALSE);
    p3.primaries = JXL_PRIMARIES_P3;
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = info.ysize = 1;
    // Keeps the given colour encoding as the original profile, which a decoder then reports back
    // as ICC.
    info.uses_original_profile = JXL_TRUE;
    JxlEncoderSetBasicInfo(enc, &info);
    JxlEncoderSetColorEncoding(enc, &p3);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    const uint8_t pixel[3] = {1, 2, 3};
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlEncoderAddImageFrame(settings, &format, pixel, 3);
    JxlEncoderCloseInput(enc);
    // 64 KiB is ample for a 1×1 image, so one ProcessOutput call must finish the file, and any
    // other status throws.
    std::vector<uint8_t> out(1 << 16);
    uint8_t* next = out.data();
    size_t available = out.size();
    check(JxlEncoderProcessOutput(enc, &next, &available) == JXL_ENC_SUCCESS, "encoding");
    JxlEncoderDestroy(enc);
    // The encoded file is decoded again, and only the ICC profile that libjxl generated for the
    // encoding is kept.
    return decodeJxl(QByteArray(reinterpret_cast<const char*>(out.data()), int(next - out.data()))).meta.icc;
}

void writeJxl(const QString& path, const Pixels& pixels, const JxlSpec& spec, const Metadata& meta)
{
    // Calls must follow this order: container and basic info, then extra channel descriptions,
    // colour encoding, boxes, frame settings, the frame and its extra channel buffer, and only
    // then output.
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    const bool alpha = pixels.alpha;
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(pixels.width);
    info.ysize = uint32_t(pixels.height);
    info.bits_per_sample = uint32_t(spec.bits);
    // Alpha is the last channel of pixels and is not counted as a colour.
    info.num_color_channels = pixels.channels - (alpha ? 1 : 0);
    // An alphaBits of 0 means alpha has the same depth as the colour samples.
    const uint32_t alphaBits = uint32_t(spec.alphaBits ? spec.alphaBits : spec.bits);
    info.alpha_bits = alpha ? alphaBits : 0;
    info.alpha_premultiplied = spec.premultiplied;
    // Extra channel indices follow this count: alpha is 0 when present, and the black channel
    // comes after it.
    info.num_extra_channels = (alpha ? 1 : 0) + (spec.black ? 1 : 0);
    info.orientation = JxlOrientation(spec.orientation);
    info.uses_original_profile = spec.lossless;
    // The container is needed to carry the Exif and XMP boxes.
    check(JxlEncoderUseContainer(enc, JXL_TRUE) == JXL_ENC_SUCCESS, "container");
    check(JxlEncoderSetBasicInfo(enc, &info) == JXL_ENC_SUCCESS, "basic info");
    // libjxl 0.7 traps (SIGILL) on a premultiplied alpha channel described again here; the basic info describes it.
    if (alpha && !spec.premultiplied) {
        JxlExtraChannelInfo ec;
        JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &ec);
        ec.bits_per_sample = alphaBits;
        JxlEncoderSetExtraChannelInfo(enc, 0, &ec);
    }
    if (spec.black) {
        JxlExtraChannelInfo ec;
        JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_BLACK, &ec);
        check(JxlEncoderSetExtraChannelInfo(enc, alpha ? 1 : 0, &ec) == JXL_ENC_SUCCESS, "black channel");
    }
    // A given ICC profile is used only for lossless files. Lossy files and files without a profile
    // are tagged sRGB instead, or grey sRGB when there is a single colour channel.
    if (spec.lossless && !meta.icc.isEmpty()) {
        check(JxlEncoderSetICCProfile(enc, reinterpret_cast<const uint8_t*>(meta.icc.constData()),
                                      size_t(meta.icc.size()))
                  == JXL_ENC_SUCCESS,
              "ICC profile");
    } else {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, info.num_color_channels == 1);
        check(JxlEncoderSetColorEncoding(enc, &srgb) == JXL_ENC_SUCCESS, "colour encoding");
    }
    JxlEncoderUseBoxes(enc);
    if (!meta.exif.isEmpty()) {
        // The Exif box starts with a 4-byte offset to the TIFF header, and zero says the header
        // follows at once; decodeJxl drops these four bytes again.
        const QByteArray box = QByteArray(4, '\0') + meta.exif;
        JxlEncoderAddBox(enc, "Exif", reinterpret_cast<const uint8_t*>(box.constData()), size_t(box.size()), JXL_FALSE);
    }
    // The XMP box is the one stored compressed, as the last argument asks.
    if (!meta.xmp.isEmpty())
        JxlEncoderAddBox(enc, "xml ", reinterpret_cast<const uint8_t*>(meta.xmp.constData()), size_t(meta.xmp.size()),
                         JXL_TRUE);
    // Closing the boxes tells the encoder that no more are coming, so it can finish the file.
    JxlEncoderCloseBoxes(enc);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    if (spec.lossless)
        JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    else
        JxlEncoderSetFrameDistance(settings, spec.distance);
    const JxlPixelFormat format = formatOf(pixels);
    std::vector<uint16_t> samples = pixels.samples;
    // Colours are multiplied by alpha and rounded: 200 with alpha 128 of 255 gives (25600 + 127) /
    // 255 = 100. Alpha itself, the last sample, is left unchanged.
    if (spec.premultiplied)
        for (size_t i = 0; i < samples.size(); i += size_t(pixels.channels))
            for (int c = 0; c + 1 < pixels.channels; ++c)
                samples[i + size_t(c)] =
                    uint16_t((unsigned(samples[i + size_t(c)]) * samples[i + size_t(pixels.channels) - 1]
                              + unsigned(pixels.maxValue) / 2)
                             / unsigned(pixels.maxValue));
    std::vector<uint8_t> data;
    // Packs samples into bytes as the format requires, writing 16-bit values low byte first.
    for (uint16_t v : samples) {
        if (format.data_type == JXL_TYPE_UINT16)
            data.insert(data.end(), {uint8_t(v), uint8_t(v >> 8)});
        else
            data.push_back(uint8_t(v));
    }
    check(JxlEncoderAddImageFrame(settings, &format, data.data(), data.size()) == JXL_ENC_SUCCESS, "frame");
    if (spec.black) {
        // Ink where the first colour is dark.
        std::vector<uint8_t> black;
        // Black ink is 255 minus the first sample of each pixel, read as 8-bit, so a first sample
        // of 30 gives 225.
        for (size_t i = 0; i < pixels.samples.size(); i += size_t(pixels.channels))
            black.push_back(uint8_t(255 - pixels.samples[i]));
        const JxlPixelFormat one{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        check(JxlEncoderSetExtraChannelBuffer(settings, &one, black.data(), black.size(), alpha ? 1 : 0)
                  == JXL_ENC_SUCCESS,
              "black");
    }
    JxlEncoderCloseInput(enc);
    std::vector<uint8_t> out(1 << 20);
    uint8_t* next = out.data();
    size_t available = out.size();
    JxlEncoderStatus status;
    // Doubles the buffer whenever the encoder needs more room, keeping the bytes already written
    // and resuming after them: 1 MiB, then 2 MiB and so on.
    while ((status = JxlEncoderProcessOutput(enc, &next, &available)) == JXL_ENC_NEED_MORE_OUTPUT) {
        const size_t used = size_t(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        available = out.size() - used;
    }
    check(status == JXL_ENC_SUCCESS, "encoding");
    JxlEncoderDestroy(enc);
    const QByteArray written(reinterpret_cast<const char*>(out.data()), int(next - out.data()));
    // Premultiplied files have their header flag set afterwards by withPremultipliedFlag.
    writeFile(path, spec.premultiplied ? withPremultipliedFlag(written) : written);
}

// Runs the decoder's event loop over the whole buffer. Basic info fixes the output format, colour
// encoding yields the ICC, the image buffer is supplied on request, and Exif and XMP boxes are
// captured into the metadata. Any other status returns at once with an error message and ok left
// false.
Decoded decodeJxl(const QByteArray& bytes)
{
    Decoded d;
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX);
    // Pixels stay in stored orientation, and the orientation is reported in kind instead.
    JxlDecoderSetKeepOrientation(dec, JXL_TRUE);
    // Compressed boxes, such as the XMP box that writeJxl makes, come out decompressed.
    JxlDecoderSetDecompressBoxes(dec, JXL_TRUE);
    // Premultiplied files decode to straight alpha, so they compare with unpremultiplied sources.
    JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE);
    JxlDecoderSetInput(dec, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    JxlDecoderCloseInput(dec);
    JxlBasicInfo info{};
    JxlPixelFormat format{};
    std::vector<uint8_t> pixels, box;
    QByteArray* boxInto = nullptr;
    // The decoder fills the box buffer from the front, and releasing it returns the unused size,
    // which gives the box length. This runs at each new box and at the end, the points where the
    // previous box is complete.
    auto finishBox = [&] {
        if (boxInto)
            *boxInto = QByteArray(reinterpret_cast<const char*>(box.data()),
                                  int(box.size() - JxlDecoderReleaseBoxBuffer(dec)));
        boxInto = nullptr;
    };
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        if (status == JXL_DEC_BASIC_INFO) {
            JxlDecoderGetBasicInfo(dec, &info);
            // Requests the colour channels plus alpha only, so a black channel is not in the
            // output; anything over 8 bits decodes as 16-bit.
            format = {info.num_color_channels + (info.alpha_bits ? 1 : 0),
                      info.bits_per_sample > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            size_t size = 0;
            // Fetches the ICC of the original encoding, which for a file written with a profile is
            // that profile.
            if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size)
                == JXL_DEC_SUCCESS) {
                d.meta.icc.resize(int(size));
                JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                               reinterpret_cast<uint8_t*>(d.meta.icc.data()), size);
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            JxlDecoderImageOutBufferSize(dec, &format, &size);
            pixels.resize(size);
            JxlDecoderSetImageOutBuffer(dec, &format, pixels.data(), size);
        } else if (status == JXL_DEC_BOX) {
            finishBox();
            JxlBoxType type;
            JxlDecoderGetBoxType(dec, type, JXL_TRUE);
            boxInto = std::memcmp(type, "Exif", 4) == 0 ? &d.meta.exif
                : std::memcmp(type, "xml ", 4) == 0     ? &d.meta.xmp
                                                        : nullptr;
            if (boxInto) {
                // Boxes are read into a 1 MiB buffer, and a larger one produces a status that the
                // loop treats as an error.
                box.assign(1 << 20, 0);
                JxlDecoderSetBoxBuffer(dec, box.data(), box.size());
            }
        } else if (status == JXL_DEC_FULL_IMAGE) {
            continue;
        } else if (status == JXL_DEC_SUCCESS) {
            finishBox();
            break;
        } else {
            JxlDecoderDestroy(dec);
            d.error = "libjxl cannot decode it";
            return d;
        }
    }
    JxlDecoderDestroy(dec);
    // Drops the 4-byte offset that begins the Exif box, leaving the TIFF structure.
    if (d.meta.exif.size() >= 4)
        d.meta.exif = d.meta.exif.mid(4);
    // kind reads, for example, "jxl lossless 16-bit alpha orientation 6".
    d.kind = QString("jxl %1 %2-bit").arg(info.uses_original_profile ? "lossless" : "lossy").arg(info.bits_per_sample);
    if (info.alpha_bits)
        d.kind += " alpha";
    if (info.alpha_premultiplied)
        d.kind += " premultiplied";
    if (info.orientation != JXL_ORIENT_IDENTITY)
        d.kind += QString(" orientation %1").arg(int(info.orientation));
    Pixels& p = d.pixels;
    p.width = int(info.xsize), p.height = int(info.ysize), p.channels = int(format.num_channels);
    p.alpha = info.alpha_bits > 0, p.maxValue = format.data_type == JXL_TYPE_UINT16 ? 65535 : 255;
    p.samples.resize(size_t(p.width) * p.height * p.channels);
    // Copies 16-bit samples in native byte order and widens 8-bit ones.
    for (size_t i = 0; i < p.samples.size(); ++i) {
        if (format.data_type == JXL_TYPE_UINT16)
            std::memcpy(&p.samples[i], &pixels[2 * i], 2);
        else
            p.samples[i] = pixels[i];
    }
    d.ok = true;
    return d;
}
