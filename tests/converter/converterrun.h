// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imagefiles.h"

#include <QString>
#include <QStringList>

/// What one run of the converter did.
struct Result
{
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
    long peakKilobytes = -1; ///< the converter's peak resident memory (execMeasured only)
};

/// Runs the built vellumdrop-convert with these arguments (no shell).
Result execConverter(const QStringList& arguments, int timeoutMs = 60000);
/// Runs it as the program does: "-resize P% P% -o OUTPUT INPUT".
Result shrink(const QString& input, const QString& output, int percent);
/// Like shrink(), and also measures the converter's peak memory (no time limit).
Result shrinkMeasured(const QString& input, const QString& output, int percent);
/// The converter's temporary files left in a folder.
QStringList leftovers(const QString& folder);
/// The size the converter must produce: rounded to the nearest pixel, at least 1.
int expectedLength(int length, int percent);

/// The gradient fixtures most tests use.
Pixels rgb(int width, int height);
Pixels rgba(int width, int height);
