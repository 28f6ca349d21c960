// SPDX-License-Identifier: GPL-3.0-or-later
#include "resizeoptions.h"

#include "common/numbers.h"
#include "common/prompts.h"
#include "common/runtimeerror.h"
#include "common/settingsstore.h"

// Stores the window's reduction choices, the four option states as True or False under their keys
// and the 1/N divisor text as typed. It also turns the divisor into a percentage, for example N =
// 8 gives 12.5, rounded half to even to 12. When the divisor text is not numeric, it shows a
// message and returns false.
void saveOptionStates(SettingsStore &settings, const std::array<bool, 4> &selected)
{
    for (int i = 0; i < 4; ++i)
        settings.write(stored::options.at(i), truthText(selected[i]));
}

void saveDivisorText(SettingsStore &settings, const QString &text)
{
    settings.write(stored::divisor, text);
}

int percentFromDivisor(const QString &divisorText)
{
    const int divisor = numbers::toInteger16(divisorText);
    if (divisor == 0)
        throw RuntimeError(RuntimeError::DivisionByZero);
    return static_cast<int>(numbers::roundHalfEven(1.0 / divisor * 100.0));
}

bool checkDivisorText(Prompts &prompts, const QString &appTitle, const QString &text)
{
    if (numbers::isNumeric(text))
        return true;
    prompts.message(appTitle, QStringLiteral("Must be a numeric value."));
    return false;
}
