// SPDX-License-Identifier: GPL-3.0-or-later
#include "rowsource.h"

#include "exif.h"
#include "failure.h"
#include "job.h"
#include "output.h"
#include "rowpipe.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

void CarriedMetadata::strip()
{
    exif = strippedExif(exif.data(), exif.size());
    xmp.clear();
}

namespace {

/// Quality of a JPEG made from another format when -q is not given: such a
/// source has no JPEG quality of its own to keep.
constexpr int kJpegQuality = 90;

/// The output when -format names another format than the source's. Takes the
/// resampled 8-bit rows in the reader's layout (grey, grey+alpha, RGB, RGBA,
/// or RGB with an unused fourth byte), turns them into what the chosen
/// encoder takes and writes them; large images are encoded on a second thread.
class OtherFormatWriter
{
public:
    /// `layout` describes the output rows (its width is the target's).
    OtherFormatWriter(Job& job, const RowLayout& layout, CarriedMetadata metadata);
    OtherFormatWriter(const OtherFormatWriter&) = delete;
    OtherFormatWriter& operator=(const OtherFormatWriter&) = delete;

    void push(const void* row);
    /// Ends the file; notes in the job when transparency was put on white.
    void finish();

private:
    Job& m_job;
    RowLayout m_layout;
    int m_colours = 3;
    int m_outChannels = 3;
    bool m_flatten = false;
    bool m_sawTransparency = false;
    std::vector<uint8_t> m_row;
    std::unique_ptr<RowEncoder> m_encoder;
    std::unique_ptr<RowPipe> m_pipe;
};

OtherFormatWriter::OtherFormatWriter(Job& job, const RowLayout& layout, CarriedMetadata metadata)
    : m_job(job), m_layout(layout)
{
    if (layout.sixteenBit)
        fail(ExitInternal, "16-bit rows reached the writer of another format");
    m_colours = layout.channels - (layout.alpha ? 1 : 0) >= 3 ? 3 : 1;
    if (job.options.strip)
        metadata.strip();
    if (!metadata.exif.empty())
        updateExifPixelSize(metadata.exif.data(), metadata.exif.size(), layout.width, layout.height);

    EncodeSpec spec;
    spec.width = layout.width;
    spec.height = layout.height;
    spec.metadata = std::move(metadata);
    switch (job.options.format) {
    case OutputFormat::Jpeg:
        // JPEG has no transparency: what shows through becomes white, as on a page.
        m_flatten = layout.alpha;
        m_outChannels = m_colours;
        spec.channels = m_outChannels;
        spec.quality = job.quality(kJpegQuality);
        m_encoder = startJpegEncoder(job.output.stream(), spec);
        break;
    case OutputFormat::Png:
        m_outChannels = m_colours + (layout.alpha ? 1 : 0);
        spec.channels = m_outChannels;
        m_encoder = startPngEncoder(job.output.stream(), spec);
        break;
    case OutputFormat::WebP:
        m_outChannels = 3 + (layout.alpha ? 1 : 0);
        spec.channels = m_outChannels;
        spec.quality = job.quality(kDefaultWebPQuality);
        m_encoder = startWebPEncoder(job.output, spec);
        break;
    case OutputFormat::Keep: fail(ExitInternal, "no other format was asked for");
    }
    m_row.resize(size_t(layout.width) * m_outChannels);
    // WebP encodes the whole picture at the end; the row encoders can run alongside decoding.
    if (job.options.format != OutputFormat::WebP && (long long)layout.width * layout.height >= kPipeMinimumPixels)
        m_pipe = std::make_unique<RowPipe>(m_row.size(), [this](const uint8_t* row) { m_encoder->writeRow(row); });
}

void OtherFormatWriter::push(const void* row)
{
    const auto* in = static_cast<const uint8_t*>(row);
    uint8_t* out = m_row.data();
    const int channels = m_layout.channels;
    for (int x = 0; x < m_layout.width; ++x, in += channels) {
        int c[3] = {in[0], in[0], in[0]};
        if (m_colours == 3)
            c[1] = in[1], c[2] = in[2];
        const int alpha = m_layout.alpha ? in[channels - 1] : 255;
        if (m_flatten && alpha < 255) {
            m_sawTransparency = true;
            for (int& v : c)
                v = (v * alpha + 255 * (255 - alpha) + 127) / 255;
        }
        const int colours = m_outChannels >= 3 ? 3 : 1;
        for (int i = 0; i < colours; ++i)
            *out++ = uint8_t(c[i]);
        if (m_outChannels == 2 || m_outChannels == 4)
            *out++ = uint8_t(alpha);
    }
    if (m_pipe)
        m_pipe->push(m_row.data());
    else
        m_encoder->writeRow(m_row.data());
}

void OtherFormatWriter::finish()
{
    if (m_pipe)
        m_pipe->finish();
    m_encoder->finish();
    if (m_sawTransparency)
        m_job.note = "the transparent parts were put on white, as a JPEG has no transparency";
}

} // namespace

void writeOtherFormat(Job& job, RowSource& source)
{
    const Size size = source.size();
    const int orientation = source.orientation();
    CarriedMetadata metadata = source.metadata();
    // The requested size is meant for the picture as shown: turned here, or by the EXIF orientation the output keeps.
    const bool transposed =
        isQuarterTurn(orientation) != isQuarterTurn(exifOrientation(metadata.exif.data(), metadata.exif.size()));
    const Size target = job.targetSize(size.width, size.height, transposed);
    const SourceRows rows = source.start(target);
    const int channels = rows.layout.channels;
    RowLayout shown = rows.layout;
    shown.width = isQuarterTurn(orientation) ? target.height : target.width;
    shown.height = isQuarterTurn(orientation) ? target.width : target.height;

    // A picture still to turn is held at its shrunk size and written upright once it is whole.
    const size_t targetRowBytes = size_t(target.width) * size_t(channels);
    std::vector<uint8_t> held;
    if (orientation != 1) {
        checkBufferSize((long long)targetRowBytes * target.height);
        held.resize(targetRowBytes * size_t(target.height));
    }
    OtherFormatWriter other(job, shown, std::move(metadata));
    int y = 0;
    Resampler resampler(
        rows.layout, target.width, target.height,
        [&](const void* row) {
            if (held.empty())
                other.push(row);
            else
                std::memcpy(&held[size_t(y++) * targetRowBytes], row, targetRowBytes);
        },
        rows.extentX, rows.extentY);
    source.readRows([&](const void* row) { resampler.push(row); });
    if (!held.empty()) {
        const bool flipX = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
        const bool flipY = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
        const bool transposedRows = isQuarterTurn(orientation);
        std::vector<uint8_t> upright(size_t(shown.width) * size_t(channels));
        for (int row = 0; row < shown.height; ++row) {
            for (int column = 0; column < shown.width; ++column) {
                int x = transposedRows ? row : column, from = transposedRows ? column : row;
                if (flipX)
                    x = target.width - 1 - x;
                if (flipY)
                    from = target.height - 1 - from;
                std::memcpy(&upright[size_t(column) * channels],
                            &held[size_t(from) * targetRowBytes + size_t(x) * channels], size_t(channels));
            }
            other.push(upright.data());
        }
    }
    other.finish();
}
