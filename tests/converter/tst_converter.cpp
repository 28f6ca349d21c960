/*
 * Runs the built converter as a child process on fixture images and checks what it leaves behind.
 * Each test writes inputs with the format writers, calls runConverter (mostly through shrink,
 * which gives both sides one percentage), then decodes the output to compare its size, kind,
 * metadata and pixels with an area average of the decoded source, or checks the exit code, the
 * single stderr line and that no output or temporary file remains. The kinds table drives the
 * broadest test, one row per kind and size. Tests with fixed names share m_dir; those counting
 * leftovers use a QTemporaryDir of their own.
 */
#include "imagecheck.h"
#include "imagefiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// One kind of source image: how to make it and what the shrunk file must be.
struct Kind {
    // Suffix of both the source and the shrunk file names.
    QString extension;
    std::function<void(const QString& path, int width, int height)> write;
    // The kind decodeFile must report for the output, which can differ from the source's: a PNG
    // with a colour key must come back as RGBA ("png 6/8"), a 4-bit grey PNG as 8-bit ("png 0/8").
    QString expectedKind;
    double tolerance; ///< mean difference from the area-average reference, in 8-bit levels
    /// Chroma is subsampled, which tiny images feel strongly: compare luma (and alpha) only.
    bool lumaOnly = false;
    /// For results under 4 pixels a side, whose look depends on the filter's shape more than
    /// on its correctness. Two-colour images cannot be held to more than their size and kind.
    double tinyTolerance = 30;
};

// Three and four-channel gradients, the sources most kinds shrink.
Pixels rgb(int w, int h) { return makeGradient(w, h, 3, false); }
Pixels rgba(int w, int h) { return makeGradient(w, h, 4, true); }

const std::map<QString, Kind>& kinds()
{
    // Built once on first use; keys double as row names. Tolerances widen where the source loses
    // detail, e.g. 10 for 4-bit BMP, 60 for 1-bit BMP and 128 when tiny; chroma-subsampled JPEG
    // and lossy WebP compare luma only.
    static const std::map<QString, Kind> table = {
        {"jpeg 4:2:0", {"jpg", [](auto p, int w, int h) { writeJpeg(p, rgb(w, h), {3, 85, 2, 2}); }, "jpeg YCbCr 2x2", 5, true}},
        {"jpeg 4:2:2", {"jpg", [](auto p, int w, int h) { writeJpeg(p, rgb(w, h), {3, 90, 2, 1}); }, "jpeg YCbCr 2x1", 5, true}},
        {"jpeg 4:4:4", {"jpg", [](auto p, int w, int h) { writeJpeg(p, rgb(w, h), {3, 75, 1, 1}); }, "jpeg YCbCr 1x1", 5}},
        {"jpeg progressive", {"jpg", [](auto p, int w, int h) { writeJpeg(p, rgb(w, h), {3, 85, 2, 2, true}); }, "jpeg YCbCr 2x2", 5, true}},
        {"jpeg grey", {"jpg", [](auto p, int w, int h) { writeJpeg(p, makeGradient(w, h, 1, false), {1, 85}); }, "jpeg grey", 4}},
        {"jpeg CMYK", {"jpg", [](auto p, int w, int h) { writeJpeg(p, makeGradient(w, h, 4, false), {4, 90, 1, 1}); }, "jpeg CMYK 1x1 Adobe", 4}},
        {"jpeg YCCK", {"jpg", [](auto p, int w, int h) { writeJpeg(p, makeGradient(w, h, 4, false), {5, 90, 2, 2}); }, "jpeg YCCK 2x2 Adobe", 6, false, 40}},
        {"png RGB", {"png", [](auto p, int w, int h) { writePng(p, rgb(w, h), {2, 8}); }, "png 2/8", 3}},
        {"png RGBA", {"png", [](auto p, int w, int h) { writePng(p, rgba(w, h), {6, 8}); }, "png 6/8", 3}},
        {"png grey", {"png", [](auto p, int w, int h) { writePng(p, makeGradient(w, h, 1, false), {0, 8}); }, "png 0/8", 3}},
        {"png grey+alpha", {"png", [](auto p, int w, int h) { writePng(p, makeGradient(w, h, 2, true), {4, 8}); }, "png 4/8", 3}},
        {"png grey 4-bit", {"png", [](auto p, int w, int h) { writePng(p, makeGradient(w, h, 1, false), {0, 4}); }, "png 0/8", 3}},
        {"png RGB 16-bit", {"png", [](auto p, int w, int h) { writePng(p, makeGradient(w, h, 3, false, 65535), {2, 16}); }, "png 2/16", 3}},
        {"png RGBA 16-bit", {"png", [](auto p, int w, int h) { writePng(p, makeGradient(w, h, 4, true, 65535), {6, 16}); }, "png 6/16", 3}},
        {"png grey 16-bit", {"png", [](auto p, int w, int h) { writePng(p, makeGradient(w, h, 1, false, 65535), {0, 16}); }, "png 0/16", 3}},
        {"png palette", {"png", [](auto p, int w, int h) { writePng(p, rgb(w, h), {3, 8, false, 256}); }, "png 3/8", 3}},
        {"png palette 4-bit alpha", {"png", [](auto p, int w, int h) { writePng(p, rgb(w, h), {3, 4, false, 16, true}); }, "png 3/4 tRNS", 8}},
        {"png interlaced", {"png", [](auto p, int w, int h) { writePng(p, rgb(w, h), {2, 8, true}); }, "png 2/8", 3}},
        {"png colour key", {"png", [](auto p, int w, int h) { writePng(p, rgb(w, h), {2, 8, false, 0, false, true}); }, "png 6/8", 3}},
        {"gif", {"gif", [](auto p, int w, int h) {
             // GIF sources are the gradient reduced to 256 greys; the transparent one uses 16
             // greys with index 0 transparent, hence its tolerance of 10.
             writeGif(p, {w, h, greyPalette(256), {greyFrame(rgb(w, h), 256)}});
         }, "gif", 3}},
        {"gif transparent", {"gif", [](auto p, int w, int h) {
             GifFrame f = greyFrame(rgb(w, h), 16);
             f.transparent = 0;
             writeGif(p, {w, h, greyPalette(16), {f}});
         }, "gif", 10}},
        {"gif interlaced", {"gif", [](auto p, int w, int h) {
             // A loop count of -1 (no loop extension) with interlaced rows.
             writeGif(p, {w, h, greyPalette(256), {greyFrame(rgb(w, h), 256)}, -1, true});
         }, "gif", 3}},
        {"bmp 24-bit", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {24}); }, "bmp 24", 3}},
        {"bmp 24-bit top-down", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {24, false, true}); }, "bmp 24", 3}},
        {"bmp 24-bit OS/2 header", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {24, false, false, false, true}); }, "bmp 24", 3}},
        {"bmp 32-bit", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {32}); }, "bmp 32", 3}},
        {"bmp 32-bit alpha", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgba(w, h), {32, true}); }, "bmp 32 alpha", 3}},
        {"bmp 16-bit 565", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {16, true}); }, "bmp 16", 5}},
        {"bmp 16-bit 555", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {16}); }, "bmp 16", 5}},
        {"bmp 8-bit", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {8}); }, "bmp 8", 3}},
        {"bmp 8-bit RLE", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {8, false, false, true}); }, "bmp 8", 3}},
        {"bmp 4-bit", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {4}); }, "bmp 4", 10}},
        {"bmp 1-bit", {"bmp", [](auto p, int w, int h) { writeBmp(p, rgb(w, h), {1}); }, "bmp 1", 60, false, 128}},
        {"webp lossy", {"webp", [](auto p, int w, int h) { writeWebP(p, rgb(w, h), {false}); }, "webp lossy", 6, true}},
        {"webp lossy alpha", {"webp", [](auto p, int w, int h) { writeWebP(p, rgba(w, h), {false}); }, "webp lossy alpha", 6, true}},
        {"webp lossless", {"webp", [](auto p, int w, int h) { writeWebP(p, rgb(w, h), {true}); }, "webp lossless", 3}},
        {"webp lossless alpha", {"webp", [](auto p, int w, int h) { writeWebP(p, rgba(w, h), {true}); }, "webp lossless alpha", 3}},
    };
    return table;
}

/// The size the converter must produce: rounded to the nearest pixel, at least 1.
int expectedLength(int length, int percent)
{
    // Rounds to nearest in integers: 64 at 33% is (2112 + 50) / 100 = 21, and 48 at 1% is 0,
    // raised to 1.
    return std::max(1, (length * percent + 50) / 100);
}

struct Result {
    // Stays -1 when the process timed out.
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// Starts the converter at the path in VELLUMDROP_CONVERTER with the given arguments and waits up
// to timeoutMs for it.
Result runConverter(const QStringList& arguments, int timeoutMs = 60000)
{
    QProcess process;
    process.start(QStringLiteral(VELLUMDROP_CONVERTER), arguments);
    Result r;
    // On timeout the process is killed and reaped, so no converter outlives the test; err then
    // reads "timed out".
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        r.err = "timed out";
        return r;
    }
    // A death by signal counts as a crash whatever exit code is reported.
    r.crashed = process.exitStatus() != QProcess::NormalExit;
    r.exitCode = process.exitCode();
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

Result shrink(const QString& input, const QString& output, int percent)
{
    // e.g. 33 gives "-resize 33% 33% -o output input".
    const QString p = QString::number(percent) + '%';
    return runConverter({"-resize", p, p, "-o", output, input});
}

/// Files the converter may have left behind in a folder: its temporary files.
QStringList leftovers(const QString& folder)
{
    // QDir::Hidden is needed as the names start with a dot.
    return QDir(folder).entryList({".vellumdrop-convert-*"}, QDir::Files | QDir::Hidden);
}

/// The one-value SHORT/LONG tags of an EXIF block, IFD0 and Exif IFD together.
std::map<int, unsigned> exifTags(const QByteArray& exif)
{
    // Reads a TIFF-structured EXIF block: "II" means little-endian, anything else big; the IFD0
    // offset is the 4 bytes at offset 4. Each 12-byte entry holds tag, type, count and value; a
    // SHORT (type 3) value is its first 2 bytes, any other type 4. Tag 0x8769 points to the Exif
    // IFD, walked in turn. A repeated tag keeps its last value.
    std::map<int, unsigned> tags;
    if (exif.size() < 8)
        return tags;
    const bool little = exif.startsWith("II");
    // Bytes past the end read as 0, so a truncated block gives zeros instead of reads out of
    // range.
    auto u = [&](int at, int bytes) {
        unsigned v = 0;
        for (int i = 0; i < bytes && at + i < exif.size(); ++i)
            v |= unsigned(uint8_t(exif[at + i])) << (8 * (little ? i : bytes - 1 - i));
        return v;
    };
    std::function<void(unsigned)> walk = [&](unsigned ifd) {
        const unsigned count = u(int(ifd), 2);
        for (unsigned i = 0; i < count; ++i) {
            const int e = int(ifd + 2 + 12 * i);
            const unsigned tag = u(e, 2), type = u(e + 2, 2);
            const unsigned value = type == 3 ? u(e + 8, 2) : u(e + 8, 4);
            tags[int(tag)] = value;
            if (tag == 0x8769)
                walk(value);
        }
    };
    walk(u(4, 4));
    return tags;
}

/// Recomputes a PNG's IHDR checksum after its fields were changed.
std::function<void(const QString&)> withHeaderCrc(std::function<void(const QString&)> make)
{
    // CRC-32 as PNG uses it, over the IHDR type and its 13 data bytes (17 bytes from offset 12,
    // after the signature and length), stored big-endian at offsets 29 to 32. 0 - (c & 1) is all
    // ones only when the low bit is set, so the polynomial is xored in just then.
    return [make](const QString& p) {
        make(p);
        QByteArray b = readFile(p);
        quint32 c = 0xFFFFFFFF;
        for (char ch : b.mid(12, 17)) {
            c ^= uint8_t(ch);
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
        }
        c ^= 0xFFFFFFFF;
        for (int i = 0; i < 4; ++i)
            b[29 + i] = char(c >> (24 - 8 * i));
        writeFile(p, b);
    };
}

} // namespace

/// Runs the built vellumdrop-convert on fixture images made here and checks what it writes.
class TestConverter : public QObject {
    Q_OBJECT

private slots:
    void shrinksEveryKind_data();
    void shrinksEveryKind();
    void keepsMetadata_data();
    void keepsMetadata();
    void keepsJpegQualityAndSubsampling_data();
    void keepsJpegQualityAndSubsampling();
    void keepsGifAnimation_data();
    void keepsGifAnimation();
    void writesOnlyWhatChangesInAnAnimation();
    void keepsWebPAnimation();
    void acceptsSizes_data();
    void acceptsSizes();
    void rejectsBadInput_data();
    void rejectsBadInput();
    void refusesHugeResults_data();
    void refusesHugeResults();
    void rejectsBadCommandLines_data();
    void rejectsBadCommandLines();
    void rejectsBadOutput_data();
    void rejectsBadOutput();
    void refusesToOverwriteInput_data();
    void refusesToOverwriteInput();
    void replacesAnExistingOutput();
    void takesAnyFileName_data();
    void takesAnyFileName();
    void removesItsTemporaryFileWhenKilled();
    void showsHelpAndVersion();

private:
    // Lives as long as the test object, so files named through path() are shared by every test and
    // row, which reuse the same names.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
};

void TestConverter::shrinksEveryKind_data()
{
    // Every kind is crossed with every case; row names read like "png RGB 64x48 50%".
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("percent");
    struct Case {
        int width, height, percent;
    };
    // The small cases reach the 1-pixel floor: 64x48 at 1% gives 1x1, 301x199 at 1% gives 3x2 and
    // 3x5 at 33% gives 1x2.
    const Case cases[] = {{64, 48, 50}, {64, 48, 33}, {64, 48, 25}, {64, 48, 12}, {64, 48, 1}, {301, 199, 1},
                          {1, 1, 50}, {3, 5, 50}, {3, 5, 33}};
    for (const auto& [name, kind] : kinds())
        for (const Case& c : cases)
            QTest::addRow("%s %dx%d %d%%", qPrintable(name), c.width, c.height, c.percent)
                << name << c.width << c.height << c.percent;
}

void TestConverter::shrinksEveryKind()
{
    QFETCH(QString, kind);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, percent);
    const Kind& k = kinds().at(kind);
    const QString input = path("source." + k.extension), output = path("shrunk." + k.extension);
    // Removed first because rows of one extension share the name: a file left by an earlier row
    // must not pass for this one.
    QFile::remove(output);
    k.write(input, width, height);

    const Result r = shrink(input, output, percent);
    // A successful shrink must print nothing on stderr.
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);

    const Decoded source = decodeFile(input), shrunk = decodeFile(output);
    QVERIFY2(source.ok, qPrintable(source.error));
    QVERIFY2(shrunk.ok, qPrintable(shrunk.error));
    const int w = expectedLength(width, percent), h = expectedLength(height, percent);
    QCOMPARE(shrunk.pixels.width, w);
    QCOMPARE(shrunk.pixels.height, h);
    QCOMPARE(shrunk.kind, k.expectedKind);
    // Depth must survive: a 16-bit PNG stays 16-bit.
    QCOMPARE(shrunk.pixels.maxValue, source.pixels.maxValue);

    // Under 4 pixels a side the larger of the two tolerances applies, e.g. 30 for 4:2:0 JPEG and
    // 128 for 1-bit BMP.
    const double tolerance = std::min(w, h) < 4 ? std::max(k.tolerance, k.tinyTolerance) : k.tolerance;
    // The reference is the decoded source box-averaged to the target size, so losses already in
    // the fixture are not charged to the converter.
    FloatImage expected = boxDownscale(toFloat(source.pixels), w, h), actual = toFloat(shrunk.pixels);
    if (k.lumaOnly)
        expected = lumaOf(expected), actual = lumaOf(actual);
    const double difference = meanDifference(expected, actual);
    // A NaN difference fails both comparisons and so fails the check.
    QVERIFY2(difference >= 0 && difference <= tolerance,
             qPrintable(QString("mean difference %1 over %2").arg(difference).arg(tolerance)));
}

void TestConverter::keepsMetadata_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("littleEndian");
    QTest::addColumn<bool>("longSizes");
    QTest::addColumn<int>("iccSize");
    // All eight orientations with little-endian EXIF, LONG sizes and a 3000-byte profile; then
    // other byte orders, SHORT sizes and a 150000-byte profile, more than one JPEG segment can
    // hold.
    for (int o = 1; o <= 8; ++o)
        QTest::addRow("jpeg orientation %d", o) << "jpg" << o << true << true << 3000;
    QTest::newRow("jpeg big-endian SHORT sizes") << "jpg" << 6 << false << false << 600;
    QTest::newRow("jpeg ICC over several markers") << "jpg" << 8 << true << true << 150000;
    QTest::newRow("png orientation 6") << "png" << 6 << true << true << 3000;
    QTest::newRow("png orientation 3, big-endian") << "png" << 3 << false << false << 500;
    QTest::newRow("webp orientation 8") << "webp" << 8 << true << true << 3000;
    QTest::newRow("webp orientation 5, big-endian") << "webp" << 5 << false << true << 700;
}

void TestConverter::keepsMetadata()
{
    QFETCH(QString, format);
    QFETCH(int, orientation);
    QFETCH(bool, littleEndian);
    QFETCH(bool, longSizes);
    QFETCH(int, iccSize);
    const int width = 90, height = 60;
    // makeExif gets the orientation, the 90x60 size, the byte order and the size tag width;
    // Metadata takes EXIF, ICC and XMP in that order.
    Metadata meta{makeExif(orientation, width, height, littleEndian, longSizes), makeIccProfile("RGB ", iccSize), makeXmp()};
    const QString input = path("meta." + format), output = path("meta-out." + format);
    if (format == "jpg")
        writeJpeg(input, rgb(width, height), {}, meta);
    else if (format == "png")
        writePng(input, rgb(width, height), {}, meta);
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
    // 0x0112 is Orientation, 0xA002 and 0xA003 PixelXDimension and PixelYDimension, which must
    // read 30 and 20 after 33%.
    const auto tags = exifTags(shrunk.meta.exif);
    QCOMPARE(tags.count(0x0112), size_t(1));
    QCOMPARE(int(tags.at(0x0112)), orientation);
    QCOMPARE(int(tags.at(0xA002)), expectedLength(width, 33));
    QCOMPARE(int(tags.at(0xA003)), expectedLength(height, 33));
    // The block must keep its length, so the new sizes must go into the size fields already there,
    // SHORT ones included.
    QCOMPARE(shrunk.meta.exif.size(), meta.exif.size());
}

void TestConverter::keepsJpegQualityAndSubsampling_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("hSamp");
    QTest::addColumn<int>("vSamp");
    QTest::addColumn<int>("override");
    // Four qualities times three samplings with override 0, meaning no -q; the two rows after pass
    // -q.
    for (int q : {30, 75, 92, 100})
        for (auto [h, v] : {std::pair{2, 2}, {2, 1}, {1, 1}})
            QTest::addRow("quality %d, %dx%d", q, h, v) << q << h << v << 0;
    QTest::newRow("quality 90 with -q 60") << 90 << 2 << 2 << 60;
    QTest::newRow("quality 50 with -q 95") << 50 << 1 << 1 << 95;
}

void TestConverter::keepsJpegQualityAndSubsampling()
{
    QFETCH(int, quality);
    QFETCH(int, hSamp);
    QFETCH(int, vSamp);
    QFETCH(int, override);
    const QString input = path("quality.jpg"), output = path("quality-out.jpg"), reference = path("reference.jpg");
    writeJpeg(input, rgb(120, 80), {3, quality, hSamp, vSamp});
    // An 8x8 JPEG written at the quality the output should have supplies the expected quantization
    // tables, through which the output's quality is checked; with -q the output must follow the
    // option, not the source.
    writeJpeg(reference, rgb(8, 8), {3, override ? override : quality, hSamp, vSamp});
    QStringList arguments{"-resize", "50%", "50%", "-o", output};
    if (override)
        arguments << "-q" << QString::number(override);
    const Result r = runConverter(arguments << input);
    QCOMPARE(r.exitCode, 0);
    const Decoded shrunk = decodeFile(output), expected = decodeFile(reference);
    QCOMPARE(shrunk.kind, QString("jpeg YCbCr %1x%2").arg(hSamp).arg(vSamp));
    QCOMPARE(shrunk.lumaTable, expected.lumaTable);
    QCOMPARE(shrunk.chromaTable, expected.chromaTable);
}

void TestConverter::keepsGifAnimation_data()
{
    QTest::addColumn<int>("loops");
    QTest::addColumn<bool>("interlaced");
    QTest::newRow("forever") << 0 << false;
    QTest::newRow("five times, interlaced") << 5 << true;
    QTest::newRow("no loop extension") << -1 << false;
}

void TestConverter::keepsGifAnimation()
{
    QFETCH(int, loops);
    QFETCH(bool, interlaced);
    // Frame 1 covers the canvas; frame 2 is a patch kept in place; frame 3
    // is a patch with a transparent hole, restored to the previous state after.
    const int w = 80, h = 60;
    GifSpec spec{w, h, greyPalette(256), {}, loops, interlaced};
    GifFrame first = greyFrame(rgb(w, h), 256);
    first.delayCs = 10;
    // GIF disposal codes: 1 leaves the frame in place, 2 restores the background, 3 restores the
    // previous state.
    first.disposal = 1;
    GifFrame patch;
    patch.left = 10, patch.top = 8, patch.width = 30, patch.height = 20, patch.delayCs = 25, patch.disposal = 1;
    patch.indices.assign(30 * 20, 255);
    GifFrame holed = patch;
    holed.left = 40, holed.top = 30, holed.delayCs = 40, holed.disposal = 3, holed.transparent = 0;
    // The left 15 columns use index 0, the transparent one; the right 15 use grey 40.
    for (int i = 0; i < 30 * 20; ++i)
        holed.indices[size_t(i)] = (i % 30) < 15 ? 0 : 40;
    GifFrame cleared = patch;
    // A fourth frame: a 30x20 patch of grey 128 at the top-left corner, cleared to background
    // after.
    cleared.left = 0, cleared.top = 0, cleared.delayCs = 7, cleared.disposal = 2;
    cleared.indices.assign(30 * 20, 128);
    spec.frames = {first, patch, holed, cleared};
    const QString input = path("anim.gif"), output = path("anim-out.gif");
    writeGif(input, spec);

    const Result r = shrink(input, output, 50);
    QCOMPARE(r.exitCode, 0);
    const Decoded source = decodeFile(input), shrunk = decodeFile(output);
    QVERIFY(source.ok && shrunk.ok);
    // Each frame is compared as a whole canvas box-averaged to 40x30, so disposal and transparency
    // handling show up as pixel differences.
    QCOMPARE(shrunk.frames.size(), 4);
    QCOMPARE(shrunk.delays, source.delays);
    // The loop count must carry over, -1 included for a file without a loop extension.
    QCOMPARE(shrunk.loops, loops);

    for (int i = 0; i < 4; ++i) {
        const double difference = meanDifference(boxDownscale(toFloat(source.frames[i]), w / 2, h / 2),
                                                 toFloat(shrunk.frames[i]));
        QVERIFY2(difference >= 0 && difference < 4, qPrintable(QString("frame %1: %2").arg(i).arg(difference)));
    }
}

void TestConverter::writesOnlyWhatChangesInAnAnimation()
{
    // A small patch moving over a large still background, as in most
    // animated stickers: the shrunk file must not repeat the background.
    const int w = 240, h = 180;
    GifSpec spec{w, h, greyPalette(256), {greyFrame(rgb(w, h), 256)}, 0};
    // Twelve 20x20 patches, each 15 pixels right of the last, in greys 40, 55 up to 205; the last
    // spans x 175 to 194.
    for (int i = 0; i < 12; ++i) {
        GifFrame patch;
        patch.left = 10 + 15 * i, patch.top = 60, patch.width = 20, patch.height = 20, patch.delayCs = 5;
        patch.indices.assign(20 * 20, uint8_t(40 + 15 * i));
        spec.frames.push_back(patch);
    }
    const QString input = path("moving.gif"), output = path("moving-out.gif");
    writeGif(input, spec);
    const Result r = shrink(input, output, 50);
    QCOMPARE(r.exitCode, 0);
    const Decoded source = decodeFile(input), shrunk = decodeFile(output);
    // One background frame and twelve patches: no frame may be merged or dropped.
    QCOMPARE(shrunk.frames.size(), 13);
    const double difference = meanDifference(boxDownscale(toFloat(source.frames.last()), w / 2, h / 2),
                                             toFloat(shrunk.frames.last()));
    QVERIFY2(difference >= 0 && difference < 3, qPrintable(QString("last frame: %1").arg(difference)));
    // The output must be smaller in bytes than the input; the message gives both sizes.
    QVERIFY2(QFileInfo(output).size() < QFileInfo(input).size(),
             qPrintable(QString("%1 bytes from %2").arg(QFileInfo(output).size()).arg(QFileInfo(input).size())));
}

void TestConverter::keepsWebPAnimation()
{
    QVector<Pixels> frames{rgba(60, 40), rgba(60, 40), rgba(60, 40)};
    // The second frame inverts every sample, alpha included.
    for (auto& v : frames[1].samples)
        v = uint16_t(255 - v);
    // Samples are interleaved four per pixel, so i steps over pixels: the third frame gets red 200
    // and alpha 255 everywhere.
    for (size_t i = 0; i < frames[2].samples.size(); i += 4)
        frames[2].samples[i] = 200, frames[2].samples[i + 3] = 255;
    const QString input = path("anim.webp"), output = path("anim-out.webp");
    // Delays 100, 250 and 80 with a loop count of 3, which the output must keep.
    writeAnimatedWebP(input, frames, {100, 250, 80}, 3);

    const Result r = shrink(input, output, 50);
    QCOMPARE(r.exitCode, 0);
    const Decoded source = decodeFile(input), shrunk = decodeFile(output);
    QVERIFY(source.ok && shrunk.ok);
    // The kind must stay animated with alpha.
    QCOMPARE(shrunk.kind, QString("webp animated alpha"));
    QCOMPARE(shrunk.frames.size(), 3);
    QCOMPARE(shrunk.delays, source.delays);
    QCOMPARE(shrunk.loops, 3);
    for (int i = 0; i < 3; ++i) {
        const double difference = meanDifference(boxDownscale(toFloat(source.frames[i]), 30, 20),
                                                 toFloat(shrunk.frames[i]));
        QVERIFY2(difference >= 0 && difference < 6, qPrintable(QString("frame %1: %2").arg(i).arg(difference)));
    }
}

void TestConverter::acceptsSizes_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<int>("expectedWidth");
    QTest::addColumn<int>("expectedHeight");
    // The source is 101x51: halves round up, thirds round to the nearest.
    QTest::newRow("50%") << "50%" << "50%" << 51 << 26;
    QTest::newRow("33%") << "33%" << "33%" << 33 << 17;
    // 10% of 101 is 10.1, giving 10; 90% of 51 is 45.9, giving 46.
    QTest::newRow("different percentages") << "10%" << "90%" << 10 << 46;
    // 12.625 rounds to 13 and 6.375 to 6.
    QTest::newRow("fractional percentage") << "12.5%" << "12.5%" << 13 << 6;
    // Far below one pixel still gives 1.
    QTest::newRow("tiny percentage") << "0.01%" << "0.01%" << 1 << 1;
    QTest::newRow("100%") << "100%" << "100%" << 101 << 51;
    // 151.5 rounds up to 152.
    QTest::newRow("enlarging") << "150%" << "200%" << 152 << 102;
    // Numbers without % are pixel sizes.
    QTest::newRow("pixels") << "40" << "7" << 40 << 7;
}

void TestConverter::acceptsSizes()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(int, expectedWidth);
    QFETCH(int, expectedHeight);
    const QString input = path("size.png"), output = path("size-out.png");
    writePng(input, rgb(101, 51), {});
    QFile::remove(output);
    const Result r = runConverter({"-resize", width, height, "-o", output, input});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    const Decoded shrunk = decodeFile(output);
    QCOMPARE(shrunk.pixels.width, expectedWidth);
    QCOMPARE(shrunk.pixels.height, expectedHeight);
}

void TestConverter::rejectsBadInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::function<void(const QString&)>>("make");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    using Make = std::function<void(const QString&)>;
    // bytes writes fixed content; cut keeps the first share of a made file; patch overwrites bytes
    // at an offset, keeping the length.
    auto bytes = [](QByteArray b) { return Make([b](const QString& p) { writeFile(p, b); }); };
    auto cut = [](Make make, double share) {
        return Make([make, share](const QString& p) {
            make(p);
            truncateFile(p, qint64(readFile(p).size() * share));
        });
    };
    auto patch = [](Make make, int at, QByteArray with) {
        return Make([=](const QString& p) {
            make(p);
            QByteArray b = readFile(p);
            b.replace(at, with.size(), with);
            writeFile(p, b);
        });
    };
    const Make jpeg = [](const QString& p) { writeJpeg(p, rgb(64, 48), {}); };
    const Make png = [](const QString& p) { writePng(p, rgb(64, 48), {}); };
    const Make gif = [](const QString& p) { writeGif(p, {64, 48, greyPalette(256), {greyFrame(rgb(64, 48), 256)}}); };
    const Make bmp = [](const QString& p) { writeBmp(p, rgb(64, 48), {24}); };
    const Make webp = [](const QString& p) { writeWebP(p, rgb(64, 48), {}); };
    const Make nothing = [](const QString&) {};

    // Exit codes as the rows set them: 3 for a file that cannot be read or is corrupt, 4 for one
    // that is not a supported image, 6 for one too large.
    QTest::newRow("missing file") << "missing.jpg" << nothing << 3 << "No such file or directory";
    QTest::newRow("empty file") << "empty.jpg" << bytes({}) << 3 << "empty";
    QTest::newRow("folder") << "folder.jpg" << Make([](const QString& p) { QDir().mkpath(p); }) << 3 << "folder";
    // A named pipe, readable and writable by its owner, must be refused as not a regular file.
    QTest::newRow("FIFO") << "fifo.jpg" << Make([](const QString& p) { mkfifo(QFile::encodeName(p).constData(), 0600); })
                          << 3 << "not a regular file";
    QTest::newRow("text") << "notes.jpg" << bytes("just some words, no picture\n") << 4 << "not an image";
    // A TIFF header under a .jpg name: content decides the format, and TIFF is refused as input.
    QTest::newRow("TIFF") << "scan.jpg" << bytes(QByteArray("II*\0\x08\0\0\0", 8) + QByteArray(100, '\0')) << 4 << "TIFF";
    QTest::newRow("one byte") << "one.png" << bytes("\x89") << 4 << "not an image";
    QTest::newRow("JPEG cut in half") << "half.jpg" << cut(jpeg, 0.5) << 3 << "corrupt JPEG";
    QTest::newRow("JPEG header only") << "head.jpg" << bytes("\xFF\xD8\xFF\xE0") << 3 << "corrupt JPEG";
    QTest::newRow("JPEG with garbage data") << "garbage.jpg" << patch(jpeg, 700, QByteArray(400, '\x5A')) << 3 << "corrupt JPEG";
    QTest::newRow("PNG cut in half") << "half.png" << cut(png, 0.5) << 3 << "corrupt PNG";
    // Zeroing the IHDR CRC at offset 29 breaks only the checksum.
    QTest::newRow("PNG bad header CRC") << "crc.png" << patch(png, 29, QByteArray(4, '\0')) << 3 << "corrupt PNG";
    QTest::newRow("GIF cut in half") << "half.gif" << cut(gif, 0.5) << 3 << "corrupt GIF";
    QTest::newRow("GIF header only") << "head.gif" << bytes("GIF89a") << 3 << "corrupt GIF";
    QTest::newRow("BMP cut in half") << "half.bmp" << cut(bmp, 0.5) << 3 << "truncated";
    // Offset 28 is the BMP bit-count field (the 14-byte file header, then 14 bytes into the info
    // header); 7 is no valid depth.
    QTest::newRow("BMP bad depth") << "depth.bmp" << patch(bmp, 28, QByteArray("\x07\0", 2)) << 4 << "bits per pixel";
    QTest::newRow("WebP cut in half") << "half.webp" << cut(webp, 0.5) << 3 << "corrupt WebP";
    // Width and height in the IHDR at offset 16 are made large, then the CRC is recomputed so the
    // size is the only fault.
    QTest::newRow("huge PNG") << "huge.png" << withHeaderCrc(patch(png, 16, QByteArray("\0\x01\x86\xA0\0\x01\x86\xA0", 8)))
                              << 6 << "too large";
    // Offsets 18 and 22 hold the BMP width and height, little-endian.
    QTest::newRow("huge BMP") << "huge.bmp" << patch(bmp, 18, QByteArray("\xA0\x86\x01\0\xA0\x86\x01\0", 8))
                              << 6 << "too large";
    // Offset 6 holds the GIF screen width and height, both set to their largest.
    QTest::newRow("huge GIF") << "huge.gif" << patch(gif, 6, "\xFF\xFF\xFF\xFF") << 6 << "too large";
}

void TestConverter::rejectsBadInput()
{
    QFETCH(QString, name);
    QFETCH(std::function<void(const QString&)>, make);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    // A fresh folder per row, so the output and leftovers checks see only this run.
    QTemporaryDir dir;
    const QString input = dir.filePath(name), output = dir.filePath("out-" + name);
    make(input);
    const Result r = shrink(input, output, 50);
    QVERIFY2(!r.crashed, "the converter crashed");
    QCOMPARE(r.exitCode, exitCode);
    // The error is one line: program name, the input path as given, then the reason.
    QVERIFY2(r.err.startsWith("vellumdrop-convert: cannot shrink " + input + ": "), qPrintable(r.err));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(!QFile::exists(output));
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void TestConverter::refusesHugeResults_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    // e.g. 100000% of 64x48 asks for 64000x48000.
    QTest::newRow("percentage") << "100000%" << "100000%";
    QTest::newRow("pixels") << "100000" << "100000";
    QTest::newRow("one side") << "1" << "300000000";
}

void TestConverter::refusesHugeResults()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QTemporaryDir dir;
    const QString input = dir.filePath("small.png"), output = dir.filePath("huge.png");
    writePng(input, rgb(64, 48), {});
    const Result r = runConverter({"-resize", width, height, "-o", output, input});
    // Exit 6 as for huge inputs, with neither output nor temporary file left.
    QCOMPARE(r.exitCode, 6);
    QVERIFY2(r.err.contains("requested size is too large"), qPrintable(r.err));
    QVERIFY(!QFile::exists(output));
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void TestConverter::rejectsBadCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    // These files need not exist: exit 2 shows the command line is refused before the input is
    // opened, since a missing input gives 3.
    const QString in = "in.png", out = "out.png";
    QTest::newRow("zero percent") << QStringList{"-resize", "0%", "0%", "-o", out, in} << "above 0";
    QTest::newRow("negative percent") << QStringList{"-resize", "-5%", "-5%", "-o", out, in} << "above 0";
    QTest::newRow("not a number") << QStringList{"-resize", "abc%", "50%", "-o", out, in} << "bad size";
    QTest::newRow("trailing junk") << QStringList{"-resize", "50%x", "50%", "-o", out, in} << "bad size";
    QTest::newRow("fractional pixels") << QStringList{"-resize", "10.5", "10", "-o", out, in} << "bad size";
    QTest::newRow("one size only") << QStringList{"-resize", "50%", "-o", out, in} << "bad size";
    QTest::newRow("no output") << QStringList{"-resize", "50%", "50%", in} << "no output";
    QTest::newRow("-o without value") << QStringList{"-resize", "50%", "50%", "-o", in} << "needs a value";
    QTest::newRow("quality 0") << QStringList{"-q", "0", "-o", out, in} << "bad quality";
    QTest::newRow("quality 101") << QStringList{"-q", "101", "-o", out, in} << "bad quality";
    QTest::newRow("unknown option") << QStringList{"-x", "-o", out, in} << "unknown option";
    QTest::newRow("no arguments") << QStringList{} << "no input";
}

void TestConverter::rejectsBadCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const Result r = runConverter(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith("vellumdrop-convert: "), qPrintable(r.err));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QCOMPARE(r.err.count('\n'), 1);
}

void TestConverter::rejectsBadOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << "no such folder/out.jpg" << "cannot create a file in";
    QTest::newRow("a folder") << "existing folder" << "is a folder";
    QTest::newRow("a folder, with a slash") << "existing folder/" << "is a folder";
}

void TestConverter::rejectsBadOutput()
{
    QFETCH(QString, output);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("existing folder");
    const QString input = dir.filePath("in.jpg");
    writeJpeg(input, rgb(64, 48), {});
    const Result r = shrink(input, dir.filePath(output), 50);
    // Exit 5 for output problems; the existing folder must stay empty and no temporary file may
    // remain.
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.startsWith("vellumdrop-convert: cannot shrink " + input + ": "), qPrintable(r.err));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QCOMPARE(QDir(dir.filePath("existing folder")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void TestConverter::refusesToOverwriteInput_data()
{
    QTest::addColumn<QString>("how");
    // Four ways to name the input: the same string, a path through "/./", a hard link and a
    // symbolic link.
    QTest::newRow("same path") << "same";
    QTest::newRow("same path written differently") << "dotted";
    QTest::newRow("hard link") << "hard";
    QTest::newRow("symbolic link") << "symbolic";
}

void TestConverter::refusesToOverwriteInput()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString input = dir.filePath("photo.jpg");
    writeJpeg(input, rgb(64, 48), {});
    const QByteArray before = readFile(input);
    QString output = input;
    if (how == "dotted")
        output = dir.path() + "/./photo.jpg";
    if (how == "hard") {
        output = dir.filePath("hard.jpg");
        // link makes a hard link and returns 0 on success.
        QCOMPARE(link(QFile::encodeName(input).constData(), QFile::encodeName(output).constData()), 0);
    }
    if (how == "symbolic") {
        output = dir.filePath("soft.jpg");
        QVERIFY(QFile::link(input, output));
    }
    const Result r = shrink(input, output, 50);
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.contains("is the input file itself"), qPrintable(r.err));
    // The input's bytes must be untouched.
    QCOMPARE(readFile(input), before);
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void TestConverter::replacesAnExistingOutput()
{
    const QString input = path("replace.png"), output = path("replace-out.png");
    writePng(input, rgb(64, 48), {});
    writeFile(output, "an older file");
    const Result r = shrink(input, output, 50);
    QCOMPARE(r.exitCode, 0);
    // 64 at 50% is 32, so the text file was replaced by a real image.
    QCOMPARE(decodeFile(output).pixels.width, 32);
    struct stat st;
    QCOMPARE(stat(QFile::encodeName(output).constData(), &st), 0);
    // umask can be read only by setting it, so it is set to 0 and restored at once.
    const mode_t mask = umask(0);
    umask(mask);
    // The replaced file gets the mode a new file would: 0666 less the umask, e.g. 0644 under 022.
    QCOMPARE(int(st.st_mode & 0777), int(0666 & ~mask));
}

void TestConverter::takesAnyFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("leading dash") << "-resize.jpg";
    QTest::newRow("spaces") << "my holiday photo .jpg";
    QTest::newRow("double quotes") << "say \"cheese\".jpg";
    QTest::newRow("single quote and dollar") << "it's $HOME `x`.jpg";
    QTest::newRow("non-ASCII") << "Grüße aus Köln 日本.jpg";
    QTest::newRow("no extension, wrong extension") << "picture.png";
}

void TestConverter::takesAnyFileName()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    // The output folder's name has a space and "-o", so arguments split or parsed as options would
    // miss it.
    QDir(dir.path()).mkdir("out -o");
    const QString input = dir.filePath(name), output = dir.filePath("out -o/" + name);
    writeJpeg(input, rgb(64, 48), {});
    const Result r = shrink(input, output, 50);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    const Decoded shrunk = decodeFile(output);
    // Even under a .png name the output stays JPEG: the kind follows the content.
    QCOMPARE(shrunk.kind, QString("jpeg YCbCr 2x2"));
    QCOMPARE(shrunk.pixels.width, 32);
}

void TestConverter::removesItsTemporaryFileWhenKilled()
{
    // A large, sparse BMP keeps the converter busy for a good while.
    QTemporaryDir dir;
    const QString input = dir.filePath("big.bmp"), output = dir.filePath("big-out.bmp");
    // The 8x8 BMP gives a 54-byte header (14-byte file header plus 40-byte info header), whose
    // width and height at 18 and 22 become 12000, little-endian.
    writeBmp(input, rgb(8, 8), {24});
    QByteArray head = readFile(input).left(54);
    const int w = 12000, h = 12000;
    for (int i = 0; i < 4; ++i) {
        head[18 + i] = char(w >> (8 * i));
        head[22 + i] = char(h >> (8 * i));
    }
    writeFile(input, head);
    // Header plus 12000 rows of 36000 bytes, a multiple of 4 so no row padding; the extension is a
    // sparse run of zeros.
    QVERIFY(QFile::resize(input, 54 + qint64(w) * 3 * h));

    QProcess process;
    process.start(QStringLiteral(VELLUMDROP_CONVERTER), {"-resize", "50%", "50%", "-o", output, input});
    QVERIFY(process.waitForStarted());
    // Waits up to 5 s for the temporary file, so the signal lands mid-conversion.
    QTRY_VERIFY_WITH_TIMEOUT(!leftovers(dir.path()).isEmpty(), 5000);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    // QProcess reports death by signal as CrashExit; the temporary file must still be gone and no
    // output written.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(leftovers(dir.path()), QStringList());
    QVERIFY(!QFile::exists(output));
}

void TestConverter::showsHelpAndVersion()
{
    const Result help = runConverter({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("-resize W H"));
    // Each exit code 0 to 6 must start a help line, indented by two spaces.
    for (const char* code : {"0 ", "1 ", "2 ", "3 ", "4 ", "5 ", "6 "})
        QVERIFY(help.out.contains(QString("\n  ") + code));
    const Result version = runConverter({"--version"});
    QCOMPARE(version.exitCode, 0);
    // The version line starts with the program name and a space.
    QVERIFY(version.out.startsWith("vellumdrop-convert "));
}

QTEST_GUILESS_MAIN(TestConverter)
#include "tst_converter.moc"
