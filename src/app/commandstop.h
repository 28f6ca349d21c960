#pragma once

#include <QString>

#include <sys/types.h>

/// Ctrl-C (SIGINT) and SIGTERM for the command line's run. The first signal
/// is only noted: the run asks received() between files, starts no new one
/// and stops the converters at work. A second signal ends the program at
/// once: the converters still at work are sent SIGTERM (they remove their own
/// temporary files), the provisioned converter is deleted, and the exit
/// status is 128 plus the first signal's number.
namespace commandstop {

/// Installs the handlers for SIGINT and SIGTERM.
void install();
/// The first signal received, or 0.
int received();
/// The provisioned converter, deleted by a second signal; "" for none.
void setConverterPath(const QString &path);
/// A converter at work, or one that has ended.
void addChild(pid_t pid);
void removeChild(pid_t pid);

} // namespace commandstop
