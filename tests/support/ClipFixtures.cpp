/*
 * Builds a clip whose single segment is its own path, wraps it in an entry, then sets the video
 * details on that entry.
 */
#include "support/ClipFixtures.h"

namespace tarvotest {

tarvo::ClipEntry videoClipEntry(const QString& name, const QString& path, double seconds)
{
    tarvo::Clip c;
    c.name = name;
    c.path = path;
    c.segments = {path};
    c.bytes = 1500;
    tarvo::ClipEntry e(c);
    tarvo::ClipInfo info;
    info.codec = "h264";
    info.width = 1920;
    info.height = 1080;
    info.frameRate = "25";
    info.duration = seconds;
    e.info = info;
    return e;
}

} // namespace tarvotest
