#pragma once
// The checks of the proxy settings made before a job starts.

#include "media/ProxySettings.h"
#include "media/Tools.h"

#include <QString>

#include <optional>

namespace tarvo {

// The checks of the proxy settings that decide whether a job may start and what the user is told.
namespace ProxyPreflight {

// The user's own LUT file a job would use: only with proxies or clip analysis on, in the custom
// mode (set, or derived from a set path), with a path that is not blank.
std::optional<QString> lutInUse(const ProxySettings& proxy, bool analyzeClips);
// What a look at a path found: it is there (as what was looked for), it is not, or nothing is known
// of it: its disk did not answer (silent), or no helper process could ask it (unasked: the
// program's launchers do not answer, which says nothing against the disk).
enum class Presence { there, missing, silent, unasked };

// "LUT not found: <file name> — choose another one or remove it." when that file is known to be
// missing; the words of a disk that does not answer, or of one that could not be asked, when
// nothing is known of it; nothing when it exists or its existence was not checked.
std::optional<QString> blocking(const ProxySettings& proxy, bool analyzeClips, std::optional<Presence> lut);
// The notice that ffmpeg or ffprobe is missing, when proxies or clip analysis are on.
std::optional<QString> warning(const ProxySettings& proxy, bool analyzeClips, const ExternalTools& resolved);
// The extra proxy folder, when proxies are on.
std::optional<QString> extraFolderInUse(const ProxySettings& proxy);
// "Folder for proxies is not available: <folder>" when proxies are on, a folder is set, and it
// is known to be missing; the words of its disk as above when nothing is known of it.
std::optional<QString> extraFolderBlocking(const ProxySettings& proxy, std::optional<Presence> folder);
// The same, looking at the folder itself.
std::optional<QString> extraFolderBlocking(const ProxySettings& proxy);
// Whether something is at the path and it is a folder (a final symbolic link is followed). The
// path is asked from a child process first, within ChildStat::answerLimit, so that no thread of
// this one waits on a disk that does not answer for good; then silent or unasked as it went.
Presence folderAt(const QString& path);
// Whether the LUT file at the path is there, asked the same way.
Presence lutAt(const QString& path);

} // namespace ProxyPreflight

} // namespace tarvo
