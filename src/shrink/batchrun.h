// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <array>

class Prompts;
class ProgressSink;
class StepTrap;

/// One file of a run that was not shrunk, with the reason.
struct ItemFailure
{
    QString path;
    QString reason;
};

/// What a run did: how many files it tried and which were not shrunk.
struct BatchSummary
{
    bool ran = false; // false when the run was refused before its loop
    int total = 0;
    int shrunk = 0;
    QList<ItemFailure> failures;
    /// The stop signal that ended the run early, or 0.
    int stopSignal = 0;
};

/// What a shrink run reads and drives. The main window provides one; the
/// command-line batch provides another.
class BatchHost
{
public:
    virtual ~BatchHost() = default;
    virtual int ItemCount() const = 0;
    /// The item at a 1-based position; throws when there is none.
    virtual QString ItemText(int position) const = 0;
    /// The output folder text, read afresh for every file.
    virtual QString outputFolderText() const = 0;
    virtual std::array<bool, 4> optionStates() const = 0;
    virtual QString divisorText() const = 0;
    /// Where progress shows; may be null.
    virtual ProgressSink *progress() = 0;
    /// The hourglass pointer on (true) or back to the default (false).
    virtual void setBusy(bool busy) = 0;
    /// Called after each file with its output path and, when it was not shrunk, the reason.
    virtual void itemFinished(int position, const QString &input, const QString &output, const QString &failure)
    {
        Q_UNUSED(position);
        Q_UNUSED(input);
        Q_UNUSED(output);
        Q_UNUSED(failure);
    }
};

/// "Start Shrinking": runs the converter once per listed file, in list order,
/// writing a reduced copy under the same name into the output folder. Refuses
/// to start again while a run is under way.
class BatchRunner
{
public:
    bool IsShrinking() const { return m_isShrinking; }

    /// Runs the whole batch, closing message included (the work of the
    /// window's `PushButton2_Click`, and of the command-line batch). Each
    /// step runs under the caller's trap, which names the procedure.
    BatchSummary run(BatchHost &host, Prompts &prompts, const QString &appTitle, StepTrap &trap);

private:
    bool m_isShrinking = false;
};

/// The closing message of a run: "Done." when every file was shrunk, else
/// the counts and the reasons, each reason once with its number of files.
QString closingMessage(const BatchSummary &summary);
/// Every file that was not shrunk, one line each with its reason.
QString closingDetails(const BatchSummary &summary);

/// The arguments the converter is given for one file.
QStringList converterArguments(int percent, const QString &outputPath, const QString &inputPath);
