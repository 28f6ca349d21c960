// SPDX-License-Identifier: GPL-3.0-or-later
#include "startup.h"

#include "form1.h"
#include "pointerfiles.h"
#include "common/appinfo.h"
#include "common/errorreport.h"
#include "common/paths.h"
#include "common/runtimeerror.h"
#include "common/settingsstore.h"
#include "imagelist/samples.h"

#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTreeView>

namespace {

// 7000 / 15 rounded to the nearest whole number: adding 7 (about half of 15) before integer
// division gives 7007 / 15 = 467.
constexpr int kListColumnWidth = (7000 + 7) / 15;

QString SpecialFolderPathDesktop()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

void restoreOption(Form1 &form, int number)
{
    // Option numbers run from 1 to 4, and stored::options is indexed from 0; the saved text is
    // read through toTruthValue.
    form.setOptionSelected(number, toTruthValue(form.context().settings.read(stored::options.at(number - 1))));
}

// The message handler is a plain function and cannot capture state, so it shares these two globals
// with styleSheetParses.
QtMessageHandler previousHandler = nullptr;
bool sheetUnparsable = false;

void watchForParseFailure(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only the parse warning is swallowed; every other message goes on to the handler that was
    // installed before.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Could not parse")))
        sheetUnparsable = true;
    else if (previousHandler)
        previousHandler(type, context, message);
}

// Qt applies a broken style sheet silently, only warning on the log, and has
// no public parse check: polish a scratch widget with it and catch the warning.
bool styleSheetParses(const QString &sheet)
{
    sheetUnparsable = false;
    // qInstallMessageHandler returns the handler it replaces, which is kept here so it can be
    // chained to and restored.
    previousHandler = qInstallMessageHandler(watchForParseFailure);
    {
        // The scratch widget lives in its own block so it is destroyed before the old handler
        // comes back.
        QWidget scratch;
        scratch.setStyleSheet(sheet);
        scratch.ensurePolished();
    }
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    return !sheetUnparsable;
}

} // namespace

QString applicationTitle(const QString &productName)
{
    QString title = productName;
    // The loop runs at least once, so a word is always cut even from a short name, e.g. "Alpha
    // Beta" becomes "Alpha"; a name that runs out of blanks while still too long throws.
    do {
        const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            throw RuntimeError(RuntimeError::InvalidCall);
        title = title.left(blank);
    } while (title.size() > 40);
    return title;
}

QString DesktopFolder()
{
    const QString desktop = SpecialFolderPathDesktop();
    if (desktop.isEmpty())
        throw RuntimeError(RuntimeError::InvalidCall);
    // The trailing "/" makes this usable as a folder prefix; it is the default output folder when
    // none is saved.
    return desktop + QLatin1Char('/');
}

void ApplySkin(Form1 &form)
{
    const QString path = form.context().programFolder + QStringLiteral("/x/o.cjs");
    const QFileInfo info(path);
    // A missing or hidden skin file means no skin, not an error.
    if (!info.isFile() || info.isHidden())
        return;

    // The window, both frames and the four options are given the button face colour as their
    // background before the file is read, so they keep that colour even when reading or parsing
    // the sheet then throws.
    const QColor buttonFace = form.palette().color(QPalette::Button);
    auto paint = [&](QWidget *widget) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, buttonFace);
        widget->setPalette(palette);
    };
    paint(&form);
    paint(form.frame1());
    paint(form.frame3());
    for (int i = 1; i <= 4; ++i)
        paint(form.option(i));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw RuntimeError(RuntimeError::PathFileAccess,
                           QStringLiteral("Cannot read the skin %1: %2").arg(path, file.errorString()));
    const QString sheet = QString::fromUtf8(file.readAll());
    // A sheet that fails to parse is rejected with an error, since Qt would otherwise apply it
    // without complaint.
    if (!styleSheetParses(sheet))
        throw RuntimeError(RuntimeError::InvalidCall,
                           QStringLiteral("The skin %1 is not a valid style sheet").arg(path));
    form.setStyleSheet(sheet);
}

void Form_Load(Form1 &form)
{
    AppContext &context = form.context();
    // Every step below runs under this one trap, each with its own number.
    StepTrap trap = reportingTrap(context.prompts, Form1::procedure("Form_Load"));

    trap.step(100, [&] { ApplySkin(form); });
    trap.step(104, [&] { form.setWindowTitle(appinfo::productName); });
    trap.step(104, [&] { form.setWindowIcon(QIcon(QStringLiteral(":/vellumdrop/icon-256.png"))); });
    trap.step(104, [&] { form.setAppTitle(applicationTitle(appinfo::productName)); });
    // Without this file beside the program, no custom cursor is loaded, and the hand setting shows
    // the default pointer.
    const QString handPointer = context.programFolder + QStringLiteral("/HAND-M.CUR");
    if (trap.test(106, [&] { return paths::FileExists(handPointer); }))
        trap.step(108, [&] { form.pointer().setCustomCursor(loadPointerFile(handPointer)); });
    QString snapshot;
    trap.step(110, [&] { snapshot = context.settings.read(stored::sampleList); });
    // The sample list is built only when no snapshot has been saved, for example on a first start.
    if (trap.test(110, [&] { return snapshot.isEmpty(); }))
        trap.step(110, [&] { BuildSampleList(context.settings, context.programFolder); });
    trap.step(128, [&] { form.imageList().SetUpListColumn(); });
    trap.step(130, [&] { form.listView()->setColumnWidth(0, kListColumnWidth); });
    trap.step(132, [&] {
        // DesktopFolder runs before the saved folder is looked up, so an unknown desktop makes
        // this step throw even when an output folder is saved.
        const QString desktop = DesktopFolder();
        form.text1()->setText(context.settings.read(stored::outputFolderKey, desktop));
    });
    trap.step(134, [&] { form.text2()->setText(context.settings.read(stored::divisor)); });
    trap.step(136, [&] { restoreOption(form, 1); });
    trap.step(138, [&] { restoreOption(form, 2); });
    trap.step(140, [&] { restoreOption(form, 3); });
    trap.step(142, [&] { restoreOption(form, 4); });
}
