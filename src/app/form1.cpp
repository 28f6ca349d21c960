// SPDX-License-Identifier: GPL-3.0-or-later
#include "form1.h"

#include "help.h"
#include "pointerfeedback.h"
#include "pointerfiles.h"
#include "progressbar.h"
#include "startup.h"
#include "windowbatchhost.h"
#include "common/errorreport.h"
#include "common/prompts.h"
#include "common/runtimeerror.h"
#include "common/steptrap.h"
#include "imagelist/adddialog.h"
#include "imagelist/filedrop.h"
#include "imagelist/samples.h"
#include "shrink/outputfolder.h"
#include "shrink/resizeoptions.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

namespace {

// Layout is given in twips; at 96 dots per inch a pixel is 15 twips.
int px(int twips)
{
    return (twips + 7) / 15;
}

QRect twipRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

QFont windowFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9);
    font.setBold(true);
    return font;
}

QFont bigButtonFont()
{
    QFont font = windowFont();
    font.setPointSizeF(11.25);
    return font;
}

const QString kListHint = QStringLiteral(
    "Drag and drop files here. Double-click item to remove it. "
    "Move | line to right and out of window to reveal full names.");

} // namespace

Form1::Form1(AppContext &context, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_context(context), m_pointer(this)
{
    setObjectName(QStringLiteral("Form1"));
    setFixedSize(px(8040), px(8115));
    setFont(windowFont());
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    buildControls();
    connectReactions();
    connectPointerHandling();
}

Form1::~Form1() = default;

void Form1::buildControls()
{
    auto makeButton = [this](int number, const QString &caption, QRect geometry, QWidget *parent, bool big) {
        auto *button = new QPushButton(caption, parent);
        button->setObjectName(QStringLiteral("PushButton%1").arg(number));
        button->setGeometry(geometry);
        if (big)
            button->setFont(bigButtonFont());
        m_buttons[number - 1] = button;
        return button;
    };

    makeButton(6, QStringLiteral("Help"), twipRect(120, 120, 7800, 405), this, true);

    m_listView = new QTreeView(this);
    m_listView->setObjectName(QStringLiteral("ListView1"));
    m_listView->setGeometry(twipRect(120, 630, 7800, 2535));
    m_listView->setModel(m_list.model());
    m_listView->setSelectionModel(m_list.selectionModel());
    m_listView->setRootIsDecorated(false);
    m_listView->setItemsExpandable(false);
    m_listView->setUniformRowHeights(true);
    m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listView->setDragEnabled(false);
    m_listView->viewport()->setAcceptDrops(true);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_listView->header()->setStretchLastSection(false);
    m_listView->header()->setSectionsMovable(false);
    m_listView->setToolTip(kListHint);

    makeButton(1, QStringLiteral("Add Image File(s)"), twipRect(120, 3250, 3840, 405), this, true);
    makeButton(3, QStringLiteral("Add All File(s) In Folder"), twipRect(4080, 3250, 3840, 405), this, true);
    makeButton(4, QStringLiteral("Clear List"), twipRect(120, 3760, 3840, 405), this, true);
    makeButton(5, QStringLiteral("Load Sample/Example Files"), twipRect(4080, 3760, 3840, 405), this, true);

    m_frame3 = new QGroupBox(QStringLiteral("Resize Options"), this);
    m_frame3->setObjectName(QStringLiteral("Frame3"));
    m_frame3->setGeometry(twipRect(120, 4230, 7800, 1815));
    const std::array<QString, 4> captions = {
        QStringLiteral("Reduce to 1/2 the size"), QStringLiteral("Reduce to 1/3 the size"),
        QStringLiteral("Reduce to 1/4 the size"), QStringLiteral("Reduce to 1/          the size")};
    const std::array<QRect, 4> optionRects = {twipRect(240, 300, 3840, 255), twipRect(240, 650, 3975, 255),
                                              twipRect(240, 960, 3975, 255), twipRect(240, 1320, 3735, 255)};
    m_optionGroup = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        auto *option = new QRadioButton(captions[i], m_frame3);
        option->setObjectName(QStringLiteral("Option%1").arg(i + 1));
        option->setGeometry(optionRects[i]);
        m_optionGroup->addButton(option, i + 1);
        m_options[i] = option;
    }
    m_options[0]->setChecked(true);
    m_text2 = new QLineEdit(m_frame3);
    m_text2->setObjectName(QStringLiteral("Text2"));
    m_text2->setGeometry(twipRect(1560, 1282, 375, 330));
    placeDivisorBoxInGap();
    m_text2->raise();

    m_frame1 = new QGroupBox(QStringLiteral("Save Image(s) To This Folder"), this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    m_frame1->setGeometry(twipRect(120, 6120, 7800, 825));
    m_text1 = new QLineEdit(m_frame1);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setGeometry(twipRect(240, 300, 6660, 345));
    makeButton(7, QStringLiteral("..."), twipRect(6960, 300, 600, 345), m_frame1, false);

    makeButton(2, QStringLiteral("Start Shrinking"), twipRect(120, 7065, 7800, 405), this, true);

    m_progressBar = new ProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar->setGeometry(twipRect(120, 7590, 7800, 405));
    m_progressBar->setCaption(QStringLiteral("Progress Bar"));

    const QList<QWidget *> tabOrder = {m_listView,   m_buttons[0], m_buttons[2], m_buttons[1], m_options[0],
                                       m_options[1], m_buttons[3], m_buttons[4], m_text1,      m_buttons[6],
                                       m_options[2], m_options[3], m_text2,      m_buttons[5]};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void Form1::placeDivisorBoxInGap()
{
    // The N box sits in the run of blanks of "Reduce to 1/          the size".
    // Where this style draws the caption further right than the layout
    // assumes, move the box along so that it covers the blanks, not the "/".
    QRadioButton *option = m_options[3];
    const QFontMetrics metrics(option->font());
    const int captionStart = option->x() + style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, option)
        + style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, option);
    const int gapStart = captionStart + metrics.horizontalAdvance(QStringLiteral("Reduce to 1/"));
    const int gapEnd = captionStart + metrics.horizontalAdvance(QStringLiteral("Reduce to 1/          "));
    const int centred = gapStart + (gapEnd - gapStart - m_text2->width()) / 2;
    if (m_text2->x() < gapStart + 1)
        m_text2->move(std::max(centred, gapStart + 1), m_text2->y());
}

void Form1::connectReactions()
{
    const std::array<void (Form1::*)(), 7> clicks = {
        &Form1::PushButton1_Click, &Form1::PushButton2_Click, &Form1::PushButton3_Click, &Form1::PushButton4_Click,
        &Form1::PushButton5_Click, &Form1::PushButton6_Click, &Form1::PushButton7_Click};
    for (int i = 0; i < 7; ++i) {
        connect(m_buttons[i], &QPushButton::clicked, this, [this, click = clicks[i]] {
            // A press that takes the focus from the N box checks N before its
            // click is taken, however soon the button comes up: a bad N drops
            // the click, just as the box of a slower click does.
            if (runDueDivisorCheck())
                (this->*click)();
        });
    }

    for (QRadioButton *option : m_options) {
        connect(option, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                onOptionClicked();
        });
    }
    connect(m_text1, &QLineEdit::textChanged, this, [this](const QString &text) {
        untrapped("Text1_Change", [&] { saveOutputFolderText(m_context.settings, text); });
    });
    connect(m_text2, &QLineEdit::textChanged, this, [this](const QString &text) {
        untrapped("Text2_Change", [&] { saveDivisorText(m_context.settings, text); });
    });

    m_text2->installEventFilter(this);
    m_listView->installEventFilter(this);
    m_listView->viewport()->installEventFilter(this);
}

QString Form1::procedure(const char *handler)
{
    return QStringLiteral("Quenfold2021/08/31.Form1.") + QLatin1String(handler);
}

void Form1::load()
{
    Form_Load(*this);
}

void Form1::showCentered()
{
    show();
    if (QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        const int insideOffset = geometry().top() - frame.top();
        frame.moveCenter(screen->availableGeometry().center());
        // Wayland ignores this: a program cannot place its window there.
        move(frame.topLeft());
        m_placedTop = frame.top() + insideOffset;
    }
}

int Form1::pointerScreenRow(const QPoint &position) const
{
    // Wayland never tells a program where the pointer is on the screen, only
    // where it is in its window: count as if the window stood where it was asked to.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return m_placedTop + m_listView->viewport()->mapTo(this, position).y();
    return QCursor::pos().y();
}

void Form1::setOptionSelected(int number, bool selected)
{
    QRadioButton *option = m_options.at(number - 1);
    if (!selected) {
        // An exclusive group refuses to clear its checked button; a stored
        // "False" for every option must still leave none selected.
        m_optionGroup->setExclusive(false);
        option->setChecked(false);
        m_optionGroup->setExclusive(true);
        return;
    }
    if (option->isChecked())
        onOptionClicked();
    else
        option->setChecked(true);
}

std::array<bool, 4> Form1::optionStates() const
{
    return {m_options[0]->isChecked(), m_options[1]->isChecked(), m_options[2]->isChecked(), m_options[3]->isChecked()};
}

void Form1::onOptionClicked()
{
    untrapped("Option_Click", [&] { saveOptionStates(m_context.settings, optionStates()); });
}

void Form1::untrapped(const char *handler, const std::function<void()> &body)
{
    try {
        body();
    } catch (const RuntimeError &error) {
        m_context.prompts.reportError(error, procedure(handler), 0);
    }
}

void Form1::PushButton1_Click()
{
    StepTrap trap = reportingTrap(m_context.prompts, procedure("PushButton1_Click"));
    addImageFilesByDialog(m_list, m_context.prompts, m_appTitle, trap);
}

void Form1::PushButton2_Click()
{
    if (m_batch.IsShrinking())
        return;
    WindowBatchHost host(*this);
    StepTrap trap = reportingTrap(m_context.prompts, procedure("PushButton2_Click"));
    m_lastRun = m_batch.run(host, m_context.prompts, m_appTitle, trap);
}

void Form1::PushButton3_Click()
{
    StepTrap trap = reportingTrap(m_context.prompts, procedure("PushButton3_Click"));
    m_addAll.run({m_list, m_pointer, m_context.prompts, m_context.settings, m_appTitle}, trap);
}

void Form1::PushButton4_Click()
{
    StepTrap trap = reportingTrap(m_context.prompts, procedure("PushButton4_Click"));
    // The list is also kept whole while a run is under way, even if another
    // command has put the pointer back to the default meanwhile.
    trap.step(100, [&] {
        if (!m_batch.IsShrinking())
            m_list.ClearList(m_pointer);
    });
}

void Form1::PushButton5_Click()
{
    StepTrap trap = reportingTrap(m_context.prompts, procedure("PushButton5_Click"));
    trap.step(100, [&] {
        LoadSampleFiles(m_list, m_context.prompts, m_context.settings, m_context.programFolder, m_appTitle);
    });
}

void Form1::PushButton6_Click()
{
    StepTrap trap = reportingTrap(m_context.prompts, procedure("PushButton6_Click"));
    showHelpMessage(m_context.prompts, m_appTitle, trap);
}

void Form1::PushButton7_Click()
{
    StepTrap trap = reportingTrap(m_context.prompts, procedure("PushButton7_Click"));
    pickOutputFolder(
        m_context.prompts, m_context.settings, [this](const QString &folder) { m_text1->setText(folder); }, trap);
}

void Form1::Text2_LostFocus()
{
    checkDivisor();
}

bool Form1::checkDivisor()
{
    // The message box takes the focus too; one check at a time.
    if (m_checkingDivisor)
        return true;
    m_checkingDivisor = true;
    const bool numeric = checkDivisorText(m_context.prompts, m_appTitle, m_text2->text());
    if (!numeric)
        m_text2->setFocus(Qt::OtherFocusReason);
    m_checkingDivisor = false;
    return numeric;
}

bool Form1::runDueDivisorCheck()
{
    if (!m_divisorCheckDue)
        return true;
    m_divisorCheckDue = false;
    return checkDivisor();
}

void Form1::ListView1_DblClick()
{
    if (m_batch.IsShrinking())
        return;
    m_list.RemoveSelectedItem(m_pointer);
}

void Form1::ListView1_KeyDown(int key)
{
    if (key == Qt::Key_Delete && !m_batch.IsShrinking())
        m_list.RemoveSelectedItem(m_pointer);
}

void Form1::ListView1_OLEDragOver(QDragMoveEvent *event)
{
    // Ignoring the data shows the no-drop pointer and refuses the drop.
    if (offersFileList(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Form1::ListView1_OLEDragDrop(QDropEvent *event)
{
    const QStringList dropped = droppedPaths(event->mimeData());
    if (dropped.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    untrapped("ListView1_OLEDragDrop", [&] {
        reportListingProblems(m_context.prompts, m_appTitle, addDroppedPaths(m_list, dropped, m_context.prompts));
    });
}

void Form1::connectPointerHandling()
{
    // The view has selected the pressed item by the time it reports the
    // press, so a press on an item is the item click that a drag starts from.
    connect(m_listView, &QAbstractItemView::pressed, this, &Form1::ListView1_ItemClick);
    m_listView->viewport()->setMouseTracking(true);

    m_pointerFeedback = new PointerFeedback(m_pointer, this);
    for (QPushButton *button : m_buttons)
        m_pointerFeedback->watch(button, HoverPointer::Hand);
    // Option3, Option4 and the bar reset the pointer too, so that the hand
    // never stays on after the pointer leaves a button for one of them.
    const QList<QWidget *> plain = {this,
                                    m_frame1,
                                    m_frame3,
                                    m_options[0],
                                    m_options[1],
                                    m_options[2],
                                    m_options[3],
                                    m_text1,
                                    m_text2,
                                    m_listView,
                                    m_listView->header()->viewport(),
                                    m_progressBar};
    for (QWidget *control : plain)
        m_pointerFeedback->watch(control, HoverPointer::Default);
}

void Form1::ListView1_ItemClick()
{
    // Without a readable "drag.ico" the list keeps the default pointer; the
    // drag works all the same.
    try {
        m_listView->setCursor(loadPointerFile(m_context.programFolder + QStringLiteral("/drag.ico")));
    } catch (const RuntimeError &) {
        m_listView->unsetCursor();
    }
    m_listView->setDragEnabled(false);
    m_listDrag.itemClicked();
}

void Form1::ListView1_MouseDown()
{
    m_listDrag.buttonDown();
}

void Form1::ListView1_MouseMove(const QPoint &position)
{
    pointerMovedOver(m_pointer, HoverPointer::Default);
    if (!m_listDrag.isDragging())
        return;
    const int reveal = m_listDrag.pointerMoved(m_listView->indexAt(position), pointerScreenRow(position));
    if (reveal > 0)
        m_listView->scrollTo(m_list.model()->index(reveal - 1, 0));
}

void Form1::ListView1_MouseUp()
{
    m_listDrag.buttonUp();
    m_listView->setCursor(Qt::ArrowCursor);
}

bool Form1::listPointerEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        ListView1_MouseDown();
        // The view would clear the selection on a press below the last item;
        // the selected item must stay for a double-click or Delete to remove.
        return !m_listView->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint()).isValid();
    case QEvent::MouseMove:
        ListView1_MouseMove(static_cast<QMouseEvent *>(event)->position().toPoint());
        // The view's own drag-to-select would pull the selection off the
        // dragged path.
        return m_listDrag.isDragging();
    case QEvent::MouseButtonRelease: ListView1_MouseUp(); return false;
    default: return false;
    }
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_listView->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: ListView1_OLEDragOver(static_cast<QDragMoveEvent *>(event)); return true;
        case QEvent::Drop: ListView1_OLEDragDrop(static_cast<QDropEvent *>(event)); return true;
        default: break;
        }
    }
    if (watched == m_text2 && event->type() == QEvent::FocusOut) {
        // Switching to another program is not leaving the box.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // The check runs once the focus has settled (a box shown inside the
        // focus change would upset it), or sooner, when a button click comes first.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            m_divisorCheckDue = true;
            QMetaObject::invokeMethod(
                this, [this] { runDueDivisorCheck(); }, Qt::QueuedConnection);
        }
    }
    if (watched == m_listView->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        ListView1_DblClick();
        return true;
    }
    if (watched == m_listView && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete) {
            ListView1_KeyDown(key->key());
            return true;
        }
    }
    if (watched == m_listView->viewport() && listPointerEvent(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

void Form1::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (m_context.endProgram)
        m_context.endProgram();
}
