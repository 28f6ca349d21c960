// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shrink/batchrun.h"

class Form1;

/// The main window as the source and display of a shrink run.
class WindowBatchHost : public BatchHost
{
public:
    explicit WindowBatchHost(Form1 &form) : m_form(form) { }

    int ItemCount() const override;
    QString ItemText(int position) const override;
    QString outputFolderText() const override;
    std::array<bool, 4> optionStates() const override;
    QString divisorText() const override;
    ProgressSink *progress() override;
    void setBusy(bool busy) override;

private:
    Form1 &m_form;
};
