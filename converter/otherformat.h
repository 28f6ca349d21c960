#pragma once

#include "formats.h"
#include "resampler.h"

#include <cstdint>
#include <memory>
#include <vector>

struct Job;
class RowPipe;

/// The output when -format names another format than the source's. Takes the
/// resampled 8-bit rows in the reader's layout (grey, grey+alpha, RGB, RGBA,
/// or RGB with an unused fourth byte), turns them into what the chosen
/// encoder takes and writes them; large images are encoded on a second thread.
class OtherFormatWriter
{
public:
    /// `layout` describes the output rows (its width is the target's).
    OtherFormatWriter(Job& job, const RowLayout& layout, CarriedMetadata metadata);
    ~OtherFormatWriter();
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
