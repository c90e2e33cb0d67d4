#pragma once
// Fixtures of the media tests: small shell scripts standing in for external tools, and real
// clips made by ffmpeg.

#include "support/TestSupport.h"

#include <QString>
#include <QStringList>

namespace mediatest {

// Writes "#!/bin/sh" and the body to dir/name, mode 0755, and returns the path.
QString script(const QString& dir, const QString& name, const QString& body);

// Whether the process has gone: no longer there, or a zombie nobody has reaped yet.
bool processGone(pid_t pid);
// Waits (30 s at most, polling) until the process has gone.
bool waitGone(pid_t pid);

// Real clips made by ffmpeg are shared with the other test programs.
using tarvotest::haveFfmpeg;
using tarvotest::makeClip;

} // namespace mediatest

#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
