// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QTextStream>

struct CommandLineRequest;
class SettingsStore;

/// `vellumdrop --shrink`: runs the same batch as "Start Shrinking" without a
/// window, one line per file, a progress line when `terminal` (standard error
/// is a terminal), and a closing summary. Options not given come from the
/// saved settings; nothing is saved. Returns the exit status: 0 when every
/// file was shrunk or up to date, 1 when any was not, 2 for a bad reduction
/// or folders that cannot be used together.
int runHeadlessBatch(const CommandLineRequest &request, SettingsStore &settings, QTextStream &out, QTextStream &err,
                     bool terminal);

/// The progress line of a run on a terminal: "1234 of 20000 (6%), 41 files/s,
/// about 7 min left, shrinking a.jpg, b.jpg", the rate and the time left once
/// a second has passed, cut to one line of an ordinary terminal.
QString progressLine(int finished, int total, qint64 elapsedMilliseconds, const QStringList &running);
