#pragma once
// Fixtures of the media tests: small shell scripts standing in for external tools, and real
// clips made by ffmpeg.

#include <QString>
#include <QStringList>

namespace mediatest {

// Writes "#!/bin/sh" and the body to dir/name, mode 0755, and returns the path.
QString script(const QString& dir, const QString& name, const QString& body);

// Whether the real ffmpeg and ffprobe are installed.
bool haveFfmpeg();

// Makes a small test clip (320x180, testsrc2 with a sine tone) with ffmpeg at path; extra
// arguments go before the output (for example "-timecode", "10:00:00:00"). Returns false when
// ffmpeg failed.
bool makeClip(const QString& path, const QStringList& extra = {}, double seconds = 1.0,
              const QString& rate = QStringLiteral("25"));

} // namespace mediatest

#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
