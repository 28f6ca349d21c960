// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCursor>
#include <QString>

/// Loads a pointer image file (a cursor, icon or any picture Qt reads) as a
/// cursor, with the hot spot a cursor file names. Throws RuntimeError 481
/// when the file is not a readable picture.
QCursor loadPointerFile(const QString &path);
