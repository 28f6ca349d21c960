// SPDX-License-Identifier: GPL-3.0-or-later
#include "pointerfiles.h"

#include "common/runtimeerror.h"

#include <QFile>
#include <QPixmap>
#include <QtEndian>

namespace {

// A cursor file's first directory entry carries the hot spot; an icon has none.
QPoint hotSpotOf(const QByteArray &data)
{
    // 22 bytes are the 6-byte file header plus the 16-byte first directory entry; anything shorter
    // gets (-1, -1), which QCursor takes as the centre of the image.
    if (data.size() < 22)
        return QPoint(-1, -1);
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const quint16 reserved = qFromLittleEndian<quint16>(bytes);
    const quint16 type = qFromLittleEndian<quint16>(bytes + 2);
    // Type 2 marks a cursor file; an icon (type 1) or any other picture gets no hot spot and so is
    // centred.
    if (reserved != 0 || type != 2)
        return QPoint(-1, -1);
    // The first entry starts after the 6-byte header, so its hot spot x and y sit at offsets 10
    // and 12, little-endian.
    return QPoint(qFromLittleEndian<quint16>(bytes + 10), qFromLittleEndian<quint16>(bytes + 12));
}

} // namespace

QCursor loadPointerFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw RuntimeError(RuntimeError::PathFileAccess,
                           QStringLiteral("Cannot read the pointer file %1: %2").arg(path, file.errorString()));
    const QByteArray data = file.readAll();

    QPixmap pixmap;
    // Qt's own format detection is tried first, then the ICO and CUR readers are forced, for files
    // that detection does not recognise.
    if (!pixmap.loadFromData(data) && !pixmap.loadFromData(data, "ICO") && !pixmap.loadFromData(data, "CUR"))
        throw RuntimeError(RuntimeError::InvalidPicture);
    const QPoint hotSpot = hotSpotOf(data);
    return QCursor(pixmap, hotSpot.x(), hotSpot.y());
}
