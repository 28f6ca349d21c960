// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's pure parts, called directly: no process, no files.
#include "cli.h"
#include "exif.h"
#include "palette.h"
#include "sniff.h"

#include <QTest>

namespace {

/// One IFD entry of a hand-made TIFF block; the value sits in the entry itself.
struct Entry
{
    quint16 tag;
    quint16 type;
    // Written as a SHORT in the first two bytes of the four-byte value slot when type is kShort,
    // otherwise as a LONG; for a kExifIfd entry tiffBlock ignores this and writes the EXIF IFD's
    // offset.
    quint32 value;
};

// TIFF field type codes for SHORT (two bytes) and LONG (four bytes); tiffBlock and entryText use
// them to choose the value width.
constexpr quint16 kShort = 3;
constexpr quint16 kLong = 4;
constexpr quint16 kImageWidth = 0x0100;
constexpr quint16 kImageLength = 0x0101;
constexpr quint16 kExifIfd = 0x8769;
constexpr quint16 kPixelX = 0xA002;
constexpr quint16 kPixelY = 0xA003;
// IFD0 starts right after the 8-byte header: two byte-order bytes, the 42 marker, then this offset
// itself.
constexpr int kIfd0 = 8;

// Appends unsigned integers to data in the chosen byte order; data is public so a caller can seed
// it with the header first.
class Bytes
{
public:
    explicit Bytes(bool little) : m_little(little) { }
    void put16(quint16 v) { put(v, 2); }
    void put32(quint32 v) { put(v, 4); }
    QByteArray data;

private:
    // Writes the n low bytes of v: little-endian emits byte i at step i, big-endian emits byte
    // n-1-i, so put(0x0102, 2) gives 02 01 or 01 02.
    void put(quint32 v, int n)
    {
        for (int i = 0; i < n; ++i)
            data.append(char(v >> (8 * (m_little ? i : n - 1 - i))));
    }
    bool m_little;
};

// A TIFF header, IFD0, then the EXIF IFD that IFD0's kExifIfd entry points to.
QByteArray tiffBlock(bool little, const QList<Entry> &ifd0, const QList<Entry> &exifIfd)
{
    Bytes b(little);
    b.data = little ? QByteArray("II*\0", 4) : QByteArray("MM\0*", 4);
    b.put32(kIfd0);
    // The EXIF IFD follows IFD0 directly: offset 8, a 2-byte count, 12 bytes per entry, then a
    // 4-byte next-IFD offset; with three entries that is 8+2+36+4 = 50.
    const quint32 exifAt = kIfd0 + 2 + 12 * ifd0.size() + 4;
    // IFD0 and the EXIF IFD are laid back to back, which is the only reason exifAt is correct;
    // writing anything between them would break the pointer.
    for (const QList<Entry> &ifd : {ifd0, exifIfd}) {
        b.put16(quint16(ifd.size()));
        for (const Entry &e : ifd) {
            b.put16(e.tag);
            b.put16(e.type);
            // A count of 1: each entry carries one value, small enough to sit inline in the
            // four-byte slot.
            b.put32(1);
            // The pointer entry's given value is ignored in favour of the computed offset, so
            // callers may pass 0.
            const quint32 value = e.tag == kExifIfd ? exifAt : e.value;
            // A SHORT fills the first two slot bytes and is padded with two zero bytes, in either
            // byte order.
            if (e.type == kShort) {
                b.put16(quint16(value));
                b.put16(0);
            } else {
                b.put32(value);
            }
        }
        // A next-IFD offset of 0 ends each IFD chain.
        b.put32(0);
    }
    return b.data;
}

// Inverse of Bytes::put: builds a value from n bytes at offset at in the given order; there is no
// bounds check, so callers must keep at+n inside block.
quint32 read(const QByteArray &block, qsizetype at, int n, bool little)
{
    quint32 v = 0;
    for (int i = 0; i < n; ++i)
        v |= quint32(quint8(block[at + i])) << (8 * (little ? i : n - 1 - i));
    return v;
}

// "type:value" of a tag in the IFD at ifdAt, or "" when it is not there.
QString entryText(const QByteArray &block, qsizetype ifdAt, quint16 tag, bool little)
{
    // Walks the entries counted at ifdAt and matches on the tag alone; the first match wins.
    const int count = int(read(block, ifdAt, 2, little));
    for (int i = 0; i < count; ++i) {
        const qsizetype at = ifdAt + 2 + 12 * i;
        if (read(block, at, 2, little) != tag)
            continue;
        const quint32 type = read(block, at + 2, 2, little);
        // A SHORT is read from the first two slot bytes, as tiffBlock stores it; any other type is
        // read as four bytes and labelled LONG.
        const quint32 value = read(block, at + 8, type == kShort ? 2 : 4, little);
        return QStringLiteral("%1:%2").arg(type == kShort ? "SHORT" : "LONG").arg(value);
    }
    return QString();
}

} // namespace

// Each pair of slots is a QtTest data-driven test: the _data slot declares columns and named rows,
// and the slot of the same name runs once per row, fetching its values.
class TestConverterParts : public QObject
{
    Q_OBJECT
private slots:
    void scaledLengthRoundsToNearestPixel_data();
    void scaledLengthRoundsToNearestPixel();
    void formatIsToldByContent_data();
    void formatIsToldByContent();
    void exifSizeTagsFollowTheNewSize_data();
    void exifSizeTagsFollowTheNewSize();
    void malformedExifIsLeftAlone_data();
    void malformedExifIsLeftAlone();
    void exifBoxesGiveTheirTiffStructure_data();
    void exifBoxesGiveTheirTiffStructure();
    void paletteMapsToNearestEntry_data();
    void paletteMapsToNearestEntry();
    void paletteKeepsNearlyTransparentClear_data();
    void paletteKeepsNearlyTransparentClear();
};

// Rows expect rounding to nearest with a floor of one pixel: 50% of 5 is 2.5 and gives 3, and 0%
// of 7 still gives 1.
void TestConverterParts::scaledLengthRoundsToNearestPixel_data()
{
    QTest::addColumn<qlonglong>("source");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<qlonglong>("expected");
    QTest::newRow("half of even") << 100LL << 50.0 << true << 50LL;
    QTest::newRow("a half pixel rounds up") << 5LL << 50.0 << true << 3LL;
    QTest::newRow("a third, rounded down") << 100LL << 33.0 << true << 33LL;
    QTest::newRow("never below one pixel") << 1LL << 10.0 << true << 1LL;
    QTest::newRow("zero percent is still one pixel") << 7LL << 0.0 << true << 1LL;
    // When percent is false the value is a pixel count and the source length plays no part.
    QTest::newRow("a pixel count ignores the source") << 3000LL << 640.0 << false << 640LL;
    QTest::newRow("a fractional pixel count rounds") << 3000LL << 99.5 << false << 100LL;
    // 1e9 at 1e6 percent would be 1e13 pixels; the expected 1e12 shows the result is capped at
    // that value.
    QTest::newRow("absurd sizes are clamped") << 1000000000LL << 1.0e6 << true << 1000000000000LL;
}

void TestConverterParts::scaledLengthRoundsToNearestPixel()
{
    QFETCH(qlonglong, source);
    QFETCH(double, value);
    QFETCH(bool, percent);
    QFETCH(qlonglong, expected);
    QCOMPARE(scaledLength(source, Length{value, percent}), expected);
}

void TestConverterParts::formatIsToldByContent_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("unsupported");
    // "BM" plus 12 bytes fills the 14-byte file header; the next four bytes are the little-endian
    // info-header size, where the rows accept 0x28 as Bmp and reject 0x63.
    const QByteArray bmpHead = QByteArray("BM") + QByteArray(12, '\0');
    // Explicit lengths keep the embedded zero bytes at which a plain C string would end.
    QTest::newRow("JPEG") << QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF", 10) << int(Format::Jpeg) << QString();
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << int(Format::Png) << QString();
    QTest::newRow("GIF87a") << QByteArray("GIF87a\x10\0\x10\0", 10) << int(Format::Gif) << QString();
    QTest::newRow("GIF89a") << QByteArray("GIF89a\x10\0\x10\0", 10) << int(Format::Gif) << QString();
    QTest::newRow("WebP") << QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16) << int(Format::WebP) << QString();
    QTest::newRow("TIFF, little-endian") << QByteArray("II*\0\x08\0\0\0", 8) << int(Format::Tiff) << QString();
    QTest::newRow("TIFF, big-endian") << QByteArray("MM\0*\0\0\0\x08", 8) << int(Format::Tiff) << QString();
    QTest::newRow("BMP with a known info header")
        << bmpHead + QByteArray("\x28\0\0\0", 4) << int(Format::Bmp) << QString();
    QTest::newRow("BMP with an unknown info header")
        << bmpHead + QByteArray("\x63\0\0\0", 4) << int(Format::Unknown) << QString("this kind of BMP");
    // A RIFF container counts as WebP only when its form type is WEBP; a WAVE one is Unknown and
    // has no name.
    QTest::newRow("RIFF that is not WebP")
        << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) << int(Format::Unknown) << QString();
    QTest::newRow("Photoshop") << QByteArray("8BPS\0\x01", 6) << int(Format::Unknown) << QString("Photoshop");
    QTest::newRow("ICO") << QByteArray("\0\0\1\0\x01\0", 6) << int(Format::Unknown) << QString("ICO");
    // Two bytes of a JPEG signature are not enough to recognise it.
    QTest::newRow("JPEG cut short") << QByteArray("\xFF\xD8", 2) << int(Format::Unknown) << QString();
    QTest::newRow("text") << QByteArray("hello, world") << int(Format::Unknown) << QString();
    // An empty head must give Unknown and no name, without reading any byte.
    QTest::newRow("empty") << QByteArray() << int(Format::Unknown) << QString();
}

void TestConverterParts::formatIsToldByContent()
{
    QFETCH(QByteArray, head);
    QFETCH(int, format);
    QFETCH(QString, unsupported);
    const auto *bytes = reinterpret_cast<const unsigned char *>(head.constData());
    QCOMPARE(int(sniffFormat(bytes, size_t(head.size()))), format);
    if (format != int(Format::Unknown))
        return; // the name is only asked for what was not recognised
    const char *name = unsupportedFormatName(bytes, size_t(head.size()));
    // A null name becomes an empty QString, matching the rows whose unsupported column is empty.
    QCOMPARE(name ? QString::fromLatin1(name) : QString(), unsupported);
}

void TestConverterParts::exifSizeTagsFollowTheNewSize_data()
{
    QTest::addColumn<bool>("little");
    QTest::addColumn<bool>("exifPrefix");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QStringList>("expected"); // width, length, pixel x, pixel y
    QTest::newRow("little-endian") << true << false << 320 << 240
                                   << QStringList{"SHORT:320", "LONG:240", "SHORT:320", "LONG:240"};
    QTest::newRow("big-endian") << false << false << 320 << 240
                                << QStringList{"SHORT:320", "LONG:240", "SHORT:320", "LONG:240"};
    // Six bytes of "Exif\0\0" come before the TIFF header, and the update has to find the header
    // past them.
    QTest::newRow("after an Exif marker")
        << true << true << 17 << 9 << QStringList{"SHORT:17", "LONG:9", "SHORT:17", "LONG:9"};
    // 70000 does not fit in 16 bits, so the SHORT width tags are expected back as LONG, while the
    // LONG height tags stay LONG.
    QTest::newRow("a SHORT too small is widened")
        << false << false << 70000 << 5 << QStringList{"LONG:70000", "LONG:5", "LONG:70000", "LONG:5"};
}

void TestConverterParts::exifSizeTagsFollowTheNewSize()
{
    QFETCH(bool, little);
    QFETCH(bool, exifPrefix);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QStringList, expected);
    // Width tags start as SHORT and height tags as LONG, so each row checks both value widths in
    // both IFDs.
    const QByteArray tiff =
        tiffBlock(little, {{kImageWidth, kShort, 4000}, {kImageLength, kLong, 3000}, {kExifIfd, kLong, 0}},
                  {{kPixelX, kShort, 4000}, {kPixelY, kLong, 3000}});
    QByteArray block = (exifPrefix ? QByteArray("Exif\0\0", 6) : QByteArray()) + tiff;
    updateExifPixelSize(reinterpret_cast<unsigned char *>(block.data()), size_t(block.size()), width, height);
    // Dropping the prefix makes offsets relative to the TIFF header, as entryText and exifAt
    // assume.
    const QByteArray updated = exifPrefix ? block.mid(6) : block;
    const qsizetype exifAt = kIfd0 + 2 + 12 * 3 + 4;
    QCOMPARE(
        (QStringList{entryText(updated, kIfd0, kImageWidth, little), entryText(updated, kIfd0, kImageLength, little),
                     entryText(updated, exifAt, kPixelX, little), entryText(updated, exifAt, kPixelY, little)}),
        expected);
}

void TestConverterParts::malformedExifIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("block");
    // Two IFD0 entries and one EXIF entry: width entry at 10, pointer entry at 22, EXIF IFD at 38,
    // and 56 bytes in all.
    const QByteArray good =
        tiffBlock(true, {{kImageWidth, kShort, 4000}, {kExifIfd, kLong, 0}}, {{kPixelX, kShort, 4000}});
    // Replacing the "II" mark leaves no byte order to read the block by.
    QTest::newRow("no TIFF header") << QByteArray("XX*\0") + good.mid(4);
    // Ends six bytes into the first entry, before its value slot.
    QTest::newRow("cut inside IFD0") << good.left(kIfd0 + 2 + 6);
    QByteArray badPointer = good;
    // Offset 30 is the pointer entry's value slot (entry at 22, slot at +8); setting its low byte
    // to 0xF0 makes the offset 240 in a 56-byte block.
    badPointer[kIfd0 + 2 + 12 + 8] = char(0xF0); // the EXIF IFD pointer leads past the end
    QTest::newRow("EXIF pointer past the end") << badPointer;
    QByteArray twoValues = good;
    // Byte 14 is the low byte of the width entry's count field (entry at 10, count at +4).
    twoValues[kIfd0 + 2 + 4] = 2; // a count of 2 is not one size, in IFD0
    // 38 is the EXIF IFD, 40 its first entry, 44 that entry's count field.
    twoValues[kIfd0 + 2 + 12 * 2 + 4 + 2 + 4] = 2; // and in the EXIF IFD
    QTest::newRow("size tag with two values") << twoValues;
}

void TestConverterParts::malformedExifIsLeftAlone()
{
    QFETCH(QByteArray, block);
    // The update writes in place, so the original is kept for comparison.
    QByteArray copy = block;
    updateExifPixelSize(reinterpret_cast<unsigned char *>(copy.data()), size_t(copy.size()), 1, 1);
    if (QTest::currentDataTag() == QLatin1String("EXIF pointer past the end")) {
        // IFD0's own size tag is still updated; nothing beyond the block is touched.
        QCOMPARE(entryText(copy, kIfd0, kImageWidth, true), QString("SHORT:1"));
        // Compares from offset 22, the pointer entry, to the end; only the width entry before it
        // may differ.
        QCOMPARE(copy.mid(kIfd0 + 2 + 12), block.mid(kIfd0 + 2 + 12));
    } else {
        // Every other row must leave every byte as it was.
        QCOMPARE(copy, block);
    }
}

void TestConverterParts::exifBoxesGiveTheirTiffStructure_data()
{
    // An "Exif" box or item (HEIF, JPEG XL): a big-endian offset, then that many bytes, then the TIFF structure.
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<int>("start"); ///< where the TIFF structure starts; 0: none
    // A minimal little-endian TIFF block, whose first four bytes "II*\0" the test looks for at the
    // returned start.
    const QByteArray tiff = tiffBlock(true, {{kImageWidth, kShort, 40}}, {});
    const QByteArray prefix("Exif\0\0", 6);
    // Offset 0: the TIFF header follows the four-byte offset field at once, so start is 4.
    QTest::newRow("offset 0") << QByteArray(4, 0) + tiff << 4;
    // Offset 6 skips the prefix: 4 + 6 = 10.
    QTest::newRow("offset past a prefix") << QByteArray("\0\0\0\6", 4) + prefix + tiff << 10;
    // Even with offset 0, a following Exif prefix is expected to be skipped, again giving 10.
    QTest::newRow("offset 0, then a prefix") << QByteArray(4, 0) + prefix + tiff << 10;
    // 0x100 = 256 bytes to skip, more than the box holds, so no start is found.
    QTest::newRow("offset past the end") << QByteArray("\0\0\1\0", 4) + tiff << 0;
    // Nothing follows the offset, so there is no TIFF structure to point at.
    QTest::newRow("offset alone") << QByteArray(4, 0) << 0;
}

void TestConverterParts::exifBoxesGiveTheirTiffStructure()
{
    QFETCH(QByteArray, box);
    QFETCH(int, start);
    const auto *data = reinterpret_cast<const unsigned char *>(box.constData());
    QCOMPARE(int(exifBoxStart(data, size_t(box.size()))), start);
    if (start > 0) // what is found is a block the other EXIF helpers read
        QCOMPARE(box.mid(start, 4), QByteArray("II*\0", 4));
}

void TestConverterParts::paletteMapsToNearestEntry_data()
{
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("index");
    // The palette: black, white, red, a transparent entry, green.
    QTest::newRow("exact black") << 0 << 0 << 0 << 255 << 0;
    QTest::newRow("near white") << 250 << 247 << 252 << 255 << 1;
    QTest::newRow("dark red") << 180 << 20 << 10 << 255 << 2;
    // (60,60,60) is 60 per channel from black and 195 from white, so black wins.
    QTest::newRow("dark grey is black") << 60 << 60 << 60 << 255 << 0;
    QTest::newRow("light grey is white") << 200 << 200 << 200 << 255 << 1;
    QTest::newRow("green") << 10 << 230 << 40 << 255 << 4;
    // Alpha 0 maps to transparent entry 3 whatever the colour.
    QTest::newRow("any transparent colour") << 255 << 255 << 255 << 0 << 3;
    // Alpha 20 still counts as transparent, though black entry 0 matches the colour exactly.
    QTest::newRow("nearly transparent") << 0 << 0 << 0 << 20 << 3;
    // Alpha 200 is opaque enough that white beats the transparent entry.
    QTest::newRow("half-transparent white") << 255 << 255 << 255 << 200 << 1;
}

void TestConverterParts::paletteMapsToNearestEntry()
{
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    QFETCH(int, a);
    QFETCH(int, index);
    // Indices follow this list: 0 black, 1 white, 2 red, 3 transparent, 4 green.
    PaletteMapper mapper({{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 0, 0}, {0, 255, 0, 255}});
    const Rgba colour{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
    QCOMPARE(int(mapper.nearest(colour)), index);
    // A row maps each pixel the same way, and a repeated colour gives the same answer.
    const uint8_t row[8] = {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a),
                            uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
    // 99 is no index of this palette, so a pixel that mapRow skipped would fail the compare.
    uint8_t indices[2] = {99, 99};
    // The count 2 is in pixels; the row holds four RGBA bytes per pixel.
    mapper.mapRow(row, indices, 2);
    QCOMPARE(int(indices[0]), index);
    QCOMPARE(int(indices[1]), index);
}

void TestConverterParts::paletteKeepsNearlyTransparentClear_data()
{
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("index");
    // The palette: transparent keyed to white (as many editors write it), grey, black, white.
    // Resampling leaves the edge of a shape nearly transparent but with the shape's colour.
    QTest::newRow("faint grey edge") << 100 << 100 << 100 << 3 << 0;
    QTest::newRow("faintest black edge") << 0 << 0 << 0 << 1 << 0;
    QTest::newRow("faint black edge") << 0 << 0 << 0 << 12 << 0;
    // Its colour equals both entry 0 and entry 3; only its low alpha sends it to entry 0.
    QTest::newRow("faint white") << 255 << 255 << 255 << 4 << 0;
    // Alpha 200 counts as opaque, so the grey maps to grey entry 1.
    QTest::newRow("mostly opaque grey") << 100 << 100 << 100 << 200 << 1;
    QTest::newRow("opaque grey") << 104 << 98 << 100 << 255 << 1;
    QTest::newRow("opaque near-black") << 10 << 10 << 10 << 255 << 2;
}

void TestConverterParts::paletteKeepsNearlyTransparentClear()
{
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    QFETCH(int, a);
    QFETCH(int, index);
    // Entry 0 has a white colour with zero alpha, so a faint pixel must reach it through its
    // alpha, not through a colour match to opaque white entry 3.
    PaletteMapper mapper({{255, 255, 255, 0}, {100, 100, 100, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}});
    QCOMPARE(int(mapper.nearest(Rgba{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)})), index);
}

// QTEST_APPLESS_MAIN runs the slots with no application object, which suits pure functions; the
// .moc include supplies the Q_OBJECT meta-object for this class.
QTEST_APPLESS_MAIN(TestConverterParts)
#include "tst_converterparts.moc"
