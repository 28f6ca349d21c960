// SPDX-License-Identifier: GPL-3.0-or-later
#include "adddialog.h"

#include "imagelist.h"
#include "common/paths.h"
#include "common/prompts.h"
#include "common/runtimeerror.h"
#include "common/steptrap.h"

namespace {

const QString kTitle = QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files");
// Matched in any letter case by the dialog's filter; the list sets both the shown description and
// the pattern.
const QStringList kPictureExtensions{QStringLiteral("bmp"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                     QStringLiteral("gif"),  QStringLiteral("png"),  QStringLiteral("webp"),
                                     QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("avif"),
                                     QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("jxl")};
constexpr int kFlags = OpenFilesRequest::LongNames | OpenFilesRequest::ExplorerStyle | OpenFilesRequest::MultipleFiles
    | OpenFilesRequest::ReadOnlyBox;

// Builds description and pattern pairs separated by "|": "All Pictures
// (*.bmp;*.jpg;…;*.jxl)|*.bmp;*.jpg;…;*.jxl|", with a closing "|" after the last pair.
QString pictureFilter()
{
    QStringList patterns;
    for (const QString &extension : kPictureExtensions)
        patterns << QLatin1String("*.") + extension;
    const QString list = patterns.join(QLatin1Char(';'));
    return QLatin1String("All Pictures (") + list + QLatin1String(")|") + list + QLatin1Char('|');
}

QString tooManyFilesText()
{
    return QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");
}

} // namespace

void addImageFilesByDialog(ImageList &list, Prompts &prompts, const QString &appTitle, StepTrap &trap)
{
    OpenFilesRequest request;
    bool tooMany = false;

    trap.step(104, [&] { request.fileName.clear(); });
    trap.step(106, [&] { request.flags = kFlags; });
    trap.step(108, [&] { request.title = kTitle; });
    trap.step(110, [&] { request.filter = pictureFilter(); });
    trap.step(112, [&] {
        // Only a too-small buffer is caught here and turned into a message; any other RuntimeError
        // is rethrown to the trap for label 112.
        try {
            request.fileName = prompts.openFiles(request);
        } catch (const RuntimeError &error) {
            if (error.number() != RuntimeError::DialogBufferTooSmall)
                throw;
            tooMany = true;
        }
    });
    if (tooMany) {
        prompts.message(appTitle, tooManyFilesText());
        return;
    }
    // An empty result means the dialog was cancelled, and nothing is added.
    if (trap.test(114, [&] { return request.fileName.isEmpty(); }))
        return;

    QStringList parts;
    // One pick comes back as a single full path; several come back as the folder followed by each
    // name, all NUL-separated. "/pics\0a.jpg\0b.jpg" splits into three parts, giving highest = 2.
    trap.step(116, [&] { parts = request.fileName.split(QChar(u'\0')); });
    const qsizetype highest = parts.size() - 1;
    // A lone part is the whole path and is added exactly as returned, without joining or
    // normalising.
    if (trap.test(118, [&] { return highest == 0; })) {
        QString path;
        trap.step(120, [&] { path = parts.value(0); });
        trap.step(122, [&] { list.AddListItem(path); });
        return;
    }
    if (trap.test(124, [&] { return highest >= 1; })) {
        qsizetype first = 0;
        qsizetype last = 0;
        trap.step(126, [&] { first = 1; });
        trap.step(128, [&] { last = highest; });
        // Part 0 is the folder, so names run from 1 to highest inclusive; for the example above
        // this adds "/pics/a.jpg" and then "/pics/b.jpg".
        for (qsizetype i = first; i <= last; ++i) {
            QString path;
            trap.step(136, [&] { path = paths::joinPath(parts.at(0), parts.at(i)); });
            trap.step(138, [&] { path = paths::NormalizePath(path); });
            trap.step(140, [&] { list.AddListItem(path); });
        }
    }
}
