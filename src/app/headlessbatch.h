#pragma once

#include <QTextStream>

struct CommandLineRequest;
class SettingsStore;

/// `vellumdrop --shrink`: runs the same batch as "Start Shrinking" without a
/// window, one line per file, a progress line when the output is a terminal,
/// and a closing summary. Options not given come from the saved settings;
/// nothing is saved. Returns the exit status: 0 when every file was shrunk,
/// 1 when any was not, 2 for a bad reduction.
int runHeadlessBatch(const CommandLineRequest &request, SettingsStore &settings, QTextStream &out, QTextStream &err,
                     bool terminal);
