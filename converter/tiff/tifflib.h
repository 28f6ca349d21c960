// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dynlib.h"
#include "failure.h"

#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

/// libtiff's functions, resolved when the first TIFF arrives (never linked: a JPEG run does not pay for them).
struct TiffLib
{
    /// The library, opened on the first call; fails with ExitUnsupported naming libtiff when it is missing.
    static const TiffLib& get();

    DynamicLibrary lib{"TIFF images", {"libtiff.so.6"}};
    decltype(&::TIFFOpenOptionsAlloc) openOptionsAlloc = DYNLIB_FUNCTION(lib, TIFFOpenOptionsAlloc);
    decltype(&::TIFFOpenOptionsFree) openOptionsFree = DYNLIB_FUNCTION(lib, TIFFOpenOptionsFree);
    decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) setMaxSingleMemAlloc =
        DYNLIB_FUNCTION(lib, TIFFOpenOptionsSetMaxSingleMemAlloc);
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) setErrorHandler =
        DYNLIB_FUNCTION(lib, TIFFOpenOptionsSetErrorHandlerExtR);
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) setWarningHandler =
        DYNLIB_FUNCTION(lib, TIFFOpenOptionsSetWarningHandlerExtR);
    decltype(&::TIFFSetErrorHandler) setGlobalErrorHandler = DYNLIB_FUNCTION(lib, TIFFSetErrorHandler);
    decltype(&::TIFFSetWarningHandler) setGlobalWarningHandler = DYNLIB_FUNCTION(lib, TIFFSetWarningHandler);
    decltype(&::TIFFClientOpenExt) clientOpen = DYNLIB_FUNCTION(lib, TIFFClientOpenExt);
    decltype(&::TIFFClose) close = DYNLIB_FUNCTION(lib, TIFFClose);
    decltype(&::TIFFGetField) getField = DYNLIB_FUNCTION(lib, TIFFGetField);
    decltype(&::TIFFGetFieldDefaulted) getFieldDefaulted = DYNLIB_FUNCTION(lib, TIFFGetFieldDefaulted);
    decltype(&::TIFFSetField) setField = DYNLIB_FUNCTION(lib, TIFFSetField);
    decltype(&::TIFFReadDirectory) readDirectory = DYNLIB_FUNCTION(lib, TIFFReadDirectory);
    decltype(&::TIFFSetDirectory) setDirectory = DYNLIB_FUNCTION(lib, TIFFSetDirectory);
    decltype(&::TIFFSetSubDirectory) setSubDirectory = DYNLIB_FUNCTION(lib, TIFFSetSubDirectory);
    decltype(&::TIFFWriteDirectory) writeDirectory = DYNLIB_FUNCTION(lib, TIFFWriteDirectory);
    decltype(&::TIFFIsTiled) isTiled = DYNLIB_FUNCTION(lib, TIFFIsTiled);
    decltype(&::TIFFIsCODECConfigured) isCodecConfigured = DYNLIB_FUNCTION(lib, TIFFIsCODECConfigured);
    decltype(&::TIFFScanlineSize64) scanlineSize = DYNLIB_FUNCTION(lib, TIFFScanlineSize64);
    decltype(&::TIFFStripSize64) stripSize = DYNLIB_FUNCTION(lib, TIFFStripSize64);
    decltype(&::TIFFTileSize64) tileSize = DYNLIB_FUNCTION(lib, TIFFTileSize64);
    decltype(&::TIFFDefaultStripSize) defaultStripSize = DYNLIB_FUNCTION(lib, TIFFDefaultStripSize);
    decltype(&::TIFFComputeStrip) computeStrip = DYNLIB_FUNCTION(lib, TIFFComputeStrip);
    decltype(&::TIFFComputeTile) computeTile = DYNLIB_FUNCTION(lib, TIFFComputeTile);
    decltype(&::TIFFReadEncodedStrip) readEncodedStrip = DYNLIB_FUNCTION(lib, TIFFReadEncodedStrip);
    decltype(&::TIFFReadEncodedTile) readEncodedTile = DYNLIB_FUNCTION(lib, TIFFReadEncodedTile);
    decltype(&::TIFFWriteEncodedStrip) writeEncodedStrip = DYNLIB_FUNCTION(lib, TIFFWriteEncodedStrip);
    decltype(&::TIFFWriteEncodedTile) writeEncodedTile = DYNLIB_FUNCTION(lib, TIFFWriteEncodedTile);
    decltype(&::TIFFReadRawStrip) readRawStrip = DYNLIB_FUNCTION(lib, TIFFReadRawStrip);
    decltype(&::TIFFReadRawTile) readRawTile = DYNLIB_FUNCTION(lib, TIFFReadRawTile);
    decltype(&::TIFFWriteRawStrip) writeRawStrip = DYNLIB_FUNCTION(lib, TIFFWriteRawStrip);
    decltype(&::TIFFWriteRawTile) writeRawTile = DYNLIB_FUNCTION(lib, TIFFWriteRawTile);
    decltype(&::TIFFGetStrileOffset) strileOffset = DYNLIB_FUNCTION(lib, TIFFGetStrileOffset);
    decltype(&::TIFFGetStrileByteCount) strileByteCount = DYNLIB_FUNCTION(lib, TIFFGetStrileByteCount);
    decltype(&::TIFFCurrentDirOffset) currentDirOffset = DYNLIB_FUNCTION(lib, TIFFCurrentDirOffset);
    decltype(&::TIFFIsBigEndian) isBigEndian = DYNLIB_FUNCTION(lib, TIFFIsBigEndian);
    decltype(&::TIFFIsBigTIFF) isBigTiff = DYNLIB_FUNCTION(lib, TIFFIsBigTIFF);
    decltype(&::TIFFIsByteSwapped) isByteSwapped = DYNLIB_FUNCTION(lib, TIFFIsByteSwapped);
};

/// One open TIFF on a file descriptor the caller owns, reading or writing, with its own
/// error text and libtiff's cap on any single allocation.
class TiffFile
{
public:
    /// `mode` as for TIFFOpen ("r", "w"); `openFailure` is the exit code when opening fails.
    TiffFile(const TiffLib& lib, int fd, const char* mode, ExitCode openFailure);
    /// A TIFF written into memory only, so that strips can be encoded on several threads at once
    /// and taken out with takeEncoded().
    TiffFile(const TiffLib& lib, const char* mode);
    ~TiffFile();
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const { return m_tiff; }
    /// The first error libtiff reported, or "" when none did.
    const std::string& error() const { return m_error; }
    /// Fails with `code` and libtiff's reason, as "WHAT (REASON)".
    [[noreturn]] void fail(ExitCode code, const std::string& what) const;
    /// Closes it now (a writing one flushes its last directory); false when libtiff reported an error.
    bool close();
    /// The size of the file (or of the TIFF in memory) in bytes.
    uint64_t fileSize() const;
    /// Of a TIFF in memory: moves strip or tile `index`'s encoded bytes into `bytes` and drops them here.
    void takeEncoded(uint32_t index, std::vector<uint8_t>& bytes);

    /// The file position and descriptor libtiff reads and writes through; public for the C callbacks.
    struct Io
    {
        int fd = -1; ///< or -1 for a file in `memory`
        uint64_t position = 0;
        int writeError = 0;
        std::vector<uint8_t> memory;
        size_t header = 0; ///< bytes of `memory` written when it was opened
        /// The file's size: when it was opened, or as far as it has been written since.
        uint64_t size = 0;
        /// Reading a file: the block of it read last, from which libtiff's many small reads of a
        /// directory are served.
        bool reading = false;
        std::vector<uint8_t> block;
        uint64_t blockAt = 0;
        /// Writing a file: bytes written but not yet passed on, which belong at `pendingAt`.
        std::vector<uint8_t> pending;
        uint64_t pendingAt = 0;
    };

private:
    const TiffLib& m_lib;
    Io m_io;
    std::string m_error;
    TIFF* m_tiff = nullptr;

    static int onError(TIFF*, void* self, const char* module, const char* format, va_list args);
};
