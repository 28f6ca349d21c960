// SPDX-License-Identifier: GPL-3.0-or-later
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"
#include "tiff/page.h"
#include "tiff/shrink.h"
#include "tiff/tags.h"
#include "tiff/tiffexif.h"
#include "tiff/tifflib.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tiffformat {

namespace {

/// The most pages a TIFF may have, as many as its page number counts: each page costs its
/// directory, tags and scaler however few its pixels are.
constexpr int kMaxPages = 65535;

/// Walks every page once before any is decoded: a damaged directory, a page over the pixel
/// limit or too many pages for their size are refused before a byte is written.
void checkPages(const TiffLib& lib, const TiffFile& in)
{
    long long work = 0;
    int pages = 0;
    do {
        if (++pages > kMaxPages)
            fail(ExitTooLarge, "the TIFF has too many pages (more than " + std::to_string(kMaxPages) + ")");
        uint32_t width = 0, height = 0;
        if (!lib.getField(in.get(), TIFFTAG_IMAGEWIDTH, &width)
            || !lib.getField(in.get(), TIFFTAG_IMAGELENGTH, &height))
            in.fail(ExitBadInput, "corrupt TIFF data (no image size)");
        checkPixelLimit(width, height, "image");
        work += (long long)width * height;
        if (work > 4 * kMaxPixels)
            fail(ExitTooLarge, "the TIFF is too large (too many pages for their size)");
    } while (lib.readDirectory(in.get()));
    if (!in.error().empty())
        in.fail(ExitBadInput, "corrupt TIFF data");
    if (!lib.setDirectory(in.get(), 0))
        in.fail(ExitBadInput, "corrupt TIFF data");
}

} // namespace

} // namespace tiffformat

using namespace tiffformat;

void convertTiff(Job& job)
{
    const TiffLib& lib = TiffLib::get();
    TiffFile in(lib, fileno(job.input), "r", ExitBadInput);
    checkPages(lib, in);
    // The source's byte order and classic or BigTIFF form, so that its EXIF directories move over as they are.
    std::string mode = "w";
    mode += lib.isBigTiff(in.get()) ? "8" : "";
    mode += lib.isBigEndian(in.get()) ? "b" : "l";
    TiffFile out(lib, job.output.fd(), mode.c_str(), ExitCannotWrite);
    std::vector<TiffExif> exif;
    do {
        Page p = readPage(lib, in);
        chooseRoute(lib, in, p);
        const Size target = job.targetSize(p.width, p.height, p.orientation >= ORIENTATION_LEFTTOP);

        OutputImage shape; // the shrunk page's layout; its pixels are held only where needed
        shape.page = p;
        shape.page.width = uint32_t(target.width);
        shape.page.height = uint32_t(target.height);
        shape.rowBytes = p.packedRowBytes(shape.page.width);
        shape.page.fillOrder = FILLORDER_MSB2LSB; // the output is written in libtiff's default order

        setUpDirectory(lib, job, in, out, p, shape.page);
        uint64_t exifOffset = 0, gpsOffset = 0;
        if (!job.options.strip) {
            lib.getField(in.get(), TIFFTAG_EXIFIFD, &exifOffset);
            lib.getField(in.get(), TIFFTAG_GPSIFD, &gpsOffset);
        }
        exif.push_back(readTiffExif(fileno(job.input), exifOffset, gpsOffset, target.width, target.height));
        // Placeholders, pointed at the copied directories once libtiff has written the file.
        if (exif.back().exifAt)
            lib.setField(out.get(), TIFFTAG_EXIFIFD, uint64_t(8));
        if (exif.back().gpsAt)
            lib.setField(out.get(), TIFFTAG_GPSIFD, uint64_t(8));
        shrinkPage(lib, job, in, out, mode, p, shape);
        if (!lib.writeDirectory(out.get()))
            out.fail(ExitCannotWrite, "cannot write the TIFF");
    } while (lib.readDirectory(in.get()));
    if (!in.error().empty())
        in.fail(ExitBadInput, "corrupt TIFF data");
    if (!out.close())
        out.fail(ExitCannotWrite, "cannot write the TIFF");
    if (std::any_of(exif.begin(), exif.end(), [](const TiffExif& e) { return !e.empty(); })
        && !appendTiffExif(job.output.fd(), exif))
        fail(ExitCannotWrite, "cannot write the TIFF's EXIF data");
}
