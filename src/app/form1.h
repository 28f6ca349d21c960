// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "appcontext.h"
#include "windowpointer.h"
#include "imagelist/addfolder.h"
#include "imagelist/imagelist.h"
#include "imagelist/listdrag.h"
#include "shrink/batchrun.h"

#include <QWidget>
#include <array>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeView;
class QButtonGroup;
class QDragMoveEvent;
class QDropEvent;
class ProgressBar;
class PointerFeedback;

/// The main window: builds its controls and routes each event to a handler.
/// The work of each handler lives in the subsystem that owns it.
class Form1 : public QWidget
{
    Q_OBJECT
public:
    explicit Form1(AppContext &context, QWidget *parent = nullptr);
    ~Form1() override;

    /// The procedure path of a window handler, as the error report quotes it.
    static QString procedure(const char *handler);

    /// Runs the start-up sequence; call once before the window is first shown.
    void load();
    /// Shows the window centred on the screen (on Wayland the desktop places it).
    void showCentered();
    /// The pointer's screen row for the list's scroll band, the pointer being at `position` in the list.
    int pointerScreenRow(const QPoint &position) const;

    AppContext &context() { return m_context; }
    WindowPointer &pointer() { return m_pointer; }
    ImageList &imageList() { return m_list; }
    const QString &appTitle() const { return m_appTitle; }
    void setAppTitle(const QString &title) { m_appTitle = title; }

    /// Push buttons by their number, 1 to 7.
    QPushButton *pushButton(int number) const { return m_buttons.at(number - 1); }
    /// Option buttons by their number, 1 to 4.
    QRadioButton *option(int number) const { return m_options.at(number - 1); }
    QTreeView *listView() const { return m_listView; }
    QLineEdit *text1() const { return m_text1; }
    QLineEdit *text2() const { return m_text2; }
    QGroupBox *frame1() const { return m_frame1; }
    QGroupBox *frame3() const { return m_frame3; }
    ProgressBar *progressBar() const { return m_progressBar; }
    ListDrag &listDrag() { return m_listDrag; }

    /// Selects or deselects an option as code; selecting fires its save reaction.
    void setOptionSelected(int number, bool selected);
    std::array<bool, 4> optionStates() const;
    bool isShrinking() const { return m_batch.IsShrinking(); }
    /// What the last shrink run did.
    const BatchSummary &lastRun() const { return m_lastRun; }

public slots:
    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton3_Click();
    void PushButton4_Click();
    void PushButton5_Click();
    void PushButton6_Click();
    void PushButton7_Click();
    void ListView1_DblClick();
    void ListView1_KeyDown(int key);
    void ListView1_ItemClick();
    void ListView1_MouseDown();
    /// The position is in the list's own (viewport) coordinates.
    void ListView1_MouseMove(const QPoint &position);
    void ListView1_MouseUp();
    void ListView1_OLEDragOver(QDragMoveEvent *event);
    void ListView1_OLEDragDrop(QDropEvent *event);
    void Text2_LostFocus();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void connectReactions();
    void connectPointerHandling();
    /// Routes the list's button and move events; true when the list must not see the event.
    bool listPointerEvent(QEvent *event);
    void placeDivisorBoxInGap();
    void onOptionClicked();
    /// Checks N as leaving its box does; false when it is not numeric (the user was told).
    bool checkDivisor();
    /// Runs the check that leaving the N box made due, if it has not run yet;
    /// false when it found N not numeric.
    bool runDueDivisorCheck();
    /// Runs a handler that has no trap of its own; an error still reaches the user.
    void untrapped(const char *handler, const std::function<void()> &body);

    AppContext &m_context;
    WindowPointer m_pointer;
    ImageList m_list;
    AddAllInFolder m_addAll;
    QString m_appTitle;
    BatchRunner m_batch;
    BatchSummary m_lastRun;
    bool m_checkingDivisor = false;
    /// The N box lost the focus and its check has not run yet.
    bool m_divisorCheckDue = false;
    /// The screen row showCentered() asked for the window's inside to start at.
    int m_placedTop = 0;

    std::array<QPushButton *, 7> m_buttons{};
    std::array<QRadioButton *, 4> m_options{};
    QButtonGroup *m_optionGroup = nullptr;
    QTreeView *m_listView = nullptr;
    QGroupBox *m_frame1 = nullptr;
    QGroupBox *m_frame3 = nullptr;
    QLineEdit *m_text1 = nullptr;
    QLineEdit *m_text2 = nullptr;
    ProgressBar *m_progressBar = nullptr;
    ListDrag m_listDrag{m_list};
    PointerFeedback *m_pointerFeedback = nullptr;
};
