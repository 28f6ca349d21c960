// SPDX-License-Identifier: GPL-3.0-or-later
#include "shrink/converterfile.h"

#include <QFile>

// Tests that do not check the embedding itself take the converter's bytes
// from the built converter file, which the program embeds byte for byte; so
// an edit of the converter does not relink them.
QByteArrayView embeddedConverterBytes()
{
    static const QByteArray bytes = [] {
        QFile file(QStringLiteral(VELLUMDROP_BIN_DIR "/vellumdrop-convert"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("Cannot read the converter %s: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
        return file.readAll();
    }();
    return bytes;
}
