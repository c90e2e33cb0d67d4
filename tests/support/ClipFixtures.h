#pragma once
// Clip entries of the card reports, as the record and report tests hand-make them.

#include "records/Report.h"

#include <QString>

namespace tarvotest {

// A clip of one file of 1500 bytes at path: H.264, 1920x1080, 25 fps, `seconds` long. Format,
// camera, timecode and the rest are left for the test to set.
tarvo::ClipEntry videoClipEntry(const QString& name, const QString& path, double seconds);

} // namespace tarvotest
