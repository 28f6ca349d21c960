// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "batchrules.h"
#include "batchrun.h"

#include <QString>
#include <QStringList>

/// Where the command line's run reports as it goes.
class ParallelBatchHost
{
public:
    virtual ~ParallelBatchHost() = default;
    /// A file has ended, in the order files end. `failure` is "" when it was
    /// shrunk; `note` is what the converter noted about a file it wrote.
    virtual void itemFinished(int position, const QString &input, const QString &output, const QString &failure,
                              const QString &note) = 0;
    /// What is under way changed: files ended so far, the number of files, and
    /// the files being shrunk now, in list order.
    virtual void progressChanged(int finished, int total, const QStringList &running) = 0;
    /// Asked between files and while waiting: the number of a stop signal
    /// when the run must stop, else 0.
    virtual int stopRequested() { return 0; }
};

/// One file of a run: its source, where its copy goes, and why it must not
/// be converted ("" when it may), which the run then reports in its place.
struct BatchFile
{
    QString input;
    QString output;
    QString refusal;
};

/// What the command line's run did. The summary lists failures in list order.
struct ParallelBatchResult
{
    BatchSummary summary;
    int notStarted = 0;
    int stopSignal = 0; ///< the signal that stopped the run, or 0
};

/// How long one file may take on a processor of its own before its converter is stopped and the
/// file reported as not shrunk: the converter's cost model promises any input within 5 s on a
/// slow machine, so this is twelve times that. With more jobs than processors each job gets a
/// share of one, and the limit grows by the same factor.
constexpr int kFileTimeLimitSeconds = 60;

/// The time limit of one file of a run of `jobs` at once on `processors`, in milliseconds.
qint64 fileTimeLimitMilliseconds(int jobs, int processors);

/// Runs the converter once per input, up to `jobs` at a time, by the rules
/// every run follows (batchrules.h): the same output names, the same refusal
/// of outputs that would land on a listed file, the same reading of the
/// converter's outcome. Files start in list order, except that a file never
/// starts while an earlier one with the same output path has not ended, so
/// the later file of a name still wins and no two conversions ever write one
/// path at once. Only the command line runs more than one file at a time.
/// A stop (see ParallelBatchHost::stopRequested) starts no further file and
/// stops the running converters, which remove their temporary files.
/// A file that takes longer than `fileTimeLimit` milliseconds (0: fileTimeLimitMilliseconds() for
/// this machine) is given up: its converter is stopped and a new one serves the files after it.
ParallelBatchResult runParallelBatch(const QString &converter, const QStringList &inputs, const QString &outputFolder,
                                     const ConversionChoice &choice, int jobs, ParallelBatchHost &host,
                                     qint64 fileTimeLimit = 0);

/// The same run with each file's output path given (for copies mirrored into
/// folders): files that share an output path still follow the rule above.
ParallelBatchResult runParallelBatch(const QString &converter, const QList<BatchFile> &files,
                                     const ConversionChoice &choice, int jobs, ParallelBatchHost &host,
                                     qint64 fileTimeLimit = 0);
