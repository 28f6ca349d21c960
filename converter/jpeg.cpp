// SPDX-License-Identifier: GPL-3.0-or-later
#include "exif.h"
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"
#include "resampler.h"
#include "rowpipe.h"
#include "rowsource.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

/// libjpeg reports errors through a callback that must not return, so it
/// jumps back to the attempt() that made the call.
struct ErrorManager
{
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void onJpegError(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    longjmp(manager->jump, 1);
}

extern "C" void onJpegMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace output
    // libjpeg only warns about a truncated or damaged stream and fills the
    // rest with grey; a damaged picture must not pass for a good one.
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION: onJpegError(cinfo); break;
    default: cinfo->err->num_warnings++;
    }
}

/// Runs one libjpeg call; false when libjpeg reported an error during it.
template<typename F> bool attempt(ErrorManager& manager, F&& call)
{
    if (setjmp(manager.jump))
        return false;
    call();
    return true;
}

const unsigned kStdLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const unsigned kStdChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                                 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

long tableDistance(const JQUANT_TBL* table, const unsigned* standard, int quality)
{
    if (!table)
        return 0;
    const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    long distance = 0;
    for (int i = 0; i < 64; ++i) {
        const long expected = std::clamp((standard[i] * scale + 50) / 100, 1L, 32767L);
        distance += std::labs(expected - long(table->quantval[i]));
    }
    return distance;
}

/// The quality setting that makes the standard tables closest to the source's.
int estimateQuality(const jpeg_decompress_struct& in)
{
    const JQUANT_TBL* luma = in.quant_tbl_ptrs[in.comp_info[0].quant_tbl_no];
    const JQUANT_TBL* chroma = in.num_components > 1 ? in.quant_tbl_ptrs[in.comp_info[1].quant_tbl_no] : nullptr;
    if (!luma)
        return 90;
    int best = 90;
    long bestDistance = -1;
    for (int q = 100; q >= 1; --q) { // from the top, so a tie keeps the higher quality
        const long d = tableDistance(luma, kStdLuma, q) + tableDistance(chroma, kStdChroma, q);
        if (bestDistance < 0 || d < bestDistance) {
            best = q;
            bestDistance = d;
        }
    }
    return best;
}

/// Reads the file in large blocks: libjpeg-turbo's fast Huffman decoder only
/// runs while at least 512 bytes are buffered, so the stdio source's 4 KB
/// blocks send it down the slow path for one block in eight.
struct Source
{
    jpeg_source_mgr pub;
    FILE* file = nullptr;
    bool started = false;
    std::vector<JOCTET> buffer;
};

extern "C" void initSource(j_decompress_ptr)
{ }
extern "C" void termSource(j_decompress_ptr)
{ }

extern "C" boolean fillInput(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    size_t got = std::fread(source->buffer.data(), 1, source->buffer.size(), source->file);
    if (got == 0) {
        if (!source->started)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // Like libjpeg's own sources: end the data with a fake EOI marker.
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->pub.next_input_byte = source->buffer.data();
    source->pub.bytes_in_buffer = got;
    source->started = true;
    return TRUE;
}

extern "C" void skipInput(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr* src = cinfo->src;
    while (count > long(src->bytes_in_buffer)) {
        count -= long(src->bytes_in_buffer);
        fillInput(cinfo);
    }
    if (count > 0) {
        src->next_input_byte += count;
        src->bytes_in_buffer -= size_t(count);
    }
}

void useSource(j_decompress_ptr cinfo, Source& source, FILE* file)
{
    source.file = file;
    source.buffer.resize(1 << 18);
    source.pub.init_source = initSource;
    source.pub.fill_input_buffer = fillInput;
    source.pub.skip_input_data = skipInput;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = termSource;
    source.pub.bytes_in_buffer = 0;
    source.pub.next_input_byte = nullptr;
    cinfo->src = &source.pub;
}

bool isCopiedMarker(const jpeg_saved_marker_ptr marker)
{
    // APP1 holds EXIF and XMP, APP2 the ICC profile, APP13 the IPTC record.
    return marker->marker == JPEG_APP0 + 1 || marker->marker == JPEG_APP0 + 2 || marker->marker == JPEG_APP0 + 13;
}

/// Both libjpeg objects, destroyed however the conversion ends.
struct Codecs
{
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    ErrorManager inError{};
    ErrorManager outError{};
    Source source{};
    bool haveIn = false;
    bool haveOut = false;

    ~Codecs()
    {
        if (haveOut)
            jpeg_destroy_compress(&out);
        if (haveIn)
            jpeg_destroy_decompress(&in);
    }
    [[noreturn]] void failIn()
    {
        switch (inError.pub.msg_code) {
        case JERR_NO_BACKING_STORE:
        case JERR_OUT_OF_MEMORY:
            fail(ExitTooLarge, "the JPEG is too large to hold in memory (a progressive JPEG is decoded whole)");
        case JERR_BAD_PRECISION:
        case JERR_SOF_UNSUPPORTED:
        case JERR_NOT_COMPILED:
            fail(ExitUnsupported, std::string("this kind of JPEG is not supported (") + inError.message + ")");
        default: fail(ExitBadInput, std::string("corrupt JPEG data (") + inError.message + ")");
        }
    }
    [[noreturn]] void failOut()
    {
        fail(ExitCannotWrite, std::string("cannot write the JPEG (") + outError.message + ")");
    }
};

void setUpErrors(ErrorManager& manager, jpeg_error_mgr*& slot)
{
    slot = jpeg_std_error(&manager.pub);
    manager.pub.error_exit = onJpegError;
    manager.pub.emit_message = onJpegMessage;
}

/// The smallest DCT scaling (M/8) whose result still has at least the target's
/// pixels. Its last column and row may be partly padding, so the picture it
/// holds (width * M / 8) must reach the target's to within half a pixel.
int dctScale(unsigned width, unsigned height, const Size& target)
{
    for (int m = 1; m < 8; ++m) {
        const double w = width * m / 8.0, h = height * m / 8.0;
        if (w >= target.width - 0.5 && h >= target.height - 0.5)
            return m;
    }
    return 8;
}

bool isExif(const jpeg_saved_marker_ptr m)
{
    return m->marker == JPEG_APP0 + 1 && m->data_length > kExifPrefixSize
        && exifPrefixLength(m->data, m->data_length) == kExifPrefixSize;
}

const char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/"; // followed by a NUL in the marker

bool isXmp(const jpeg_saved_marker_ptr m)
{
    return m->marker == JPEG_APP0 + 1 && m->data_length > sizeof kXmpNamespace
        && std::memcmp(m->data, kXmpNamespace, sizeof kXmpNamespace) == 0;
}

/// The source's EXIF orientation, 0 when it has none.
int orientationOf(const jpeg_decompress_struct& in)
{
    for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next)
        if (isExif(m))
            return exifOrientation(m->data, m->data_length);
    return 0;
}

void copyMarkers(Codecs& c, const Size& target, bool strip)
{
    for (jpeg_saved_marker_ptr m = c.in.marker_list; m; m = m->next) {
        if (!isCopiedMarker(m) || m->data_length != m->original_length)
            continue;
        std::vector<JOCTET> data(m->data, m->data + m->data_length);
        // Stripped, only the ICC profile and the orientation stay: what the picture needs to look the same.
        if (strip && m->marker != JPEG_APP0 + 2) {
            if (!isExif(m))
                continue;
            data = strippedExif(m->data, m->data_length);
            if (data.empty())
                continue;
        }
        if (isExif(m))
            updateExifPixelSize(data.data(), data.size(), target.width, target.height);
        if (!attempt(c.outError, [&] { jpeg_write_marker(&c.out, m->marker, data.data(), unsigned(data.size())); }))
            c.failOut();
    }
}

void setUpEncoder(Codecs& c, const Size& target, int quality)
{
    jpeg_compress_struct& out = c.out;
    const jpeg_decompress_struct& in = c.in;
    out.image_width = target.width;
    out.image_height = target.height;
    out.input_components = in.output_components;
    // Samples stay in the source's own colour space (YCbCr, CMYK, YCCK...):
    // no conversion on either side, and the kind of JPEG is kept.
    out.in_color_space = in.jpeg_color_space;
    jpeg_set_defaults(&out);
    jpeg_set_colorspace(&out, in.jpeg_color_space);
    jpeg_set_quality(&out, quality, TRUE);
    // The encoder only subsamples by whole factors; anything else keeps its defaults.
    bool wholeFactors = true;
    for (int i = 0; i < in.num_components; ++i)
        wholeFactors = wholeFactors && in.max_h_samp_factor % in.comp_info[i].h_samp_factor == 0
            && in.max_v_samp_factor % in.comp_info[i].v_samp_factor == 0;
    if (in.num_components > 1 && wholeFactors) {
        for (int i = 0; i < in.num_components; ++i) {
            out.comp_info[i].h_samp_factor = in.comp_info[i].h_samp_factor;
            out.comp_info[i].v_samp_factor = in.comp_info[i].v_samp_factor;
        }
    }
    const bool jfifAllowed = in.jpeg_color_space == JCS_GRAYSCALE || in.jpeg_color_space == JCS_YCbCr;
    out.write_JFIF_header = in.saw_JFIF_marker && jfifAllowed;
    if (in.saw_JFIF_marker) {
        out.JFIF_major_version = in.JFIF_major_version;
        out.JFIF_minor_version = in.JFIF_minor_version;
    }
    out.density_unit = in.density_unit;
    out.X_density = in.X_density;
    out.Y_density = in.Y_density;
    // Readers decide on inverted CMYK and on YCCK by the Adobe marker, so it
    // is written exactly when the source had one.
    out.write_Adobe_marker = in.saw_Adobe_marker;
    out.dct_method = JDCT_ISLOW;
    // Optimised Huffman tables make the file a few percent smaller, but need
    // every coefficient of the image in memory (two bytes a sample), so only
    // while that stays within 16 MB.
    int maxH = 1, maxV = 1;
    for (int i = 0; i < out.num_components; ++i) {
        maxH = std::max(maxH, out.comp_info[i].h_samp_factor);
        maxV = std::max(maxV, out.comp_info[i].v_samp_factor);
    }
    double samples = 0;
    for (int i = 0; i < out.num_components; ++i)
        samples += double(target.width) * target.height * out.comp_info[i].h_samp_factor
            * out.comp_info[i].v_samp_factor / (maxH * maxV);
    out.optimize_coding = 2 * samples <= double(16 << 20);
}

/// Reads the header; refuses a colour space this converter cannot write (in another format: CMYK and YCCK).
void readJpegHeader(Codecs& c, const Job& job, bool otherFormat)
{
    if (!attempt(c.inError, [&] { jpeg_create_decompress(&c.in); }))
        c.failIn();
    c.haveIn = true;
    if (!attempt(c.inError, [&] {
            useSource(&c.in, c.source, job.input);
            jpeg_save_markers(&c.in, JPEG_APP0 + 1, 0xFFFF);
            jpeg_save_markers(&c.in, JPEG_APP0 + 2, 0xFFFF);
            jpeg_save_markers(&c.in, JPEG_APP0 + 13, 0xFFFF);
            jpeg_read_header(&c.in, TRUE);
        }))
        c.failIn();
    switch (c.in.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
    case JCS_CMYK:
    case JCS_YCCK: break;
    default: fail(ExitUnsupported, "JPEGs in this colour space are not supported");
    }
    if (otherFormat && (c.in.jpeg_color_space == JCS_CMYK || c.in.jpeg_color_space == JCS_YCCK))
        fail(ExitUnsupported, "a CMYK JPEG cannot be written in another format (its colours need a print profile)");
}

/// Starts decoding, scaled by DCT as far as the target allows; in RGB or grey when another format
/// is written. The rows that will come, and how far they hold picture.
SourceRows startJpegDecoding(Codecs& c, const Size& target, bool otherFormat)
{
    c.in.scale_num = dctScale(c.in.image_width, c.in.image_height, target);
    c.in.scale_denom = 8;
    c.in.out_color_space = !otherFormat          ? c.in.jpeg_color_space
        : c.in.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                                                 : JCS_RGB;
    c.in.dct_method = JDCT_ISLOW;
    // Progressive JPEGs keep every coefficient in memory; libjpeg refuses
    // (it has no backing store) rather than go past this.
    c.in.mem->max_memory_to_use = long(kMaxBufferBytes);
    if (!attempt(c.inError, [&] { jpeg_start_decompress(&c.in); }))
        c.failIn();

    SourceRows rows;
    rows.layout.width = int(c.in.output_width);
    rows.layout.height = int(c.in.output_height);
    rows.layout.channels = c.in.output_components;
    // Where the scaled size was rounded up, its last pixel is partly padding.
    if (rows.layout.width != target.width || rows.layout.height != target.height) {
        rows.extentX = double(c.in.image_width) * c.in.scale_num / 8;
        rows.extentY = double(c.in.image_height) * c.in.scale_num / 8;
    }
    return rows;
}

/// Reads every scanline, a few at a time, and hands each to `push`.
void readJpegRows(Codecs& c, const RowLayout& layout, const std::function<void(const void*)>& push)
{
    const int batch = 8;
    std::vector<JSAMPLE> buffer(layout.rowBytes() * batch);
    JSAMPROW rows[batch];
    for (int i = 0; i < batch; ++i)
        rows[i] = buffer.data() + layout.rowBytes() * i;
    while (c.in.output_scanline < c.in.output_height) {
        JDIMENSION got = 0;
        if (!attempt(c.inError, [&] { got = jpeg_read_scanlines(&c.in, rows, batch); }))
            c.failIn();
        for (JDIMENSION i = 0; i < got; ++i)
            push(rows[i]);
    }
}

/// Starts the encoder and writes the header and the carried-over markers.
void startEncoding(Codecs& c, const Job& job, const Size& target)
{
    if (!attempt(c.outError, [&] { jpeg_create_compress(&c.out); }))
        c.failOut();
    c.haveOut = true;
    if (!attempt(c.outError, [&] {
            jpeg_stdio_dest(&c.out, job.output.stream());
            setUpEncoder(c, target, job.quality(estimateQuality(c.in)));
            jpeg_start_compress(&c.out, TRUE);
        }))
        c.failOut();
    copyMarkers(c, target, job.options.strip);
}

/// The metadata an output in another format carries over.
CarriedMetadata metadataOf(const jpeg_decompress_struct& in)
{
    CarriedMetadata metadata;
    for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next) {
        if (m->data_length != m->original_length)
            continue;
        if (isExif(m) && metadata.exif.empty())
            metadata.exif.assign(m->data + kExifPrefixSize, m->data + m->data_length);
        else if (isXmp(m) && metadata.xmp.empty())
            metadata.xmp.assign(m->data + sizeof kXmpNamespace, m->data + m->data_length);
    }
    JOCTET* icc = nullptr;
    unsigned iccLength = 0;
    if (jpeg_read_icc_profile(const_cast<jpeg_decompress_struct*>(&in), &icc, &iccLength)) {
        metadata.icc.assign(icc, icc + iccLength);
        std::free(icc);
    }
    return metadata;
}

/// A JPEG made from rows of another format's source.
class JpegEncoder : public RowEncoder
{
public:
    JpegEncoder(FILE* stream, const EncodeSpec& spec)
    {
        setUpErrors(m_error, m_out.err);
        if (!attempt(m_error, [&] { jpeg_create_compress(&m_out); }))
            failOut();
        m_created = true;
        if (!attempt(m_error, [&] {
                jpeg_stdio_dest(&m_out, stream);
                m_out.image_width = JDIMENSION(spec.width);
                m_out.image_height = JDIMENSION(spec.height);
                m_out.input_components = spec.channels;
                m_out.in_color_space = spec.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
                jpeg_set_defaults(&m_out);
                jpeg_set_quality(&m_out, spec.quality, TRUE);
                m_out.dct_method = JDCT_ISLOW;
                // As for JPEG sources: optimised tables while the coefficients fit in 16 MB.
                m_out.optimize_coding =
                    2.0 * spec.width * spec.height * (spec.channels == 1 ? 1.0 : 1.5) <= double(16 << 20);
                jpeg_start_compress(&m_out, TRUE);
                writeMetadata(spec.metadata);
            }))
            failOut();
    }
    ~JpegEncoder() override
    {
        if (m_created)
            jpeg_destroy_compress(&m_out);
    }
    void writeRow(const uint8_t* samples) override
    {
        JSAMPROW rows[1] = {const_cast<JSAMPLE*>(samples)};
        if (!attempt(m_error, [&] { jpeg_write_scanlines(&m_out, rows, 1); }))
            failOut();
    }
    void finish() override
    {
        if (!attempt(m_error, [&] { jpeg_finish_compress(&m_out); }))
            failOut();
    }

private:
    void writeMetadata(const CarriedMetadata& metadata)
    {
        // A marker holds at most 65533 bytes; a larger EXIF or XMP block is left out.
        auto put = [&](const void* head, size_t headSize, const std::vector<uint8_t>& body) {
            if (body.empty() || headSize + body.size() > 65533)
                return;
            std::vector<JOCTET> data(static_cast<const JOCTET*>(head), static_cast<const JOCTET*>(head) + headSize);
            data.insert(data.end(), body.begin(), body.end());
            jpeg_write_marker(&m_out, JPEG_APP0 + 1, data.data(), unsigned(data.size()));
        };
        put(kExifPrefix, kExifPrefixSize, metadata.exif);
        put(kXmpNamespace, sizeof kXmpNamespace, metadata.xmp);
        if (!metadata.icc.empty())
            jpeg_write_icc_profile(&m_out, metadata.icc.data(), unsigned(metadata.icc.size()));
    }
    [[noreturn]] void failOut()
    {
        fail(ExitCannotWrite, std::string("cannot write the JPEG (") + m_error.message + ")");
    }

    jpeg_compress_struct m_out{};
    ErrorManager m_error{};
    bool m_created = false;
};

} // namespace

std::unique_ptr<RowEncoder> startJpegEncoder(FILE* stream, const EncodeSpec& spec)
{
    return std::make_unique<JpegEncoder>(stream, spec);
}

namespace {

/// A JPEG read for another format: RGB or grey, scaled by DCT towards the target; its EXIF
/// orientation stays a tag.
class JpegSource : public RowSource
{
public:
    explicit JpegSource(Job& job)
    {
        setUpErrors(m_c.inError, m_c.in.err);
        readJpegHeader(m_c, job, true);
    }
    Size size() const override { return Size{int(m_c.in.image_width), int(m_c.in.image_height)}; }
    CarriedMetadata metadata() override { return metadataOf(m_c.in); }
    SourceRows start(const Size& target) override
    {
        const SourceRows rows = startJpegDecoding(m_c, target, true);
        m_layout = rows.layout;
        return rows;
    }
    void readRows(const RowSink& sink) override { readJpegRows(m_c, m_layout, sink); }

private:
    Codecs m_c;
    RowLayout m_layout;
};

} // namespace

std::unique_ptr<RowSource> openJpegSource(Job& job)
{
    return std::make_unique<JpegSource>(job);
}

void convertJpeg(Job& job)
{
    Codecs c;
    setUpErrors(c.inError, c.in.err);
    setUpErrors(c.outError, c.out.err);
    readJpegHeader(c, job, false);
    const Size target = job.targetSize(c.in.image_width, c.in.image_height, isQuarterTurn(orientationOf(c.in)));
    const SourceRows rows = startJpegDecoding(c, target, false);
    const RowLayout& layout = rows.layout;
    auto writeRow = [&](const uint8_t* row) {
        JSAMPROW rows[1] = {const_cast<JSAMPLE*>(row)};
        if (!attempt(c.outError, [&] { jpeg_write_scanlines(&c.out, rows, 1); }))
            c.failOut();
    };
    startEncoding(c, job, target);
    std::unique_ptr<RowPipe> pipe;
    if ((long long)target.width * target.height >= kPipeMinimumPixels)
        pipe = std::make_unique<RowPipe>(size_t(target.width) * layout.channels, writeRow);
    Resampler resampler(
        layout, target.width, target.height,
        [&](const void* row) {
            if (pipe)
                pipe->push(row);
            else
                writeRow(static_cast<const uint8_t*>(row));
        },
        rows.extentX, rows.extentY);
    readJpegRows(c, layout, [&](const void* row) { resampler.push(row); });
    if (pipe)
        pipe->finish();
    if (!attempt(c.outError, [&] { jpeg_finish_compress(&c.out); }))
        c.failOut();
    // Every scanline is in; whatever follows them in the file does not matter.
    jpeg_abort_decompress(&c.in);
}
