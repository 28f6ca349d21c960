// SPDX-License-Identifier: GPL-3.0-or-later
#include "exif.h"
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"
#include "resampler.h"
#include "rowpipe.h"
#include "rowsource.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace {

// Frees a libwebp handle through the function given as the template argument, so each unique_ptr
// alias below calls the matching libwebp delete function when its owner goes out of scope.
template<typename T, void (*Free)(T*)> struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using Demuxer = std::unique_ptr<WebPDemuxer, Deleter<WebPDemuxer, WebPDemuxDelete>>;
using AnimDecoder = std::unique_ptr<WebPAnimDecoder, Deleter<WebPAnimDecoder, WebPAnimDecoderDelete>>;
using AnimEncoder = std::unique_ptr<WebPAnimEncoder, Deleter<WebPAnimEncoder, WebPAnimEncoderDelete>>;
using Mux = std::unique_ptr<WebPMux, Deleter<WebPMux, WebPMuxDelete>>;

/// Bytes owned by libwebp, freed with it.
struct OwnedData
{
    // Bytes and size allocated by libwebp; WebPDataClear in the destructor frees them, and
    // starting from WebPDataInit means an instance that never received bytes frees nothing.
    WebPData data;
    OwnedData() { WebPDataInit(&data); }
    ~OwnedData() { WebPDataClear(&data); }
};

// A WebPPicture set to defaults before any field is written; WebPPictureFree releases whatever
// buffer an import allocated into it.
struct Picture
{
    WebPPicture picture;
    Picture() { WebPPictureInit(&picture); }
    ~Picture() { WebPPictureFree(&picture); }
};

/// The metadata chunks carried over, in the order a WebP lists them.
struct Metadata : CarriedMetadata
{
    // Copies the first chunk of each kind (chunk number 1 in libwebp's count); a kind the file
    // lacks leaves its vector as it was.
    void read(const WebPDemuxer* demux)
    {
        auto take = [&](const char* fourcc, std::vector<uint8_t>& into) {
            WebPChunkIterator it;
            if (WebPDemuxGetChunk(demux, fourcc, 1, &it))
                into.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
            WebPDemuxReleaseChunkIterator(&it);
        };
        take("ICCP", icc);
        take("EXIF", exif);
        take("XMP ", xmp);
    }
};

/// Scales one band of output rows, [top, bottom), reading only the input rows under it.
void resizeBand(const uint8_t* in, const RowLayout& layout, size_t inStride, uint8_t* out, const Size& target, int top,
                int bottom)
{
    // Bytes of one tightly packed output row; `y` starts at `top`, so each row the resampler emits
    // lands in this band's own rows of `out`, and two bands never write the same bytes.
    const size_t outRow = size_t(target.width) * layout.channels;
    size_t y = size_t(top);
    Resampler resampler(layout, target.width, target.height,
                        [&](const void* row) { std::memcpy(out + outRow * y++, row, outRow); });
    // After the restriction the resampler names only the input rows the band needs; the rows above
    // them are skipped, and only those from firstInputRow to endInputRow are pushed.
    resampler.restrictTo(0, top, target.width, bottom);
    resampler.skipTo(resampler.firstInputRow());
    for (int i = resampler.firstInputRow(); i < resampler.endInputRow(); ++i)
        resampler.push(in + inStride * size_t(i));
}

/// The whole picture is in memory, so the two halves of a large result are
/// scaled on both cores at once.
void resize(const uint8_t* in, const RowLayout& layout, uint8_t* out, const Size& target, size_t inStride = 0)
{
    // 0 means packed rows; convertStill passes the decoder's own stride, which may be wider than
    // the pixels.
    if (inStride == 0)
        inStride = layout.rowBytes();
    // Below kPipeMinimumPixels the whole picture is one band on this thread, with no second thread
    // started.
    if ((long long)target.width * target.height < kPipeMinimumPixels) {
        resizeBand(in, layout, inStride, out, target, 0, target.height);
        return;
    }
    // Example: a height of 1001 gives half 500, so this thread makes rows 0 to 499 and the other
    // rows 500 to 1000.
    const int half = target.height / 2;
    std::exception_ptr failure;
    // An exception escaping a std::thread's function would call std::terminate, so the lower
    // band's failure is caught and kept for this thread to rethrow.
    std::thread lower([&] {
        try {
            AlternateSignalStack stack;
            resizeBand(in, layout, inStride, out, target, half, target.height);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // If this band throws, the other thread is joined first, because destroying a joinable
    // std::thread calls std::terminate; the other band's failure, if any, is then dropped in
    // favour of this one.
    try {
        resizeBand(in, layout, inStride, out, target, 0, half);
    } catch (...) {
        lower.join();
        throw;
    }
    lower.join();
    if (failure)
        std::rethrow_exception(failure);
}

// WebPConfigInit is false when the library's ABI differs from the headers this was built with. For
// lossless, libwebp reads quality as compression effort rather than fidelity, hence the fixed 75.
WebPConfig encoderConfig(bool lossless, int quality)
{
    WebPConfig config;
    if (!WebPConfigInit(&config))
        fail(ExitInternal, "the WebP library does not match this program");
    config.lossless = lossless;
    config.quality = lossless ? 75.0f : float(quality);
    // The encoder's analysis runs on a second thread; the file is the same.
    config.thread_level = 1;
    return config;
}

void encodeStill(const uint8_t* pixels, const Size& size, bool alpha, const WebPConfig& config, OwnedData& result)
{
    Picture p;
    p.picture.width = size.width;
    p.picture.height = size.height;
    // Lossless encoding works on ARGB; lossy keeps the import's YUV.
    p.picture.use_argb = config.lossless;
    const int stride = size.width * (alpha ? 4 : 3);
    // Rows of `pixels` are packed, 3 or 4 bytes a pixel; an import failure is taken as lack of
    // memory.
    const int imported =
        alpha ? WebPPictureImportRGBA(&p.picture, pixels, stride) : WebPPictureImportRGB(&p.picture, pixels, stride);
    if (!imported)
        throw std::bad_alloc();
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    p.picture.writer = WebPMemoryWrite;
    p.picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &p.picture)) {
        // The partial output is freed before failing.
        WebPMemoryWriterClear(&writer);
        fail(ExitCannotWrite, "cannot encode the WebP (error " + std::to_string(p.picture.error_code) + ")");
    }
    // `result` takes over the writer's buffer and frees it when destroyed.
    result.data.bytes = writer.mem;
    result.data.size = writer.size;
}

struct DecoderConfig
{
    WebPDecoderConfig config;
    DecoderConfig()
    {
        if (!WebPInitDecoderConfig(&config))
            fail(ExitInternal, "the WebP library does not match this program");
    }
    ~DecoderConfig() { WebPFreeDecBuffer(&config.output); }
};

// Decodes the whole picture at its own size into the decoder's buffer, which DecoderConfig frees,
// scales it into `scaled` and encodes that.
void convertStill(const WebPData& source, const Size& target, const WebPConfig& config, bool alpha, OwnedData& result)
{
    DecoderConfig decoder;
    WebPDecoderConfig& d = decoder.config;
    // The loop filter runs on a second thread; the picture is the same.
    d.options.use_threads = 1;
    d.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    // Any status other than OK, an unsupported feature included, is reported as corrupt data.
    if (WebPDecode(source.bytes, source.size, &d) != VP8_STATUS_OK)
        fail(ExitBadInput, "corrupt WebP data");
    RowLayout layout;
    layout.width = d.output.width;
    layout.height = d.output.height;
    layout.channels = alpha ? 4 : 3;
    layout.alpha = alpha;
    std::vector<uint8_t> scaled(size_t(target.width) * target.height * layout.channels);
    resize(d.output.u.RGBA.rgba, layout, scaled.data(), target, size_t(d.output.u.RGBA.stride));
    encodeStill(scaled.data(), target, alpha, config, result);
}

/// Frames come out of libwebp already composed on the canvas, so each is
/// scaled whole and the encoder finds what changed between them.
void convertAnimation(const WebPData& source, const WebPDemuxer* demux, const Size& target, const WebPConfig& config,
                      OwnedData& result)
{
    WebPAnimDecoderOptions decoderOptions;
    WebPAnimDecoderOptionsInit(&decoderOptions);
    decoderOptions.color_mode = MODE_RGBA;
    AnimDecoder decoder(WebPAnimDecoderNew(&source, &decoderOptions));
    if (!decoder)
        fail(ExitBadInput, "corrupt WebP animation");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info))
        fail(ExitBadInput, "corrupt WebP animation");
    // Checked before any frame is decoded; a 1000 x 1000 canvas with 300 frames counts
    // 300,000,000.
    const long long work = (long long)info.canvas_width * info.canvas_height * info.frame_count;
    if (work > kMaxAnimationPixels)
        fail(ExitTooLarge, "the animation is too large (too many frames for its size)");

    WebPAnimEncoderOptions encoderOptions;
    WebPAnimEncoderOptionsInit(&encoderOptions);
    // Loop count and background colour are carried over from the source.
    encoderOptions.anim_params.loop_count = int(WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT));
    encoderOptions.anim_params.bgcolor = WebPDemuxGetI(demux, WEBP_FF_BACKGROUND_COLOR);
    AnimEncoder encoder(WebPAnimEncoderNew(target.width, target.height, &encoderOptions));
    if (!encoder)
        throw std::bad_alloc();

    RowLayout layout;
    layout.width = int(info.canvas_width);
    layout.height = int(info.canvas_height);
    layout.channels = 4;
    layout.alpha = true;
    // One scaled canvas serves every frame: the import converts it into the picture's own buffer,
    // so the next frame may overwrite it.
    std::vector<uint8_t> scaled(size_t(target.width) * target.height * 4);
    // Each frame is added at its start time, which is the previous frame's end. With ends 100 and
    // 250, frames go in at 0 and 100, and the closing call at 250 gives the last frame 150 ms.
    int start = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        uint8_t* frame = nullptr;
        int end = 0; // libwebp gives each frame's end time
        if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &end))
            fail(ExitBadInput, "corrupt WebP animation");
        // `frame` belongs to the decoder and stays valid only until the next
        // WebPAnimDecoderGetNext.
        resize(frame, layout, scaled.data(), target);
        Picture p;
        p.picture.width = target.width;
        p.picture.height = target.height;
        p.picture.use_argb = 1;
        if (!WebPPictureImportRGBA(&p.picture, scaled.data(), target.width * 4))
            throw std::bad_alloc();
        if (!WebPAnimEncoderAdd(encoder.get(), &p.picture, start, &config))
            fail(ExitCannotWrite,
                 std::string("cannot encode the WebP (") + WebPAnimEncoderGetError(encoder.get()) + ")");
        start = end;
    }
    // A null picture at the last end time closes the timeline, so the last frame keeps its
    // duration.
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, start, nullptr)
        || !WebPAnimEncoderAssemble(encoder.get(), &result.data))
        fail(ExitCannotWrite, std::string("cannot encode the WebP (") + WebPAnimEncoderGetError(encoder.get()) + ")");
}

void addMetadata(OwnedData& image, const CarriedMetadata& metadata)
{
    // With copy_data 1 the mux keeps its own copies of the image and of each chunk, so `image` can
    // be replaced below.
    Mux mux(WebPMuxCreate(&image.data, 1));
    if (!mux)
        fail(ExitInternal, "cannot add metadata to the WebP");
    auto set = [&](const char* fourcc, const std::vector<uint8_t>& bytes) {
        // An empty vector adds no chunk.
        if (bytes.empty())
            return;
        const WebPData chunk{bytes.data(), bytes.size()};
        if (WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) != WEBP_MUX_OK)
            fail(ExitInternal, "cannot add metadata to the WebP");
    };
    set("ICCP", metadata.icc);
    set("EXIF", metadata.exif);
    set("XMP ", metadata.xmp);
    OwnedData assembled;
    if (WebPMuxAssemble(mux.get(), &assembled.data) != WEBP_MUX_OK)
        fail(ExitInternal, "cannot add metadata to the WebP");
    // `image` gets the assembled file; the old bytes now sit in `assembled` and are freed when it
    // leaves scope.
    std::swap(image.data, assembled.data);
}

/// The first frame of a still or animated WebP, as RGBA.
std::vector<uint8_t> firstFrame(const WebPData& source, int& width, int& height)
{
    // The animation decoder takes a still file too, so one path serves both.
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    AnimDecoder decoder(WebPAnimDecoderNew(&source, &options));
    WebPAnimInfo info;
    uint8_t* frame = nullptr;
    int end = 0;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)
        || !WebPAnimDecoderGetNext(decoder.get(), &frame, &end))
        fail(ExitBadInput, "corrupt WebP data");
    width = int(info.canvas_width);
    height = int(info.canvas_height);
    // Copied out because `frame` belongs to the decoder, which is deleted on return; rows are
    // packed, 4 bytes a pixel.
    return std::vector<uint8_t>(frame, frame + size_t(width) * height * 4);
}

/// A WebP made from rows of another format's source: lossy, at the spec's quality.
class WebPEncoder : public RowEncoder
{
public:
    // libwebp encodes a whole picture, so every row is kept; the total size passes checkBufferSize
    // before memory is reserved.
    WebPEncoder(AtomicOutput& output, const EncodeSpec& spec) : m_output(output), m_spec(spec)
    {
        checkBufferSize((long long)spec.width * spec.height * spec.channels);
        m_pixels.reserve(size_t(spec.width) * spec.height * spec.channels);
    }
    void writeRow(const uint8_t* samples) override
    {
        // Rows arrive top to bottom, each `width * channels` bytes.
        m_pixels.insert(m_pixels.end(), samples, samples + size_t(m_spec.width) * m_spec.channels);
    }
    void finish() override
    {
        OwnedData result;
        // Four channels are encoded as RGBA, any other count as RGB.
        encodeStill(m_pixels.data(), Size{m_spec.width, m_spec.height}, m_spec.channels == 4,
                    encoderConfig(false, m_spec.quality), result);
        if (!m_spec.metadata.empty())
            addMetadata(result, m_spec.metadata);
        m_output.write(result.data.bytes, result.data.size);
    }

private:
    AtomicOutput& m_output;
    EncodeSpec m_spec;
    std::vector<uint8_t> m_pixels;
};

/// Refuses a WebP whose decoding and encoding would hold more than the buffer limit: the decoder's
/// picture (an animation keeps the previous canvas too), the scaled picture, and the encoder's own
/// copies of it (an animation's tries several per frame).
void checkWebPBuffers(const WebPBitstreamFeatures& features, const WebPDemuxer* demux, const Size& target)
{
    // A still RGB 4000 x 3000 scaled to 2000 x 1500 counts 12,000,000 x 3 + 3,000,000 x 9 =
    // 63,000,000 bytes; an animation of 1000 x 1000 to 500 x 500 counts 8,000,000 + 6,000,000.
    const long long in =
        (long long)WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH) * WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    const long long out = (long long)target.width * target.height;
    // Animations are always decoded as RGBA.
    const int channels = features.has_alpha || features.has_animation ? 4 : 3;
    checkBufferSize(features.has_animation ? in * 8 + out * 24 : in * channels + out * (channels + 6));
}

/// The file, its features and its demuxer: what both ways of writing a WebP begin with.
struct WebPFile
{
    // Declared first, so it is filled before `data` points into it and destroyed after the demuxer
    // that reads it.
    std::vector<uint8_t> bytes;
    WebPData data;
    WebPBitstreamFeatures features;
    Demuxer demux;
    Metadata metadata;

    explicit WebPFile(FILE* input) : bytes(readWholeInput(input)), data{bytes.data(), bytes.size()}
    {
        if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
            fail(ExitBadInput, "corrupt WebP data");
        // The demuxer reads `bytes` in place.
        demux.reset(WebPDemux(&data));
        if (!demux)
            fail(ExitBadInput, "corrupt WebP data");
        metadata.read(demux.get());
    }
    Size canvas() const
    {
        return Size{int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH)),
                    int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT))};
    }
};

/// A WebP read for another format: its first frame (an animation's as composed on the canvas) in
/// RGBA; its EXIF orientation stays a tag.
class WebPSource : public RowSource
{
public:
    // The whole input is read and its chunks taken here.
    explicit WebPSource(Job& job) : m_file(job.input) { }

    Size size() const override { return m_file.canvas(); }
    CarriedMetadata metadata() override
    {
        CarriedMetadata metadata = m_file.metadata;
        // Some writers put the JPEG-style prefix in front; the other format's writer adds its own.
        metadata.exif.erase(metadata.exif.begin(),
                            metadata.exif.begin() + long(exifPrefixLength(metadata.exif.data(), metadata.exif.size())));
        return metadata;
    }
    SourceRows start(const Size& target) override
    {
        // Rows always carry four bytes a pixel; `alpha` follows the file's flag.
        checkWebPBuffers(m_file.features, m_file.demux.get(), target);
        int width = 0, height = 0;
        m_pixels = firstFrame(m_file.data, width, height);
        SourceRows rows;
        rows.layout.width = width;
        rows.layout.height = height;
        rows.layout.channels = 4;
        rows.layout.alpha = m_file.features.has_alpha;
        m_layout = rows.layout;
        return rows;
    }
    // Reads the pixels that start() decoded, so start() must come first.
    void readRows(const RowSink& sink) override
    {
        for (int y = 0; y < m_layout.height; ++y)
            sink(m_pixels.data() + m_layout.rowBytes() * size_t(y));
    }

private:
    WebPFile m_file;
    std::vector<uint8_t> m_pixels;
    RowLayout m_layout;
};

/// WebP stores each side in 14 bits: a larger result is refused before any work, not after it.
void checkWebPSize(int width, int height)
{
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        fail(ExitTooLarge,
             "the requested size is too large for a WebP (at most " + std::to_string(WEBP_MAX_DIMENSION)
                 + " pixels a side)");
}

} // namespace

std::unique_ptr<RowEncoder> startWebPEncoder(AtomicOutput& output, const EncodeSpec& spec)
{
    // Checked before any row is buffered.
    checkWebPSize(spec.width, spec.height);
    return std::make_unique<WebPEncoder>(output, spec);
}

std::unique_ptr<RowSource> openWebPSource(Job& job)
{
    return std::make_unique<WebPSource>(job);
}

void convertWebP(Job& job)
{
    const WebPFile file(job.input);
    const WebPData& source = file.data;
    const WebPBitstreamFeatures& features = file.features;
    Metadata metadata = file.metadata;
    // Whether the EXIF orientation is a quarter turn goes to the job's sizing with the canvas
    // size.
    const Size target = job.targetSize(file.canvas().width, file.canvas().height,
                                       isQuarterTurn(exifOrientation(metadata.exif.data(), metadata.exif.size())));
    checkWebPSize(target.width, target.height);
    checkWebPBuffers(features, file.demux.get(), target);
    if (job.options.strip)
        metadata.strip();
    // After stripping, whatever EXIF is left has its pixel dimensions set to the target size.
    if (!metadata.exif.empty())
        updateExifPixelSize(metadata.exif.data(), metadata.exif.size(), target.width, target.height);

    // Lossless sources stay lossless; "mixed" animations count as lossy.
    const bool lossless = features.format == 2;
    const WebPConfig config = encoderConfig(lossless, job.quality(kDefaultWebPQuality));
    OwnedData result;
    if (features.has_animation)
        convertAnimation(source, file.demux.get(), target, config, result);
    else
        convertStill(source, target, config, features.has_alpha, result);
    // Metadata is added after encoding by rebuilding the container.
    if (!metadata.empty())
        addMetadata(result, metadata);
    job.output.write(result.data.bytes, result.data.size);
}
