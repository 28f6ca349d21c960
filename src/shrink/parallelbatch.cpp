// SPDX-License-Identifier: GPL-3.0-or-later
#include "parallelbatch.h"

#include "processrunner.h"

#include "common/stopsignals.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// How often a stop is looked for while every converter is busy.
constexpr int kStopCheckMilliseconds = 50;

struct Item
{
    QString input;
    QString output;
    QString refusal;
    bool started = false;
    bool ended = false;
    QString failure;
};

/// A converter that serves one file after another, and the file it is on (-1: none).
struct Worker
{
    std::unique_ptr<ServingProcess> process;
    int item = -1;
    QElapsedTimer since; ///< since the file was handed over
    bool overTime = false; ///< stopped for taking too long
};

QStringList inputsOf(const QList<BatchFile> &files)
{
    QStringList inputs;
    inputs.reserve(files.size());
    for (const BatchFile &file : files)
        inputs << file.input;
    return inputs;
}

class Scheduler
{
public:
    Scheduler(const QString &converter, const QList<BatchFile> &files, const ConversionChoice &choice, int jobs,
              ParallelBatchHost &host, qint64 fileTimeLimit)
        : m_converter(converter), m_choice(choice), m_jobs(std::max(1, jobs)), m_host(host), m_sources(inputsOf(files)),
          m_workers(size_t(m_jobs)),
          m_fileTimeLimit(fileTimeLimit > 0 ? fileTimeLimit
                                            : fileTimeLimitMilliseconds(m_jobs, QThread::idealThreadCount()))
    {
        m_items.reserve(size_t(files.size()));
        for (const BatchFile &file : files) {
            Item item;
            item.input = file.input;
            item.output = file.output;
            item.refusal = file.refusal;
            m_waiting[item.output].append(int(m_items.size()));
            m_items.push_back(std::move(item));
        }
    }

    ParallelBatchResult run()
    {
        // A stop signal is the run's to act on: it stops the converters and reports.
        const stopsignals::RunScope runScope;
        QTimer stopCheck;
        QObject::connect(&stopCheck, &QTimer::timeout, [this] { fill(); });
        stopCheck.start(kStopCheckMilliseconds);
        fill();
        if (m_running > 0 || m_next < m_items.size())
            m_loop.exec();
        stopCheck.stop();
        for (Worker &worker : m_workers) {
            if (worker.process)
                worker.process->finish();
        }
        m_retired.clear();
        return result();
    }

private:
    /// Starts files while there is room, in list order, passing over a file
    /// whose output an earlier file has yet to write.
    void fill()
    {
        m_retired.clear();
        if (!m_stopSignal)
            m_stopSignal = m_host.stopRequested();
        if (m_stopSignal) {
            stopAll();
        } else {
            stopOverdue();
            for (size_t i = m_next; i < m_items.size() && m_running < m_jobs; ++i) {
                Item &item = m_items[i];
                if (!item.started && m_waiting.value(item.output).constFirst() == int(i))
                    start(int(i));
            }
            while (m_next < m_items.size() && m_items[m_next].started)
                ++m_next;
        }
        if (m_running == 0 && (m_stopSignal || m_next == m_items.size()))
            m_loop.quit();
    }

    void start(int index)
    {
        Item &item = m_items[size_t(index)];
        item.started = true;
        ++m_running;
        if (!item.refusal.isEmpty()) {
            end(index, item.refusal, QString());
            return;
        }
        const QString clash = m_sources.clash(item.input, item.output);
        if (!clash.isEmpty()) {
            end(index, clash, QString());
            return;
        }
        const QStringList arguments = converterArguments(m_choice, item.output, item.input);
        // A free worker whose converter still runs takes the file; else a new converter is started in its place.
        Worker *chosen = nullptr;
        for (Worker &worker : m_workers) {
            if (worker.item < 0 && (!chosen || (worker.process && worker.process->idle())))
                chosen = &worker;
        }
        chosen->item = index;
        if (!chosen->process || !chosen->process->idle()) {
            if (chosen->process)
                m_retired.push_back(std::move(chosen->process));
            const int slot = int(chosen - m_workers.data());
            const ProcessCommand command{m_converter, {QStringLiteral("--serve")}};
            chosen->process = std::make_unique<ServingProcess>(command, [this, slot] { converterEnded(slot); });
        }
        // One that could not start says so on the next turn.
        chosen->overTime = false;
        chosen->since.start();
        if (chosen->process->idle())
            chosen->process->submit(arguments);
        reportProgress();
    }

    void converterEnded(int slot)
    {
        Worker &worker = m_workers[size_t(slot)];
        const int index = worker.item;
        worker.item = -1;
        Item &item = m_items[size_t(index)];
        // Ctrl-C on a terminal reaches the converters too: one that ended by it was stopped, not failed.
        if (!m_stopSignal)
            m_stopSignal = m_host.stopRequested();
        const ServingProcess &process = *worker.process;
        removeConverterLeftover(process.outcome(), item.output);
        QString failure;
        if (m_stopping || m_stopSignal)
            failure = QStringLiteral("the run was stopped");
        else if (worker.overTime && process.outcome().crashed)
            failure = QStringLiteral("not shrunk within %1 seconds; the converter was stopped")
                          .arg((m_fileTimeLimit + 999) / 1000);
        else
            failure = converterFailure(process.outcome(), process.result(), item.input, item.output);
        const QString note = failure.isEmpty() ? converterNote(process.outcome(), item.input) : QString();
        end(index, failure, note);
        if (!m_stopping)
            QTimer::singleShot(0, &m_loop, [this] { fill(); });
    }

    void end(int index, const QString &failure, const QString &note)
    {
        Item &item = m_items[size_t(index)];
        item.ended = true;
        item.failure = failure;
        --m_running;
        ++m_ended;
        m_waiting[item.output].removeFirst();
        m_host.itemFinished(index + 1, item.input, item.output, failure, note);
        if (failure.isEmpty()) {
            if (const int earlier = m_written.record(index + 1, item.output, item.input)) {
                Item &replaced = m_items[size_t(earlier - 1)];
                replaced.failure = replacedReason(item.input);
                m_host.itemFinished(earlier, replaced.input, replaced.output, replaced.failure, QString());
            }
        }
        reportProgress();
    }

    /// Stops the converters whose file has taken longer than the limit; each ends, the file is
    /// reported, and the worker starts a new converter for its next file.
    void stopOverdue()
    {
        for (Worker &worker : m_workers) {
            if (worker.item >= 0 && worker.process && !worker.overTime && worker.since.isValid()
                && worker.since.elapsed() > m_fileTimeLimit) {
                worker.overTime = true;
                worker.process->stop();
            }
        }
    }

    /// Stops every running converter; each ends as stopped.
    void stopAll()
    {
        if (m_stopping)
            return;
        m_stopping = true;
        for (Worker &worker : m_workers) {
            if (worker.process)
                worker.process->stop();
        }
    }

    void reportProgress()
    {
        // A file is under way only while a worker has it: looked up there, so that a long list costs nothing here.
        std::vector<int> busy;
        for (const Worker &worker : m_workers) {
            if (worker.item >= 0)
                busy.push_back(worker.item);
        }
        std::sort(busy.begin(), busy.end());
        QStringList running;
        for (const int index : busy)
            running << m_items[size_t(index)].input;
        m_host.progressChanged(m_ended, int(m_items.size()), running);
    }

    ParallelBatchResult result() const
    {
        ParallelBatchResult result;
        result.summary.ran = true;
        result.stopSignal = m_stopSignal;
        for (const Item &item : m_items) {
            if (!item.ended) {
                ++result.notStarted;
                continue;
            }
            ++result.summary.total;
            if (item.failure.isEmpty())
                ++result.summary.shrunk;
            else
                result.summary.failures.append({item.input, item.failure});
        }
        return result;
    }

    QString m_converter;
    ConversionChoice m_choice;
    int m_jobs;
    ParallelBatchHost &m_host;
    ListedSources m_sources;
    WrittenOutputs m_written;
    std::vector<Item> m_items;
    /// For each output path, the files that write it and have not ended, in list order.
    QHash<QString, QList<int>> m_waiting;
    std::vector<Worker> m_workers; ///< one per job that may run at once
    qint64 m_fileTimeLimit; ///< milliseconds
    /// Converters that have ended, released on the next turn (never inside their own signal).
    std::vector<std::unique_ptr<ServingProcess>> m_retired;
    size_t m_next = 0; ///< every file before this one has started
    int m_running = 0;
    int m_ended = 0;
    int m_stopSignal = 0;
    bool m_stopping = false;
    QEventLoop m_loop;
};

} // namespace

qint64 fileTimeLimitMilliseconds(int jobs, int processors)
{
    const qint64 share = (std::max(1, jobs) + std::max(1, processors) - 1) / std::max(1, processors);
    return qint64(kFileTimeLimitSeconds) * 1000 * share;
}

ParallelBatchResult runParallelBatch(const QString &converter, const QStringList &inputs, const QString &outputFolder,
                                     const ConversionChoice &choice, int jobs, ParallelBatchHost &host,
                                     qint64 fileTimeLimit)
{
    QList<BatchFile> files;
    files.reserve(inputs.size());
    for (const QString &input : inputs)
        files.append({input, outputPathFor(outputFolder, input, choice.format), QString()});
    return runParallelBatch(converter, files, choice, jobs, host, fileTimeLimit);
}

ParallelBatchResult runParallelBatch(const QString &converter, const QList<BatchFile> &files,
                                     const ConversionChoice &choice, int jobs, ParallelBatchHost &host,
                                     qint64 fileTimeLimit)
{
    Scheduler scheduler(converter, files, choice, jobs, host, fileTimeLimit);
    return scheduler.run();
}
