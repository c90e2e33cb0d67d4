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
// "LUT not found: <file name> — choose another one or remove it." when that file is known to be
// missing (lutExists false); nothing when it exists or its existence was not checked.
std::optional<QString> blocking(const ProxySettings& proxy, bool analyzeClips, std::optional<bool> lutExists);
// The notice that ffmpeg or ffprobe is missing, when proxies or clip analysis are on.
std::optional<QString> warning(const ProxySettings& proxy, bool analyzeClips, const ExternalTools& resolved);
// The extra proxy folder, when proxies are on.
std::optional<QString> extraFolderInUse(const ProxySettings& proxy);
// "Folder for proxies is not available: <folder>" when proxies are on, a folder is set, and it
// is known to be missing.
std::optional<QString> extraFolderBlocking(const ProxySettings& proxy, std::optional<bool> folderExists);
// The same, testing the folder itself.
std::optional<QString> extraFolderBlocking(const ProxySettings& proxy);
// Something exists at the path and it is a folder (a final symbolic link is followed). A path on
// a disk that does not answer within ChildStat::answerLimit is not one: it is asked from a child
// process first, so that no thread of this one waits on that disk for good.
bool isDirectory(const QString& path);
// The LUT file at the path is there, asked the same way.
bool lutFound(const QString& path);

} // namespace ProxyPreflight

} // namespace tarvo
