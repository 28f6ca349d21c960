// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>
#include <QString>

/// Small real images for tests, in every format the program handles.
namespace fixtures {

/// Writes a picture of the given size; the format follows the name's suffix
/// in any case (jpg, png, bmp, gif, heic, avif). Returns false when it could not be written.
bool writeImage(const QString &path, QSize size);

/// The pixel size and format ("jpeg", "png", "gif", "bmp", "heic", "avif") of an
/// image file, judged by its content; an invalid size and "" when it is no image.
QSize imageSize(const QString &path);
QString imageFormat(const QString &path);
/// Whether the whole picture decodes.
bool imageDecodes(const QString &path);

} // namespace fixtures
