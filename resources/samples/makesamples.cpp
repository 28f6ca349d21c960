// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the sample pictures that ship beside the program. Every picture is
// drawn here from shapes and gradients; no image comes from anywhere else.
// Qt writes JPEG, PNG and BMP; giflib the GIF; libheif the HEIC and AVIF.
//
// Usage: vellumdrop-makesamples OUTPUT_FOLDER NAME...

#include "gifwriter.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include <libheif/heif.h>

namespace {

// A small fixed-seed generator, so every build draws the same stars and flowers.
class Scatter
{
public:
    // The same seed always gives the same sequence, which is what keeps each picture identical
    // between runs.
    explicit Scatter(quint32 seed) : m_state(seed) { }
    double next()
    {
        // Linear congruential step modulo 2^32, taken from unsigned wrap-around.
        m_state = m_state * 1664525u + 1013904223u;
        // Keeps the top 24 bits and divides by 2^24, giving a value in [0, 1).
        return (m_state >> 8) / double(1u << 24);
    }
    // A value in [low, high); each call moves the shared state, so the order of calls decides
    // every later value.
    double between(double low, double high) { return low + (high - low) * next(); }

private:
    quint32 m_state;
};

// Draws the fixed text twice in a band from 13/16 to 15/16 of the height: first in translucent
// black, shifted right and down by height/300 + 1 pixels (6 for a 1600-pixel height), then in
// `color` on top, so it reads as a shadow.
void caption(QPainter &p, const QSize &size, const QColor &color)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(size.height() / 16);
    font.setBold(true);
    p.setFont(font);
    const QRect box(0, size.height() * 13 / 16, size.width(), size.height() / 8);
    p.setPen(QColor(0, 0, 0, 90));
    p.drawText(box.translated(size.height() / 300 + 1, size.height() / 300 + 1), Qt::AlignCenter,
               QStringLiteral("Vellumdrop sample"));
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, QStringLiteral("Vellumdrop sample"));
}

// Closed shape from the bottom-left corner along a wavy top edge of 201 points and back down the
// right side, so filling it covers everything below the curve. The three sine weights add to 1, so
// the edge stays within base ± height; `waves` is the number of cycles of the main sine across the
// width.
QPainterPath ridge(const QSize &size, double base, double height, double waves, double phase)
{
    QPainterPath path;
    const double w = size.width();
    path.moveTo(0, size.height());
    for (int i = 0; i <= 200; ++i) {
        const double x = w * i / 200.0;
        const double t = x / w * waves * 2 * M_PI + phase;
        const double y = base - height * (0.6 * std::sin(t) + 0.3 * std::sin(2.3 * t + 1.0) + 0.1 * std::sin(5.1 * t));
        path.lineTo(x, y);
    }
    path.lineTo(w, size.height());
    path.closeSubpath();
    return path;
}

// Parts are painted back to front, and each later fill covers what lies under it.
void lakesideEvening(QPainter &p, const QSize &s)
{
    const double w = s.width();
    const double h = s.height();
    QLinearGradient sky(0, 0, 0, h * 0.6);
    sky.setColorAt(0, QColor(54, 38, 110));
    sky.setColorAt(0.55, QColor(226, 104, 92));
    sky.setColorAt(1, QColor(255, 196, 110));
    p.fillRect(QRectF(0, 0, w, h * 0.6), sky);

    // The sun is drawn before the ranges, so the ridges hide its lower part.
    QRadialGradient sun(w * 0.62, h * 0.5, h * 0.22);
    sun.setColorAt(0, QColor(255, 244, 200));
    sun.setColorAt(0.35, QColor(255, 220, 140, 230));
    sun.setColorAt(1, QColor(255, 180, 120, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPointF(w * 0.62, h * 0.5), h * 0.22, h * 0.22);

    const QColor ranges[] = {QColor(150, 86, 120), QColor(104, 60, 110), QColor(62, 40, 84)};
    // Farther ranges sit higher and are lighter; each later one lies lower, darker and flatter,
    // and covers the one before.
    for (int i = 0; i < 3; ++i) {
        p.setBrush(ranges[i]);
        p.drawPath(ridge(s, h * (0.42 + 0.07 * i), h * (0.12 - 0.025 * i), 1.5 + i, i * 1.7));
    }

    QLinearGradient lake(0, h * 0.6, 0, h);
    lake.setColorAt(0, QColor(230, 140, 110));
    lake.setColorAt(0.3, QColor(120, 70, 120));
    lake.setColorAt(1, QColor(30, 24, 60));
    // The lake starts at 0.6 of the height and covers the bottom of every ridge, since each ridge
    // path runs down to the bottom edge.
    p.fillRect(QRectF(0, h * 0.6, w, h * 0.4), lake);
    p.setBrush(QColor(255, 230, 170, 120));
    // The sun's reflection: 14 bars starting at 0.62 of the height, 0.022 of the height apart,
    // with the half-width falling from 0.09 to 0.025 of the width.
    for (int i = 0; i < 14; ++i) {
        const double y = h * 0.62 + i * h * 0.022;
        const double half = w * (0.09 - i * 0.005);
        p.drawRoundedRect(QRectF(w * 0.62 - half, y, 2 * half, h * 0.006), 4, 4);
    }
    caption(p, s, QColor(255, 240, 220));
}

void lighthouse(QPainter &p, const QSize &s)
{
    const double w = s.width();
    const double h = s.height();
    QLinearGradient sky(0, 0, 0, h * 0.7);
    sky.setColorAt(0, QColor(90, 160, 220));
    sky.setColorAt(1, QColor(210, 234, 246));
    // The sky fills the whole picture; the sea and the rock paint over its lower part.
    p.fillRect(QRectF(0, 0, w, h), sky);
    p.setPen(Qt::NoPen);

    p.setBrush(QColor(255, 255, 255, 200));
    // Each cloud is five ellipses offset −2 to +2 steps of 0.05 of the width, with every other one
    // 0.01 of the height lower.
    for (const QPointF &c : {QPointF(w * 0.2, h * 0.15), QPointF(w * 0.75, h * 0.25)}) {
        for (int i = 0; i < 5; ++i)
            p.drawEllipse(c + QPointF((i - 2) * w * 0.05, (i % 2) * h * 0.01), w * 0.07, h * 0.03);
    }

    QLinearGradient sea(0, h * 0.68, 0, h);
    sea.setColorAt(0, QColor(30, 110, 160));
    sea.setColorAt(1, QColor(10, 50, 90));
    p.fillRect(QRectF(0, h * 0.68, w, h * 0.32), sea);
    p.setBrush(QColor(96, 88, 80));
    p.drawPath(ridge(s, h * 0.74, h * 0.05, 0.7, 2.0));

    // The tower: a tapered body with red bands, a gallery and a lit lantern.
    const double cx = w * 0.55;
    const double top = h * 0.28;
    const double foot = h * 0.8;
    QPainterPath tower;
    tower.moveTo(cx - w * 0.06, top);
    tower.lineTo(cx + w * 0.06, top);
    tower.lineTo(cx + w * 0.1, foot);
    tower.lineTo(cx - w * 0.1, foot);
    tower.closeSubpath();
    p.setBrush(QColor(246, 244, 238));
    p.drawPath(tower);
    // The clip is saved and restored so the red bands stay inside the tower and the shapes drawn
    // afterwards are not clipped.
    p.save();
    p.setClipPath(tower);
    p.setBrush(QColor(200, 40, 46));
    // Bands start at 0.15, 0.45 and 0.75 of the tower's height, each 0.13 of it tall.
    for (int band = 0; band < 3; ++band)
        p.drawRect(QRectF(0, top + (foot - top) * (0.15 + band * 0.3), w, (foot - top) * 0.13));
    p.restore();
    p.setBrush(QColor(40, 40, 48));
    p.drawRect(QRectF(cx - w * 0.085, top - h * 0.015, w * 0.17, h * 0.015));
    // The glow is drawn before the lantern and the roof, so both sit on top of it.
    QRadialGradient glow(cx, top - h * 0.05, w * 0.3);
    glow.setColorAt(0, QColor(255, 240, 160, 220));
    glow.setColorAt(1, QColor(255, 240, 160, 0));
    p.setBrush(glow);
    p.drawEllipse(QPointF(cx, top - h * 0.05), w * 0.3, w * 0.3);
    p.setBrush(QColor(255, 226, 120));
    p.drawRect(QRectF(cx - w * 0.045, top - h * 0.08, w * 0.09, h * 0.065));
    p.setBrush(QColor(40, 40, 48));
    QPainterPath roof;
    roof.moveTo(cx - w * 0.06, top - h * 0.08);
    roof.lineTo(cx, top - h * 0.12);
    roof.lineTo(cx + w * 0.06, top - h * 0.08);
    roof.closeSubpath();
    p.drawPath(roof);
    caption(p, s, QColor(255, 255, 255));
}

void meadow(QPainter &p, const QSize &s)
{
    const double w = s.width();
    const double h = s.height();
    QLinearGradient sky(0, 0, 0, h * 0.6);
    sky.setColorAt(0, QColor(70, 140, 230));
    sky.setColorAt(1, QColor(190, 225, 250));
    p.fillRect(QRectF(0, 0, w, h), sky);
    p.setPen(Qt::NoPen);
    const QColor hills[] = {QColor(120, 180, 90), QColor(90, 160, 70), QColor(60, 130, 55)};
    // Each hill's gradient runs from a lighter to a darker shade of its colour and starts near
    // that hill's base line.
    for (int i = 0; i < 3; ++i) {
        QLinearGradient shade(0, h * (0.45 + 0.1 * i), 0, h);
        shade.setColorAt(0, hills[i].lighter(115));
        shade.setColorAt(1, hills[i].darker(130));
        p.setBrush(shade);
        p.drawPath(ridge(s, h * (0.55 + 0.1 * i), h * 0.08, 0.8 + 0.4 * i, i * 2.1));
    }
    // The fixed seed makes the flowers the same in every build; changing the number of flowers or
    // the order of the calls moves all of them.
    Scatter scatter(2026);
    const QColor petals[] = {QColor(250, 240, 90), QColor(250, 250, 250), QColor(240, 120, 160), QColor(170, 120, 230)};
    for (int i = 0; i < 260; ++i) {
        const double y = scatter.between(h * 0.72, h * 0.98);
        const double x = scatter.between(0, w);
        // The radius grows with depth: at 2000 pixels wide it is about 4.8 at 0.72 of the height
        // and 15.2 at 0.98.
        const double r = (y / h - 0.6) * w * 0.02;
        QRadialGradient flower(x, y, r);
        const QColor petal = petals[i % 4];
        flower.setColorAt(0, QColor(250, 190, 40));
        flower.setColorAt(0.3, petal);
        flower.setColorAt(1, petal.darker(120));
        p.setBrush(flower);
        p.drawEllipse(QPointF(x, y), r, r);
    }
    caption(p, s, QColor(255, 255, 255));
}

void tiles(QPainter &p, const QSize &s)
{
    const double w = s.width();
    const double h = s.height();
    p.fillRect(QRectF(0, 0, w, h), QColor(34, 40, 58));
    p.setPen(Qt::NoPen);
    const int columns = 12;
    // Square cells twelve to a row; at 1800 × 1350 a cell is 150 pixels, giving ceil(9.0) = 9
    // rows, and the last row may run past the bottom edge.
    const double cell = w / columns;
    const int rows = int(std::ceil(h / cell));
    const QColor palette[] = {QColor(238, 108, 77), QColor(250, 200, 90), QColor(80, 180, 170), QColor(60, 110, 190),
                              QColor(240, 240, 230)};
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            // Each tile is inset by 8% of the cell on every side.
            const QRectF box(column * cell + cell * 0.08, row * cell + cell * 0.08, cell * 0.84, cell * 0.84);
            const QColor base = palette[(row * 3 + column * 2) % 5];
            p.setBrush(base);
            p.drawRoundedRect(box, cell * 0.12, cell * 0.12);
            p.setBrush(palette[(row + column * 3 + 1) % 5]);
            // A checkerboard pattern picks a ring, drawn as a disc with a smaller disc of the base
            // colour on top, or a pie.
            if ((row + column) % 2 == 0) {
                p.drawEllipse(box.center(), cell * 0.28, cell * 0.28);
                p.setBrush(base);
                p.drawEllipse(box.center(), cell * 0.14, cell * 0.14);
            } else {
                // Qt measures pie angles in sixteenths of a degree: the start is one of 0, 90, 180
                // or 270 degrees and the span is 270 degrees.
                p.drawPie(box.adjusted(cell * 0.12, cell * 0.12, -cell * 0.12, -cell * 0.12),
                          ((row * 5 + column) % 4) * 90 * 16, 270 * 16);
            }
        }
    }
    caption(p, s, QColor(255, 255, 255));
}

void harbourLights(QPainter &p, const QSize &s)
{
    const double w = s.width();
    const double h = s.height();
    QLinearGradient night(0, 0, 0, h * 0.65);
    night.setColorAt(0, QColor(8, 12, 40));
    night.setColorAt(1, QColor(36, 52, 110));
    p.fillRect(QRectF(0, 0, w, h), night);
    p.setPen(Qt::NoPen);
    Scatter scatter(1848);
    p.setBrush(QColor(255, 255, 230));
    // 180 stars with radii from 1.5 to 3.5, each a fresh pair of draws, in the top half of the
    // picture.
    for (int i = 0; i < 180; ++i)
        p.drawEllipse(QPointF(scatter.between(0, w), scatter.between(0, h * 0.5)), 1.5 + 2 * scatter.next(),
                      1.5 + 2 * scatter.next());
    p.setBrush(QColor(245, 240, 210));
    p.drawEllipse(QPointF(w * 0.8, h * 0.18), h * 0.07, h * 0.07);
    // A disc in the sky's top colour, slightly offset, cuts the moon down to a crescent.
    p.setBrush(QColor(8, 12, 40));
    p.drawEllipse(QPointF(w * 0.82, h * 0.16), h * 0.065, h * 0.065);

    // Quay houses with lit windows.
    double x = 0;
    int house = 0;
    while (x < w) {
        // (house * 7) % 3 cycles 0, 1, 2, giving widths of 0.07, 0.10 and 0.13 of the width;
        // (house * 5) % 4 cycles the roof height from 0.42 to 0.54 of the height.
        const double width = w * (0.07 + 0.03 * ((house * 7) % 3));
        const double top = h * (0.42 + 0.04 * ((house * 5) % 4));
        p.setBrush(QColor(20 + house % 3 * 8, 22, 40));
        p.drawRect(QRectF(x, top, width, h * 0.65 - top));
        p.setBrush(QColor(255, 200, 90));
        // Each window is lit with chance 0.6. It shares the star generator, so how many stars come
        // before changes which windows are lit.
        for (double wy = top + h * 0.03; wy < h * 0.6; wy += h * 0.05) {
            for (double wx = x + width * 0.15; wx < x + width * 0.8; wx += width * 0.3) {
                if (scatter.next() < 0.6)
                    p.drawRect(QRectF(wx, wy, width * 0.14, h * 0.025));
            }
        }
        // Houses stand 0.01 of the width apart; the loop stops once x reaches the width, so the
        // last house can run past the right edge.
        x += width + w * 0.01;
        ++house;
    }

    QLinearGradient water(0, h * 0.65, 0, h);
    water.setColorAt(0, QColor(20, 30, 70));
    water.setColorAt(1, QColor(4, 6, 20));
    p.fillRect(QRectF(0, h * 0.65, w, h * 0.35), water);
    p.setBrush(QColor(255, 200, 90, 90));
    // 120 short translucent streaks as reflections of the windows, at least 6 pixels long.
    for (int i = 0; i < 120; ++i) {
        const double rx = scatter.between(0, w);
        const double ry = scatter.between(h * 0.67, h * 0.8);
        p.drawRoundedRect(QRectF(rx, ry, w * 0.02 * scatter.next() + 6, 4), 2, 2);
    }
    caption(p, s, QColor(255, 220, 150));
}

void snowPeaks(QPainter &p, const QSize &s)
{
    const double w = s.width();
    const double h = s.height();
    QLinearGradient sky(0, 0, 0, h * 0.55);
    sky.setColorAt(0, QColor(24, 90, 170));
    sky.setColorAt(1, QColor(160, 205, 240));
    p.fillRect(QRectF(0, 0, w, h), sky);
    p.setPen(Qt::NoPen);

    // Three ranges of peaks, the nearest darkest, each with snow on its tops.
    const QColor rock[] = {QColor(130, 140, 160), QColor(95, 100, 120), QColor(64, 70, 84)};
    for (int i = 0; i < 3; ++i) {
        // Nearer ranges sit lower and are flatter, and each one covers the lower part of the one
        // before.
        const QPainterPath range = ridge(s, h * (0.42 + 0.08 * i), h * (0.2 - 0.04 * i), 2.2 + i, i * 2.4);
        p.setBrush(rock[i]);
        p.drawPath(range);
        p.save();
        // Clipped to the range, the white gradient shows only on the rock and fades out by 0.36 +
        // 0.08·i of the height, so only the peaks look snowy.
        p.setClipPath(range);
        QLinearGradient snow(0, h * (0.18 + 0.08 * i), 0, h * (0.36 + 0.08 * i));
        snow.setColorAt(0, QColor(250, 252, 255));
        snow.setColorAt(1, QColor(250, 252, 255, 0));
        p.fillRect(QRectF(0, 0, w, h * (0.36 + 0.08 * i)), snow);
        p.restore();
    }

    // A still lake that mirrors the sky, and dark pines along its shore.
    QLinearGradient lake(0, h * 0.68, 0, h);
    lake.setColorAt(0, QColor(120, 170, 210));
    lake.setColorAt(1, QColor(20, 60, 100));
    p.fillRect(QRectF(0, h * 0.68, w, h * 0.32), lake);
    // Each pine is a triangle standing on the shore line at 0.69 of the height, with a base 0.44
    // times its height.
    Scatter scatter(48);
    p.setBrush(QColor(22, 60, 40));
    for (int i = 0; i < 70; ++i) {
        const double x = scatter.between(0, w);
        const double tall = scatter.between(h * 0.06, h * 0.12);
        QPainterPath pine;
        pine.moveTo(x, h * 0.69 - tall);
        pine.lineTo(x + tall * 0.22, h * 0.69);
        pine.lineTo(x - tall * 0.22, h * 0.69);
        pine.closeSubpath();
        p.drawPath(pine);
    }
    caption(p, s, QColor(255, 255, 255));
}

void poppyField(QPainter &p, const QSize &s)
{
    const double w = s.width();
    const double h = s.height();
    QLinearGradient sky(0, 0, 0, h * 0.5);
    sky.setColorAt(0, QColor(250, 170, 90));
    sky.setColorAt(1, QColor(255, 226, 170));
    p.fillRect(QRectF(0, 0, w, h), sky);
    p.setPen(Qt::NoPen);

    QRadialGradient sun(w * 0.25, h * 0.32, h * 0.2);
    sun.setColorAt(0, QColor(255, 250, 220));
    sun.setColorAt(1, QColor(255, 230, 160, 0));
    p.setBrush(sun);
    p.drawEllipse(QPointF(w * 0.25, h * 0.32), h * 0.2, h * 0.2);
    p.setBrush(QColor(120, 150, 80));
    p.drawPath(ridge(s, h * 0.5, h * 0.05, 1.2, 0.6));
    QLinearGradient field(0, h * 0.5, 0, h);
    field.setColorAt(0, QColor(110, 150, 60));
    field.setColorAt(1, QColor(50, 100, 40));
    p.setBrush(field);
    p.drawPath(ridge(s, h * 0.58, h * 0.03, 0.9, 2.0));

    // Poppies, small and far at the top of the field, large and near below.
    Scatter scatter(7);
    for (int i = 0; i < 320; ++i) {
        const double y = scatter.between(h * 0.6, h * 0.99);
        const double x = scatter.between(0, w);
        // The radius grows with depth as in the meadow; poppies are drawn 0.8 times as tall as
        // they are wide.
        const double r = (y / h - 0.55) * w * 0.025;
        QRadialGradient poppy(x, y, r);
        poppy.setColorAt(0, QColor(30, 20, 20));
        poppy.setColorAt(0.22, QColor(220, 30, 30));
        poppy.setColorAt(1, QColor(170, 20, 24));
        p.setBrush(poppy);
        p.drawEllipse(QPointF(x, y), r, r * 0.8);
    }
    caption(p, s, QColor(255, 255, 255));
}

// The name is both the file name written and, through its extension, the choice of writer in
// render.
struct Sample
{
    const char *name;
    QSize size;
    std::function<void(QPainter &, const QSize &)> draw;
};

// Only names in this table can be asked for on the command line.
const Sample kSamples[] = {
    {"lakeside-evening.jpg", QSize(2400, 1600), lakesideEvening},
    {"lighthouse.jpg", QSize(1500, 2000), lighthouse},
    {"meadow.png", QSize(2000, 1500), meadow},
    {"tiles.gif", QSize(1800, 1350), tiles},
    {"harbour-lights.bmp", QSize(1600, 1200), harbourLights},
    {"snow-peaks.heic", QSize(2016, 1512), snowPeaks},
    {"poppy-field.avif", QSize(2000, 1500), poppyField},
};

/// HEIC and AVIF as a phone or a web site would write them: 8-bit 4:2:0 at a
/// medium quality, through libheif's own encoders.
bool writeHeif(const QImage &image, const QString &fileName, bool av1, QString *error)
{
    // Three bytes per pixel, matching libheif's interleaved RGB plane.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    heif_context *context = heif_context_alloc();
    heif_image *picture = nullptr;
    heif_encoder *encoder = nullptr;
    // Each step runs only if every earlier one succeeded, so `result` holds the first failure and
    // its message.
    heif_error result =
        heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture);
    if (result.code == heif_error_Ok)
        result = heif_image_add_plane(picture, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    if (result.code == heif_error_Ok) {
        int stride = 0;
        uint8_t *plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        // Copied row by row because libheif's stride may differ from the width times 3 that Qt's
        // rows hold.
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + size_t(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        result =
            heif_context_get_encoder_for_format(context, av1 ? heif_compression_AV1 : heif_compression_HEVC, &encoder);
    }
    if (result.code == heif_error_Ok) {
        // Quality 60 and 4:2:0 chroma for both codecs; the speed setting is given only to the AV1
        // encoder.
        heif_encoder_set_lossy_quality(encoder, 60);
        heif_encoder_set_parameter_string(encoder, "chroma", "420");
        if (av1)
            heif_encoder_set_parameter_integer(encoder, "speed", 7);
        result = heif_context_encode_image(context, picture, encoder, nullptr, nullptr);
    }
    if (result.code == heif_error_Ok)
        result = heif_context_write_to_file(context, QFile::encodeName(fileName).constData());
    if (result.code != heif_error_Ok)
        *error = QString::fromUtf8(result.message);
    // The encoder is released only if one was obtained; the image and the context are freed on
    // every path.
    if (encoder)
        heif_encoder_release(encoder);
    heif_image_release(picture);
    heif_context_free(context);
    return result.code == heif_error_Ok;
}

bool render(const Sample &sample, const QString &fileName)
{
    // The black fill gives a known background before any drawing.
    QImage image(sample.size, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        // The painter lives in its own block, so painting has ended before the image is written.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        sample.draw(painter, sample.size);
    }
    // The extension picks the writer: HEIC and AVIF go through libheif, GIF through giflib, and
    // every other name through QImage::save.
    const bool heif = fileName.endsWith(QLatin1String(".heic")) || fileName.endsWith(QLatin1String(".avif"));
    if (heif || fileName.endsWith(QLatin1String(".gif"))) {
        QString error;
        const bool written = heif ? writeHeif(image, fileName, fileName.endsWith(QLatin1String(".avif")), &error)
                                  : writeGif(image, fileName, &error);
        if (!written) {
            std::fprintf(stderr, "vellumdrop-makesamples: cannot write %s: %s\n", qPrintable(fileName),
                         qPrintable(error));
            return false;
        }
        return true;
    }
    // Highest compression for PNG, a good photo quality for JPEG.
    const int quality = fileName.endsWith(QLatin1String(".png")) ? 0 : 90;
    // With a null format, Qt picks the format from the file name's suffix.
    if (!image.save(fileName, nullptr, quality)) {
        std::fprintf(stderr, "vellumdrop-makesamples: cannot write %s\n", qPrintable(fileName));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // A QGuiApplication is created before any painting because drawing text needs fonts.
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Needs a folder and at least one name; exit code 2 marks a usage error.
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: vellumdrop-makesamples OUTPUT_FOLDER NAME...\n");
        return 2;
    }
    const QDir out(args.at(1));
    int failures = 0;
    // An unknown name or a failed write is reported and counted, and the remaining names are still
    // rendered; exit code 1 if any failed.
    for (const QString &name : args.mid(2)) {
        const Sample *found = nullptr;
        for (const Sample &sample : kSamples) {
            if (name == QLatin1String(sample.name))
                found = &sample;
        }
        if (!found) {
            std::fprintf(stderr, "vellumdrop-makesamples: no picture named %s\n", qPrintable(name));
            ++failures;
        } else if (!render(*found, out.filePath(name))) {
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
