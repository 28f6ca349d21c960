// SPDX-License-Identifier: GPL-3.0-or-later
#include "dynlib.h"
#include "exif.h"
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"
#include "quietstderr.h"
#include "resampler.h"
#include "rowsource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#include <lcms2.h>

namespace {

/// libjxl's functions, resolved when the first JPEG XL arrives (never linked: a JPEG run does not pay for them).
/// Only the version whose headers this was built with is opened: libjxl's structures change between versions.
struct JxlLib
{
    static const JxlLib& get()
    {
        static const JxlLib lib;
        return lib;
    }

    DynamicLibrary lib{"JPEG XL images", {"libjxl.so.0.7"}};
    DynamicLibrary threads{"JPEG XL images", {"libjxl_threads.so.0.7"}};
    // Members named as the functions they hold, so the calls below read as libjxl's own.
#define JXL_FUNCTION(library, name) decltype(&::name) name = (library).function<decltype(::name)>(#name)
    JXL_FUNCTION(threads, JxlThreadParallelRunner);
    JXL_FUNCTION(threads, JxlThreadParallelRunnerCreate);
    JXL_FUNCTION(threads, JxlThreadParallelRunnerDestroy);
    JXL_FUNCTION(threads, JxlThreadParallelRunnerDefaultNumWorkerThreads);
    JXL_FUNCTION(lib, JxlDecoderCreate);
    JXL_FUNCTION(lib, JxlDecoderDestroy);
    JXL_FUNCTION(lib, JxlDecoderSetParallelRunner);
    JXL_FUNCTION(lib, JxlDecoderSubscribeEvents);
    JXL_FUNCTION(lib, JxlDecoderSetKeepOrientation);
    JXL_FUNCTION(lib, JxlDecoderSetUnpremultiplyAlpha);
    JXL_FUNCTION(lib, JxlDecoderSetDecompressBoxes);
    JXL_FUNCTION(lib, JxlDecoderSetInput);
    JXL_FUNCTION(lib, JxlDecoderCloseInput);
    JXL_FUNCTION(lib, JxlDecoderProcessInput);
    JXL_FUNCTION(lib, JxlDecoderGetBasicInfo);
    JXL_FUNCTION(lib, JxlDecoderGetExtraChannelInfo);
    JXL_FUNCTION(lib, JxlDecoderGetColorAsEncodedProfile);
    JXL_FUNCTION(lib, JxlDecoderGetICCProfileSize);
    JXL_FUNCTION(lib, JxlDecoderGetColorAsICCProfile);
    JXL_FUNCTION(lib, JxlDecoderImageOutBufferSize);
    JXL_FUNCTION(lib, JxlDecoderSetImageOutBuffer);
    JXL_FUNCTION(lib, JxlDecoderGetBoxType);
    JXL_FUNCTION(lib, JxlDecoderSetBoxBuffer);
    JXL_FUNCTION(lib, JxlDecoderReleaseBoxBuffer);
    JXL_FUNCTION(lib, JxlEncoderCreate);
    JXL_FUNCTION(lib, JxlEncoderDestroy);
    JXL_FUNCTION(lib, JxlEncoderSetParallelRunner);
    JXL_FUNCTION(lib, JxlEncoderInitBasicInfo);
    JXL_FUNCTION(lib, JxlEncoderSetBasicInfo);
    JXL_FUNCTION(lib, JxlEncoderInitExtraChannelInfo);
    JXL_FUNCTION(lib, JxlEncoderSetExtraChannelInfo);
    JXL_FUNCTION(lib, JxlEncoderSetColorEncoding);
    JXL_FUNCTION(lib, JxlEncoderSetICCProfile);
    JXL_FUNCTION(lib, JxlEncoderFrameSettingsCreate);
    JXL_FUNCTION(lib, JxlEncoderFrameSettingsSetOption);
    JXL_FUNCTION(lib, JxlEncoderSetFrameLossless);
    JXL_FUNCTION(lib, JxlEncoderSetFrameDistance);
    JXL_FUNCTION(lib, JxlEncoderUseContainer);
    JXL_FUNCTION(lib, JxlEncoderUseBoxes);
    JXL_FUNCTION(lib, JxlEncoderAddBox);
    JXL_FUNCTION(lib, JxlEncoderCloseBoxes);
    JXL_FUNCTION(lib, JxlEncoderAddImageFrame);
    JXL_FUNCTION(lib, JxlEncoderCloseInput);
    JXL_FUNCTION(lib, JxlEncoderProcessOutput);
    JXL_FUNCTION(lib, JxlEncoderGetError);
#undef JXL_FUNCTION
};

/// Everything libjxl allocates, counted: a file that makes it ask for more than this is refused,
/// whatever its header claims.
constexpr size_t kMaxLibraryBytes = size_t(3) << 30;

struct Budget
{
    size_t used = 0;
    bool exceeded = false;
};

extern "C" void* budgetAlloc(void* opaque, size_t size)
{
    auto* budget = static_cast<Budget*>(opaque);
    if (size > kMaxLibraryBytes - budget->used) {
        budget->exceeded = true;
        return nullptr;
    }
    auto* block = static_cast<size_t*>(std::malloc(size + 16));
    if (!block)
        return nullptr;
    __atomic_add_fetch(&budget->used, size, __ATOMIC_RELAXED);
    block[0] = size;
    return reinterpret_cast<char*>(block) + 16;
}

extern "C" void budgetFree(void* opaque, void* address)
{
    if (!address)
        return;
    auto* block = reinterpret_cast<size_t*>(static_cast<char*>(address) - 16);
    __atomic_sub_fetch(&static_cast<Budget*>(opaque)->used, block[0], __ATOMIC_RELAXED);
    std::free(block);
}

/// libjxl decodes and encodes only whole images, at a cost per pixel measured on this program's reference
/// machine (two cores, processor time, bench/costmodel.sh): reading takes about 70 ns a pixel (100 lossless)
/// and up to 15 bytes; writing lossy at effort 5 at most 400 ns and 45 bytes, lossless at effort 3 about 250 ns
/// and 75 bytes. So a written pixel counts as six read ones, and this many of those keep a conversion within
/// 5 s and 1.2 GB.
constexpr long long kMaxJxlCost = 56'000'000;
constexpr long long kWrittenPixelCost = 6;

void checkJxlCost(long long readPixels, long long writtenPixels)
{
    const long long cost = readPixels + kWrittenPixelCost * writtenPixels;
    auto megapixels = [](long long pixels) { return std::to_string((pixels + 500'000) / 1'000'000); };
    if (cost > kMaxJxlCost)
        fail(ExitTooLarge,
             "the image is too large for JPEG XL (" + megapixels(readPixels) + " megapixels read and "
                 + megapixels(writtenPixels) + " written, a written one counting as "
                 + std::to_string(kWrittenPixelCost) + " read ones; the limit is " + megapixels(kMaxJxlCost)
                 + " megapixels)");
}

/// The decoder, the encoder and their worker threads, released however the conversion ends.
struct Codecs
{
    const JxlLib& lib;
    Budget budget;
    JxlMemoryManager memory{&budget, budgetAlloc, budgetFree};
    void* runner = nullptr;
    JxlDecoder* decoder = nullptr;
    JxlEncoder* encoder = nullptr;

    explicit Codecs(const JxlLib& l) : lib(l)
    {
        runner = lib.JxlThreadParallelRunnerCreate(nullptr, lib.JxlThreadParallelRunnerDefaultNumWorkerThreads());
        decoder = lib.JxlDecoderCreate(&memory);
        encoder = lib.JxlEncoderCreate(&memory);
        if (!runner || !decoder || !encoder)
            throw std::bad_alloc();
        lib.JxlDecoderSetParallelRunner(decoder, lib.JxlThreadParallelRunner, runner);
        lib.JxlEncoderSetParallelRunner(encoder, lib.JxlThreadParallelRunner, runner);
    }
    ~Codecs()
    {
        if (encoder)
            lib.JxlEncoderDestroy(encoder);
        if (decoder)
            lib.JxlDecoderDestroy(decoder);
        if (runner)
            lib.JxlThreadParallelRunnerDestroy(runner);
    }
    [[noreturn]] void corrupt(const char* what) const
    {
        if (budget.exceeded)
            fail(ExitTooLarge, "the JPEG XL needs more memory to decode than it may take");
        fail(ExitBadInput, std::string("corrupt JPEG XL data (") + what + ")");
    }
};

/// What the source is, as the decoder reports it.
struct Source
{
    JxlBasicInfo info{};
    JxlPixelFormat format{};
    std::vector<uint8_t> pixels;
    bool haveEncoding = false; ///< the colour space is a described one, not only an ICC profile
    JxlColorEncoding encoding{}; ///< of the decoded pixels
    std::vector<uint8_t> icc; ///< of the decoded pixels
    std::vector<uint8_t> exif, xmp; ///< box contents
    bool recompressedJpeg = false; ///< a JPEG kept losslessly (it has a JPEG reconstruction box)
    size_t fileBytes = 0;
};

/// Collects the contents of the Exif and XMP boxes, growing the buffer as the decoder asks.
class BoxReader
{
public:
    explicit BoxReader(Codecs& c) : m_c(c) { }

    void start(Source& source)
    {
        finish();
        JxlBoxType type;
        if (m_c.lib.JxlDecoderGetBoxType(m_c.decoder, type, JXL_TRUE) != JXL_DEC_SUCCESS)
            return;
        if (std::memcmp(type, "jbrd", 4) == 0)
            source.recompressedJpeg = true;
        m_into = std::memcmp(type, "Exif", 4) == 0 ? &source.exif
            : std::memcmp(type, "xml ", 4) == 0    ? &source.xmp
                                                   : nullptr;
        if (!m_into)
            return;
        m_into->assign(1 << 16, 0);
        m_c.lib.JxlDecoderSetBoxBuffer(m_c.decoder, m_into->data(), m_into->size());
    }

    void grow()
    {
        if (!m_into)
            return;
        const size_t used = m_into->size() - m_c.lib.JxlDecoderReleaseBoxBuffer(m_c.decoder);
        // Metadata beyond this is not metadata a shrunk copy needs.
        if (m_into->size() >= (size_t(64) << 20))
            m_c.corrupt("a metadata box is too large");
        m_into->resize(m_into->size() * 2);
        m_c.lib.JxlDecoderSetBoxBuffer(m_c.decoder, m_into->data() + used, m_into->size() - used);
    }

    void finish()
    {
        if (!m_into)
            return;
        m_into->resize(m_into->size() - m_c.lib.JxlDecoderReleaseBoxBuffer(m_c.decoder));
        m_into = nullptr;
    }

private:
    Codecs& m_c;
    std::vector<uint8_t>* m_into = nullptr;
};

void readColour(Codecs& c, Source& s)
{
    s.haveEncoding =
        c.lib.JxlDecoderGetColorAsEncodedProfile(c.decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &s.encoding)
        == JXL_DEC_SUCCESS;
    size_t size = 0;
    if (c.lib.JxlDecoderGetICCProfileSize(c.decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS
        && size > 0) {
        s.icc.resize(size);
        if (c.lib.JxlDecoderGetColorAsICCProfile(c.decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, s.icc.data(), size)
            != JXL_DEC_SUCCESS)
            s.icc.clear();
    }
}

/// Decodes the whole image in the source's bit depth, colour space and stored orientation; or,
/// `asShown`, in 8 bits and turned as a viewer shows it (for writing another format).
Source decode(Codecs& c, const Job& job, const std::vector<uint8_t>& bytes, Size& target, bool asShown = false)
{
    const JxlLib& lib = c.lib;
    Source s;
    s.fileBytes = bytes.size();
    lib.JxlDecoderSubscribeEvents(c.decoder,
                                  JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX);
    // Pixels stay as stored and the orientation goes into the output: a viewer turns the picture once.
    lib.JxlDecoderSetKeepOrientation(c.decoder, asShown ? JXL_FALSE : JXL_TRUE);
    lib.JxlDecoderSetDecompressBoxes(c.decoder, JXL_TRUE);
    // Premultiplied alpha is handed out straight and written straight: libjxl 0.7's encoder traps
    // (SIGILL) on some premultiplied frames, and other formats want straight alpha anyway.
    lib.JxlDecoderSetUnpremultiplyAlpha(c.decoder, JXL_TRUE);
    lib.JxlDecoderSetInput(c.decoder, bytes.data(), bytes.size());
    lib.JxlDecoderCloseInput(c.decoder);
    BoxReader boxes(c);
    bool haveImage = false;
    for (;;) {
        switch (lib.JxlDecoderProcessInput(c.decoder)) {
        case JXL_DEC_BASIC_INFO: {
            if (lib.JxlDecoderGetBasicInfo(c.decoder, &s.info) != JXL_DEC_SUCCESS)
                c.corrupt("bad header");
            s.info.alpha_premultiplied = JXL_FALSE; // see JxlDecoderSetUnpremultiplyAlpha above
            const JxlBasicInfo& i = s.info;
            target = job.targetSize(i.xsize, i.ysize, i.orientation >= JXL_ORIENT_TRANSPOSE);
            // Another format's encoder costs a few nanoseconds a pixel: only the reading counts there.
            checkJxlCost((long long)i.xsize * i.ysize, asShown ? 0 : (long long)target.width * target.height);
            if (i.exponent_bits_per_sample > 0)
                fail(ExitUnsupported, "floating-point JPEG XL images are not supported");
            if (i.have_animation)
                fail(ExitUnsupported, "animated JPEG XL images are not supported");
            for (uint32_t e = 0; e < i.num_extra_channels; ++e) {
                JxlExtraChannelInfo extra{};
                // Written as RGB, the black would be lost: the colours need a print profile to become RGB.
                if (lib.JxlDecoderGetExtraChannelInfo(c.decoder, e, &extra) == JXL_DEC_SUCCESS
                    && extra.type == JXL_CHANNEL_BLACK)
                    fail(ExitUnsupported, "CMYK JPEG XL images are not supported");
            }
            const bool alpha = i.alpha_bits > 0;
            s.format.num_channels = i.num_color_channels + (alpha ? 1 : 0);
            s.format.data_type = i.bits_per_sample > 8 && !asShown ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
            s.format.endianness = JXL_NATIVE_ENDIAN;
            checkBufferSize((long long)i.xsize * i.ysize * s.format.num_channels
                            * (s.format.data_type == JXL_TYPE_UINT16 ? 2 : 1));
            break;
        }
        case JXL_DEC_COLOR_ENCODING: readColour(c, s); break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            size_t size = 0;
            if (lib.JxlDecoderImageOutBufferSize(c.decoder, &s.format, &size) != JXL_DEC_SUCCESS)
                c.corrupt("bad image size");
            s.pixels.resize(size);
            if (lib.JxlDecoderSetImageOutBuffer(c.decoder, &s.format, s.pixels.data(), size) != JXL_DEC_SUCCESS)
                c.corrupt("bad image size");
            break;
        }
        case JXL_DEC_FULL_IMAGE: haveImage = true; break;
        case JXL_DEC_BOX: boxes.start(s); break;
        case JXL_DEC_BOX_NEED_MORE_OUTPUT: boxes.grow(); break;
        case JXL_DEC_SUCCESS:
            boxes.finish();
            if (!haveImage)
                c.corrupt("no image");
            return s;
        case JXL_DEC_NEED_MORE_INPUT: c.corrupt("the file ends early");
        default: c.corrupt("the decoder gave up");
        }
    }
}

/// The distance a lossy source was most likely made at, from its bits per pixel: the shrunk copy is
/// written at it, as a JPEG keeps its quality. Fitted on a noisy photograph encoded by libjxl at
/// distances 0.55 to 3.7 (2.5 to 0.24 bits per pixel). Smooth pictures need far fewer bits at the
/// same distance and would be taken for much worse than they are, so the estimate never goes past
/// 2 (a quality of about 80): there a wrong guess still looks good. Below 0.5 it would only add bytes.
double distanceForBitsPerPixel(double bitsPerPixel)
{
    return std::clamp(1.15 * std::pow(bitsPerPixel, -0.82), 0.5, 2.0);
}

/// cjxl's mapping of a JPEG-like quality (1 to 100) onto a distance.
double distanceForQuality(int quality)
{
    return quality >= 30 ? 0.1 + (100 - quality) * 0.09 : 6.4 + std::pow(2.5, (30 - quality) / 5.0) / 6.25;
}

std::vector<uint8_t> resize(const Source& s, const Size& target)
{
    RowLayout layout;
    layout.width = int(s.info.xsize);
    layout.height = int(s.info.ysize);
    layout.channels = int(s.format.num_channels);
    // Premultiplied sources are scaled as they are; straight alpha is premultiplied on the way.
    layout.alpha = s.info.alpha_bits > 0 && !s.info.alpha_premultiplied;
    layout.sixteenBit = s.format.data_type == JXL_TYPE_UINT16;
    const size_t outRow = size_t(target.width) * layout.channels * (layout.sixteenBit ? 2 : 1);
    std::vector<uint8_t> out(outRow * size_t(target.height));
    size_t y = 0;
    Resampler resampler(layout, target.width, target.height,
                        [&](const void* row) { std::memcpy(out.data() + outRow * y++, row, outRow); });
    for (int i = 0; i < layout.height; ++i)
        resampler.push(s.pixels.data() + layout.rowBytes() * size_t(i));
    return out;
}

/// Whether LittleCMS, the colour engine libjxl loads, can use `icc`. libjxl's lossy encoder converts
/// into its own colour space through LittleCMS and, when that fails, stops the process with a trap
/// instead of returning an error: when it cannot build the transform (a profile whose curves it cannot
/// parse), and when the transform gives nonsense (a profile whose curves it reads as mid-grey turning
/// into billions).
bool colourEngineTakes(const std::vector<uint8_t>& icc, bool grey)
{
    static const DynamicLibrary lcms{"JPEG XL images", {"liblcms2.so.2"}};
    static const auto openProfile = DYNLIB_FUNCTION(lcms, cmsOpenProfileFromMem);
    static const auto closeProfile = DYNLIB_FUNCTION(lcms, cmsCloseProfile);
    static const auto srgbProfile = DYNLIB_FUNCTION(lcms, cmsCreate_sRGBProfile);
    static const auto xyzProfile = DYNLIB_FUNCTION(lcms, cmsCreateXYZProfile);
    static const auto createTransform = DYNLIB_FUNCTION(lcms, cmsCreateTransform);
    static const auto deleteTransform = DYNLIB_FUNCTION(lcms, cmsDeleteTransform);
    static const auto doTransform = DYNLIB_FUNCTION(lcms, cmsDoTransform);
    static const auto colourSpace = DYNLIB_FUNCTION(lcms, cmsGetColorSpace);

    const cmsHPROFILE source = openProfile(icc.data(), cmsUInt32Number(icc.size()));
    if (!source)
        return false;
    bool usable = colourSpace(source) == (grey ? cmsSigGrayData : cmsSigRgbData);
    // Black, white, grey and the primaries land near sRGB's range, wide-gamut and HDR profiles included.
    auto sane = [&](cmsHTRANSFORM transform) {
        static const float probes[][3] = {{0, 0, 0}, {1, 1, 1}, {.5f, .5f, .5f}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const auto& probe : probes) {
            float out[3] = {};
            doTransform(transform, probe, out, 1);
            for (float v : out)
                if (!std::isfinite(v) || std::fabs(v) > 64)
                    return false;
        }
        return true;
    };
    // The two transforms libjxl builds: into sRGB for the pixels, into XYZ to find the primaries.
    const cmsUInt32Number type = grey ? TYPE_GRAY_FLT : TYPE_RGB_FLT;
    const std::pair<cmsHPROFILE, cmsUInt32Number> targets[] = {{srgbProfile(), TYPE_RGB_FLT},
                                                               {xyzProfile(), TYPE_XYZ_DBL}};
    for (const auto& [target, targetType] : targets) {
        if (usable && target) {
            const cmsHTRANSFORM transform =
                createTransform(source, type, target, targetType, INTENT_PERCEPTUAL,
                                cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC);
            usable = transform != nullptr && (targetType != TYPE_RGB_FLT || sane(transform));
            if (transform)
                deleteTransform(transform);
        }
        if (target)
            closeProfile(target);
        else
            usable = false;
    }
    closeProfile(source);
    return usable;
}

void encode(Codecs& c, const Job& job, const Source& s, const Size& target, const std::vector<uint8_t>& pixels)
{
    const JxlLib& lib = c.lib;
    // Without an XYB colour transform the source was stored exactly (unless it is a JPEG kept as one).
    const bool lossless = s.info.uses_original_profile && !s.recompressedJpeg && job.options.quality <= 0;
    // A profile the colour engine cannot use is kept as it is: the pixels are coded in it, not in XYB.
    const bool originalProfile =
        lossless || (!s.haveEncoding && !colourEngineTakes(s.icc, s.info.num_color_channels == 1));
    JxlBasicInfo info;
    lib.JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(target.width);
    info.ysize = uint32_t(target.height);
    info.bits_per_sample = s.info.bits_per_sample;
    info.num_color_channels = s.info.num_color_channels;
    info.alpha_bits = s.info.alpha_bits;
    info.alpha_premultiplied = s.info.alpha_premultiplied;
    info.num_extra_channels = s.info.alpha_bits > 0 ? 1 : 0;
    info.orientation = s.info.orientation;
    info.intensity_target = s.info.intensity_target;
    info.uses_original_profile = originalProfile;
    const bool boxes = !s.exif.empty() || !s.xmp.empty();
    // What the decoder accepts but the encoder refuses is a kind of JPEG XL this program cannot write.
    if (boxes && lib.JxlEncoderUseContainer(c.encoder, JXL_TRUE) != JXL_ENC_SUCCESS)
        fail(ExitUnsupported, "this kind of JPEG XL image is not supported (the encoder refuses it)");
    if (lib.JxlEncoderSetBasicInfo(c.encoder, &info) != JXL_ENC_SUCCESS)
        fail(ExitUnsupported, "this kind of JPEG XL image is not supported (the encoder refuses it)");
    if (info.num_extra_channels) {
        JxlExtraChannelInfo alpha;
        lib.JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &alpha);
        alpha.bits_per_sample = s.info.alpha_bits;
        alpha.alpha_premultiplied = s.info.alpha_premultiplied;
        lib.JxlEncoderSetExtraChannelInfo(c.encoder, 0, &alpha);
    }
    const bool colourSet = s.haveEncoding
        ? lib.JxlEncoderSetColorEncoding(c.encoder, &s.encoding) == JXL_ENC_SUCCESS
        : lib.JxlEncoderSetICCProfile(c.encoder, s.icc.data(), s.icc.size()) == JXL_ENC_SUCCESS;
    if (!colourSet)
        fail(ExitUnsupported, "this kind of JPEG XL image is not supported (its colour space cannot be written)");

    JxlEncoderFrameSettings* settings = lib.JxlEncoderFrameSettingsCreate(c.encoder, nullptr);
    // Lossy images at effort 5: on photographs 5, 6 and libjxl's default 7 lie on one size-for-PSNR curve,
    // 5 takes half 7's time, and on flat pictures 7 takes twice the time and four times the memory (its
    // patch search). Lossless ones at 7 take seconds per megapixel, 3 keeps them a little larger but several
    // times faster.
    lib.JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, lossless ? 3 : 5);
    if (lossless) {
        lib.JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    } else {
        const double bpp = double(s.fileBytes) * 8 / (double(s.info.xsize) * s.info.ysize);
        const double distance =
            job.options.quality > 0 ? distanceForQuality(job.options.quality) : distanceForBitsPerPixel(bpp);
        lib.JxlEncoderSetFrameDistance(settings, float(distance));
    }
    if (boxes) {
        lib.JxlEncoderUseBoxes(c.encoder);
        if (!s.exif.empty()) {
            std::vector<uint8_t> exif = s.exif;
            if (const size_t start = exifBoxStart(exif.data(), exif.size()))
                updateExifPixelSize(exif.data() + start, exif.size() - start, target.width, target.height);
            lib.JxlEncoderAddBox(c.encoder, "Exif", exif.data(), exif.size(), JXL_FALSE);
        }
        if (!s.xmp.empty())
            lib.JxlEncoderAddBox(c.encoder, "xml ", s.xmp.data(), s.xmp.size(), JXL_FALSE);
        lib.JxlEncoderCloseBoxes(c.encoder);
    }
    if (lib.JxlEncoderAddImageFrame(settings, &s.format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
        fail(ExitCannotWrite,
             "cannot encode the JPEG XL (error " + std::to_string(lib.JxlEncoderGetError(c.encoder)) + ")");
    lib.JxlEncoderCloseInput(c.encoder);

    std::vector<uint8_t> out(1 << 16);
    uint8_t* next = out.data();
    size_t available = out.size();
    for (;;) {
        const JxlEncoderStatus status = lib.JxlEncoderProcessOutput(c.encoder, &next, &available);
        if (status == JXL_ENC_SUCCESS)
            break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT)
            fail(ExitCannotWrite,
                 "cannot encode the JPEG XL (error " + std::to_string(lib.JxlEncoderGetError(c.encoder)) + ")");
        const size_t used = size_t(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        available = out.size() - used;
    }
    job.output.write(out.data(), size_t(next - out.data()));
}

/// A JPEG XL read for another format: decoded whole when it opens, in 8 bits and turned as a
/// viewer shows it (libjxl applies the codestream's orientation), its EXIF orientation set to 1.
class JxlSource : public RowSource
{
public:
    explicit JxlSource(Job& job) : m_bytes(readWholeInput(job.input)), m_codecs(m_lib)
    {
        Size target;
        m_source = decode(m_codecs, job, m_bytes, target, true);
    }

    Size size() const override
    {
        const JxlBasicInfo& i = m_source.info;
        const bool turned = i.orientation >= JXL_ORIENT_TRANSPOSE;
        return Size{int(turned ? i.ysize : i.xsize), int(turned ? i.xsize : i.ysize)};
    }
    CarriedMetadata metadata() override
    {
        CarriedMetadata carried;
        carried.icc = m_source.icc;
        carried.xmp = m_source.xmp;
        if (const size_t start = exifBoxStart(m_source.exif.data(), m_source.exif.size())) {
            carried.exif.assign(m_source.exif.begin() + long(start), m_source.exif.end());
            setExifOrientation(carried.exif.data(), carried.exif.size(), 1);
        }
        return carried;
    }
    SourceRows start(const Size&) override
    {
        SourceRows rows;
        rows.layout.width = size().width;
        rows.layout.height = size().height;
        rows.layout.channels = int(m_source.format.num_channels);
        rows.layout.alpha = m_source.info.alpha_bits > 0 && !m_source.info.alpha_premultiplied;
        m_layout = rows.layout;
        return rows;
    }
    void readRows(const RowSink& sink) override
    {
        for (int y = 0; y < m_layout.height; ++y)
            sink(m_source.pixels.data() + m_layout.rowBytes() * size_t(y));
    }

private:
    const JxlLib& m_lib = JxlLib::get();
    std::vector<uint8_t> m_bytes;
    const QuietStderr m_quiet;
    Codecs m_codecs;
    Source m_source;
    RowLayout m_layout;
};

} // namespace

std::unique_ptr<RowSource> openJxlSource(Job& job)
{
    return std::make_unique<JxlSource>(job);
}

void convertJxl(Job& job)
{
    const JxlLib& lib = JxlLib::get();
    const std::vector<uint8_t> bytes = readWholeInput(job.input);
    const QuietStderr quiet;
    Codecs codecs(lib);
    Size target;
    Source source = decode(codecs, job, bytes, target);
    if (job.options.strip) {
        // As for the other formats, an EXIF orientation stays (the codestream's own stays anyway).
        std::vector<uint8_t> kept;
        if (const size_t start = exifBoxStart(source.exif.data(), source.exif.size()))
            kept = strippedExif(source.exif.data() + start, source.exif.size() - start);
        if (!kept.empty())
            kept.insert(kept.begin(), 4, uint8_t(0));
        source.exif = kept;
        source.xmp.clear();
    }
    const std::vector<uint8_t> scaled = resize(source, target);
    source.pixels = {};
    encode(codecs, job, source, target, scaled);
}
