// SPDX-License-Identifier: GPL-3.0-or-later
#include "converterrun.h"
#include "heiffiles.h"
#include "imagecheck.h"
#include "imagefiles.h"
#include "jxlfiles.h"
#include "tifffiles.h"

#include "converter/tempname.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <vector>

#include <gif_lib.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Recomputes a PNG's IHDR checksum after its fields were changed.
std::function<void(const QString&)> withHeaderCrc(std::function<void(const QString&)> make)
{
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

/// A GIF with a one-pixel screen, a 16384x16384 frame and the descriptor
/// of a second one: decoding costs each frame's pixels, not the screen's.
void writeFramesOverScreen(const QString& path)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifPutScreenDesc(gif, 1, 1, 1, 0, map);
    const int side = 16384;
    EGifPutImageDesc(gif, 0, 0, side, side, false, nullptr);
    std::vector<GifPixelType> row(side, 0);
    for (int y = 0; y < side; ++y)
        EGifPutLine(gif, row.data(), side);
    EGifPutImageDesc(gif, 0, 0, side, side, false, nullptr);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

/// A little-endian TIFF of `pages` 8-bit grey pages that claim this size, each over one strip
/// of a few bytes: the size alone must stop the converter.
QByteArray tinyTiff(uint32_t width, uint32_t height, int pages = 1)
{
    QByteArray b("II*\0", 4);
    auto u16 = [&](uint32_t v) { b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    u32(8);
    const uint16_t tags[][3] = {{256, 4, 0}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                {273, 4, 2}, {277, 3, 1}, {278, 4, 1}, {279, 4, 3}};
    const uint32_t ifdBytes = 2 + 9 * 12 + 4;
    for (int page = 0; page < pages; ++page) {
        const uint32_t at = uint32_t(b.size());
        u16(9);
        for (const auto& t : tags) {
            u16(t[0]), u16(t[1]), u32(1);
            const uint32_t value = t[2] == 0 ? width
                : t[2] == 1 && t[0] == 257   ? height
                : t[0] == 273                ? at + ifdBytes
                : t[0] == 278                ? height
                : t[0] == 279                ? 16
                                             : t[2];
            u32(value);
        }
        u32(page + 1 < pages ? at + ifdBytes + 16 : 0);
        b.append(QByteArray(16, '\x80'));
    }
    return b;
}

/// A bare JPEG XL codestream that claims side x side pixels and holds nothing more.
QByteArray hugeJxl(uint32_t side = 100000)
{
    std::vector<int> bits;
    auto put = [&](uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bits.push_back(value >> i & 1);
    };
    put(0, 1), put(3, 2), put(side - 1, 30); // not a small size; the height less one, in 30 bits
    put(1, 3), put(1, 1); // width as high as the height; default metadata
    QByteArray b("\xFF\x0A", 2);
    b.append(QByteArray(int(bits.size() + 7) / 8, '\0'));
    for (size_t i = 0; i < bits.size(); ++i)
        b[int(2 + i / 8)] = char(b[int(2 + i / 8)] | bits[i] << (i % 8));
    return b + QByteArray(16, '\0');
}

QByteArray be32(uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}
QByteArray be16(uint16_t v)
{
    const char b[2] = {char(v >> 8), char(v)};
    return QByteArray(b, 2);
}
QByteArray isoBox(const char* type, const QByteArray& payload)
{
    return be32(uint32_t(8 + payload.size())) + type + payload;
}
QByteArray isoFullBox(const char* type, uint8_t version, const QByteArray& payload)
{
    return isoBox(type, QByteArray(1, char(version)) + QByteArray(3, '\0') + payload);
}

/// An uncompressed HEIF (item type 'unci'): a 2x2 RGB picture stored as it is.
QByteArray uncompressedHeif()
{
    const QByteArray ftyp = isoBox("ftyp", QByteArray("mif1") + be32(0) + "mif1");
    const QByteArray pixels(12, '\x80');
    auto meta = [&](uint32_t dataAt) {
        return isoFullBox(
            "meta", 0,
            isoFullBox("hdlr", 0, be32(0) + "pict" + QByteArray(13, '\0')) + isoFullBox("pitm", 0, be16(1))
                + isoFullBox("iinf", 0,
                             be16(1) + isoFullBox("infe", 2, be16(1) + be16(0) + "unci" + QByteArray(1, '\0')))
                + isoFullBox("iloc", 0,
                             QByteArray("\x44\x00", 2) + be16(1) + be16(1) + be16(0) + be16(1) + be32(dataAt)
                                 + be32(12))
                + isoBox("iprp",
                         isoBox("ipco", isoFullBox("ispe", 0, be32(2) + be32(2)))
                             + isoFullBox("ipma", 0, be32(1) + be16(1) + QByteArray("\x01\x81", 2))));
    };
    const uint32_t dataAt = uint32_t(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(dataAt) + isoBox("mdat", pixels);
}

/// The boxes of a HEIC grid of `tiles` tiles of side x side pixels, all sharing one size property, and
/// optionally an alpha picture that is a grid of as many; no coded data: it is refused before any is needed.
QByteArray heicGrid(int tiles, uint32_t side, bool alphaGrid = false)
{
    QByteArray infe, iref;
    QByteArray ipma;
    uint16_t nextId = 1;
    auto grid = [&] {
        const uint16_t gridId = nextId++;
        infe += isoFullBox("infe", 2, be16(gridId) + be16(0) + "grid" + QByteArray(1, '\0'));
        QByteArray refs = be16(gridId) + be16(uint16_t(tiles));
        for (int t = 0; t < tiles; ++t) {
            const uint16_t id = nextId++;
            infe += isoFullBox("infe", 2, be16(id) + be16(0) + "hvc1" + QByteArray(1, '\0'));
            refs += be16(id);
            ipma += be16(id) + QByteArray("\x01\x01", 2);
        }
        iref += isoBox("dimg", refs);
        return gridId;
    };
    grid();
    if (alphaGrid)
        iref += isoBox("auxl", be16(grid()) + be16(1) + be16(1));
    const int items = nextId - 1;
    return isoBox("ftyp", QByteArray("heic") + be32(0) + "mif1heic")
        + isoFullBox("meta", 0,
                     isoFullBox("hdlr", 0, be32(0) + "pict" + QByteArray(13, '\0')) + isoFullBox("pitm", 0, be16(1))
                         + isoFullBox("iinf", 0, be16(uint16_t(items)) + infe) + isoFullBox("iref", 0, iref)
                         + isoBox("iprp",
                                  isoBox("ipco", isoFullBox("ispe", 0, be32(side) + be32(side)))
                                      + isoFullBox("ipma", 0, be32(uint32_t(items - (alphaGrid ? 2 : 1))) + ipma)));
}

} // namespace

/// Bad inputs, bad command lines and dangerous outputs: the converter must
/// fail with its message and exit code, and never leave or harm a file.
class TestConvertSafety : public QObject
{
    Q_OBJECT

private slots:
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
    void removesItsTemporaryFileOnEveryFault_data();
    void removesItsTemporaryFileOnEveryFault();
    void libraryOutOfMemoryIsAFailure();
    void showsHelpAndVersion();

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
};

void TestConvertSafety::rejectsBadInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::function<void(const QString&)>>("make");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    using Make = std::function<void(const QString&)>;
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
    const Make tiff = [](const QString& p) { writeTiff(p, rgb(64, 48), {}); };
    const Make jxl = [](const QString& p) { writeJxl(p, rgb(64, 48), {}); };
    const Make nothing = [](const QString&) {};
    const Make heic = [](const QString& p) { writeHeif(p, rgb(64, 48), {false}); };
    const Make avif = [](const QString& p) { writeHeif(p, rgb(64, 48), {true}); };
    // A HEIF whose declared size (its ispe properties) is changed to this.
    auto heifSized = [](Make make, quint32 width, quint32 height) {
        return Make([=](const QString& p) {
            make(p);
            QByteArray b = readFile(p);
            for (qsizetype at = b.indexOf("ispe"); at >= 0; at = b.indexOf("ispe", at + 1))
                for (int i = 0; i < 4; ++i) {
                    b[at + 8 + i] = char(width >> (24 - 8 * i));
                    b[at + 12 + i] = char(height >> (24 - 8 * i));
                }
            writeFile(p, b);
        });
    };

    QTest::newRow("missing file") << "missing.jpg" << nothing << 3 << "No such file or directory";
    QTest::newRow("empty file") << "empty.jpg" << bytes({}) << 3 << "empty";
    QTest::newRow("folder") << "folder.jpg" << Make([](const QString& p) { QDir().mkpath(p); }) << 3 << "folder";
    QTest::newRow("FIFO") << "fifo.jpg"
                          << Make([](const QString& p) { mkfifo(QFile::encodeName(p).constData(), 0600); }) << 3
                          << "not a regular file";
    QTest::newRow("text") << "notes.jpg" << bytes("just some words, no picture\n") << 4 << "not an image";
    QTest::newRow("Photoshop") << "layers.jpg" << bytes(QByteArray("8BPS\0\x01", 6) + QByteArray(100, '\0')) << 4
                               << "Photoshop";
    QTest::newRow("one byte") << "one.png" << bytes("\x89") << 4 << "not an image";
    QTest::newRow("JPEG cut in half") << "half.jpg" << cut(jpeg, 0.5) << 3 << "corrupt JPEG";
    QTest::newRow("JPEG header only") << "head.jpg" << bytes("\xFF\xD8\xFF\xE0") << 3 << "corrupt JPEG";
    QTest::newRow("JPEG with garbage data")
        << "garbage.jpg" << patch(jpeg, 700, QByteArray(400, '\x5A')) << 3 << "corrupt JPEG";
    QTest::newRow("PNG cut in half") << "half.png" << cut(png, 0.5) << 3 << "corrupt PNG";
    QTest::newRow("PNG bad header CRC") << "crc.png" << patch(png, 29, QByteArray(4, '\0')) << 3 << "corrupt PNG";
    QTest::newRow("GIF cut in half") << "half.gif" << cut(gif, 0.5) << 3 << "corrupt GIF";
    QTest::newRow("GIF header only") << "head.gif" << bytes("GIF89a") << 3 << "corrupt GIF";
    // giflib fails here without an error code, and so without an error text.
    QTest::newRow("GIF cut after an image descriptor")
        << "descriptor.gif" << bytes(QByteArray("GIF89a\x04\0\x04\0\0\0\0,\0\0\0\0\x04\0\x04\0\0", 23)) << 3
        << "corrupt GIF";
    // Large enough that the frames are written on a second thread, which is
    // still busy when the reader gives up.
    QTest::newRow("GIF cut while a frame is written")
        << "frames.gif"
        << cut(
               [](const QString& p) {
                   const GifFrame frame = greyFrame(rgb(1024, 1024), 256);
                   writeGif(p, {1024, 1024, greyPalette(256), {frame, frame, frame}});
               },
               0.8)
        << 3 << "corrupt GIF";
    QTest::newRow("BMP cut in half") << "half.bmp" << cut(bmp, 0.5) << 3 << "truncated";
    QTest::newRow("BMP bad depth") << "depth.bmp" << patch(bmp, 28, QByteArray("\x07\0", 2)) << 4 << "bits per pixel";
    QTest::newRow("WebP cut in half") << "half.webp" << cut(webp, 0.5) << 3 << "corrupt WebP";
    QTest::newRow("TIFF header only") << "head.tif" << bytes(QByteArray("II*\0\x08\0\0\0", 8) + QByteArray(100, '\0'))
                                      << 3 << "corrupt TIFF";
    QTest::newRow("TIFF cut in half") << "half.tif" << cut(tiff, 0.5) << 3 << "corrupt TIFF";
    QTest::newRow("TIFF with garbage strips")
        << "garbage.tif" << patch(tiff, 8, QByteArray(2000, '\xA5')) << 3 << "corrupt TIFF";
    // Large enough to be read by several threads at once: the garbage lies under a later one's band.
    QTest::newRow("large TIFF with garbage strips low down") << "garbage-large.tif" << Make([](const QString& p) {
        writeTiff(p, rgb(640, 480), {});
        QByteArray b = readFile(p);
        b.replace(int(b.size() * 0.7), 2000, QByteArray(2000, '\xA5'));
        writeFile(p, b);
    }) << 3 << "corrupt TIFF";
    // LZW strips the converter's own decoder turns down; libtiff then reads them and refuses them.
    const QVector<int> lzwAbab{256, 'a', 'b', 258, 260, 257}; // "ab" twice, then "aba": 7 bytes
    auto lzwTiff = [](QByteArray coded) {
        return Make([coded](const QString& p) { writeLzwStripTiff(p, 8, 8, coded); });
    };
    QTest::newRow("TIFF LZW code past the table")
        << "lzw-code.tif" << lzwTiff(packLzwCodes({256, 'a', 'b', 300, 257})) << 3 << "corrupt TIFF";
    QTest::newRow("TIFF LZW strip ending early")
        << "lzw-early.tif" << lzwTiff(packLzwCodes(lzwAbab)) << 3 << "corrupt TIFF";
    QTest::newRow("TIFF LZW strip cut off")
        << "lzw-cut.tif" << lzwTiff(packLzwCodes(lzwAbab).left(3)) << 3 << "corrupt TIFF";
    QTest::newRow("huge TIFF") << "huge.tif" << bytes(tinyTiff(100000, 100000)) << 6 << "too large";
    QTest::newRow("TIFF pages too large together")
        << "pages.tif" << bytes(tinyTiff(16000, 16000, 5)) << 6 << "too many pages";
    // 65536 pages of one pixel: few pixels, but each page costs its directory and tags.
    QTest::newRow("TIFF of more pages than a page number counts")
        << "many.tif" << bytes(tinyTiff(1, 1, 65536)) << 6 << "too many pages (more than 65535)";
    // A 16x16384 RGBA image cut into 65504x2048 tiles: each would be decoded whole, 1 GB apiece.
    QTest::newRow("TIFF tiles far larger than the image")
        << "tiles.tif"
        << bytes(QByteArray::fromHex(
               "49492a000a00000000000c000001040001000000100000000101040001000000004000000201030004000000a00000000301"
               "030001000000080000000601030001000000020000001501030001000000040000001c010300010000000100000042010400"
               "01000000e0ff00004301040001000000000800004401040008000000a80000004501040008000000c8000000520103000100"
               "0000020000000000000010001000100010000800000008000000080000000800000008000000080000000800000008000000"
               "0100000001000000010000000100000001000000010000000100000001000000"))
        << 3 << "corrupt TIFF data (tiles larger than the image)";
    QTest::newRow("JPEG XL cut in half") << "half.jxl" << cut(jxl, 0.5) << 3 << "corrupt JPEG XL";
    QTest::newRow("JPEG XL signature only") << "head.jxl" << bytes("\xFF\x0A") << 3 << "corrupt JPEG XL";
    QTest::newRow("JPEG XL with garbage data")
        << "garbage.jxl" << patch(jxl, 60, QByteArray(200, '\x5A')) << 3 << "corrupt JPEG XL";
    QTest::newRow("huge JPEG XL") << "huge.jxl" << bytes(hugeJxl()) << 6 << "too large";
    // Far below the pixel limit of every format, but libjxl would hold it whole several times over.
    QTest::newRow("JPEG XL over its own limit")
        << "large.jxl" << bytes(hugeJxl(8192)) << 6 << "too large for JPEG XL (67 megapixels read and 17 written";
    // Written as RGB, its black channel would be lost (and the CMYK profile kept on RGB pixels).
    QTest::newRow("CMYK JPEG XL with alpha") << "cmyk.jxl" << Make([](const QString& p) {
        JxlSpec spec{true};
        spec.black = true;
        writeJxl(p, rgba(64, 48), spec);
    }) << 4 << "CMYK";
    QTest::newRow("huge PNG") << "huge.png"
                              << withHeaderCrc(patch(png, 16, QByteArray("\0\x01\x86\xA0\0\x01\x86\xA0", 8))) << 6
                              << "too large";
    QTest::newRow("huge BMP") << "huge.bmp" << patch(bmp, 18, QByteArray("\xA0\x86\x01\0\xA0\x86\x01\0", 8)) << 6
                              << "too large";
    QTest::newRow("huge GIF") << "huge.gif" << patch(gif, 6, "\xFF\xFF\xFF\xFF") << 6 << "too large";
    QTest::newRow("GIF frames larger than the screen")
        << "frames.gif" << Make(writeFramesOverScreen) << 6 << "animation is too large";
    // A 16384x16384 screen whose second frame takes the animation over the limit: refused
    // from the descriptors, before the first frame's canvas and pixels are spent.
    QTest::newRow("GIF over the animation limit at its second frame")
        << "second.gif"
        << bytes(QByteArray("GIF89a\0\x40\0\x40\x80\0\0", 13) + QByteArray(6, '\0')
                 + QByteArray("\x2C\0\0\0\0\0\x40\0\x40\0\x08\x01\x00\x00", 14)
                 + QByteArray("\x2C\0\0\0\0\x01\0\x01\0\0\x08\x01\x00\x00;", 15))
        << 6 << "animation is too large";
    // An 8x8 PNG with a text chunk that claims 1.5 GB it does not hold.
    QTest::newRow("PNG chunk claiming 1.5 GB") << "claims.png" << Make([](const QString& p) {
        writePng(p, rgb(8, 8), {});
        QByteArray b = readFile(p);
        b.truncate(33); // signature and header
        writeFile(p, b + QByteArray::fromHex("5c000000") + "iTXt" + QByteArray(64, 'x'));
    }) << 3 << "corrupt PNG";
    // Long and thin: as many pixels as a square image, but every row buffer grows with the width.
    const QByteArray longRleBmp = QByteArray("BM", 2)
        + QByteArray::fromHex("380400000000000036040000"
                              "28000000")
        + QByteArray::fromHex("00000001"
                              "10000000"
                              "01000800"
                              "01000000"
                              "02000000"
                              "130b0000130b0000"
                              "0001000000000000")
        + QByteArray(1024, '\x33') + QByteArray("\0\x01", 2);
    QTest::newRow("RLE BMP 16777216 pixels wide") << "long.bmp" << bytes(longRleBmp) << 6 << "pixels a side";
    QTest::newRow("WebP canvas 4980756 pixels wide")
        << "long.webp"
        << bytes(QByteArray::fromHex("524946465600000057454250565038580a0000000200000013004c0f0000414e494d0600000000"
                                     "0000000000414e4d462a000000000000000000000000000000640000005650384c110000002f00"
                                     "0000100750c00216b0808188e87f0000"))
        << 6 << "pixels a side";
    QTest::newRow("HEIC cut in half") << "half.heic" << cut(heic, 0.5) << 3 << "corrupt HEIF";
    QTest::newRow("HEIC file type box only") << "head.heic"
                                             << bytes(QByteArray("\0\0\0\x18"
                                                                 "ftypheic\0\0\0\0mif1heic",
                                                                 24))
                                             << 3 << "corrupt HEIF";
    QTest::newRow("AVIF cut short") << "short.avif" << cut(avif, 0.9) << 3 << "corrupt HEIF";
    // libheif 1.15 knows no uncompressed pictures and calls the file broken; it is not.
    QTest::newRow("uncompressed HEIF") << "raw.heif" << bytes(uncompressedHeif()) << 4 << "not supported";
    // libheif decodes every tile whole and sets a decoder up for each: tiles and their pixels are counted first.
    QTest::newRow("HEIC grid of 1025 tiles") << "tiles.heic" << bytes(heicGrid(1025, 64)) << 6 << "grid of 1025";
    QTest::newRow("HEIC grid of 1024 tiles of 512x512")
        << "area.heic" << bytes(heicGrid(1024, 512)) << 6 << "too large to decode (1024 coded pictures, 268 megapixels";
    // libheif decodes the alpha picture with the colours: its tiles count too.
    QTest::newRow("HEIC grid of 150 tiles, its alpha a grid of as many")
        << "alpha.heic" << bytes(heicGrid(150, 512, true)) << 6
        << "too large to decode (300 coded pictures, 79 megapixels";
    QTest::newRow("HEIC over the pixel limit") << "big.heic" << heifSized(heic, 20000, 20000) << 6 << "too large";
    QTest::newRow("HEIC wider than HEIF allows") << "wide.heic" << heifSized(heic, 100000, 2) << 6 << "too large";
    QTest::newRow("HEIC smaller than its picture") << "small.heic" << heifSized(heic, 16, 16) << 3 << "corrupt HEIF";
}

void TestConvertSafety::rejectsBadInput()
{
    QFETCH(QString, name);
    QFETCH(std::function<void(const QString&)>, make);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString input = dir.filePath(name), output = dir.filePath("out-" + name);
    make(input);
    const Result r = shrinkMeasured(input, output, 50);
    QVERIFY2(!r.crashed, "the converter crashed");
    QCOMPARE(r.exitCode, exitCode);
    // No input may cost more than 1.2 GB, and one too large is refused before the work.
    const long limitKb = exitCode == 6 ? 100 * 1024 : 1200 * 1024;
    QVERIFY2(r.peakKilobytes <= limitKb, qPrintable(QString("peak memory %1 MB").arg(r.peakKilobytes / 1024)));
    QVERIFY2(r.err.startsWith("vellumdrop-convert: cannot shrink " + input + ": "), qPrintable(r.err));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(!QFile::exists(output));
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void TestConvertSafety::refusesHugeResults_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    const QString tooLarge = "requested size is too large";
    QTest::newRow("percentage") << "100000%"
                                << "100000%"
                                << "png" << tooLarge;
    QTest::newRow("pixels") << "100000"
                            << "100000"
                            << "png" << tooLarge;
    QTest::newRow("one side") << "1"
                              << "300000000"
                              << "png" << tooLarge;
    QTest::newRow("WebP over 16383 a side") << "20000"
                                            << "10"
                                            << "webp" << tooLarge;
    // Within the pixel limit, but HEVC would take seconds and AV1 over a gigabyte to write them.
    const QString slow = "too large to write at this size";
    QTest::newRow("HEIC of 49 megapixels") << "7000"
                                           << "7000"
                                           << "heic" << slow;
    QTest::newRow("AVIF of 64 megapixels") << "8000"
                                           << "8000"
                                           << "avif" << slow;
}

void TestConvertSafety::refusesHugeResults()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString input = dir.filePath("small." + kind), output = dir.filePath("huge." + kind);
    if (kind == "webp")
        writeWebP(input, rgb(64, 48), {});
    else if (kind == "heic" || kind == "avif")
        writeHeif(input, rgb(64, 48), HeifSpec{kind == "avif"});
    else
        writePng(input, rgb(64, 48), {});
    const Result r = execConverter({"-resize", width, height, "-o", output, input});
    QCOMPARE(r.exitCode, 6);
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QVERIFY(!QFile::exists(output));
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void TestConvertSafety::rejectsBadCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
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

void TestConvertSafety::rejectsBadCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const Result r = execConverter(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith("vellumdrop-convert: "), qPrintable(r.err));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QCOMPARE(r.err.count('\n'), 1);
}

void TestConvertSafety::rejectsBadOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << "no such folder/out.jpg"
                                    << "cannot create a file in";
    QTest::newRow("a folder") << "existing folder"
                              << "is a folder";
    QTest::newRow("a folder, with a slash") << "existing folder/"
                                            << "is a folder";
}

void TestConvertSafety::rejectsBadOutput()
{
    QFETCH(QString, output);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("existing folder");
    const QString input = dir.filePath("in.jpg");
    writeJpeg(input, rgb(64, 48), {});
    const Result r = shrink(input, dir.filePath(output), 50);
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.startsWith("vellumdrop-convert: cannot shrink " + input + ": "), qPrintable(r.err));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QCOMPARE(QDir(dir.filePath("existing folder")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void TestConvertSafety::refusesToOverwriteInput_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("same path") << "same";
    QTest::newRow("same path written differently") << "dotted";
    QTest::newRow("hard link") << "hard";
    QTest::newRow("symbolic link") << "symbolic";
}

void TestConvertSafety::refusesToOverwriteInput()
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
        QCOMPARE(link(QFile::encodeName(input).constData(), QFile::encodeName(output).constData()), 0);
    }
    if (how == "symbolic") {
        output = dir.filePath("soft.jpg");
        QVERIFY(QFile::link(input, output));
    }
    const Result r = shrink(input, output, 50);
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.contains("is the input file itself"), qPrintable(r.err));
    QCOMPARE(readFile(input), before);
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void TestConvertSafety::replacesAnExistingOutput()
{
    const QString input = path("replace.png"), output = path("replace-out.png");
    writePng(input, rgb(64, 48), {});
    writeFile(output, "an older file");
    const Result r = shrink(input, output, 50);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(decodeFile(output).pixels.width, 32);
    struct stat st;
    QCOMPARE(stat(QFile::encodeName(output).constData(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    QCOMPARE(int(st.st_mode & 0777), int(0666 & ~mask));
}

void TestConvertSafety::takesAnyFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("leading dash") << "-resize.jpg";
    QTest::newRow("spaces") << "my holiday photo .jpg";
    QTest::newRow("double quotes") << "say \"cheese\".jpg";
    QTest::newRow("single quote and dollar") << "it's $HOME `x`.jpg";
    QTest::newRow("non-ASCII") << "Grüße aus Köln 日本.jpg";
    QTest::newRow("no extension, wrong extension") << "picture.png";
}

void TestConvertSafety::takesAnyFileName()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("out -o");
    const QString input = dir.filePath(name), output = dir.filePath("out -o/" + name);
    writeJpeg(input, rgb(64, 48), {});
    const Result r = shrink(input, output, 50);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    const Decoded shrunk = decodeFile(output);
    QCOMPARE(shrunk.kind, QString("jpeg YCbCr 2x2"));
    QCOMPARE(shrunk.pixels.width, 32);
}

void TestConvertSafety::removesItsTemporaryFileWhenKilled()
{
    // A large, sparse BMP keeps the converter busy for a good while.
    QTemporaryDir dir;
    const QString input = dir.filePath("big.bmp"), output = dir.filePath("big-out.bmp");
    writeBmp(input, rgb(8, 8), {24});
    QByteArray head = readFile(input).left(54);
    const int w = 12000, h = 12000;
    for (int i = 0; i < 4; ++i) {
        head[18 + i] = char(w >> (8 * i));
        head[22 + i] = char(h >> (8 * i));
    }
    writeFile(input, head);
    QVERIFY(QFile::resize(input, 54 + qint64(w) * 3 * h));

    QProcess process;
    process.start(QStringLiteral(VELLUMDROP_CONVERTER), {"-resize", "50%", "50%", "-o", output, input});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!leftovers(dir.path()).isEmpty(), 5000);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(leftovers(dir.path()), QStringList());
    QVERIFY(!QFile::exists(output));
}

void TestConvertSafety::removesItsTemporaryFileOnEveryFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("signal");
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGKILL})
        QTest::newRow(sigabbrev_np(signal)) << QStringLiteral("SIG") + sigabbrev_np(signal) << signal;
    // The handler needs a stack of its own on every thread, not only on the main one.
    QTest::newRow("stack overflow on a worker thread") << "overflow-in-thread" << SIGSEGV;
}

// A test build's converter dies of the signal named in VELLUMDROP_TEST_FAULT once its temporary
// file exists. It ends by that same signal, and leaves nothing unless the signal is SIGKILL; then
// it leaves exactly the file its output's name and its process id name, which a batch removes.
void TestConvertSafety::removesItsTemporaryFileOnEveryFault()
{
    QFETCH(QString, fault);
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString input = dir.filePath("in.bmp"), output = dir.filePath("out.bmp");
    writeBmp(input, rgb(8, 8), {24});
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELLUMDROP_TEST_FAULT", fault);
    process.setProcessEnvironment(environment);
    // The shell says the converter's process id and how it ended.
    process.start("/bin/sh",
                  {"-c", "\"$@\" & echo $!; wait $!; echo $?", "sh", QStringLiteral(VELLUMDROP_CONVERTER), "-resize",
                   "50%", "50%", "-o", output, input});
    QVERIFY(process.waitForFinished(30000));
    const QStringList said = QString::fromLatin1(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(said.size(), 2);
    QCOMPARE(said[1].toInt(), 128 + signal);
    QVERIFY(!QFile::exists(output));
    const QStringList expected = signal == SIGKILL
        ? QStringList{QFileInfo(QString::fromStdString(temporaryOutputPath(output.toStdString(), said[0].toLong())))
                          .fileName()}
        : QStringList();
    QCOMPARE(leftovers(dir.path()), expected);
}

// libjxl allocates through the shared C++ runtime, whose exception cannot reach the converter's
// catch: a JPEG XL under a memory limit ended by SIGABRT (exit 134), its temporary file left. Now
// it fails as any conversion does. Where exactly memory runs out depends on the machine (its
// threads), so a range of limits is tried; libjxl's own checks of a C allocation still trap
// (SIGILL), which the converter cannot turn into a failure, but nothing may be left then either.
void TestConvertSafety::libraryOutOfMemoryIsAFailure()
{
    QTemporaryDir dir;
    // A flat 2048x2048 picture (cjxl -e 1 -d 1), of 306 bytes.
    const QString input = dir.filePath("in.jxl"), output = dir.filePath("out.jxl");
    QVERIFY(
        QFile::copy(VELLUMDROP_SOURCE_DIR "/fuzz/regressions/jxl/flat-2048-runs-out-of-memory-in-libjxl.jxl", input));
    int outOfMemory = 0;
    for (int megabytes = 100; megabytes <= 450; megabytes += 25) {
        QProcess process;
        process.start("/bin/sh",
                      {"-c", "ulimit -v $0 && exec \"$@\"", QString::number(megabytes * 1024),
                       QStringLiteral(VELLUMDROP_CONVERTER), "-resize", "50%", "50%", "-o", output, input});
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QString row = QString("%1 MB: %2").arg(megabytes).arg(err);
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1) {
            QCOMPARE(err, "vellumdrop-convert: cannot shrink " + input + ": out of memory\n");
            ++outOfMemory;
        } else if (process.exitStatus() == QProcess::CrashExit) {
            QVERIFY2(process.exitCode() == SIGILL, qPrintable(row));
        } else {
            QVERIFY2(process.exitCode() == 0, qPrintable(row));
            QFile::remove(output);
        }
        QVERIFY2(leftovers(dir.path()).isEmpty(), qPrintable(row));
    }
    QVERIFY(outOfMemory > 0);
}

void TestConvertSafety::showsHelpAndVersion()
{
    const Result help = execConverter({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("-resize W H"));
    for (const char* code : {"0 ", "1 ", "2 ", "3 ", "4 ", "5 ", "6 "})
        QVERIFY(help.out.contains(QString("\n  ") + code));
    const Result version = execConverter({"--version"});
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("vellumdrop-convert "));
}

QTEST_GUILESS_MAIN(TestConvertSafety)
#include "tst_convertsafety.moc"
