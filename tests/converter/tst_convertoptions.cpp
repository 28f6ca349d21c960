// SPDX-License-Identifier: GPL-3.0-or-later
#include "converterrun.h"
#include "heiffiles.h"
#include "imagecheck.h"
#include "imagefiles.h"
#include "jxlfiles.h"
#include "tifffiles.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>

namespace {

/// Any image as RGB seen on a white page: how a JPEG made from it must look.
FloatImage onWhite(const FloatImage& image)
{
    // The result keeps the source's width and height but always has three channels, so an RGB
    // image and a grey or alpha-carrying one can be compared sample by sample.
    FloatImage out;
    out.width = image.width, out.height = image.height, out.channels = 3;
    // Two channels are grey plus alpha and four are RGBA; in both layouts the alpha is the last
    // sample of each pixel.
    const bool alpha = image.channels == 2 || image.channels == 4;
    // One or two channels mean grey: the single grey sample is repeated into all three output
    // channels.
    const bool grey = image.channels <= 2;
    // The loop steps one whole pixel at a time, so `i` always indexes a pixel's first sample.
    for (size_t i = 0; i < image.values.size(); i += size_t(image.channels)) {
        // Alpha is read on a 0..255 scale and turned into 0..1. Without alpha, `a` is 1 and
        // nothing is added for the white page.
        const double a = alpha ? image.values[i + size_t(image.channels) - 1] / 255.0 : 1.0;
        for (int c = 0; c < 3; ++c)
            out.values.push_back(image.values[i + size_t(grey ? 0 : c)] + 255.0 * (1.0 - a));
    }
    return out;
}

using Writer = std::function<void(const QString& path, const Pixels& pixels)>;

/// Source kinds for format changes: the pixels and how they are written.
struct Source
{
    // The input file's extension. It is also compared with the target format, so a source is never
    // converted to its own format.
    QString extension;
    Pixels pixels;
    // Writes `pixels` to the given path in this source's format and layout; it is called again for
    // each test row.
    Writer write;
    // The largest mean difference `writesAnotherFormat` accepts between the converted image and a
    // downscaled reference, both seen on white. Lossy or reduced-depth sources get more room.
    double tolerance;
};

// The table is built on the first call and then reused. Because it is a `std::map`, it is iterated
// in name order, and that order sets both the data rows and the order of the served requests.
const std::map<QString, Source>& sources()
{
    static const std::map<QString, Source> table = {
        {"jpeg",
         {"jpg", rgb(120, 80),
          [](auto p, auto px) {
              writeJpeg(p, px, {3, 90, 2, 2});
          },
          6}},
        {"jpeg grey",
         {"jpg", makeGradient(120, 80, 1, false),
          [](auto p, auto px) {
              writeJpeg(p, px, {1, 90});
          },
          5}},
        {"png RGBA",
         {"png", rgba(120, 80),
          [](auto p, auto px) {
              writePng(p, px, {6, 8});
          },
          5}},
        {"png RGBA 16-bit",
         {"png", makeGradient(120, 80, 4, true, 65535),
          [](auto p, auto px) {
              writePng(p, px, {6, 16});
          },
          5}},
        {"png palette alpha",
         {"png", rgb(120, 80),
          [](auto p, auto px) {
              writePng(p, px, {3, 4, false, 16, true});
          },
          12}},
        {"png grey",
         {"png", makeGradient(120, 80, 1, false),
          [](auto p, auto px) {
              writePng(p, px, {0, 8});
          },
          5}},
        {"gif",
         {"gif", rgb(120, 80),
          [](auto p, auto px) {
              writeGif(p, {px.width, px.height, greyPalette(256), {greyFrame(px, 256)}});
          },
          5}},
        {"bmp 32-bit alpha",
         {"bmp", rgba(120, 80),
          [](auto p, auto px) {
              writeBmp(p, px, {32, true});
          },
          5}},
        {"bmp 8-bit", {"bmp", rgb(120, 80), [](auto p, auto px) { writeBmp(p, px, {8}); }, 8}},
        {"webp lossy alpha", {"webp", rgba(120, 80), [](auto p, auto px) { writeWebP(p, px, {false}); }, 8}},
        {"jxl RGBA 16-bit",
         {"jxl", makeGradient(120, 80, 4, true, 65535),
          [](auto p, auto px) {
              writeJxl(p, px, {true, 0, 16});
          },
          5}},
        {"jxl grey lossy",
         {"jxl", makeGradient(120, 80, 1, false),
          [](auto p, auto px) {
              writeJxl(p, px, {false, 1.0f, 8});
          },
          6}},
        {"tiff RGB LZW", {"tif", rgb(120, 80), [](auto p, auto px) { writeTiff(p, px, {}); }, 5}},
        {"tiff RGBA 16-bit",
         {"tif", makeGradient(120, 80, 4, true, 65535),
          [](auto p, auto px) {
              writeTiff(p, px, {PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 16, false, false, EXTRASAMPLE_UNASSALPHA});
          },
          5}},
        {"tiff RGBA associated, planar tiles",
         {"tif", rgba(120, 80),
          [](auto p, Pixels px) {
              // `px` is a by-value copy, so the table's pixels stay unassociated. Each colour is
              // premultiplied by alpha with rounding: 200 at alpha 128 gives (25600 + 127) / 255 =
              // 100.
              for (size_t i = 0; i < px.samples.size(); i += 4)
                  for (size_t c = 0; c < 3; ++c)
                      px.samples[i + c] = uint16_t((px.samples[i + c] * px.samples[i + 3] + 127) / 255);
              writeTiff(p, px, {PHOTOMETRIC_RGB, COMPRESSION_NONE, 8, true, true, EXTRASAMPLE_ASSOCALPHA});
          },
          5}},
        {"tiff grey 4-bit min-is-white",
         {"tif", makeGradient(120, 80, 1, false),
          [](auto p, auto px) {
              // Min-is-white stores grey inverted; `writesAnotherFormat` undoes this before
              // comparing. The 4-bit depth gives coarse steps, hence the tolerance of 10.
              writeTiff(p, px, {PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, 4});
          },
          10}},
        {"tiff palette",
         {"tif", rgb(120, 80),
          [](auto p, auto px) {
              writeTiff(p, px, {PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 8});
          },
          12}},
        {"tiff YCbCr JPEG",
         {"tif", rgb(120, 80),
          [](auto p, auto px) {
              writeTiff(p, px, {PHOTOMETRIC_YCBCR, COMPRESSION_JPEG});
          },
          6}},
    };
    return table;
}

} // namespace

/// The converter's options beyond -resize: -fit, -format and -strip.
class TestConvertOptions : public QObject
{
    Q_OBJECT

private slots:
    // Each `_data` slot fills the rows that Qt Test feeds, one by one, to the slot of the same
    // name without the suffix.
    void fitsInsideTheBox_data();
    void fitsInsideTheBox();
    void writesAnotherFormat_data();
    void writesAnotherFormat();
    void writesTiffFirstPageAsShown_data();
    void writesTiffFirstPageAsShown();
    void refusesPrintColoursInAnotherFormat_data();
    void refusesPrintColoursInAnotherFormat();
    void carriesMetadataToAnotherFormat_data();
    void carriesMetadataToAnotherFormat();
    void stripsAllButWhatThePictureNeeds_data();
    void stripsAllButWhatThePictureNeeds();
    void refusesBadOptions_data();
    void refusesBadOptions();
    // This slot has no data function and runs once over every source in the table.
    void servesOneAfterAnotherAsSingleRuns();

private:
    // One temporary folder is shared by all tests of this object. Tests reuse file names in it, so
    // each test removes its output before running the converter.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
};

void TestConvertOptions::fitsInsideTheBox_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("boxWidth");
    QTest::addColumn<int>("boxHeight");
    QTest::addColumn<int>("expectedWidth");
    QTest::addColumn<int>("expectedHeight");
    // Scale is min(192/400, 108/300) = 0.36, so 400x300 becomes 144x108.
    QTest::newRow("landscape, height limits") << 400 << 300 << 1 << 192 << 108 << 144 << 108;
    // Scale is min(100/400, 100/300) = 0.25, giving 100x75.
    QTest::newRow("landscape, width limits") << 400 << 300 << 1 << 100 << 100 << 100 << 75;
    // Scale is min(192/300, 108/400) = 0.27, giving 81x108.
    QTest::newRow("portrait") << 300 << 400 << 1 << 192 << 108 << 81 << 108;
    // An image already inside the box is not enlarged and keeps 120x80.
    QTest::newRow("smaller than the box") << 120 << 80 << 1 << 1920 << 1080 << 120 << 80;
    QTest::newRow("one side exactly the box") << 120 << 80 << 1 << 120 << 1080 << 120 << 80;
    // 50/101 scales 51 to 25.25, which rounds to 25.
    QTest::newRow("odd sizes round to nearest") << 101 << 51 << 1 << 50 << 50 << 50 << 25;
    // Scale 0.1 takes the 30-pixel side to 3.
    QTest::newRow("long edge of a tall strip") << 30 << 1000 << 1 << 100 << 100 << 3 << 100;
    // Stored 400x300, shown 300x400: the box holds the picture as shown.
    QTest::newRow("EXIF quarter turn (6)") << 400 << 300 << 6 << 192 << 108 << 108 << 81;
    // Shown as 300x400, the picture fits 150x1000 at 0.5, i.e. 150x200 as shown. The expected
    // sides are the stored ones, 200x150.
    QTest::newRow("EXIF quarter turn (8)") << 400 << 300 << 8 << 150 << 1000 << 200 << 150;
    // A half turn does not swap the sides, so the result matches the upright 400x300 row.
    QTest::newRow("EXIF half turn (3)") << 400 << 300 << 3 << 192 << 108 << 144 << 108;
}

void TestConvertOptions::fitsInsideTheBox()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, orientation);
    QFETCH(int, boxWidth);
    QFETCH(int, boxHeight);
    QFETCH(int, expectedWidth);
    QFETCH(int, expectedHeight);
    // Every row is checked in all three formats. The conversion from `const char*` gives a fresh
    // `QString` on each pass.
    for (const QString format : {"jpg", "png", "webp"}) {
        const QString input = path("fit." + format), output = path("fit-out." + format);
        // Only turned rows carry EXIF; upright rows are written with no EXIF at all.
        const Metadata meta{orientation > 1 ? makeExif(orientation, width, height) : QByteArray(), {}, {}};
        if (format == "jpg")
            writeJpeg(input, rgb(width, height), {}, meta);
        else if (format == "png")
            writePng(input, rgb(width, height), {}, meta);
        else
            writeWebP(input, rgb(width, height), {}, meta);
        QFile::remove(output);
        const Result r =
            execConverter({"-fit", QString::number(boxWidth), QString::number(boxHeight), "-o", output, input});
        // The error text is compared before the exit code, so a failure shows the converter's
        // message.
        QCOMPARE(r.err, QString());
        QCOMPARE(r.exitCode, 0);
        const Decoded shrunk = decodeFile(output);
        QVERIFY2(shrunk.ok, qPrintable(format));
        // Decoded sizes are the stored sides; the pixels are not turned, so the orientation must
        // survive below.
        QCOMPARE(shrunk.pixels.width, expectedWidth);
        QCOMPARE(shrunk.pixels.height, expectedHeight);
        if (orientation > 1) {
            // 0x0112 is the EXIF Orientation tag. It keeps the input's value because the stored
            // pixels are left unturned.
            QCOMPARE(int(exifTags(shrunk.meta.exif)[0x0112]), orientation);
        }
    }
}

void TestConvertOptions::writesAnotherFormat_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expectedKind");
    QTest::addColumn<bool>("note");
    const std::map<QString, QString> kindOf = {{"jpg", "jpeg"}, {"png", "png"}, {"webp", "webp"}};
    // Every source is crossed with each of the three target formats, except the one matching its
    // own extension.
    for (const auto& [name, source] : sources()) {
        // This palette PNG holds RGB pixels but is written with transparency, so it is named here
        // as having alpha.
        const bool alpha = source.pixels.alpha || name == "png palette alpha";
        // Sources of one or two channels count as grey and are expected to stay grey in the
        // output.
        const bool grey = source.pixels.channels <= 2 && name != "gif";
        for (const QString format : {"jpg", "png", "webp"}) {
            if (source.extension == format)
                continue;
            QString kind;
            // In the PNG kinds, the number before "/8" is the PNG colour type: 0 grey, 2 RGB, 4
            // grey with alpha, 6 RGBA. The converter's PNGs are expected to be 8-bit even from
            // 16-bit sources.
            if (format == "jpg")
                kind = grey ? "jpeg grey" : "jpeg YCbCr 2x2";
            else if (format == "png")
                kind = QString("png %1/8").arg(grey ? (alpha ? 4 : 0) : (alpha ? 6 : 2));
            else
                kind = alpha ? "webp lossy alpha" : "webp lossy";
            // The note is expected only when a source with alpha is written as JPEG.
            QTest::addRow("%s to %s", qPrintable(name), qPrintable(format))
                << name << format << kind << (format == "jpg" && alpha);
        }
    }
}

void TestConvertOptions::writesAnotherFormat()
{
    QFETCH(QString, source);
    QFETCH(QString, format);
    QFETCH(QString, expectedKind);
    QFETCH(bool, note);
    const Source& s = sources().at(source);
    const QString input = path("other." + s.extension), output = path("other-out." + format);
    // The input is rewritten for every row, because rows of different sources share its name.
    s.write(input, s.pixels);
    QFile::remove(output);
    // At 50% the 120x80 source becomes the 60x40 checked below.
    const Result r = execConverter({"-resize", "50%", "50%", "-format", format, "-o", output, input});
    QCOMPARE(r.exitCode, 0);
    if (note)
        QCOMPARE(r.err,
                 "vellumdrop-convert: note on " + input
                     + ": the transparent parts were put on white, as a JPEG has no transparency\n");
    else
        QCOMPARE(r.err, QString());
    QVERIFY(leftovers(m_dir.path()).isEmpty());

    const Decoded written = decodeFile(output);
    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(written.kind, expectedKind);
    QCOMPARE(written.pixels.width, 60);
    QCOMPARE(written.pixels.height, 40);
    // Compared as seen on white, the one view every pair of formats shares.
    Decoded original = decodeFile(input);
    // TIFF photometric 0 is min-is-white. Each sample v becomes maxValue − v, so a stored 0
    // (white) becomes the brightest value, as in the converted output.
    if (original.kind.startsWith("tiff 0/")) // read as stored; a min-is-white page shows its grey inverted
        for (uint16_t& v : original.pixels.samples)
            v = uint16_t(original.pixels.maxValue - v);
    // The reference is the original box-downscaled to the output size and put on white, the same
    // as the output.
    const FloatImage reference = onWhite(boxDownscale(toFloat(original.pixels), 60, 40));
    const double difference = meanDifference(onWhite(toFloat(written.pixels)), reference);
    // The `>= 0` test also fails on NaN, since every comparison with NaN is false.
    QVERIFY2(difference >= 0 && difference <= s.tolerance, qPrintable(QString::number(difference)));
}

void TestConvertOptions::writesTiffFirstPageAsShown_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("pages");
    // Where the stored page's top-left and top-right quarters show: (column, row) of the shown quarter.
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<QPoint>("topRight");
    // The second page is smaller and black. Only the first page may reach the output, or the size
    // and colours would differ.
    QTest::newRow("upright, 2 pages: the first") << 1 << 2 << QPoint(0, 0) << QPoint(1, 0);
    QTest::newRow("2: mirrored") << 2 << 1 << QPoint(1, 0) << QPoint(0, 0);
    QTest::newRow("3: half turn") << 3 << 1 << QPoint(1, 1) << QPoint(0, 1);
    QTest::newRow("4: upside down") << 4 << 1 << QPoint(0, 1) << QPoint(1, 1);
    // Transposing keeps the top-left quarter in place and moves the stored top-right quarter to
    // the shown bottom-left.
    QTest::newRow("5: transposed") << 5 << 1 << QPoint(0, 0) << QPoint(0, 1);
    // A right turn moves the stored top-left quarter to the shown top-right and the stored
    // top-right quarter to the shown bottom-right.
    QTest::newRow("6: turned right") << 6 << 1 << QPoint(1, 0) << QPoint(1, 1);
    QTest::newRow("7: transversed") << 7 << 1 << QPoint(1, 1) << QPoint(1, 0);
    QTest::newRow("8: turned left") << 8 << 1 << QPoint(0, 1) << QPoint(0, 0);
}

void TestConvertOptions::writesTiffFirstPageAsShown()
{
    QFETCH(int, orientation);
    QFETCH(int, pages);
    QFETCH(QPoint, topLeft);
    QFETCH(QPoint, topRight);
    // Stored 80x48 in quarters: red, green above blue, white.
    const int quarters[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // 80x48, three channels, no alpha, samples up to 255. The samples are filled below row by row,
    // channel-interleaved.
    Pixels page{80, 48, 3, false, 255, {}};
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            for (int c = 0; c < 3; ++c)
                page.samples.push_back(uint16_t(quarters[(y >= 24) * 2 + (x >= 40)][c]));
    QVector<Pixels> file{page};
    if (pages == 2)
        file.push_back(Pixels{30, 30, 3, false, 255, std::vector<uint16_t>(30 * 30 * 3, 0)});
    const QString input = path("shown.tif"), output = path("shown-out.png");
    writeTiff(input, file, {PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, false, false, 0, 0, orientation});
    QFile::remove(output);
    // The shares apply to the picture as shown.
    const Result r = execConverter({"-resize", "50%", "100%", "-format", "png", "-o", output, input});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    const Decoded written = decodeFile(output);
    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(written.kind, QString("png 2/8"));
    // Orientations 5 to 8 swap width and height, so the shown picture is 48x80.
    const bool turned = orientation >= 5;
    // Only the width is halved; the height stays at 100% of the shown side.
    const int width = expectedLength(turned ? 48 : 80, 50), height = turned ? 80 : 48;
    QCOMPARE(written.pixels.width, width);
    QCOMPARE(written.pixels.height, height);
    for (const auto& [quarter, colour] : {std::pair{topLeft, quarters[0]}, std::pair{topRight, quarters[1]}}) {
        // Each quarter is sampled at its centre. With width 40 and height 48, quarter (1, 0) is
        // read at x = 3·40/4 = 30, y = 48/4 = 12.
        const int x = (2 * quarter.x() + 1) * width / 4, y = (2 * quarter.y() + 1) * height / 4;
        // The margin of 8 allows for resampling, while still telling the pure red, green, blue and
        // white quarters apart.
        for (int c = 0; c < 3; ++c)
            QVERIFY2(
                std::abs(written.pixels.at(x, y, c) - colour[c]) <= 8,
                qPrintable(QString("(%1, %2) channel %3: %4").arg(x).arg(y).arg(c).arg(written.pixels.at(x, y, c))));
    }
}

void TestConvertOptions::refusesPrintColoursInAnotherFormat_data()
{
    QTest::addColumn<QString>("extension");
    QTest::newRow("CMYK JPEG") << "jpg";
    QTest::newRow("CMYK TIFF") << "tif";
}

void TestConvertOptions::refusesPrintColoursInAnotherFormat()
{
    QFETCH(QString, extension);
    const QString input = path("print." + extension), output = path("print-out.png");
    // A four-channel gradient with no alpha, written below as CMYK data.
    const Pixels cmyk = makeGradient(40, 30, 4, false);
    if (extension == "jpg")
        writeJpeg(input, cmyk, {4});
    else
        writeTiff(input, cmyk, {PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, 8});
    QFile::remove(output);
    const Result r = execConverter({"-format", "png", "-o", output, input});
    // Exit code 4 is the same code `tst_convertsafety` expects for inputs the converter cannot
    // handle, such as the Photoshop file.
    QCOMPARE(r.exitCode, 4);
    QVERIFY2(r.err.contains("cannot be written in another format (its colours need a print profile)"),
             qPrintable(r.err));
    // The refusal must leave neither the output nor any other file behind.
    QVERIFY(!QFile::exists(output));
    QVERIFY(leftovers(m_dir.path()).isEmpty());
}

void TestConvertOptions::carriesMetadataToAnotherFormat_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("jpeg to png") << "jpg"
                                 << "png";
    QTest::newRow("jpeg to webp") << "jpg"
                                  << "webp";
    QTest::newRow("png to jpeg") << "png"
                                 << "jpg";
    QTest::newRow("webp to jpeg") << "webp"
                                  << "jpg";
    // Turned by its codestream: written upright, the EXIF orientation then 1.
    QTest::newRow("jpeg xl to jpeg") << "jxl"
                                     << "jpg";
    // Turned by its own tag, its EXIF in a directory of its own (big-endian here).
    QTest::newRow("tiff to jpeg") << "tif"
                                  << "jpg";
}

void TestConvertOptions::carriesMetadataToAnotherFormat()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    // Orientation 6 with a 90x60 stored size, plus ICC and XMP blocks that must come through byte
    // for byte.
    Metadata meta{makeExif(6, 90, 60), makeIccProfile("RGB ", 3000), makeXmp()};
    const QString input = path("carry." + from), output = path("carry-out." + to);
    // JPEG XL and TIFF inputs carry the turn outside EXIF. The converter writes their pixels
    // already turned, so the output's orientation is 1.
    const bool upright = from == "jxl" || from == "tif";
    if (from == "jxl") {
        meta.icc = makeJxlIccProfile(); // libjxl takes only profiles it understands
        writeJxl(input, rgb(90, 60), {true, 0, 8, 6}, meta);
    } else if (from == "tif") {
        writeTiff(input, rgb(90, 60), {PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, false, false, 0, 0, 6, true}, meta);
    } else if (from == "jpg")
        writeJpeg(input, rgb(90, 60), {}, meta);
    else if (from == "png")
        writePng(input, rgb(90, 60), {}, meta);
    else
        writeWebP(input, rgb(90, 60), {}, meta);
    QFile::remove(output);
    // At 50%, the stored 90x60 becomes 45x30; written upright, the shown 60x90 becomes 30x45.
    const Result r = execConverter({"-resize", "50%", "50%", "-format", to, "-o", output, input});
    QCOMPARE(r.exitCode, 0);
    const Decoded written = decodeFile(output);
    QVERIFY(written.ok);
    QCOMPARE(written.meta.icc, meta.icc);
    QCOMPARE(written.meta.xmp, meta.xmp);
    std::map<int, unsigned> values = exifTags(written.meta.exif);
    QCOMPARE(int(values[0x0112]), upright ? 1 : 6);
    // 0xA002 and 0xA003 are EXIF PixelXDimension and PixelYDimension. They must be rewritten to
    // the output's stored size, not left at 90x60.
    QCOMPARE(int(values[0xA002]), upright ? 30 : 45);
    QCOMPARE(int(values[0xA003]), upright ? 45 : 30);
    QCOMPARE(written.pixels.width, upright ? 30 : 45);
}

void TestConvertOptions::stripsAllButWhatThePictureNeeds_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("orientation");
    QTest::newRow("jpeg, turned") << "jpg"
                                  << "keep" << 6;
    QTest::newRow("jpeg, upright") << "jpg"
                                   << "keep" << 1;
    QTest::newRow("png, turned") << "png"
                                 << "keep" << 8;
    QTest::newRow("webp, turned") << "webp"
                                  << "keep" << 3;
    QTest::newRow("jxl, turned") << "jxl"
                                 << "keep" << 6;
    QTest::newRow("tiff, turned") << "tif"
                                  << "keep" << 8;
    QTest::newRow("png to jpeg, turned") << "png"
                                         << "jpg" << 6;
    QTest::newRow("jpeg to webp, turned") << "jpg"
                                          << "webp" << 5;
    // Written upright: no orientation is left to keep.
    QTest::newRow("tiff to png, turned") << "tif"
                                         << "png" << 6;
    // Turned by their container and written upright, in their own format too: no EXIF at all stays.
    QTest::newRow("heic, turned") << "heic"
                                  << "keep" << 6;
    QTest::newRow("avif, turned") << "avif"
                                  << "keep" << 8;
    QTest::newRow("heic to jpeg, turned") << "heic"
                                          << "jpg" << 6;
    QTest::newRow("avif to png, turned") << "avif"
                                         << "png" << 3;
}

void TestConvertOptions::stripsAllButWhatThePictureNeeds()
{
    QFETCH(QString, from);
    QFETCH(QString, format);
    QFETCH(int, orientation);
    // The EXIF stores the 90x60 size as well as the orientation, so stripping has more than the
    // orientation to remove.
    Metadata meta{makeExif(orientation, 90, 60), makeIccProfile("RGB ", 2000), makeXmp()};
    QVERIFY(exifTags(meta.exif).size() > 1); // the fixture carries more than the orientation
    if (from == "jxl")
        meta.icc = makeJxlIccProfile(); // libjxl takes only profiles it understands
    const bool heif = from == "heic" || from == "avif";
    const QString input = path("strip." + from);
    // "keep" is passed as the `-format` value itself, and the output then takes the input's
    // extension.
    const QString output = path("strip-out." + (format == "keep" ? from : format));
    if (from == "jpg")
        writeJpeg(input, rgb(90, 60), {}, meta);
    else if (from == "png")
        writePng(input, rgb(90, 60), {}, meta);
    else if (from == "jxl")
        writeJxl(input, rgb(90, 60), {true, 0, 8, orientation}, meta);
    else if (from == "tif")
        writeTiff(input, rgb(90, 60), {PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, false, false, 0, 0, orientation}, meta);
    else if (heif)
        writeHeif(input, rgb(90, 60), {from == "avif", 8, "420", orientation}, meta);
    else
        writeWebP(input, rgb(90, 60), {}, meta);
    QFile::remove(output);
    const Result r = execConverter({"-resize", "50%", "50%", "-format", format, "-strip", "-o", output, input});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    // A HEIF written back as HEIF is checked with the HEIF reader. No container transform may
    // remain, because the pixels were written upright.
    if (heif && format == "keep") {
        const HeifDecoded shrunk = decodeHeif(output);
        QVERIFY2(shrunk.ok, qPrintable(shrunk.error));
        QVERIFY(!shrunk.transformed);
        QCOMPARE(shrunk.meta.icc, meta.icc);
        QVERIFY(shrunk.meta.xmp.isEmpty());
        QVERIFY(shrunk.meta.exif.isEmpty());
        // Searching the raw bytes for the XMP namespace also catches XMP the decoder would not
        // report.
        QVERIFY(!readFile(output).contains("http://ns.adobe.com/xap/1.0/"));
        return;
    }
    const Decoded written = decodeFile(output);
    QVERIFY(written.ok);
    QCOMPARE(written.meta.icc, meta.icc);
    QVERIFY(written.meta.xmp.isEmpty());
    // TIFF kept as TIFF keeps its turn in the page tag, so it needs no EXIF directory at all.
    if (from == "tif" && format == "keep") { // the orientation is the page's own tag; the EXIF directory goes
        QCOMPARE(written.exifSummary, QString());
        // The input's EXIF summary starts with its 90x60 size, which shows there was an EXIF
        // directory to remove.
        QVERIFY(decodeFile(input).exifSummary.startsWith("90x60"));
        QVERIFY(written.kind.startsWith("tiff"));
        return;
    }
    const std::map<int, unsigned> tags = exifTags(written.meta.exif);
    // EXIF disappears entirely when there is no turn to keep: upright inputs, and TIFF or HEIF
    // inputs, whose pixels are written already turned.
    if (orientation == 1 || from == "tif" || heif) {
        QVERIFY(written.meta.exif.isEmpty());
    } else {
        // Otherwise only the orientation tag stays, e.g. {0x0112: 6} for "png to jpeg, turned".
        QCOMPARE(tags, (std::map<int, unsigned>{{0x0112, unsigned(orientation)}}));
    }
    const QByteArray bytes = readFile(output);
    QVERIFY(!bytes.contains("http://ns.adobe.com/xap/1.0/"));
}

void TestConvertOptions::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("words");
    QTest::newRow("fit of zero") << QStringList{"-fit", "0", "100"} << "bad box side \"0\"";
    QTest::newRow("fit with a unit") << QStringList{"-fit", "100px", "100"} << "bad box side \"100px\"";
    QTest::newRow("fit in percent") << QStringList{"-fit", "50%", "50%"} << "bad box side \"50%\"";
    QTest::newRow("fit and resize") << QStringList{"-fit", "10", "10", "-resize", "50%", "50%"}
                                    << "cannot be used together";
    QTest::newRow("unknown format") << QStringList{"-format", "gif"} << "bad format \"gif\"";
    QTest::newRow("format in capitals") << QStringList{"-format", "JPG"} << "bad format \"JPG\"";
}

void TestConvertOptions::refusesBadOptions()
{
    QFETCH(QStringList, options);
    QFETCH(QString, words);
    const QString input = path("refuse.png"), output = path("refuse-out.png");
    // The input is valid, so only the options can cause the refusal.
    writePng(input, rgb(20, 10), {});
    QFile::remove(output);
    const Result r = execConverter(options + QStringList{"-o", output, input});
    // Exit code 2 marks a bad command line, and the message must be a single line.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(words), qPrintable(r.err));
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(!QFile::exists(output));
}

void TestConvertOptions::servesOneAfterAnotherAsSingleRuns()
{
    // Every source kind as itself and as JPEG, with failures between them: one serving
    // process must answer each exactly as a run of its own does, and write the same bytes.
    QList<QStringList> conversions;
    for (const auto& [name, source] : sources()) {
        // Spaces in the source name become dashes; the space after "serve" is kept, so every path
        // still contains a space.
        const QString input = path("serve " + QString(name).replace(' ', '-') + "." + source.extension);
        source.write(input, source.pixels);
        // "OUT" is a placeholder, replaced by a separate path prefix for the served run and for
        // the stand-alone run.
        conversions << QStringList{"-resize", "50%", "50%", "-o", "OUT." + source.extension, input};
        conversions << QStringList{"-fit", "30", "30", "-format", "jpg", "-q", "70", "-o", "OUT.jpg", input};
    }
    QFile corrupt(path("serve corrupt.png"));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    // A valid PNG signature followed by junk, so decoding starts and then fails.
    corrupt.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, 'x'));
    corrupt.close();
    // Each insertion index counts the entries added before it. Failures land at 1, 3, 5 and 7,
    // between successful conversions.
    conversions.insert(1, {"-resize", "50%", "50%", "-o", "OUT.png", corrupt.fileName()});
    conversions.insert(3, {"-resize", "50%", "50%", "-o", "OUT.jpg", path("serve missing.jpg")});
    // Giving `-resize` only one size makes this request a bad command line.
    conversions.insert(5, {"-resize", "50%", "-o", "OUT.jpg", conversions[0].last()});
    conversions.insert(7, {"--version"});

    QByteArray requests;
    // Every argument ends in a NUL byte and an extra NUL ends the request. "OUT" becomes "served
    // i" for request i.
    for (int i = 0; i < conversions.size(); ++i) {
        for (QString argument : conversions[i])
            requests += argument.replace("OUT", path(QString("served %1").arg(i))).toUtf8() + '\0';
        requests += '\0';
    }
    // The last request has no end mark. The server must not run it, so no answer for it and no
    // "cut short.png" may appear.
    requests += "-o\0" + path("cut short.png").toUtf8() + '\0' + conversions[0].last().toUtf8(); // no end mark
    QProcess serving;
    serving.start(VELLUMDROP_CONVERTER, {"--serve"});
    QVERIFY(serving.waitForStarted());
    serving.write(requests);
    // Closing stdin gives the server end of input, after which it must exit with 0.
    serving.closeWriteChannel();
    QVERIFY(serving.waitForFinished(120000));
    QCOMPARE(serving.exitCode(), 0);
    QByteArray answers = serving.readAllStandardOutput();

    int failures = 0;
    for (int i = 0; i < conversions.size(); ++i) {
        // Each answer is a line "exitCode length" followed by `length` bytes of the error text the
        // stand-alone run would print.
        const qsizetype lineEnd = answers.indexOf('\n');
        QVERIFY2(lineEnd > 0, qPrintable(QString("no answer for conversion %1").arg(i)));
        const QList<QByteArray> head = answers.left(lineEnd).split(' ');
        QCOMPARE(head.size(), 2);
        const QString said = QString::fromUtf8(answers.mid(lineEnd + 1, head[1].toInt()));
        // The answer just read is removed, so `indexOf` finds the next one at the front.
        answers.remove(0, lineEnd + 1 + head[1].toInt());

        QStringList alone = conversions[i];
        alone.replaceInStrings("OUT", path(QString("alone %1").arg(i)));
        const Result r = execConverter(alone);
        // `--version` succeeds when run alone, but inside a serving process it is answered as a
        // usage error.
        if (alone == QStringList{"--version"}) { // nothing to convert: a usage error here
            QCOMPARE(head[0].toInt(), 2);
            QVERIFY2(said.contains("stand alone"), qPrintable(said));
            continue;
        }
        // Exit code and error text must match the stand-alone run exactly.
        QCOMPARE(head[0].toInt(), r.exitCode);
        QCOMPARE(said, r.err);
        // The corrupt PNG, the missing JPEG and the one-size resize give the three failures;
        // `--version` is skipped before it is counted.
        failures += r.exitCode != 0;
        const QString out = conversions[i].value(conversions[i].indexOf("-o") + 1);
        if (out.isEmpty())
            continue;
        QFile served(QString(out).replace("OUT", path(QString("served %1").arg(i))));
        QFile single(QString(out).replace("OUT", path(QString("alone %1").arg(i))));
        // A served output may exist only when the stand-alone run succeeded.
        QCOMPARE(served.exists(), r.exitCode == 0);
        if (r.exitCode == 0) {
            QVERIFY(served.open(QIODevice::ReadOnly) && single.open(QIODevice::ReadOnly));
            // A successful served output must be byte-identical to the stand-alone one.
            QVERIFY2(served.readAll() == single.readAll(), qPrintable(conversions[i].join(' ')));
        }
    }
    QCOMPARE(failures, 3);
    // Any bytes left over would be an answer to a request that got none of its own, such as the
    // unfinished one.
    QVERIFY2(answers.isEmpty(), answers.constData());
    QVERIFY(!QFile::exists(path("cut short.png")));
    QVERIFY(leftovers(m_dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestConvertOptions)
#include "tst_convertoptions.moc"
