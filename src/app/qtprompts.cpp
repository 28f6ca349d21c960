#include "qtprompts.h"

#include "common/stopsignals.h"

#include <QDesktopServices>
#include <QDir>
#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace {

// Message texts use CR and CR LF as line breaks; Qt's labels want LF.
QString displayText(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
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
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0,
                      1, grid->columnCount());
}

} // namespace

Prompts::Answer QtPrompts::message(const QString &caption, const QString &text, Icon icon, Buttons buttons)
{
    QMessageBox box(m_owner);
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
    QMessageBox box(m_owner);
    prepareMessageBox(box, caption, text, icon);
    box.setDetailedText(details);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

QString QtPrompts::inputText(const QString &caption, const QString &prompt, const QString &preset)
{
    bool ok = false;
    const QString text = QInputDialog::getText(m_owner, caption, displayText(prompt), QLineEdit::Normal, preset, &ok);
    return ok ? text : QString();
}

QString QtPrompts::openFiles(const OpenFilesRequest &request)
{
    QFileDialog dialog(m_owner, request.title);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Cameras write IMG_0001.JPG: match the patterns in any letter case, by the
    // patterns themselves for dialogs that ignore the option below.
    dialog.setNameFilter(anyCaseNameFilter(request.filter));
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    // The bracketed patterns are unreadable: show the label alone.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return openFilesResult(dialog.selectedFiles(), request.maxFileSize);
}

QString QtPrompts::browseForFolder(const QString &prompt, const QString &startFolder)
{
    const QString start = QDir(startFolder).exists() ? startFolder : QString();
    QString folder = QFileDialog::getExistingDirectory(m_owner, prompt, start);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

void QtPrompts::openFolder(const QString &folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void endAtOnceWhileModal()
{
    stopsignals::endAtOnceWhile([] { return QApplication::activeModalWidget() != nullptr; });
}
