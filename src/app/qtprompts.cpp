// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtprompts.h"

#include "common/runtimeerror.h"
#include "common/stopsignals.h"

#include <QDesktopServices>
#include <QDir>
#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>

namespace {

// Message texts use CR and CR LF as line breaks; Qt's labels want LF.
QString displayText(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The width a box needs so that a line holding a web address stays whole:
// word wrap breaks an address after its "/"s, and a broken address cannot be
// read or copied as one. 0 when no line holds one, or when the line would not
// fit the widest box Qt lays out without breaking words anyway.
int addressLineWidth(const QMessageBox &box, const QString &text)
{
    const QFontMetrics metrics(box.font());
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("://")))
            widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    if (widest == 0)
        return 0;
    // The label's margins and the box's own, with room for an icon.
    const int needed = widest + 120;
    const QScreen *screen = box.screen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    const int widestBox = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
    return needed <= widestBox ? needed : 0;
}

void prepareMessageBox(QMessageBox &box, const QString &caption, const QString &text, Prompts::Icon icon)
{
    box.setWindowTitle(caption);
    box.setText(displayText(text));
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    switch (icon) {
    case Prompts::Icon::None: box.setIcon(QMessageBox::NoIcon); break;
    case Prompts::Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case Prompts::Icon::Question: box.setIcon(QMessageBox::Question); break;
    case Prompts::Icon::Information: box.setIcon(QMessageBox::Information); break;
    }
    // A box narrower than its title cuts the title off: widen it, the one way
    // a message box takes, with a spacer across its grid.
    const int titleWidth = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(caption) + 120;
    const int width = std::max(titleWidth, addressLineWidth(box, displayText(text)));
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

} // namespace

QWidget *QtPrompts::shownOwner() const
{
    return m_owner && m_owner->isVisible() ? m_owner.data() : nullptr;
}

Prompts::Answer QtPrompts::message(const QString &caption, const QString &text, Icon icon, Buttons buttons)
{
    QMessageBox box(shownOwner());
    prepareMessageBox(box, caption, text, icon);
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return Answer::Ok;
}

void QtPrompts::messageWithDetails(const QString &caption, const QString &text, const QString &details, Icon icon)
{
    QMessageBox box(shownOwner());
    prepareMessageBox(box, caption, text, icon);
    box.setDetailedText(details);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

QString QtPrompts::inputText(const QString &caption, const QString &prompt, const QString &preset)
{
    bool ok = false;
    const QString text =
        QInputDialog::getText(shownOwner(), caption, displayText(prompt), QLineEdit::Normal, preset, &ok);
    return ok ? text : QString();
}

void prepareOpenFilesDialog(QFileDialog &dialog, const OpenFilesRequest &request)
{
    dialog.setWindowTitle(request.title);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Cameras write IMG_0001.JPG: match the patterns in any letter case, by the
    // patterns themselves for dialogs that ignore the option below.
    dialog.setNameFilter(anyCaseNameFilter(request.filter));
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    // The bracketed patterns matched with are unreadable: the entry shows the
    // description before them, which lists the patterns plainly.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
}

QString QtPrompts::openFiles(const OpenFilesRequest &request)
{
    QFileDialog dialog(shownOwner());
    prepareOpenFilesDialog(dialog, request);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return openFilesResult(dialog.selectedFiles(), request.maxFileSize);
}

QString QtPrompts::browseForFolder(const QString &prompt, const QString &startFolder)
{
    const QString start = QDir(startFolder).exists() ? startFolder : QString();
    QString folder = QFileDialog::getExistingDirectory(shownOwner(), prompt, start);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

void QtPrompts::openFolder(const QString &folder)
{
    // Qt finds no program to hand a folder to when neither xdg-open nor a
    // desktop's own opener is installed.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        throw RuntimeError(
            RuntimeError::FileNotFound,
            QStringLiteral("no file manager or other program to open folders is set up on this computer"));
}

void endAtOnceWhileModal()
{
    stopsignals::endAtOnceWhile([] { return QApplication::activeModalWidget() != nullptr; });
}
