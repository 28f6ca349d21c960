// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixtureimages.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <gif_lib.h>
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <vector>

namespace fixtures {

namespace {

// Fills the background and paints one borderless ellipse centred in it, at half the width and
// height. So 200x100 gives an ellipse in the 100x50 rectangle whose top left is at (50,25), and
// every format gets the same two-colour picture.
QImage picture(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(40, 90, 160));
    QPainter painter(&image);
    painter.setBrush(QColor(240, 200, 60));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2));
    return image;
}

// Qt reads GIF but does not write it; giflib does.
bool writeGif(const QString &path, const QImage &image)
{
    // Passing false lets giflib overwrite an existing file. If opening fails, nothing is written
    // and the function returns false.
    int error = 0;
    GifFileType *gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    if (!gif)
        return false;
    // Entries 0 and 1 match the background and ellipse colours of picture(). No pixel ever uses
    // entries 2 and 3, since each row only gets indices 0 and 1.
    GifColorType colours[4] = {{40, 90, 160}, {240, 200, 60}, {0, 0, 0}, {255, 255, 255}};
    ColorMapObject *map = GifMakeMapObject(4, colours);
    // Writes the global screen descriptor (colour resolution 2, background index 0), then one
    // full-size, non-interlaced image that uses the global map. The && skips the image descriptor
    // when the screen descriptor fails.
    bool ok = EGifPutScreenDesc(gif, image.width(), image.height(), 2, 0, map) == GIF_OK
        && EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(image.width());
    // Each pixel is mapped by its red channel alone. The background's red of 40 gives index 0 and
    // the ellipse's red of 240 gives index 1. The loop stops after the first line that fails to
    // write.
    for (int y = 0; ok && y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            row[x] = image.pixelColor(x, y).red() > 100 ? 1 : 0;
        ok = EGifPutLine(gif, row.data(), image.width()) == GIF_OK;
    }
    // The map is freed on both the success and failure paths.
    GifFreeMapObject(map);
    // The file is closed even after a failed line. True comes back only when every write and the
    // close succeeded.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// Qt reads neither HEIC nor AVIF; libheif writes and reads both.
bool writeHeif(const QString &path, const QImage &image, bool av1)
{
    // Converting to RGB888 makes each scan line width*3 bytes of interleaved RGB, the layout the
    // plane below is created with.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // The unique_ptrs carry libheif's release functions, so each early return frees the context
    // and, later, the image.
    std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(), heif_context_free);
    heif_image *created = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &created).code)
        return false;
    std::unique_ptr<heif_image, void (*)(const heif_image *)> picture(created, heif_image_release);
    if (heif_image_add_plane(picture.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8).code)
        return false;
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    // The plane's stride can be larger than width*3, so rows are copied one at a time. For
    // example, a 10-pixel width copies 30 bytes to offset y*stride.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + size_t(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    heif_encoder *encoder = nullptr;
    // Fails when libheif has no encoder for the chosen compression.
    if (heif_context_get_encoder_for_format(context.get(), av1 ? heif_compression_AV1 : heif_compression_HEVC, &encoder)
            .code)
        return false;
    // Only the AV1 path sets the speed parameter. Its result is not checked.
    if (av1)
        heif_encoder_set_parameter_integer(encoder, "speed", 9);
    // Null options mean library defaults. The encoder is released whether encoding succeeded or
    // not.
    const heif_error encoded = heif_context_encode_image(context.get(), picture.get(), encoder, nullptr, nullptr);
    heif_encoder_release(encoder);
    // The file is written only after encoding succeeded, because && short-circuits.
    return encoded.code == heif_error_Ok
        && heif_context_write_to_file(context.get(), QFile::encodeName(path).constData()).code == heif_error_Ok;
}

/// The primary picture of a HEIF file: its size, its coding, and whether it decodes.
struct HeifInfo
{
    // Width and height of the primary image handle.
    QSize size;
    // "avif" or "heic", or empty when the file is not a supported HEIF file; callers use empty to
    // fall back to Qt.
    QString format;
    // Set only when a decode was requested and succeeded.
    bool decodes = false;
};

// Sniffs the first 64 bytes before handing the file to libheif. Any failure returns the default
// info with an empty format.
HeifInfo heifInfo(const QString &path, bool decode)
{
    HeifInfo info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return info;
    const QByteArray head = file.read(64);
    const auto *bytes = reinterpret_cast<const uint8_t *>(head.constData());
    // Files shorter than 12 bytes are rejected before libheif's type check runs.
    if (head.size() < 12 || heif_check_filetype(bytes, int(head.size())) != heif_filetype_yes_supported)
        return info;
    std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(), heif_context_free);
    heif_image_handle *handle = nullptr;
    if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code
        || heif_context_get_primary_image_handle(context.get(), &handle).code)
        return info;
    info.size = QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    // The main brand is read from the sniffed header. The avif brand gives "avif"; any other
    // supported brand counts as "heic".
    info.format =
        heif_main_brand(bytes, int(head.size())) == heif_avif ? QStringLiteral("avif") : QStringLiteral("heic");
    if (decode) {
        heif_image *image = nullptr;
        // Decodes the whole primary picture to interleaved RGB only when asked.
        info.decodes = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code
            == heif_error_Ok;
        heif_image_release(image);
    }
    heif_image_handle_release(handle);
    return info;
}

} // namespace

// The suffix is lowercased, so "PIC.HEIC" counts as heic. Any suffix not handled below, including
// jpg or none at all, is written as JPEG at quality 90.
bool writeImage(const QString &path, QSize size)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QImage image = picture(size);
    if (suffix == QLatin1String("heic") || suffix == QLatin1String("avif"))
        return writeHeif(path, image, suffix == QLatin1String("avif"));
    if (suffix == QLatin1String("gif"))
        return writeGif(path, image);
    if (suffix == QLatin1String("png"))
        return image.save(path, "PNG");
    // BMP and JPEG get RGB32, which drops the alpha channel.
    if (suffix == QLatin1String("bmp"))
        return image.convertToFormat(QImage::Format_RGB32).save(path, "BMP");
    return image.convertToFormat(QImage::Format_RGB32).save(path, "JPEG", 90);
}

QSize imageSize(const QString &path)
{
    // HEIF is probed first because the Qt reader is not used for it. An empty format sends the
    // file on to QImageReader.
    if (const HeifInfo heif = heifInfo(path, false); !heif.format.isEmpty())
        return heif.size;
    QImageReader reader(path);
    // Judging by content means a file with a misleading suffix still reports its real format or
    // size.
    reader.setDecideFormatFromContent(true);
    return reader.size();
}

QString imageFormat(const QString &path)
{
    if (const HeifInfo heif = heifInfo(path, false); !heif.format.isEmpty())
        return heif.format;
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return QString::fromLatin1(reader.format());
}

bool imageDecodes(const QString &path)
{
    // Same probe, but with decode set so the whole picture is decoded.
    if (const HeifInfo heif = heifInfo(path, true); !heif.format.isEmpty())
        return heif.decodes;
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return !reader.read().isNull();
}

} // namespace fixtures
