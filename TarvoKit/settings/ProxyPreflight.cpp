#include "settings/ProxyPreflight.h"

#include "platform/ChildStat.h"
#include "platform/PathText.h"

#include <QFile>

#include <sys/stat.h>

namespace tarvo {

namespace ProxyPreflight {

std::optional<QString> lutInUse(const ProxySettings& proxy, bool analyzeClips)
{
    if (!proxy.enabled && !analyzeClips)
        return std::nullopt;
    LutMode mode = (proxy.lutPath && !proxy.lutPath->isEmpty()) ? LutMode::custom : LutMode::auto_;
    if (proxy.lutMode)
        mode = *proxy.lutMode;
    if (mode != LutMode::custom || !proxy.lutPath || trimmingSpaces(*proxy.lutPath).isEmpty())
        return std::nullopt;
    return *proxy.lutPath;
}

std::optional<QString> blocking(const ProxySettings& proxy, bool analyzeClips, std::optional<bool> lutExists)
{
    const auto lut = lutInUse(proxy, analyzeClips);
    if (!lut || !lutExists || *lutExists)
        return std::nullopt;
    return QStringLiteral("LUT not found: ") + lastComponent(*lut)
        + QStringLiteral(" \u2014 choose another one or remove it.");
}

std::optional<QString> warning(const ProxySettings& proxy, bool analyzeClips, const ExternalTools& resolved)
{
    if ((proxy.enabled || analyzeClips) && (!resolved.ffmpeg || !resolved.ffprobe))
        return QStringLiteral("ffmpeg/ffprobe not found \u2014 thumbnails and proxies will be skipped, "
                              "copy and verification will run.");
    return std::nullopt;
}

std::optional<QString> extraFolderInUse(const ProxySettings& proxy)
{
    if (!proxy.enabled)
        return std::nullopt;
    return proxy.extraFolder;
}

std::optional<QString> extraFolderBlocking(const ProxySettings& proxy, std::optional<bool> folderExists)
{
    if (!proxy.enabled || !proxy.extraFolder || !folderExists || *folderExists)
        return std::nullopt;
    return QStringLiteral("Folder for proxies is not available: ") + *proxy.extraFolder;
}

std::optional<QString> extraFolderBlocking(const ProxySettings& proxy)
{
    if (!proxy.enabled || !proxy.extraFolder)
        return std::nullopt;
    return extraFolderBlocking(proxy, isDirectory(*proxy.extraFolder));
}

bool isDirectory(const QString& path)
{
    if (!ChildStat::answers(path, ChildStat::answerLimit)) return false;
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool lutFound(const QString& path)
{
    if (!ChildStat::answers(path, ChildStat::answerLimit)) return false;
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace ProxyPreflight

} // namespace tarvo
