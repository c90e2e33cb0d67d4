/*
 * Works out from the proxy settings, and from what was found at their paths, whether a job is held
 * back and what the user is told. The overloads that are handed a Presence only choose words and
 * touch no disk. The looking is done by folderAt and lutAt, which share one helper that asks a
 * child process before calling stat here. No state is kept between calls.
 */
#include "settings/ProxyPreflight.h"

#include "foundation/Messages.h"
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
    // A set mode overrides the derived one: a path with no mode gives custom, while the same path
    // with mode builtin gives no file.
    LutMode mode = (proxy.lutPath && !proxy.lutPath->isEmpty()) ? LutMode::custom : LutMode::auto_;
    if (proxy.lutMode)
        mode = *proxy.lutMode;
    // The path is tested again because custom may be set without one, and a path of spaces alone
    // is not empty, so it derives custom above.
    if (mode != LutMode::custom || !proxy.lutPath || trimmingSpaces(*proxy.lutPath).isEmpty())
        return std::nullopt;
    return *proxy.lutPath;
}

namespace {

// What is said of a path whose look told nothing of it: its disk did not answer, or it was not
// asked at all. Nothing for a look that found it or found it missing.
std::optional<QString> untold(const QString& path, Presence look)
{
    if (look == Presence::silent) return Msg::diskNotAnswering(path, ChildStat::answerLimit);
    if (look == Presence::unasked) return Msg::folderNotAsked(path);
    return std::nullopt;
}

Presence look(const QString& path, bool folder)
{
    // An answer only means the disk replied; whether the path exists is settled by stat below.
    switch (ChildStat::replyOf(path, ChildStat::answerLimit)) {
    case ChildStat::Reply::answered: break;
    case ChildStat::Reply::silent: return Presence::silent;
    case ChildStat::Reply::unasked: return Presence::unasked;
    }
    struct stat st {};
    // Any stat failure counts as missing, a denied permission included. Without the folder flag, a
    // folder at the path counts as there.
    const bool there = ::stat(QFile::encodeName(path).constData(), &st) == 0 && (!folder || S_ISDIR(st.st_mode));
    return there ? Presence::there : Presence::missing;
}

} // namespace

std::optional<QString> blocking(const ProxySettings& proxy, bool analyzeClips, std::optional<Presence> look)
{
    const auto lut = lutInUse(proxy, analyzeClips);
    if (!lut || !look || *look == Presence::there)
        return std::nullopt;
    if (*look != Presence::missing) return untold(*lut, *look);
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

std::optional<QString> extraFolderBlocking(const ProxySettings& proxy, std::optional<Presence> look)
{
    if (!proxy.enabled || !proxy.extraFolder || !look || *look == Presence::there)
        return std::nullopt;
    if (*look != Presence::missing) return untold(*proxy.extraFolder, *look);
    return QStringLiteral("Folder for proxies is not available: ") + *proxy.extraFolder;
}

std::optional<QString> extraFolderBlocking(const ProxySettings& proxy)
{
    // Tested before looking, so an unset folder is never dereferenced and no child process is
    // asked needlessly.
    if (!proxy.enabled || !proxy.extraFolder)
        return std::nullopt;
    return extraFolderBlocking(proxy, folderAt(*proxy.extraFolder));
}

Presence folderAt(const QString& path) { return look(path, true); }

Presence lutAt(const QString& path) { return look(path, false); }

} // namespace ProxyPreflight

} // namespace tarvo
