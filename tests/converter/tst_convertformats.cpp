// SPDX-License-Identifier: GPL-3.0-or-later
#include "converterrun.h"
#include "imagecheck.h"
#include "imagefiles.h"
#include "jxlfiles.h"
#include "tifffiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

/// One kind of source image: how to make it and what the shrunk file must be.
struct Kind
{
    // Suffix given to both the source and the shrunk file, so each run writes the same format it
    // reads.
    QString extension;
    // Writes a source of the given size at the path. Every entry builds its pixels with rgb, rgba
    // or makeGradient, so all kinds are compared on similar content.
    std::function<void(const QString& path, int width, int height)> write;
    // Compared verbatim with the decoder's kind string for the shrunk file, which pins the variant
    // the converter writes. It can differ from the source: a colour-keyed RGB PNG is expected back
    // as 6/8, and a 4-bit grey PNG as 0/8.
    QString expectedKind;
    double tolerance; ///< mean difference from the area-average reference, in 8-bit levels
    /// Chroma is subsampled, which tiny images feel strongly: compare luma (and alpha) only.
    bool lumaOnly = false;
    /// For results under 4 pixels a side, whose look depends on the filter's shape more than
    /// on its correctness. Two-colour images cannot be held to more than their size and kind.
    double tinyTolerance = 30;
};

// Built once on first call as a function-local static, then shared read-only by the data and test
// functions. Rows are named by the map's keys, so std::map runs them in alphabetical order, and
// at() throws std::out_of_range for a name missing from the table.
const std::map<QString, Kind>& kinds()
{
    // For writeJpeg, the second to fourth spec values are quality and horizontal and vertical
    // sampling, as keepsJpegQualityAndSubsampling shows. The expected kind repeats the sampling
    // pair, so a source written with 2,2 must come back as "2x2".
    static const std::map<QString, Kind> table = {
        {"jpeg 4:2:0",
         {"jpg",
          [](auto p, int w, int h) {
              writeJpeg(p, rgb(w, h), {3, 85, 2, 2});
          },
          "jpeg YCbCr 2x2", 5, true}},
        {"jpeg 4:2:2",
         {"jpg",
          [](auto p, int w, int h) {
              writeJpeg(p, rgb(w, h), {3, 90, 2, 1});
          },
          "jpeg YCbCr 2x1", 5, true}},
        {"jpeg 4:4:4",
         {"jpg",
          [](auto p, int w, int h) {
              writeJpeg(p, rgb(w, h), {3, 75, 1, 1});
          },
          "jpeg YCbCr 1x1", 5}},
        {"jpeg progressive",
         {"jpg",
          [](auto p, int w, int h) {
              writeJpeg(p, rgb(w, h), {3, 85, 2, 2, true});
          },
          "jpeg YCbCr 2x2", 5, true}},
        {"jpeg grey",
         {"jpg",
          [](auto p, int w, int h) {
              writeJpeg(p, makeGradient(w, h, 1, false), {1, 85});
          },
          "jpeg grey", 4}},
        {"jpeg CMYK",
         {"jpg",
          [](auto p, int w, int h) {
              // Both four-channel JPEG entries use the same gradient and differ only in the first
              // spec value and sampling, yet they are expected back as CMYK and as YCCK
              // respectively.
              writeJpeg(p, makeGradient(w, h, 4, false), {4, 90, 1, 1});
          },
          "jpeg CMYK 1x1 Adobe", 4}},
        {"jpeg YCCK",
         {"jpg",
          [](auto p, int w, int h) {
              // Besides the ordinary bound of 6 levels, this raises the tiny-image bound from the
              // default 30 to 40.
              writeJpeg(p, makeGradient(w, h, 4, false), {5, 90, 2, 2});
          },
          "jpeg YCCK 2x2 Adobe", 6, false, 40}},
        {"png RGB",
         {"png",
          [](auto p, int w, int h) {
              // Expected PNG kinds read as colour type/bit depth, and the spec's first two values
              // give that pair for the source. Most entries expect their own pair back; the 4-bit
              // grey and colour-key entries are the exceptions.
              writePng(p, rgb(w, h), {2, 8});
          },
          "png 2/8", 3}},
        {"png RGBA",
         {"png",
          [](auto p, int w, int h) {
              writePng(p, rgba(w, h), {6, 8});
          },
          "png 6/8", 3}},
        {"png grey",
         {"png",
          [](auto p, int w, int h) {
              writePng(p, makeGradient(w, h, 1, false), {0, 8});
          },
          "png 0/8", 3}},
        {"png grey+alpha",
         {"png",
          [](auto p, int w, int h) {
              writePng(p, makeGradient(w, h, 2, true), {4, 8});
          },
          "png 4/8", 3}},
        {"png grey 4-bit",
         {"png",
          [](auto p, int w, int h) {
              // A 4-bit grey source is expected back at 8 bits. The 4-bit palette entry further
              // down instead keeps 3/4 and gains tRNS in its expected kind.
              writePng(p, makeGradient(w, h, 1, false), {0, 4});
          },
          "png 0/8", 3}},
        {"png RGB 16-bit",
         {"png",
          [](auto p, int w, int h) {
              // Sixteen-bit sources use a gradient with a maximum of 65535. shrinksEveryKind also
              // requires the shrunk maxValue to equal the source's, so these rows catch a depth
              // cut to 8 bits.
              writePng(p, makeGradient(w, h, 3, false, 65535), {2, 16});
          },
          "png 2/16", 3}},
        {"png RGBA 16-bit",
         {"png",
          [](auto p, int w, int h) {
              writePng(p, makeGradient(w, h, 4, true, 65535), {6, 16});
          },
          "png 6/16", 3}},
        {"png grey 16-bit",
         {"png",
          [](auto p, int w, int h) {
              writePng(p, makeGradient(w, h, 1, false, 65535), {0, 16});
          },
          "png 0/16", 3}},
        {"png palette",
         {"png",
          [](auto p, int w, int h) {
              writePng(p, rgb(w, h), {3, 8, false, 256});
          },
          "png 3/8", 3}},
        {"png palette 4-bit alpha",
         {"png",
          [](auto p, int w, int h) {
              writePng(p, rgb(w, h), {3, 4, false, 16, true});
          },
          "png 3/4 tRNS", 8}},
        {"png interlaced",
         {"png",
          [](auto p, int w, int h) {
              writePng(p, rgb(w, h), {2, 8, true});
          },
          "png 2/8", 3}},
        {"png colour key",
         {"png",
          [](auto p, int w, int h) {
              // The source carries a colour key and no alpha channel, yet the expected kind is
              // RGBA (6/8), so the keyed colour must come out as an alpha channel.
              writePng(p, rgb(w, h), {2, 8, false, 0, false, true});
          },
          "png 6/8", 3}},
        {"gif",
         {"gif",
          [](auto p, int w, int h) {
              // GIF sources take rgb content mapped by greyFrame onto a grey palette of the given
              // size. With 256 entries the bound is the lossless 3 levels; with the 16 of the
              // transparent entry it rises to 10.
              writeGif(p, {w, h, greyPalette(256), {greyFrame(rgb(w, h), 256)}});
          },
          "gif", 3}},
        {"gif transparent",
         {"gif",
          [](auto p, int w, int h) {
              // Whatever colour index 0 holds becomes transparent in this source. It is left in
              // the pixel comparison, still under the bound of 10 levels.
              GifFrame f = greyFrame(rgb(w, h), 16);
              f.transparent = 0;
              writeGif(p, {w, h, greyPalette(16), {f}});
          },
          "gif", 10}},
        {"gif interlaced",
         {"gif",
          [](auto p, int w, int h) {
              // -1 and true take the places that keepsGifAnimation fills with its loops and
              // interlaced columns, so this source is interlaced and has no loop extension.
              writeGif(p, {w, h, greyPalette(256), {greyFrame(rgb(w, h), 256)}, -1, true});
          },
          "gif", 3}},
        {"bmp 24-bit", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {24}); }, "bmp 24", 3}},
        {"bmp 24-bit top-down",
         {"bmp",
          [](auto p, int w, int h) {
              // The flags after the bit count select the variant the entry names: top-down rows,
              // RLE, an OS/2 header, alpha, or 565 masks. Each is expected back as the plain kind
              // of its bit count, except 32-bit alpha, which keeps "alpha".
              writeBmp(p, rgb(w, h), {24, false, true});
          },
          "bmp 24", 3}},
        {"bmp 24-bit OS/2 header",
         {"bmp",
          [](auto p, int w, int h) {
              writeBmp(p, rgb(w, h), {24, false, false, false, true});
          },
          "bmp 24", 3}},
        {"bmp 32-bit", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {32}); }, "bmp 32", 3}},
        {"bmp 32-bit alpha",
         {"bmp",
          [](auto p, int w, int h) {
              writeBmp(p, rgba(w, h), {32, true});
          },
          "bmp 32 alpha", 3}},
        {"bmp 16-bit 565",
         {"bmp",
          [](auto p, int w, int h) {
              writeBmp(p, rgb(w, h), {16, true});
          },
          "bmp 16", 5}},
        {"bmp 16-bit 555", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {16}); }, "bmp 16", 5}},
        {"bmp 8-bit", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {8}); }, "bmp 8", 3}},
        {"bmp 8-bit RLE",
         {"bmp",
          [](auto p, int w, int h) {
              writeBmp(p, rgb(w, h), {8, false, false, true});
          },
          "bmp 8", 3}},
        {"bmp 4-bit", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {4}); }, "bmp 4", 10}},
        {"bmp 1-bit", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {1}); }, "bmp 1", 60, false, 128}},
        {"webp lossy", {"webp", [](auto p, int w, int h) { writeWebP(p, rgb(w, h), {false}); }, "webp lossy", 6, true}},
        {"webp lossy alpha",
         {"webp", [](auto p, int w, int h) { writeWebP(p, rgba(w, h), {false}); }, "webp lossy alpha", 6, true}},
        {"webp lossless", {"webp", [](auto p, int w, int h) { writeWebP(p, rgb(w, h), {true}); }, "webp lossless", 3}},
        {"webp lossless alpha",
         {"webp", [](auto p, int w, int h) { writeWebP(p, rgba(w, h), {true}); }, "webp lossless alpha", 3}},
        {"jxl lossy", {"jxl", [](auto p, int w, int h) { writeJxl(p, rgb(w, h), {}); }, "jxl lossy 8-bit", 8}},
        {"jxl lossy alpha",
         {"jxl", [](auto p, int w, int h) { writeJxl(p, rgba(w, h), {}); }, "jxl lossy 8-bit alpha", 8}},
        {"jxl lossy 12-bit",
         {"jxl",
          [](auto p, int w, int h) {
              // The 12-bit JXL source is fed a 16-bit gradient (maximum 65535). The third spec
              // value sets the coded depth named in the expected kind.
              writeJxl(p, makeGradient(w, h, 3, false, 65535), {false, 1.0f, 12});
          },
          "jxl lossy 12-bit", 8}},
        {"jxl lossless",
         {"jxl", [](auto p, int w, int h) { writeJxl(p, rgb(w, h), {true}); }, "jxl lossless 8-bit", 3}},
        // libjxl's encoder traps (SIGILL) when handed premultiplied frames of this kind: they are written straight.
        {"jxl lossy 12-bit premultiplied 16-bit alpha",
         {"jxl",
          [](auto p, int w, int h) {
              // The expected kind names no premultiplication, so only the depth and alpha of the
              // shrunk file are checked by name. The pixels still face the bound of 8 levels.
              JxlSpec spec{false, 1.0f, 12};
              spec.premultiplied = true;
              spec.alphaBits = 16;
              writeJxl(p, makeGradient(w, h, 4, true, 65535), spec);
          },
          "jxl lossy 12-bit alpha", 8}},
        {"jxl lossless 16-bit premultiplied",
         {"jxl",
          [](auto p, int w, int h) {
              // Lossless at distance 0 and 16 bits; the bound stays at 3, as for the other
              // lossless entries.
              JxlSpec spec{true, 0, 16};
              spec.premultiplied = true;
              writeJxl(p, makeGradient(w, h, 4, true, 65535), spec);
          },
          "jxl lossless 16-bit alpha", 3}},
        {"jxl lossless grey 16-bit",
         {"jxl",
          [](auto p, int w, int h) {
              writeJxl(p, makeGradient(w, h, 1, false, 65535), {true, 0, 16});
          },
          "jxl lossless 16-bit", 3}},
        {"jxl lossless grey+alpha",
         {"jxl", [](auto p, int w, int h) { writeJxl(p, makeGradient(w, h, 2, true), {true}); },
          "jxl lossless 8-bit alpha", 3}},
        {"tiff RGB LZW", {"tif", [](auto p, int w, int h) { writeTiff(p, rgb(w, h), {}); }, "tiff 2/8/5", 3}},
        {"tiff RGBA Deflate tiles",
         {"tif",
          [](auto p, int w, int h) {
              // TIFF kinds give photometric, bits per sample and compression as libtiff's numbers,
              // then layout words and the extra-sample code. Each matches the settings its source
              // is written with, so every TIFF row checks that the layout is carried over.
              writeTiff(p, rgba(w, h),
                        {PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 8, true, false, EXTRASAMPLE_UNASSALPHA});
          },
          "tiff 2/8/8 tiled alpha 2", 3}},
        {"tiff RGBA associated",
         {"tif",
          [](auto p, int w, int h) {
              writeTiff(p, rgba(w, h), {PHOTOMETRIC_RGB, COMPRESSION_NONE, 8, false, false, EXTRASAMPLE_ASSOCALPHA});
          },
          "tiff 2/8/1 alpha 1", 3}},
        {"tiff RGB 16-bit planar",
         {"tif",
          [](auto p, int w, int h) {
              writeTiff(p, makeGradient(w, h, 3, false, 65535), {PHOTOMETRIC_RGB, COMPRESSION_NONE, 16, false, true});
          },
          "tiff 2/16/1 planar", 3}},
        {"tiff grey 16-bit PackBits tiles",
         {"tif",
          [](auto p, int w, int h) {
              writeTiff(p, makeGradient(w, h, 1, false, 65535),
                        {PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 16, true});
          },
          "tiff 1/16/32773 tiled", 3}},
        {"tiff grey 4-bit min-is-white",
         {"tif",
          [](auto p, int w, int h) {
              // Min-is-white 4-bit grey gets 10 levels, like the 4-bit BMP and the tiled 4-bit
              // palette TIFF.
              writeTiff(p, makeGradient(w, h, 1, false), {PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, 4});
          },
          "tiff 0/4/5", 10}},
        // LZW with horizontal differencing: the converter codes these itself, in both directions.
        {"tiff RGB LZW differenced tiles",
         {"tif",
          [](auto p, int w, int h) {
              // The last spec value, 2, takes the place that the later data functions fill with
              // PREDICTOR_HORIZONTAL. The expected kind ends in "predictor 2", so the output must
              // keep differencing.
              writeTiff(p, rgb(w, h), {PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, true, false, 0, 0, 1, false, 0, 2});
          },
          "tiff 2/8/5 tiled predictor 2", 3}},
        {"tiff grey 16-bit big-endian LZW differenced",
         {"tif",
          [](auto p, int w, int h) {
              // The ninth value is the one the rows of keepsTiffPages_data set to true for
              // big-endian files.
              writeTiff(p, makeGradient(w, h, 1, false, 65535),
                        {PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 16, false, false, 0, 0, 1, true, 0, 2});
          },
          "tiff 1/16/5 predictor 2", 3}},
        {"tiff RGBA 16-bit planar LZW differenced",
         {"tif",
          [](auto p, int w, int h) {
              writeTiff(p, makeGradient(w, h, 4, true, 65535),
                        {PHOTOMETRIC_RGB, COMPRESSION_LZW, 16, false, true, EXTRASAMPLE_UNASSALPHA, 0, 1, false, 0, 2});
          },
          "tiff 2/16/5 planar alpha 2 predictor 2", 3}},
        {"tiff CMYK",
         {"tif",
          [](auto p, int w, int h) {
              writeTiff(p, makeGradient(w, h, 4, false), {PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, 8});
          },
          "tiff 5/8/5", 3}},
        {"tiff CMYK 16-bit planar tiles",
         {"tif",
          [](auto p, int w, int h) {
              writeTiff(p, makeGradient(w, h, 4, false, 65535),
                        {PHOTOMETRIC_SEPARATED, COMPRESSION_ADOBE_DEFLATE, 16, true, true});
          },
          "tiff 5/16/8 tiled planar", 3}},
        {"tiff palette",
         {"tif",
          [](auto p, int w, int h) {
              // An 8-bit palette TIFF made from full-colour rgb content is held to 14 levels, the
              // loosest bound among the entries that are not bilevel.
              writeTiff(p, rgb(w, h), {PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 8});
          },
          "tiff 3/8/5", 14}},
        {"tiff palette 4-bit tiles",
         {"tif",
          [](auto p, int w, int h) {
              writeTiff(p, makeGradient(w, h, 3, false), {PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 4, true});
          },
          "tiff 3/4/1 tiled", 10}},
        {"tiff YCbCr JPEG",
         {"tif", [](auto p, int w, int h) { writeTiff(p, rgb(w, h), {PHOTOMETRIC_YCBCR, COMPRESSION_JPEG}); },
          "tiff 6/8/7", 5, true}},
        {"tiff grey JPEG tiles",
         {"tif",
          [](auto p, int w,
             int h) { writeTiff(p, makeGradient(w, h, 1, false), {PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, 8, true}); },
          "tiff 1/8/7 tiled", 4}},
        {"tiff 1-bit Group 4",
         {"tif",
          [](auto p, int w, int h) { writeTiff(p, rgb(w, h), {PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1}); },
          "tiff 0/1/4", 40, false, 128}},
    };
    return table;
}

} // namespace

/// Shrinks every kind of image the converter reads and checks what it writes:
/// size, kind, metadata and pixels against an area-average reference.
class TestConvertFormats : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs each slot once per row of the table its _data slot fills. The pair is matched by
    // name, differing only in the suffix.
    void shrinksEveryKind_data();
    void shrinksEveryKind();
    void shrinksLargeImagesOnBothCores_data();
    void shrinksLargeImagesOnBothCores();
    void keepsMetadata_data();
    void keepsMetadata();
    void keepsJpegQualityAndSubsampling_data();
    void keepsJpegQualityAndSubsampling();
    void keepsGifAnimation_data();
    void keepsGifAnimation();
    void keepsPaletteBackgroundTransparent_data();
    void keepsPaletteBackgroundTransparent();
    void writesOnlyWhatChangesInAnAnimation();
    void keepsWebPAnimation();
    void keepsJxlLosslessAndQuality();
    void keepsJxlProfileTheColourEngineCannotUse();
    void keepsTiffPages_data();
    void keepsTiffPages();
    void cutsLargeTiffPagesWithoutSeams_data();
    void cutsLargeTiffPagesWithoutSeams();
    void acceptsSizes_data();
    void acceptsSizes();

private:
    // One temporary directory serves the whole test object and is removed with it. Rows and
    // functions reuse file names in it, so outputs from earlier rows can still be there.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
};

void TestConvertFormats::shrinksEveryKind_data()
{
    // Crosses every kind with nine size cases, one row each, named like "png RGB 64x48 50%". The
    // 1x1 and 3x5 sources and 1% of 64x48 and of 301x199 give results under 4 pixels a side, so
    // they use the tiny tolerance.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("percent");
    struct Case
    {
        int width, height, percent;
    };
    const Case cases[] = {{64, 48, 50},  {64, 48, 33}, {64, 48, 25}, {64, 48, 12}, {64, 48, 1},
                          {301, 199, 1}, {1, 1, 50},   {3, 5, 50},   {3, 5, 33}};
    for (const auto& [name, kind] : kinds())
        for (const Case& c : cases)
            QTest::addRow("%s %dx%d %d%%", qPrintable(name), c.width, c.height, c.percent)
                << name << c.width << c.height << c.percent;
}

void TestConvertFormats::shrinksEveryKind()
{
    QFETCH(QString, kind);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, percent);
    const Kind& k = kinds().at(kind);
    const QString input = path("source." + k.extension), output = path("shrunk." + k.extension);
    // Removes the output an earlier row with the same extension left, so a run that writes nothing
    // cannot pass on a stale file.
    QFile::remove(output);
    k.write(input, width, height);

    // The err string must be empty as well as the exit code zero, so any text there fails the row
    // even on a successful exit.
    const Result r = shrink(input, output, percent);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);

    // The source is decoded again rather than taken from the writer's pixels, so the reference
    // starts from what a decoder reads, with lossy coding included.
    const Decoded source = decodeFile(input), shrunk = decodeFile(output);
    QVERIFY2(source.ok, qPrintable(source.error));
    QVERIFY2(shrunk.ok, qPrintable(shrunk.error));
    const int w = expectedLength(width, percent), h = expectedLength(height, percent);
    QCOMPARE(shrunk.pixels.width, w);
    QCOMPARE(shrunk.pixels.height, h);
    QCOMPARE(shrunk.kind, k.expectedKind);
    // A 16-bit source must stay 16-bit. For "png RGB 16-bit", both sides must report 65535.
    QCOMPARE(shrunk.pixels.maxValue, source.pixels.maxValue);

    // Worked case: jpeg 4:2:0 has tolerance 5 and the default tinyTolerance 30. A 3x5 source at
    // 50% is therefore judged against 30, while 64x48 at 50% is judged against 5. For tiny
    // results, bmp 1-bit uses max(60, 128) = 128.
    const double tolerance = std::min(w, h) < 4 ? std::max(k.tolerance, k.tinyTolerance) : k.tolerance;
    // The reference is an area-average downscale of the decoded source to the expected size, so
    // both sides have the same dimensions.
    FloatImage expected = boxDownscale(toFloat(source.pixels), w, h), actual = toFloat(shrunk.pixels);
    // Both sides go through lumaOf together. Reducing only one would compare images with different
    // channel counts.
    if (k.lumaOnly)
        expected = lumaOf(expected), actual = lumaOf(actual);
    const double difference = meanDifference(expected, actual);
    // Both bounds must hold; a NaN difference fails them both.
    QVERIFY2(difference >= 0 && difference <= tolerance,
             qPrintable(QString("mean difference %1 over %2").arg(difference).arg(tolerance)));
}

void TestConvertFormats::shrinksLargeImagesOnBothCores_data()
{
    QTest::addColumn<QString>("kind");
    // Large enough that reading and scaling, or the two halves of the result, run on two threads.
    for (const char* kind : {"png RGB", "png RGBA 16-bit", "png palette 4-bit alpha", "png interlaced", "webp lossy",
                             "webp lossless alpha"})
        QTest::newRow(kind) << QString(kind);
}

void TestConvertFormats::shrinksLargeImagesOnBothCores()
{
    QFETCH(QString, kind);
    const Kind& k = kinds().at(kind);
    // 1100x962 halves exactly to 550x481, so no rounding enters the row checks.
    const int width = 1100, height = 962, percent = 50;
    const QString input = path("large." + k.extension), output = path("large-out." + k.extension);
    QFile::remove(output);
    k.write(input, width, height);
    const Result r = shrink(input, output, percent);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    const Decoded source = decodeFile(input), shrunk = decodeFile(output);
    QVERIFY2(source.ok && shrunk.ok, qPrintable(source.error + shrunk.error));
    const int w = expectedLength(width, percent), h = expectedLength(height, percent);
    QCOMPARE(shrunk.pixels.width, w);
    QCOMPARE(shrunk.pixels.height, h);
    QCOMPARE(shrunk.kind, k.expectedKind);
    // Row by row, so that a row lost, repeated or out of place where the work is split shows.
    FloatImage expected = boxDownscale(toFloat(source.pixels), w, h), actual = toFloat(shrunk.pixels);
    if (k.lumaOnly)
        expected = lumaOf(expected), actual = lumaOf(actual);
    // rowValues counts the floats in one row. At 550 wide with 3 channels it is 1650, and row y
    // spans [1650*y, 1650*(y+1)) in both images. Both images are sliced with expected's channel
    // count.
    const size_t rowValues = size_t(w) * expected.channels;
    for (int y = 0; y < h; ++y) {
        // Each row is wrapped as a one-row FloatImage so that meanDifference can be reused on it.
        FloatImage a{w, 1, expected.channels, {}}, b{w, 1, expected.channels, {}};
        a.values.assign(expected.values.begin() + rowValues * y, expected.values.begin() + rowValues * (y + 1));
        b.values.assign(actual.values.begin() + rowValues * y, actual.values.begin() + rowValues * (y + 1));
        const double difference = meanDifference(a, b);
        // A single row averages far fewer values than the whole image, and is held to twice the
        // kind's tolerance.
        QVERIFY2(difference >= 0 && difference <= 2 * k.tolerance,
                 qPrintable(QString("row %1: mean difference %2").arg(y).arg(difference)));
    }
}

void TestConvertFormats::keepsMetadata_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("littleEndian");
    QTest::addColumn<bool>("longSizes");
    QTest::addColumn<int>("iccSize");
    // All eight orientations run for JPEG with little-endian EXIF, LONG sizes and a 3000-byte
    // profile. The other rows vary byte order, the size field type (false gives SHORT) and the
    // profile size, per format.
    for (int o = 1; o <= 8; ++o)
        QTest::addRow("jpeg orientation %d", o) << "jpg" << o << true << true << 3000;
    QTest::newRow("jpeg big-endian SHORT sizes") << "jpg" << 6 << false << false << 600;
    // 150000 bytes exceed what one JPEG APP2 segment can carry, since its length field is 16 bits,
    // so the profile must be split over several markers and joined again.
    QTest::newRow("jpeg ICC over several markers") << "jpg" << 8 << true << true << 150000;
    QTest::newRow("png orientation 6") << "png" << 6 << true << true << 3000;
    QTest::newRow("png orientation 3, big-endian") << "png" << 3 << false << false << 500;
    QTest::newRow("webp orientation 8") << "webp" << 8 << true << true << 3000;
    QTest::newRow("webp orientation 5, big-endian") << "webp" << 5 << false << true << 700;
    QTest::newRow("jxl orientation 6") << "jxl" << 6 << true << true << 3000;
    QTest::newRow("jxl orientation 3, big-endian") << "jxl" << 3 << false << false << 500;
}

void TestConvertFormats::keepsMetadata()
{
    QFETCH(QString, format);
    QFETCH(int, orientation);
    QFETCH(bool, littleEndian);
    QFETCH(bool, longSizes);
    QFETCH(int, iccSize);
    const int width = 90, height = 60;
    // makeExif receives the orientation and the source size. The converter must update the size
    // fields for the shrunk image and keep the orientation.
    Metadata meta{makeExif(orientation, width, height, littleEndian, longSizes), makeIccProfile("RGB ", iccSize),
                  makeXmp()};
    // JXL rows replace the generic profile with the one from makeJxlIccProfile. The comparisons
    // below read meta.icc, so they follow the replacement.
    if (format == "jxl")
        meta.icc = makeJxlIccProfile();
    const QString input = path("meta." + format), output = path("meta-out." + format);
    // JPEG, PNG and WebP use default specs plus the metadata. The JXL writer is also given the
    // orientation as the fourth spec value, for a lossless 8-bit file.
    if (format == "jpg")
        writeJpeg(input, rgb(width, height), {}, meta);
    else if (format == "png")
        writePng(input, rgb(width, height), {}, meta);
    else if (format == "jxl")
        writeJxl(input, rgb(width, height), {true, 0, 8, orientation}, meta);
    else
        writeWebP(input, rgb(width, height), {}, meta);
    const Decoded source = decodeFile(input);
    QCOMPARE(source.meta.icc, meta.icc); // the fixture itself is right

    const Result r = shrink(input, output, 33);
    QCOMPARE(r.exitCode, 0);
    const Decoded shrunk = decodeFile(output);
    QVERIFY(shrunk.ok);
    QCOMPARE(shrunk.meta.icc, meta.icc);
    QCOMPARE(shrunk.meta.xmp, meta.xmp);
    // exifTags maps tag numbers to values. The count requires exactly one orientation entry, whose
    // value must match; the two size tags must match the shrunk size. For 90x60 at 33%, that is
    // expectedLength(90, 33) and expectedLength(60, 33).
    const auto tags = exifTags(shrunk.meta.exif);
    QCOMPARE(tags.count(0x0112), size_t(1));
    QCOMPARE(int(tags.at(0x0112)), orientation);
    QCOMPARE(int(tags.at(0xA002)), expectedLength(width, 33));
    QCOMPARE(int(tags.at(0xA003)), expectedLength(height, 33));
    // The EXIF block must keep its exact byte length, so the sizes have to be rewritten in the
    // field types the fixture used.
    QCOMPARE(shrunk.meta.exif.size(), meta.exif.size());
}

void TestConvertFormats::keepsJpegQualityAndSubsampling_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("hSamp");
    QTest::addColumn<int>("vSamp");
    QTest::addColumn<int>("override");
    // Twelve rows cross four qualities with 2x2, 2x1 and 1x1 sampling without -q (override 0). The
    // two rows after them pass -q.
    for (int q : {30, 75, 92, 100})
        for (auto [h, v] : {std::pair{2, 2}, {2, 1}, {1, 1}})
            QTest::addRow("quality %d, %dx%d", q, h, v) << q << h << v << 0;
    QTest::newRow("quality 90 with -q 60") << 90 << 2 << 2 << 60;
    QTest::newRow("quality 50 with -q 95") << 50 << 1 << 1 << 95;
}

void TestConvertFormats::keepsJpegQualityAndSubsampling()
{
    QFETCH(int, quality);
    QFETCH(int, hSamp);
    QFETCH(int, vSamp);
    QFETCH(int, override);
    const QString input = path("quality.jpg"), output = path("quality-out.jpg"), reference = path("reference.jpg");
    writeJpeg(input, rgb(120, 80), {3, quality, hSamp, vSamp});
    // The reference is written at the quality the output should have: the source's, or the -q
    // value when override is non-zero. For the "quality 90 with -q 60" row, the shrunk file must
    // carry the tables of a quality-60 file.
    writeJpeg(reference, rgb(8, 8), {3, override ? override : quality, hSamp, vSamp});
    // -resize takes width and height separately, here as percentages. -o names the output, and the
    // input goes last, after any -q.
    QStringList arguments{"-resize", "50%", "50%", "-o", output};
    if (override)
        arguments << "-q" << QString::number(override);
    const Result r = execConverter(arguments << input);
    QCOMPARE(r.exitCode, 0);
    const Decoded shrunk = decodeFile(output), expected = decodeFile(reference);
    // Sampling is checked through the kind string: hSamp 2 and vSamp 1 must give "jpeg YCbCr 2x1".
    QCOMPARE(shrunk.kind, QString("jpeg YCbCr %1x%2").arg(hSamp).arg(vSamp));
    // Matching the quantisation tables of the reference pins the quality exactly, whatever the
    // image content.
    QCOMPARE(shrunk.lumaTable, expected.lumaTable);
    QCOMPARE(shrunk.chromaTable, expected.chromaTable);
}

void TestConvertFormats::keepsGifAnimation_data()
{
    QTest::addColumn<int>("loops");
    QTest::addColumn<bool>("interlaced");
    QTest::newRow("forever") << 0 << false;
    QTest::newRow("five times, interlaced") << 5 << true;
    QTest::newRow("no loop extension") << -1 << false;
}

void TestConvertFormats::keepsGifAnimation()
{
    QFETCH(int, loops);
    QFETCH(bool, interlaced);
    // Frame 1 covers the canvas; frame 2 is a patch kept in place; frame 3
    // is a patch with a transparent hole, restored to the previous state after.
    const int w = 80, h = 60;
    GifSpec spec{w, h, greyPalette(256), {}, loops, interlaced};
    GifFrame first = greyFrame(rgb(w, h), 256);
    first.delayCs = 10;
    // GIF disposal 1 leaves a frame in place for the next one, so the later patches are drawn over
    // this canvas.
    first.disposal = 1;
    GifFrame patch;
    patch.left = 10, patch.top = 8, patch.width = 30, patch.height = 20, patch.delayCs = 25, patch.disposal = 1;
    patch.indices.assign(30 * 20, 255);
    GifFrame holed = patch;
    // The holed frame reuses the 30x20 patch at (40,30), ending at column 70 and row 50, inside
    // the 80x60 canvas. Disposal 3 restores the previous canvas after it is shown.
    holed.left = 40, holed.top = 30, holed.delayCs = 40, holed.disposal = 3, holed.transparent = 0;
    // Columns 0 to 14 of each patch row get index 0, the transparent one, so the canvas shows
    // through on the left. Columns 15 to 29 get index 40.
    for (int i = 0; i < 30 * 20; ++i)
        holed.indices[size_t(i)] = (i % 30) < 15 ? 0 : 40;
    GifFrame cleared = patch;
    // The fourth frame covers the top-left 30x20 with index 128, and disposal 2 clears that area
    // to the background afterwards.
    cleared.left = 0, cleared.top = 0, cleared.delayCs = 7, cleared.disposal = 2;
    cleared.indices.assign(30 * 20, 128);
    spec.frames = {first, patch, holed, cleared};
    const QString input = path("anim.gif"), output = path("anim-out.gif");
    writeGif(input, spec);

    const Result r = shrink(input, output, 50);
    QCOMPARE(r.exitCode, 0);
    const Decoded source = decodeFile(input), shrunk = decodeFile(output);
    QVERIFY(source.ok && shrunk.ok);
    // Exactly four frames must come out, so none may be merged or dropped.
    QCOMPARE(shrunk.frames.size(), 4);
    QCOMPARE(shrunk.delays, source.delays);
    // loops must equal the written count, including -1 for the row without a loop extension.
    QCOMPARE(shrunk.loops, loops);

    for (int i = 0; i < 4; ++i) {
        // Each frame is compared with the area-average downscale of its source frame to 40x30 and
        // must stay under 4 levels.
        const double difference =
            meanDifference(boxDownscale(toFloat(source.frames[i]), w / 2, h / 2), toFloat(shrunk.frames[i]));
        QVERIFY2(difference >= 0 && difference < 4, qPrintable(QString("frame %1: %2").arg(i).arg(difference)));
    }
}

void TestConvertFormats::keepsPaletteBackgroundTransparent_data()
{
    QTest::addColumn<int>("percent");
    for (int percent : {75, 50, 33})
        QTest::addRow("%d%%", percent) << percent;
}

void TestConvertFormats::keepsPaletteBackgroundTransparent()
{
    // Grey rings on a transparent background whose palette entry is keyed to
    // white: the faint edges the filter leaves around the rings must map to
    // that entry, not to an opaque grey.
    QFETCH(int, percent);
    // A stored file from the source tree's fuzz regression set, not generated by the test.
    const QString input = VELLUMDROP_SOURCE_DIR "/fuzz/regressions/png/palette-transparent-keyed-white.png";
    const QString output = path("rings-out.png");
    QFile::remove(output);
    const Result r = shrink(input, output, percent);
    QCOMPARE(r.exitCode, 0);
    const Decoded source = decodeFile(input), shrunk = decodeFile(output);
    QVERIFY2(source.ok && shrunk.ok, qPrintable(source.error + shrunk.error));
    // The output must keep the source's kind and decode to four channels, so that alpha can be
    // read as channel 3.
    QCOMPARE(shrunk.kind, source.kind);
    const Pixels& in = source.pixels;
    const Pixels& out = shrunk.pixels;
    QCOMPARE(out.channels, 4);
    // An output pixel whose footprint in the source is all transparent stays transparent.
    const double scaleX = double(in.width) / out.width, scaleY = double(in.height) / out.height;
    int checked = 0;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            bool clear = true;
            // std::min keeps the last footprint inside the source when the ceiling reaches past
            // its edge.
            for (int v = int(y * scaleY); v < std::min(in.height, int(std::ceil((y + 1) * scaleY))); ++v)
                for (int u = int(x * scaleX); u < std::min(in.width, int(std::ceil((x + 1) * scaleX))); ++u)
                    clear = clear && in.at(u, v, 3) == 0;
            if (!clear)
                continue;
            ++checked;
            QVERIFY2(out.at(x, y, 3) == 0, qPrintable(QString("opaque pixel at %1,%2").arg(x).arg(y)));
        }
    }
    // At least one wholly transparent footprint must exist; otherwise the loop would check nothing
    // and pass.
    QVERIFY(checked > 0);
}

void TestConvertFormats::writesOnlyWhatChangesInAnAnimation()
{
    // A small patch moving over a large still background, as in most
    // animated stickers: the shrunk file must not repeat the background.
    const int w = 240, h = 180;
    // The first frame covers the whole 240x180 canvas, and the loop count is 0.
    GifSpec spec{w, h, greyPalette(256), {greyFrame(rgb(w, h), 256)}, 0};
    for (int i = 0; i < 12; ++i) {
        GifFrame patch;
        // Patch i sits at left 10 + 15i, so the twelve patches move from x 10 to x 175 and end by
        // x 195, inside the 240-wide canvas. Index 40 + 15i climbs from 40 to 205 and fits
        // uint8_t.
        patch.left = 10 + 15 * i, patch.top = 60, patch.width = 20, patch.height = 20, patch.delayCs = 5;
        patch.indices.assign(20 * 20, uint8_t(40 + 15 * i));
        spec.frames.push_back(patch);
    }
    const QString input = path("moving.gif"), output = path("moving-out.gif");
    writeGif(input, spec);
    const Result r = shrink(input, output, 50);
    QCOMPARE(r.exitCode, 0);
    const Decoded source = decodeFile(input), shrunk = decodeFile(output);
    // 13 frames: the background plus the twelve patches.
    QCOMPARE(shrunk.frames.size(), 13);
    const double difference =
        meanDifference(boxDownscale(toFloat(source.frames.last()), w / 2, h / 2), toFloat(shrunk.frames.last()));
    QVERIFY2(difference >= 0 && difference < 3, qPrintable(QString("last frame: %1").arg(difference)));
    // The shrunk file must be strictly smaller than the source; the message gives both sizes in
    // bytes.
    QVERIFY2(QFileInfo(output).size() < QFileInfo(input).size(),
             qPrintable(QString("%1 bytes from %2").arg(QFileInfo(output).size()).arg(QFileInfo(input).size())));
}

void TestConvertFormats::keepsWebPAnimation()
{
    // Three 60x40 RGBA frames. The second is the complement of the first in every sample, alpha
    // included. The third sets each pixel's first sample to 200 and its fourth to 255.
    QVector<Pixels> frames{rgba(60, 40), rgba(60, 40), rgba(60, 40)};
    for (auto& v : frames[1].samples)
        v = uint16_t(255 - v);
    for (size_t i = 0; i < frames[2].samples.size(); i += 4)
        frames[2].samples[i] = 200, frames[2].samples[i + 3] = 255;
    const QString input = path("anim.webp"), output = path("anim-out.webp");
    // Delays of 100, 250 and 80 and a loop count of 3 go to the writer, and the checks below
    // expect both back unchanged.
    writeAnimatedWebP(input, frames, {100, 250, 80}, 3);

    const Result r = shrink(input, output, 50);
    QCOMPARE(r.exitCode, 0);
    const Decoded source = decodeFile(input), shrunk = decodeFile(output);
    QVERIFY(source.ok && shrunk.ok);
    QCOMPARE(shrunk.kind, QString("webp animated alpha"));
    QCOMPARE(shrunk.frames.size(), 3);
    QCOMPARE(shrunk.delays, source.delays);
    QCOMPARE(shrunk.loops, 3);
    for (int i = 0; i < 3; ++i) {
        const double difference =
            meanDifference(boxDownscale(toFloat(source.frames[i]), 30, 20), toFloat(shrunk.frames[i]));
        QVERIFY2(difference >= 0 && difference < 6, qPrintable(QString("frame %1: %2").arg(i).arg(difference)));
    }
}

void TestConvertFormats::keepsJxlLosslessAndQuality()
{
    // Noise makes the sizes depend on the distance as they do on photographs.
    Pixels noisy = rgb(160, 120);
    // The fixed seed gives the same noise on every run. As a quint32, seed wraps modulo 2^32. Its
    // upper 16 bits modulo 41 give 0 to 40, shifted to -20..+20, and the sum is clamped to 0..255.
    // From seed 1, the first step gives 1103527590, whose upper bits are 16838; 16838 % 41 = 28,
    // so the first sample gains 8.
    quint32 seed = 1;
    for (auto& v : noisy.samples) {
        seed = seed * 1103515245 + 12345;
        v = uint16_t(std::clamp(int(v) + int(seed >> 16) % 41 - 20, 0, 255));
    }
    const QString lossless = path("exact.jxl"), fine = path("fine.jxl"), coarse = path("coarse.jxl");
    writeJxl(lossless, noisy, {true});
    writeJxl(fine, noisy, {false, 0.5f});
    writeJxl(coarse, noisy, {false, 3.0f});

    // Lossless stays lossless: at full size not a sample changes.
    QCOMPARE(shrink(lossless, path("exact-100.jxl"), 100).exitCode, 0);
    // At 100% the size is unchanged, so the samples can be compared one for one with the decoded
    // source.
    const Decoded same = decodeFile(path("exact-100.jxl"));
    QCOMPARE(same.kind, QString("jxl lossless 8-bit"));
    QVERIFY(same.pixels.samples == decodeFile(lossless).pixels.samples);

    // Lossy copies follow their source's bits per pixel: a finer source gives a heavier copy.
    QCOMPARE(shrink(fine, path("fine-50.jxl"), 50).exitCode, 0);
    QCOMPARE(shrink(coarse, path("coarse-50.jxl"), 50).exitCode, 0);
    QCOMPARE(decodeFile(path("fine-50.jxl")).kind, QString("jxl lossy 8-bit"));
    const qint64 fineBytes = QFileInfo(path("fine-50.jxl")).size(),
                 coarseBytes = QFileInfo(path("coarse-50.jxl")).size();
    // This is integer arithmetic: with coarseBytes at 1000, the fine copy must exceed 1500 bytes.
    QVERIFY2(fineBytes > coarseBytes * 3 / 2, qPrintable(QString("%1 and %2 bytes").arg(fineBytes).arg(coarseBytes)));
    // -q sets the distance instead.
    QCOMPARE(execConverter({"-resize", "50%", "50%", "-q", "30", "-o", path("fine-q30.jxl"), fine}).exitCode, 0);
    // At -q 30, the copy of the fine source must come out smaller than the default copy of the
    // coarse one, so the explicit setting wins over the source's bits per pixel.
    QVERIFY(QFileInfo(path("fine-q30.jxl")).size() < coarseBytes);
}

void TestConvertFormats::keepsJxlProfileTheColourEngineCannotUse()
{
    // A profile LittleCMS reads: lossy copies are coded in XYB, as libjxl prefers.
    const QString p3 = path("p3.jxl");
    writeJxl(p3, rgb(90, 60), {true}, Metadata{{}, makeJxlIccProfile(), {}});
    // The p3 source is lossless, yet with -q 90 its copy must be lossy 8-bit.
    QCOMPARE(execConverter({"-resize", "50%", "50%", "-q", "90", "-o", path("p3-q90.jxl"), p3}).exitCode, 0);
    QCOMPARE(decodeFile(path("p3-q90.jxl")).kind, QString("jxl lossy 8-bit"));

    // Profiles whose curves it cannot parse, or reads as nonsense (mid-grey turns into billions), in
    // recompressed JPEGs turned by orientation 6: libjxl's XYB encoder would stop the process, so the
    // pixels are coded in the profile itself, which is kept.
    for (const char* name : {"cannot-parse", "reads-as-nonsense"}) {
        const QString input =
            QStringLiteral(VELLUMDROP_SOURCE_DIR "/fuzz/regressions/jxl/icc-curves-the-colour-engine-") + name + ".jxl";
        const Decoded source = decodeFile(input);
        QVERIFY2(source.ok && !source.meta.icc.isEmpty(), qPrintable(source.error));
        for (const QStringList& quality : {QStringList{}, QStringList{"-q", "90"}}) {
            // Output and row names come from the name and quality flags. With -q 90 they are
            // "cannot-parse-q90.jxl" and "cannot-parse -q 90"; without it, "cannot-parse.jxl" and
            // "cannot-parse " with a trailing space.
            const QString output = path(name + quality.join("") + ".jxl");
            const QString row = name + (" " + quality.join(" "));
            const Result r =
                execConverter(QStringList{"-resize", "100%", "100%"} + quality + QStringList{"-o", output, input});
            // crashed is checked beside the exit code, and the message carries err, so a stopped
            // process is reported as such.
            QVERIFY2(!r.crashed && r.exitCode == 0, qPrintable(row + ": " + r.err));
            const Decoded shrunk = decodeFile(output);
            QVERIFY2(shrunk.ok, qPrintable(row + ": " + shrunk.error));
            // -resize 100% keeps the size, so the width is compared directly with the source's.
            QCOMPARE(shrunk.pixels.width, source.pixels.width);
            QCOMPARE(shrunk.meta.icc, source.meta.icc);
        }
    }
    // Checked once, after every conversion in this function has run, on the shared temporary
    // directory.
    QVERIFY(leftovers(m_dir.path()).isEmpty());
}

void TestConvertFormats::keepsTiffPages_data()
{
    QTest::addColumn<TiffSpec>("spec");
    QTest::addColumn<int>("pages");
    QTest::addColumn<double>("tolerance");
    // The seventh TiffSpec value is the dpi scaled later (300, 150, 72 and 200), and the tolerance
    // column carries each row's bound. The bilevel Group 4 row gets 40.
    QTest::newRow("RGB LZW, 3 pages") << TiffSpec{PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, false, false, 0, 300} << 3
                                      << 3.0;
    QTest::newRow("big-endian RGB 16-bit LZW differenced tiles, 3 pages")
        << TiffSpec{PHOTOMETRIC_RGB, COMPRESSION_LZW, 16, true, false, 0, 150, 1, true, 0, PREDICTOR_HORIZONTAL} << 3
        << 3.0;
    QTest::newRow("big-endian RGB 16-bit tiles, 2 pages")
        << TiffSpec{PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 16, true, false, 0, 72, 1, true} << 2 << 3.0;
    QTest::newRow("scanned letter: 12 pages of 1-bit Group 4")
        << TiffSpec{PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1, false, false, 0, 200} << 12 << 40.0;
}

void TestConvertFormats::keepsTiffPages()
{
    QFETCH(TiffSpec, spec);
    QFETCH(int, pages);
    QFETCH(double, tolerance);
    // Pages differ in size and content, so a page written twice or in the wrong place shows.
    QVector<Pixels> source;
    for (int i = 0; i < pages; ++i) {
        // Page i is 80+8i by 60+4*(i%3): 80x60, 88x64, 96x68, then 104x60. Odd pages are inverted
        // against maxValue, so neighbouring pages differ.
        Pixels p = makeGradient(80 + 8 * i, 60 + 4 * (i % 3), 3, false, spec.bits == 16 ? 65535 : 255);
        if (i % 2)
            for (auto& v : p.samples)
                v = uint16_t(p.maxValue - v);
        source.push_back(p);
    }
    // A GRAY profile for the 1-bit row and an RGB one otherwise, matching the page colours.
    const Metadata meta{"with EXIF", makeIccProfile(spec.bits == 1 ? "GRAY" : "RGB "), makeXmp()};
    const QString input = path("pages.tif"), output = path("pages-out.tif");
    writeTiff(input, source, spec, meta);

    const Result r = shrink(input, output, 50);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    const Decoded before = decodeFile(input), after = decodeFile(output);
    QVERIFY2(after.ok, qPrintable(after.error));
    QCOMPARE(after.kind, before.kind);
    QCOMPARE(after.frames.size(), pages);
    for (int i = 0; i < pages; ++i) {
        // Each page is checked against its own size, since pages differ in size.
        const int w = expectedLength(before.frames[i].width, 50), h = expectedLength(before.frames[i].height, 50);
        QCOMPARE(after.frames[i].width, w);
        QCOMPARE(after.frames[i].height, h);
        const double difference =
            meanDifference(boxDownscale(toFloat(before.frames[i]), w, h), toFloat(after.frames[i]));
        QVERIFY2(difference >= 0 && difference <= tolerance, qPrintable(QString("page %1: %2").arg(i).arg(difference)));
    }
    // Half the pixels over the same paper: half the dots per inch.
    QCOMPARE(after.resolution.first, spec.dpi * double(after.pixels.width) / before.pixels.width);
    // At 300 dpi, a width going from 80 to 40 must report 300*40/80 = 150. The vertical value
    // scales twice spec.dpi by the height ratio in the same way.
    QCOMPARE(after.resolution.second, 2 * spec.dpi * double(after.pixels.height) / before.pixels.height);
    QCOMPARE(after.meta.icc, meta.icc);
    QCOMPARE(after.meta.xmp, meta.xmp);
    // The source's EXIF summary reports the last page's size, and the output's must report the
    // last shrunk frame's, so the size fields follow the shrunk pages.
    QCOMPARE(before.exifSummary,
             QString("%1x%2 2026:12:13 04:30:00").arg(source.last().width).arg(source.last().height));
    QCOMPARE(after.exifSummary,
             QString("%1x%2 2026:12:13 04:30:00").arg(after.frames.last().width).arg(after.frames.last().height));
}

void TestConvertFormats::cutsLargeTiffPagesWithoutSeams_data()
{
    QTest::addColumn<TiffSpec>("spec");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("pages");
    QTest::newRow("RGB LZW, 50%") << TiffSpec{PHOTOMETRIC_RGB, COMPRESSION_LZW} << 50 << 1;
    // Percentages over 100 enlarge, so the cut path is also checked when it grows a page.
    QTest::newRow("RGB LZW, enlarged, 2 pages") << TiffSpec{PHOTOMETRIC_RGB, COMPRESSION_LZW} << 150 << 2;
    QTest::newRow("RGBA Deflate tiles, enlarged")
        << TiffSpec{PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 8, true, false, EXTRASAMPLE_UNASSALPHA} << 130 << 1;
    QTest::newRow("big-endian RGB 16-bit planar PackBits, enlarged")
        << TiffSpec{PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 16, false, true, 0, 0, 1, true} << 120 << 1;
    QTest::newRow("grey 4-bit, 33%") << TiffSpec{PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 4} << 33 << 1;
    QTest::newRow("palette, 25%") << TiffSpec{PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 8} << 25 << 1;
    QTest::newRow("RGB LZW differenced, 50%, 2 pages")
        << TiffSpec{PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, false, false, 0, 0, 1, false, 0, PREDICTOR_HORIZONTAL} << 50
        << 2;
    QTest::newRow("RGBA LZW differenced tiles, 33%")
        << TiffSpec{PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, true, false, EXTRASAMPLE_UNASSALPHA, 0, 1, false, 0, 2} << 33
        << 1;
    QTest::newRow("big-endian RGB 16-bit planar LZW differenced, 50%")
        << TiffSpec{PHOTOMETRIC_RGB, COMPRESSION_LZW, 16, false, true, 0, 0, 1, true, 0, PREDICTOR_HORIZONTAL} << 50
        << 1;
    // Shrunk by four or more, rows are averaged in pairs first; strips of an odd number of rows
    // start bands on odd rows.
    QTest::newRow("RGB uncompressed, strips of 3 rows, 25%")
        << TiffSpec{PHOTOMETRIC_RGB, COMPRESSION_NONE, 8, false, false, 0, 0, 1, false, 3} << 25 << 1;
    // Grey 16-bit tiles at 20%, over two pages.
    QTest::newRow("grey 16-bit tiles, 20%, 2 pages")
        << TiffSpec{PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 16, true} << 20 << 2;
}

/// A large page is cut into bands scaled, and written, side by side: the pixels must be those
/// of the same page stored as one strip, which is scaled in one piece.
void TestConvertFormats::cutsLargeTiffPagesWithoutSeams()
{
    QFETCH(TiffSpec, spec);
    QFETCH(int, percent);
    QFETCH(int, pages);
    const bool grey = spec.photometric == PHOTOMETRIC_MINISBLACK;
    const int maxValue = spec.bits == 16 ? 65535 : 255;
    QVector<Pixels> source;
    for (int i = 0; i < pages; ++i) {
        // Pages are 640+16i wide and 483 rows high. They have 1 channel for grey, otherwise 3, or
        // 4 with alpha.
        Pixels p = makeGradient(640 + 16 * i, 483, grey ? 1 : 3 + (spec.alpha ? 1 : 0), spec.alpha != 0, maxValue);
        for (size_t k = 0; k < p.samples.size(); k += 7) // detail, so that a row out of place shows
            p.samples[k] = uint16_t(maxValue - p.samples[k]);
        source.push_back(p);
    }
    // The comparison file keeps every other setting of spec but is stripped, with 100000 rows per
    // strip. That exceeds a page's 483 rows, so each page is a single strip.
    TiffSpec whole = spec;
    whole.tiled = false;
    whole.rowsPerStrip = 100000;
    const QString cut = path("cut.tif"), single = path("single.tif");
    writeTiff(cut, source, spec);
    writeTiff(single, source, whole);

    // Only the cut file's run must leave err empty; the single-strip run is checked for its exit
    // code alone.
    const Result r = shrink(cut, path("cut-out.tif"), percent);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(shrink(single, path("single-out.tif"), percent).exitCode, 0);
    const Decoded cutOut = decodeFile(path("cut-out.tif")), singleOut = decodeFile(path("single-out.tif"));
    QVERIFY2(cutOut.ok, qPrintable(cutOut.error));
    QVERIFY2(singleOut.ok, qPrintable(singleOut.error));
    QCOMPARE(cutOut.kind, decodeFile(cut).kind);
    QCOMPARE(cutOut.frames.size(), pages);
    for (int i = 0; i < pages; ++i) {
        QCOMPARE(cutOut.frames[i].width, expectedLength(source[i].width, percent));
        QCOMPARE(cutOut.frames[i].height, expectedLength(source[i].height, percent));
        // Samples must be identical, not merely close, so any seam or misplaced row between bands
        // fails.
        QVERIFY2(cutOut.frames[i].samples == singleOut.frames[i].samples, qPrintable(QString("page %1").arg(i)));
    }
}

void TestConvertFormats::acceptsSizes_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<int>("expectedWidth");
    QTest::addColumn<int>("expectedHeight");
    // The source is 101x51: halves round up, thirds round to the nearest.
    QTest::newRow("50%") << "50%"
                         << "50%" << 51 << 26;
    // The row above gives 50.5, rounded up to 51, and 25.5, rounded up to 26. This one gives
    // 33.33, rounded to 33, and 16.83, rounded to 17.
    QTest::newRow("33%") << "33%"
                         << "33%" << 33 << 17;
    // 10% of 101 is 10.1 and 90% of 51 is 45.9, giving 10 and 46.
    QTest::newRow("different percentages") << "10%"
                                           << "90%" << 10 << 46;
    // 12.5% gives 12.625 and 6.375, rounded to 13 and 6.
    QTest::newRow("fractional percentage") << "12.5%"
                                           << "12.5%" << 13 << 6;
    // 0.01% of either side is about 0.01 pixel, yet the expected result is 1x1, so no side may
    // drop to zero.
    QTest::newRow("tiny percentage") << "0.01%"
                                     << "0.01%" << 1 << 1;
    QTest::newRow("100%") << "100%"
                          << "100%" << 101 << 51;
    // 150% of 101 is 151.5, rounded up to 152; 200% of 51 is exactly 102.
    QTest::newRow("enlarging") << "150%"
                               << "200%" << 152 << 102;
    // Sizes without a percent sign are taken as pixel counts, whatever the source size.
    QTest::newRow("pixels") << "40"
                            << "7" << 40 << 7;
}

void TestConvertFormats::acceptsSizes()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(int, expectedWidth);
    QFETCH(int, expectedHeight);
    const QString input = path("size.png"), output = path("size-out.png");
    writePng(input, rgb(101, 51), {});
    QFile::remove(output);
    // The converter is called directly, so the size strings reach it as written in the row.
    const Result r = execConverter({"-resize", width, height, "-o", output, input});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    const Decoded shrunk = decodeFile(output);
    QCOMPARE(shrunk.pixels.width, expectedWidth);
    QCOMPARE(shrunk.pixels.height, expectedHeight);
}

// Runs the tests under a QCoreApplication, with no GUI application object. The moc include below
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestConvertFormats)
#include "tst_convertformats.moc"
