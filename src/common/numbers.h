// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// Number rules shared by the reduction and the progress display.
namespace numbers {

/// Rounds to the nearest whole number, halves to the even neighbour.
double roundHalfEven(double value);

/// True for text that reads as a number: optional sign, decimals, exponent,
/// blanks around it. The empty text is not numeric.
bool isNumeric(const QString &text);

/// Converts text to a 16-bit integer, rounding halves to even. Throws a
/// type-mismatch error for text that is no number, an overflow outside
/// -32768 to 32767.
int toInteger16(const QString &text);

} // namespace numbers
