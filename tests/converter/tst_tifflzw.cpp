// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's own TIFF LZW coder against libtiff's, both ways, on strips written and read
// through libtiff in a temporary file.
#include "tifffiles.h"
#include "tiff/tifflzw.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <tiffio.h>

namespace {

/// How a strip's samples are stored: the strip is `rows` rows of `samples` samples of `bits` bits.
struct StripKind
{
    int samples = 1;
    int bits = 8;
    int predictor = PREDICTOR_NONE;
    bool bigEndian = false;
    int rows = 1;
};

/// Opens a one-strip LZW TIFF for writing, set up for `bytes` of samples of this kind.
TIFF* openStrip(const QString& path, qsizetype bytes, const StripKind& k)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), k.bigEndian ? "wb" : "wl");
    const auto width = uint32_t(bytes / (k.rows * k.samples * (k.bits / 8)));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(k.rows));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(k.rows));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(k.samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(k.bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (k.samples == 4) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (k.predictor != PREDICTOR_NONE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(k.predictor));
    return tif;
}

/// The strip as libtiff codes it.
QByteArray codedByLibtiff(const QString& path, QByteArray samples, const StripKind& k)
{
    TIFF* tif = openStrip(path, samples.size(), k);
    TIFFWriteEncodedStrip(tif, 0, samples.data(), samples.size()); // may swap `samples` in place
    TIFFClose(tif);
    tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    QByteArray coded(qsizetype(TIFFGetStrileByteCount(tif, 0)), '\0');
    TIFFReadRawStrip(tif, 0, coded.data(), coded.size());
    TIFFClose(tif);
    return coded;
}

/// What libtiff decodes from `coded` as a strip of `bytes` bytes, or a null array when it fails.
QByteArray decodedByLibtiff(const QString& path, const QByteArray& coded, qsizetype bytes, const StripKind& k)
{
    TIFF* tif = openStrip(path, bytes, k);
    TIFFWriteRawStrip(tif, 0, const_cast<char*>(coded.data()), coded.size());
    TIFFClose(tif);
    tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    QByteArray samples(bytes, '\0');
    const bool ok = TIFFReadEncodedStrip(tif, 0, samples.data(), bytes) == bytes;
    TIFFClose(tif);
    return ok ? samples : QByteArray();
}

LzwSamples samplesOf(qsizetype bytes, const StripKind& k)
{
    LzwSamples how;
    how.rowBytes = size_t(bytes / k.rows);
    how.bits = k.bits;
    how.stride = k.predictor == PREDICTOR_HORIZONTAL ? k.samples : 0;
    how.swapped = k.bigEndian; // this machine is little-endian
    return how;
}

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray b(n, '\0');
    for (char& c : b)
        c = char(random.bounded(256));
    return b;
}

/// A smooth picture with a little noise, as a photograph differences well: `n` samples of `bits`.
QByteArray smoothSamples(qsizetype n, int bits)
{
    QRandomGenerator random(7);
    QByteArray b(n * (bits / 8), '\0');
    for (qsizetype i = 0; i < n; ++i) {
        const auto v = uint16_t((i * 37 % 4000) * (bits == 16 ? 16 : 1) / 16 + random.bounded(3));
        if (bits == 16)
            std::memcpy(b.data() + 2 * i, &v, 2);
        else
            b[i] = char(v);
    }
    return b;
}

} // namespace

Q_DECLARE_METATYPE(StripKind)

class TestTiffLzw : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void codesAsLibtiffDoes_data();
    void codesAsLibtiffDoes();
    void judgesStreamsAsLibtiffDoes_data();
    void judgesStreamsAsLibtiffDoes();

private:
    QTemporaryDir m_dir;
};

void TestTiffLzw::initTestCase()
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

void TestTiffLzw::codesAsLibtiffDoes_data()
{
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<StripKind>("kind");
    QTest::newRow("one byte") << QByteArray("\x2A", 1) << StripKind{};
    QTest::newRow("two bytes") << QByteArray("\xFF\0", 2) << StripKind{};
    QTest::newRow("past the first widening") << randomBytes(300, 1) << StripKind{};
    QTest::newRow("random bytes: the table fills and clears") << randomBytes(200000, 2) << StripKind{};
    QTest::newRow("one long run: strings over 16 bytes") << QByteArray(150000, 'a') << StripKind{};
    QTest::newRow("a repeated phrase") << QByteArray("the strip, the tile, the strip. ").repeated(3000) << StripKind{};
    QTest::newRow("8-bit RGB differenced") << smoothSamples(3 * 97 * 7, 8) << StripKind{3, 8, 2, false, 7};
    QTest::newRow("8-bit grey differenced, big-endian") << smoothSamples(501 * 3, 8) << StripKind{1, 8, 2, true, 3};
    QTest::newRow("16-bit RGBA differenced") << smoothSamples(4 * 61 * 5, 16) << StripKind{4, 16, 2, false, 5};
    QTest::newRow("16-bit grey differenced, big-endian") << smoothSamples(333 * 4, 16) << StripKind{1, 16, 2, true, 4};
    QTest::newRow("16-bit RGB big-endian, not differenced")
        << smoothSamples(3 * 40 * 2, 16) << StripKind{3, 16, 1, true, 2};
}

/// Our coding decodes to the samples through libtiff, and libtiff's through ours.
void TestTiffLzw::codesAsLibtiffDoes()
{
    QFETCH(QByteArray, samples);
    QFETCH(StripKind, kind);
    const LzwSamples how = samplesOf(samples.size(), kind);

    QByteArray stored = samples;
    lzwSamplesToFile(reinterpret_cast<uint8_t*>(stored.data()), size_t(stored.size()), how);
    std::vector<uint8_t> coded;
    LzwEncoder encoder;
    encoder.encode(reinterpret_cast<const uint8_t*>(stored.data()), size_t(stored.size()), coded);
    const QByteArray ours(reinterpret_cast<const char*>(coded.data()), qsizetype(coded.size()));
    QCOMPARE(decodedByLibtiff(m_dir.filePath("ours.tif"), ours, samples.size(), kind), samples);

    const QByteArray theirs = codedByLibtiff(m_dir.filePath("theirs.tif"), samples, kind);
    QByteArray decoded(samples.size(), '\x55');
    QVERIFY(lzwDecode(reinterpret_cast<const uint8_t*>(theirs.data()), size_t(theirs.size()),
                      reinterpret_cast<uint8_t*>(decoded.data()), size_t(decoded.size())));
    lzwSamplesFromFile(reinterpret_cast<uint8_t*>(decoded.data()), size_t(decoded.size()), how);
    QCOMPARE(decoded, samples);
}

void TestTiffLzw::judgesStreamsAsLibtiffDoes_data()
{
    QTest::addColumn<QByteArray>("coded");
    QTest::addColumn<int>("stripBytes");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("libtiffTakes");
    // 'a' 'b', then 258 ("ab"), then 260, the code about to be made: "ab" and its own first byte.
    const QVector<int> good{256, 'a', 'b', 258, 260, 257};
    QTest::newRow("whole") << packLzwCodes(good) << 7 << true << true;
    QTest::newRow("longer than the strip: the rest is ignored") << packLzwCodes(good) << 5 << true << true;
    QTest::newRow("no end code after the last byte") << packLzwCodes({256, 'a', 'b', 258}) << 4 << true << true;
    QTest::newRow("a code past the table") << packLzwCodes({256, 'a', 'b', 300, 257}) << 4 << false << false;
    QTest::newRow("ends before the strip does") << packLzwCodes(good) << 9 << false << false;
    QTest::newRow("data cut off without an end code") << packLzwCodes(good).left(3) << 7 << false << false;
    QTest::newRow("nothing at all") << QByteArray() << 4 << false << false;
    QTest::newRow("a clear code and nothing else") << packLzwCodes({256, 257}) << 4 << false << false;
    QVector<int> full{256};
    full.fill('a', 5200);
    full[0] = 256;
    QTest::newRow("the table overflows without a clear code") << packLzwCodes(full) << 5200 << false << false;
    // "abcd" in 9-bit codes, least significant bit first, as old writers made them: left to libtiff.
    QTest::newRow("old-style codes") << QByteArray("\x00\xC3\x88\x19\x43\x26\x20", 7) << 4 << false << true;
}

/// What our decoder takes it decodes as libtiff does; what it leaves to libtiff is what libtiff refuses
/// or reads another way (old-style codes).
void TestTiffLzw::judgesStreamsAsLibtiffDoes()
{
    QFETCH(QByteArray, coded);
    QFETCH(int, stripBytes);
    QFETCH(bool, taken);
    QFETCH(bool, libtiffTakes);
    std::vector<uint8_t> out(size_t(stripBytes) + 16, 0xEE); // a guard past the strip
    QCOMPARE(lzwDecode(reinterpret_cast<const uint8_t*>(coded.constData()), size_t(coded.size()), out.data(),
                       size_t(stripBytes)),
             taken);
    for (size_t i = size_t(stripBytes); i < out.size(); ++i)
        QCOMPARE(int(out[i]), 0xEE);
    const QByteArray libtiff = decodedByLibtiff(m_dir.filePath("judged.tif"), coded, stripBytes, StripKind{});
    QCOMPARE(!libtiff.isNull(), libtiffTakes);
    if (taken)
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data()), stripBytes), libtiff);
}

QTEST_APPLESS_MAIN(TestTiffLzw)
#include "tst_tifflzw.moc"
