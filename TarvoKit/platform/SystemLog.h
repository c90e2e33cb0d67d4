#pragma once
// The process's log: one line to the system log (syslog, read with journalctl) and the same line
// to standard error.

#include <QString>

namespace tarvo {

// Writes one line to syslog(3) at the notice level and to standard error. Thread-safe.
void systemLog(const QString& line);

} // namespace tarvo
