// SPDX-License-Identifier: GPL-3.0-or-later
#include "steptrap.h"

#include "runtimeerror.h"

#include <new>

StepTrap::StepTrap(Reporter reporter, QString procedure)
    : m_reporter(std::move(reporter)), m_procedure(std::move(procedure))
{ }

bool StepTrap::guarded(int label, const std::function<void()> &body)
{
    // The label is stored before the body runs, so a later report() from the caller carries the
    // label of the last step.
    m_label = label;
    try {
        body();
        return true;
    } catch (const RuntimeError &error) {
        // RuntimeError and bad_alloc derive from std::exception, so they must be caught first;
        // exceptions outside std::exception are not caught here.
        report(error);
    } catch (const std::bad_alloc &) {
        report(RuntimeError(RuntimeError::OutOfMemory));
    } catch (const std::exception &error) {
        report(RuntimeError(RuntimeError::PathFileAccess, QString::fromLocal8Bit(error.what())));
    }
    return false;
}

bool StepTrap::step(int label, const std::function<void()> &body)
{
    return guarded(label, body);
}

bool StepTrap::test(int label, const std::function<bool()> &condition)
{
    bool result = true;
    // result starts true, so a condition that raises leaves it true.
    guarded(label, [&] { result = condition(); });
    return result;
}

void StepTrap::report(const RuntimeError &error)
{
    // With an empty reporter the error is dropped silently, yet step still returns false.
    if (m_reporter)
        m_reporter(error, m_procedure, m_label);
}
