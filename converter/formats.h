// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

struct Job;
class AtomicOutput;

/// One converter per format: each reads its format and writes the same format
/// (another format goes through the format's RowSource, see rowsource.h).
void convertJpeg(Job& job);
void convertPng(Job& job);
void convertGif(Job& job);
void convertBmp(Job& job);
void convertWebP(Job& job);
/// HEIC and AVIF (libheif, loaded on first use).
void convertHeif(Job& job);
/// TIFF and JPEG XL (libtiff and libjxl, loaded on first use).
void convertTiff(Job& job);
void convertJxl(Job& job);

/// Lossy WebP keeps no record of the quality it was made at, so a shrunk lossy WebP, and a WebP
/// made from another format, use this unless -q says otherwise.
constexpr int kDefaultWebPQuality = 80;

/// The metadata an output in another format carries over from its source.
struct CarriedMetadata
{
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif; ///< the TIFF structure, without an "Exif\0\0" prefix
    std::vector<uint8_t> xmp;

    bool empty() const { return icc.empty() && exif.empty() && xmp.empty(); }
    /// What -strip keeps: the ICC profile and the EXIF orientation alone.
    void strip();
};

/// What an encoder for another format is given: the output's size, its 8-bit
/// samples per pixel (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA; each encoder says
/// which it takes), the quality and the metadata.
struct EncodeSpec
{
    int width = 0;
    int height = 0;
    int channels = 3;
    int quality = 90;
    CarriedMetadata metadata;
};

/// Writes rows, top to bottom, in one format.
class RowEncoder
{
public:
    virtual ~RowEncoder() = default;
    virtual void writeRow(const uint8_t* samples) = 0;
    virtual void finish() = 0;
};

/// JPEG takes 1 or 3 channels, PNG 1 to 4, WebP 3 or 4.
std::unique_ptr<RowEncoder> startJpegEncoder(FILE* stream, const EncodeSpec& spec);
std::unique_ptr<RowEncoder> startPngEncoder(FILE* stream, const EncodeSpec& spec);
std::unique_ptr<RowEncoder> startWebPEncoder(AtomicOutput& output, const EncodeSpec& spec);
