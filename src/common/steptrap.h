// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>

class RuntimeError;

/// Gives a command its line labels and the resume rule: a step that raises a
/// run-time error is reported with the label of the step, and the command goes
/// on with its next step. A test that raises counts as passed, so the command
/// carries on with the branch the test guards.
class StepTrap
{
public:
    using Reporter = std::function<void(const RuntimeError &error, const QString &procedure, int label)>;

    StepTrap(Reporter reporter, QString procedure);

    /// Runs one labelled step; returns false when it raised (and was reported).
    bool step(int label, const std::function<void()> &body);
    /// Evaluates a labelled test; a test that raised is reported and yields true.
    bool test(int label, const std::function<bool()> &condition);
    /// Reports an error caught by the caller itself, under the current label.
    void report(const RuntimeError &error);

    int label() const { return m_label; }
    const QString &procedure() const { return m_procedure; }

private:
    bool guarded(int label, const std::function<void()> &body);

    Reporter m_reporter;
    QString m_procedure;
    int m_label = 0;
};
