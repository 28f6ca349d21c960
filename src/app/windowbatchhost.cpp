// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowbatchhost.h"

#include "form1.h"
#include "progressbar.h"

#include <QLineEdit>

// Nothing is copied: every call reads the window's image list as it stands at that moment.
int WindowBatchHost::ItemCount() const
{
    return m_form.imageList().ItemCount();
}

QString WindowBatchHost::ItemText(int position) const
{
    return m_form.imageList().ItemText(position);
}

QString WindowBatchHost::outputFolderText() const
{
    // The output folder and the divisor are handed over as the raw text of their boxes; any
    // parsing is left to the run.
    return m_form.text1()->text();
}

std::array<bool, 4> WindowBatchHost::optionStates() const
{
    return m_form.optionStates();
}

QString WindowBatchHost::divisorText() const
{
    return m_form.text2()->text();
}

ProgressSink *WindowBatchHost::progress()
{
    // The window's ProgressBar is itself a ProgressSink, so the run writes its value and caption
    // straight to the bar.
    return m_form.progressBar();
}

void WindowBatchHost::setBusy(bool busy)
{
    // Setting busy shows the hourglass, which also stops hover feedback; clearing it returns to
    // the default pointer, not the custom one.
    m_form.pointer().setBusy(busy);
}
