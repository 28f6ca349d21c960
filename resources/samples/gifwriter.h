// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QString>

/// Writes image as a single-frame GIF with a fixed 256-colour palette and
/// ordered dithering (Qt reads GIF but cannot write it). False on failure,
/// with the reason in *error.
bool writeGif(const QImage &image, const QString &fileName, QString *error);
