#include "fixtureimages.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <gif_lib.h>
#include <vector>

namespace fixtures {

namespace {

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
    int error = 0;
    GifFileType *gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    if (!gif)
        return false;
    GifColorType colours[4] = {{40, 90, 160}, {240, 200, 60}, {0, 0, 0}, {255, 255, 255}};
    ColorMapObject *map = GifMakeMapObject(4, colours);
    bool ok = EGifPutScreenDesc(gif, image.width(), image.height(), 2, 0, map) == GIF_OK
        && EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(image.width());
    for (int y = 0; ok && y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            row[x] = image.pixelColor(x, y).red() > 100 ? 1 : 0;
        ok = EGifPutLine(gif, row.data(), image.width()) == GIF_OK;
    }
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

} // namespace

bool writeImage(const QString &path, QSize size)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QImage image = picture(size);
    if (suffix == QLatin1String("gif"))
        return writeGif(path, image);
    if (suffix == QLatin1String("png"))
        return image.save(path, "PNG");
    if (suffix == QLatin1String("bmp"))
        return image.convertToFormat(QImage::Format_RGB32).save(path, "BMP");
    return image.convertToFormat(QImage::Format_RGB32).save(path, "JPEG", 90);
}

QSize imageSize(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.size();
}

QString imageFormat(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return QString::fromLatin1(reader.format());
}

} // namespace fixtures
