// SPDX-License-Identifier: GPL-3.0-or-later
#include "converterrun.h"
#include "heiffiles.h"
#include "imagecheck.h"
#include "imagefiles.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <random>

namespace {

/// A picture with grain, as a camera makes it: it does not compress to almost nothing.
Pixels photo(int width, int height)
{
    // The base is a smooth three-channel picture without alpha (the same arguments
    // shrinksEveryKind passes for 3 channels and no alpha), and grain is added on top so the
    // encoder cannot squeeze it to almost nothing.
    Pixels p = makeGradient(width, height, 3, false);
    // A fixed seed gives the same grain on every run, so the file sizes compared in
    // isNeverHeavierPerPixel repeat from run to run.
    std::mt19937 random(7);
    // Noise has mean 0 and standard deviation 12 in 8-bit sample units; each noisy value is
    // clamped to 0..255 and then truncated to an integer, so a sample of 250 plus 9.3 becomes 255.
    std::normal_distribution<double> noise(0.0, 12.0);
    for (auto& v : p.samples)
        v = uint16_t(std::clamp(v + noise(random), 0.0, 255.0));
    return p;
}

// Builds the ideal result by box-filtering the decoded source down to the shrunk size, then
// returns meanDifference between that and the shrunk picture; with lumaOnly both sides are reduced
// to luma first, so colour lost to subsampling does not count.
double distanceFromReference(const HeifDecoded& source, const HeifDecoded& shrunk, bool lumaOnly)
{
    FloatImage expected = boxDownscale(toFloat(source.pixels), shrunk.pixels.width, shrunk.pixels.height);
    FloatImage actual = toFloat(shrunk.pixels);
    if (lumaOnly)
        expected = lumaOf(expected), actual = lumaOf(actual);
    return meanDifference(expected, actual);
}

} // namespace

/// HEIC and AVIF: every kind keeps its depth, chroma, alpha and metadata, and a
/// picture the container rotates or mirrors comes out as a viewer shows it.
class TestConvertHeif : public QObject
{
    Q_OBJECT

private slots:
    // Each slot ending in _data fills the table for the slot of the same name, which QtTest then
    // runs once per row.
    void shrinksEveryKind_data();
    void shrinksEveryKind();
    void writesWhatTheContainerShows_data();
    void writesWhatTheContainerShows();
    void keepsMetadata_data();
    void keepsMetadata();
    void isNeverHeavierPerPixel_data();
    void isNeverHeavierPerPixel();
    void writesAnotherFormat_data();
    void writesAnotherFormat();
    void keepsTheIdentityMatrix_data();
    void keepsTheIdentityMatrix();

private:
    // All files live in one temporary directory that QTemporaryDir deletes with the test object;
    // rows reuse the same names, so tests remove stale outputs before converting.
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestConvertHeif::shrinksEveryKind_data()
{
    QTest::addColumn<bool>("av1");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("chroma");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("percent");
    QTest::addColumn<double>("tolerance");
    // One row per encoding: codec, bit depth, chroma layout and alpha; the loop below crosses each
    // with every size.
    struct Row
    {
        const char* name;
        bool av1;
        int bits;
        const char* chroma;
        bool alpha;
    };
    const Row rows[] = {
        {"heic 4:2:0", false, 8, "420", false},         {"heic 4:4:4", false, 8, "444", false},
        {"heic 4:2:2", false, 8, "422", false},         {"heic 10-bit", false, 10, "420", false},
        {"heic 12-bit 4:4:4", false, 12, "444", false}, {"heic alpha", false, 8, "420", true},
        {"heic grey", false, 8, "mono", false},         {"heic 10-bit alpha", false, 10, "444", true},
        {"avif 4:2:0", true, 8, "420", false},          {"avif 4:4:4 12-bit", true, 12, "444", false},
        {"avif 12-bit", true, 12, "420", false},        {"avif alpha", true, 8, "444", true},
        {"avif grey", true, 8, "mono", false},          {"avif grey alpha", true, 12, "mono", true},
    };
    struct Size
    {
        int width, height, percent;
    };
    // The sizes cover two ordinary shrinks of 64x48, a 1% shrink of an odd-sized 301x199 picture,
    // and a picture only 3x5 to begin with.
    const Size sizes[] = {{64, 48, 50}, {64, 48, 33}, {301, 199, 1}, {3, 5, 50}};
    // 14 kinds times 4 sizes give 56 rows.
    for (const Row& r : rows)
        for (const Size& s : sizes)
            QTest::addRow("%s %dx%d %d%%", r.name, s.width, s.height, s.percent)
                << r.av1 << r.bits << QString(r.chroma) << r.alpha << s.width << s.height << s.percent
                << (s.width < 8 || s.percent < 5 ? 30.0 : 10.0);
}

void TestConvertHeif::shrinksEveryKind()
{
    QFETCH(bool, av1);
    QFETCH(int, bits);
    QFETCH(QString, chroma);
    QFETCH(bool, alpha);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, percent);
    QFETCH(double, tolerance);
    const QString ext = av1 ? "avif" : "heic";
    const QString input = path("source." + ext), output = path("shrunk." + ext);
    // Removing the output first keeps a file left by an earlier row from being decoded if this
    // conversion writes nothing.
    QFile::remove(output);
    // Mono has one colour channel and the others three, plus one for alpha: "avif grey alpha"
    // gives 2 and "heic 10-bit alpha" gives 4.
    const int channels = (chroma == "mono" ? 1 : 3) + (alpha ? 1 : 0);
    // The gradient reaches the largest value the depth holds, 1023 for 10 bits and 4095 for 12.
    writeHeif(input, makeGradient(width, height, channels, alpha, (1 << bits) - 1), {av1, bits, chroma});
    // The reference is what the encoder actually stored, decoded back, not the ideal gradient, so
    // the source's own coding loss is not charged to the converter.
    const HeifDecoded source = decodeHeif(input);
    QVERIFY2(source.ok, qPrintable(source.error));

    const Result r = shrink(input, output, percent);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    const HeifDecoded shrunk = decodeHeif(output);
    QVERIFY2(shrunk.ok, qPrintable(shrunk.error));
    QCOMPARE(shrunk.pixels.width, expectedLength(width, percent));
    QCOMPARE(shrunk.pixels.height, expectedLength(height, percent));
    // The same kind means depth, chroma layout and alpha all survived the shrink.
    QCOMPARE(shrunk.kind, source.kind);
    // Tiny results and subsampled chroma are held to their luma (and alpha).
    const bool tiny = std::min(shrunk.pixels.width, shrunk.pixels.height) < 8;
    // Luma-only comparison applies when either side of the result is under 8 pixels or chroma is
    // 4:2:0 or 4:2:2; 4:4:4 and mono are compared in full.
    const double difference = distanceFromReference(source, shrunk, tiny || (chroma != "444" && chroma != "mono"));
    // The lower bound also rejects NaN, since any comparison with NaN is false.
    QVERIFY2(difference >= 0 && difference <= tolerance,
             qPrintable(QString("mean difference %1 over %2").arg(difference).arg(tolerance)));
}

void TestConvertHeif::writesWhatTheContainerShows_data()
{
    QTest::addColumn<bool>("av1");
    QTest::addColumn<int>("orientation");
    // HEIC is tried with all eight EXIF orientations, AVIF only with 6 and 5.
    for (int o = 1; o <= 8; ++o)
        QTest::addRow("heic orientation %d", o) << false << o;
    QTest::newRow("avif orientation 6") << true << 6;
    QTest::newRow("avif orientation 5") << true << 5;
}

/// The container's rotation and mirroring are applied once: the output stores
/// the picture upright, with no transform of its own and an EXIF orientation of 1.
void TestConvertHeif::writesWhatTheContainerShows()
{
    QFETCH(bool, av1);
    QFETCH(int, orientation);
    const QString ext = av1 ? "avif" : "heic";
    const QString input = path("turned." + ext), output = path("turned-out." + ext);
    const int width = 96, height = 64;
    Metadata meta;
    meta.exif = makeExif(orientation, width, height);
    // The orientation goes both into the EXIF block and into the spec writeHeif uses to give the
    // container its transform.
    writeHeif(input, makeGradient(width, height, 3, false), {av1, 8, "444", orientation}, meta);
    const HeifDecoded source = decodeHeif(input);
    QVERIFY2(source.ok, qPrintable(source.error));
    QCOMPARE(source.transformed, orientation != 1); // the fixture itself is right
    // Orientations 5 to 8 turn the picture a quarter, so a 96x64 picture with orientation 6
    // decodes as 64x96.
    const bool swapped = orientation >= 5;
    QCOMPARE(source.pixels.width, swapped ? height : width);

    const Result r = shrink(input, output, 50);
    QCOMPARE(r.exitCode, 0);
    const HeifDecoded shrunk = decodeHeif(output);
    QVERIFY2(shrunk.ok, qPrintable(shrunk.error));
    QVERIFY(!shrunk.transformed);
    // Sizes follow the displayed source, so the rotation must already be in the stored pixels.
    QCOMPARE(shrunk.pixels.width, expectedLength(source.pixels.width, 50));
    QCOMPARE(shrunk.pixels.height, expectedLength(source.pixels.height, 50));
    QVERIFY(distanceFromReference(source, shrunk, false) <= 6);
    const auto tags = exifTags(shrunk.meta.exif);
    // Tag 0x0112 is the EXIF Orientation; 1 means upright, so a viewer will not turn the picture a
    // second time.
    QCOMPARE(int(tags.at(0x0112)), 1);
}

void TestConvertHeif::keepsMetadata_data()
{
    QTest::addColumn<bool>("av1");
    QTest::addColumn<bool>("icc");
    QTest::addColumn<bool>("bigEndian");
    QTest::newRow("heic, ICC") << false << true << false;
    QTest::newRow("heic, nclx, big-endian EXIF") << false << false << true;
    QTest::newRow("avif, ICC") << true << true << false;
    QTest::newRow("avif, nclx") << true << false << false;
}

void TestConvertHeif::keepsMetadata()
{
    QFETCH(bool, av1);
    QFETCH(bool, icc);
    QFETCH(bool, bigEndian);
    const int width = 90, height = 60;
    // The fourth makeExif argument is the negation of bigEndian, so only the big-endian row passes
    // false; rows without ICC pass an empty profile.
    const Metadata meta{makeExif(1, width, height, !bigEndian), icc ? makeIccProfile("RGB ", 3000) : QByteArray(),
                        makeXmp()};
    const QString ext = av1 ? "avif" : "heic";
    const QString input = path("meta." + ext), output = path("meta-out." + ext);
    writeHeif(input, makeGradient(width, height, 3, false), {av1}, meta);
    const HeifDecoded source = decodeHeif(input);
    QCOMPARE(source.meta.exif, meta.exif); // the fixture itself is right
    // For AVIF the colour description is present exactly when there is no ICC profile.
    if (av1) // libheif leaves the nclx box out of HEIC files, as macOS wants them
        QCOMPARE(source.nclx.isEmpty(), icc);

    const Result r = shrink(input, output, 33);
    QCOMPARE(r.exitCode, 0);
    const HeifDecoded shrunk = decodeHeif(output);
    QVERIFY2(shrunk.ok, qPrintable(shrunk.error));
    QCOMPARE(shrunk.meta.icc, meta.icc);
    QCOMPARE(shrunk.meta.xmp, meta.xmp);
    // With no ICC profile the colour description is the only colour information, so it must carry
    // over unchanged.
    if (!icc)
        QCOMPARE(shrunk.nclx, source.nclx);
    // An unchanged EXIF size shows the block was updated in place rather than rebuilt.
    QCOMPARE(shrunk.meta.exif.size(), meta.exif.size());
    const auto tags = exifTags(shrunk.meta.exif);
    // Tags 0xA002 and 0xA003 are the EXIF pixel width and height; they must now give the shrunk
    // size, not 90x60.
    QCOMPARE(int(tags.at(0xA002)), expectedLength(width, 33));
    QCOMPARE(int(tags.at(0xA003)), expectedLength(height, 33));
}

void TestConvertHeif::isNeverHeavierPerPixel_data()
{
    QTest::addColumn<bool>("av1");
    QTest::addColumn<int>("sourceQuality");
    QTest::addColumn<int>("percent");
    QTest::newRow("heic quality 40, 50%") << false << 40 << 50;
    QTest::newRow("heic quality 60, 25%") << false << 60 << 25;
    QTest::newRow("avif quality 50, 50%") << true << 50 << 50;
}

void TestConvertHeif::isNeverHeavierPerPixel()
{
    QFETCH(bool, av1);
    QFETCH(int, sourceQuality);
    QFETCH(int, percent);
    const QString ext = av1 ? "avif" : "heic";
    const QString input = path("photo." + ext), output = path("photo-out." + ext);
    const int width = 320, height = 240;
    // The spec fields set AV1 or not, 8 bits, 4:2:0, orientation 1 and the source quality from the
    // row.
    writeHeif(input, photo(width, height), {av1, 8, "420", 1, sourceQuality});
    const Result r = shrink(input, output, percent);
    QCOMPARE(r.exitCode, 0);
    // Bits per pixel are file bytes times 8 over the pixel count: a 9600-byte 320x240 source gives
    // 1.0.
    const double sourceBits = QFileInfo(input).size() * 8.0 / (width * height);
    const int w = expectedLength(width, percent), h = expectedLength(height, percent);
    // Each file is divided by its own pixel count, so if the output is 160x120 it may be at most
    // 2400 bytes against that 9600-byte source.
    const double shrunkBits = QFileInfo(output).size() * 8.0 / (w * h);
    QVERIFY2(shrunkBits <= sourceBits,
             qPrintable(QString("%1 bits per pixel over %2").arg(shrunkBits).arg(sourceBits)));
}

void TestConvertHeif::writesAnotherFormat_data()
{
    QTest::addColumn<bool>("av1");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QString>("format");
    QTest::newRow("heic to jpg") << false << 8 << false << 1 << "jpg";
    QTest::newRow("heic turned by its container to jpg") << false << 8 << false << 6 << "jpg";
    QTest::newRow("10-bit heic with alpha to png") << false << 10 << true << 1 << "png";
    QTest::newRow("12-bit avif to webp") << true << 12 << false << 1 << "webp";
}

/// Phone photos asked for as JPEG, PNG or WebP: 8-bit, as a viewer shows the
/// source, at the share of its displayed size, with no orientation left to apply.
void TestConvertHeif::writesAnotherFormat()
{
    QFETCH(bool, av1);
    QFETCH(int, bits);
    QFETCH(bool, alpha);
    QFETCH(int, orientation);
    QFETCH(QString, format);
    const QString input = path(QString("phone.") + (av1 ? "avif" : "heic")), output = path("phone-out." + format);
    QFile::remove(output);
    const int width = 120, height = 80;
    Metadata meta;
    meta.exif = makeExif(orientation, width, height);
    writeHeif(input, makeGradient(width, height, alpha ? 4 : 3, alpha, (1 << bits) - 1),
              {av1, bits, "444", orientation}, meta);
    const HeifDecoded source = decodeHeif(input);
    QVERIFY2(source.ok, qPrintable(source.error));

    // Both sides are halved and the output format is forced, regardless of the input's extension.
    const Result r = execConverter({"-resize", "50%", "50%", "-format", format, "-o", output, input});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    const Decoded shrunk = decodeFile(output);
    QVERIFY2(shrunk.ok, qPrintable(shrunk.error));
    // The decoder reports JPEG files as "jpeg", so "jpg" is mapped before the prefix check.
    QVERIFY2(shrunk.kind.startsWith(format == "jpg" ? "jpeg" : format), qPrintable(shrunk.kind));
    QCOMPARE(shrunk.pixels.width, expectedLength(source.pixels.width, 50));
    QCOMPARE(shrunk.pixels.height, expectedLength(source.pixels.height, 50));
    // The reference is the source as decoded, already turned by its container, since the output
    // must look as a viewer shows the source.
    const FloatImage expected = boxDownscale(toFloat(source.pixels), shrunk.pixels.width, shrunk.pixels.height);
    const double difference = meanDifference(expected, toFloat(shrunk.pixels));
    QVERIFY2(difference >= 0 && difference <= 6, qPrintable(QString("mean difference %1").arg(difference)));
    // EXIF is optional in these formats; when it is present its orientation must be 1.
    if (!shrunk.meta.exif.isEmpty())
        QCOMPARE(int(exifTags(shrunk.meta.exif).at(0x0112)), 1);
}

void TestConvertHeif::keepsTheIdentityMatrix_data()
{
    QTest::addColumn<bool>("av1");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("avif") << true << 8 << false;
    QTest::newRow("avif alpha") << true << 8 << true;
    QTest::newRow("avif 12-bit") << true << 12 << false;
    QTest::newRow("heic") << false << 8 << false;
}

/// RGB coded as it is (matrix coefficients 0) stays so, in the right colours: not the YCbCr libheif
/// converts it to, labelled as RGB.
void TestConvertHeif::keepsTheIdentityMatrix()
{
    QFETCH(bool, av1);
    QFETCH(int, bits);
    QFETCH(bool, alpha);
    const QString ext = av1 ? "avif" : "heic";
    const QString input = path("identity." + ext), output = path("identity-shrunk." + ext);
    QFile::remove(output);
    HeifSpec spec{av1, bits, "444"};
    // The identity flag stores RGB as it is, the matrix 0 case this test is about.
    spec.identity = true;
    writeHeif(input, makeGradient(64, 48, alpha ? 4 : 3, alpha, (1 << bits) - 1), spec);
    const HeifDecoded source = decodeHeif(input);
    QVERIFY2(source.ok, qPrintable(source.error));
    // libheif 1.15 writes an HEVC picture's colour description into the bitstream only.
    QCOMPARE(source.nclx, av1 ? QString("1/13/0/1") : QString());

    QCOMPARE(shrink(input, output, 50).exitCode, 0);
    const HeifDecoded shrunk = decodeHeif(output);
    QVERIFY2(shrunk.ok, qPrintable(shrunk.error));
    QCOMPARE(shrunk.kind, source.kind);
    // The output must keep the source's colour description, identity matrix included, rather than
    // relabel converted YCbCr.
    QCOMPARE(shrunk.nclx, source.nclx);
    // A mean difference within 10 shows the colours decode right, not just that the label matches.
    const double difference = distanceFromReference(source, shrunk, false);
    QVERIFY2(difference >= 0 && difference <= 10, qPrintable(QString("mean difference %1").arg(difference)));
}

// QTEST_GUILESS_MAIN supplies a main that runs these slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestConvertHeif)
#include "tst_convertheif.moc"
