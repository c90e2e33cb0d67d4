/*
 * Makes the private working folder and settles what must be known before a picture is made:
 * whether a clip can be decoded, what its metadata says and which LUT applies. The constructor
 * fills the backend table that the support check, the probe and the MXF retry all look in. LUT
 * files are copied into the private folder and prepareLUT hands out paths inside it, so those
 * paths hold only while the renderer lives.
 */
#include "media/ProxyRenderer.h"

#include "media/ARRIRAWBackend.h"
#include "media/FFProbe.h"
#include "media/SonyXML.h"

#include "foundation/IO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>

#include <sys/stat.h>

namespace tarvo {

namespace {

// A folder of our own in the shared temporary folder: made here (never one planted there
// before), readable by us only. It is on this computer, never on a destination (proxies are
// rendered here and only then copied into each card folder through the folder held, ProxyCopy),
// so it and the files in it are named by their paths, as are the LUTs and fonts of this computer.
QString makePrivateFolder()
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Without braces the eight characters are all hex digits; with them the first would be "{"
        // in each name.
        const QString path = QDir::tempPath() + QStringLiteral("/tarvo-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        // The mode goes to mkdir itself, so the folder is at no moment open to other users; the
        // umask can only take bits away.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) return path;
        if (errno != EEXIST) return path;
    }
    return QDir::tempPath() + QStringLiteral("/tarvo-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

QString formatName(ClipFormat format)
{
    return format == ClipFormat::unknown ? QStringLiteral("?") : label(format);
}

} // namespace

ProxyRenderer::ProxyRenderer(ProxySettings settings, ExternalTools tools)
    : settings_(std::move(settings)), tools_(std::move(tools))
{
    // emplace keeps the entry already there, so if two backends serve one format, the first in the
    // list wins.
    for (const auto& b : RawBackends::all()) backends_.emplace(b->format(), b);
    tempDir_ = makePrivateFolder();
    // Reads settings_ and not the parameter, which has been moved from. The copy is taken once, so
    // a later edit of the user's file does not reach this renderer.
    if (LutResolver::effectiveMode(settings_) == LutMode::custom && settings_.lutPath
        && !settings_.lutPath->isEmpty() && QFileInfo(*settings_.lutPath).isFile())
        hasCustomLUT_ = QFile::copy(*settings_.lutPath, tempDir_ + QStringLiteral("/look.cube"));
}

ProxyRenderer::~ProxyRenderer() { QDir(tempDir_).removeRecursively(); }

QString ProxyRenderer::clipFile(const Clip& clip, const QString& cardPath)
{
    return QDir(cardPath).absolutePath() + QLatin1Char('/') + clip.path;
}

std::shared_ptr<const RawBackend> ProxyRenderer::backend(ClipFormat format) const
{
    const auto it = backends_.find(format);
    return it == backends_.end() ? nullptr : it->second;
}

std::optional<QString> ProxyRenderer::unsupportedReason(const Clip& clip) const
{
    if (!tools_.ffmpeg) return QStringLiteral("ffmpeg not found");
    // Ordinary video needs no backend. Only ffmpeg is checked here; probe reports a missing
    // ffprobe itself.
    if (clip.format == ClipFormat::video) return std::nullopt;
    if (clip.format == ClipFormat::unknown) return QStringLiteral("unknown format");
    const auto b = backend(clip.format);
    if (!b) return label(clip.format) + QStringLiteral(": no decoder available");
    if (b->isAvailable(tools_)) return std::nullopt;
    return b->missingHint();
}

ClipInfo ProxyRenderer::probe(const Clip& clip, const QString& cardPath) const
{
    const QString file = clipFile(clip, cardPath);
    if (clip.format == ClipFormat::video) {
        if (!tools_.ffprobe) throw ToolError(QStringLiteral("ffprobe"), -1, QStringLiteral("ffprobe not found"));
        // The path is absolute, so ffprobe never reads a card's file name as an option or as
        // another input protocol ("concat:", "http:").
        ClipInfo info = FFProbe::read(*tools_.ffprobe, file, 120.0);
        // The Sony XML is only a fallback: a capture rate that ffprobe found is kept.
        if (!info.captureFrameRate) info.captureFrameRate = SonyXML::captureFrameRate(file);
        return info;
    }
    const auto b = backend(clip.format);
    // The error text comes from unsupportedReason, which checks ffmpeg first, so with both tools
    // missing the text names ffmpeg.
    if (!b || !b->isAvailable(tools_))
        throw ToolError(formatName(clip.format), -1, unsupportedReason(clip).value_or(QString()));
    try {
        return b->probe(file, tools_);
    } catch (const RawDecoderError& e) {
        // The description is logged here, then the same exception goes on to the caller with its
        // type intact.
        if (log) log(e.decoderError.description());
        throw;
    }
}

std::optional<std::pair<Clip, ClipInfo>> ProxyRenderer::reclassifyUndecodableMXF(const Clip& clip,
                                                                                  const QString& cardPath) const
{
    if (clip.format != ClipFormat::video) return std::nullopt;
    if (QFileInfo(clip.path).suffix().toLower() != QLatin1String("mxf")) return std::nullopt;
    const auto b = backend(ClipFormat::arriraw);
    if (!b || !b->isAvailable(tools_)) return std::nullopt;
    try {
        ClipInfo info = b->probe(clipFile(clip, cardPath), tools_);
        // Without a width the description is no proof of ARRIRAW, so the clip keeps its video
        // format.
        if (!info.width) return std::nullopt;
        Clip tagged = clip;
        tagged.format = ClipFormat::arriraw;
        return std::make_pair(tagged, info);
    } catch (...) {
        // This is only a second try, so its failure of whatever kind means "not ARRIRAW" and does
        // not reach the caller.
        return std::nullopt;
    }
}

std::optional<QString> ProxyRenderer::prepareLUT(const std::optional<LutUse>& lut)
{
    if (!lut || !lut->file || lut->file->isEmpty()) return std::nullopt;
    // No id means the user's own LUT: the constructor's copy is used, or no LUT when that copy was
    // not made.
    if (!lut->id) return hasCustomLUT_ ? std::optional<QString>(tempDir_ + QStringLiteral("/look.cube")) : std::nullopt;
    const QString path = tempDir_ + QStringLiteral("/lut-") + *lut->id + QStringLiteral(".cube");
    if (builtinLUTs_.contains(*lut->id)) return path;
    // QFile::copy refuses to overwrite, so a file left under this name would make the copy fail.
    QFile::remove(path);
    QFile source(*lut->file);
    if (!source.copy(path))
        throw IOError(QStringLiteral("copy ") + *lut->file + QStringLiteral(" to ") + path + QStringLiteral(": ")
                      + source.errorString());
    // Noted only after a successful copy, so a failed one is tried again on the next call.
    builtinLUTs_.insert(*lut->id);
    return path;
}

RawLook ProxyRenderer::lookFor(const std::optional<LutUse>& lut, const ClipInfo& info) const
{
    if (!lut || !lut->file || lut->file->isEmpty()) return RawLook{};
    RawLook look{true, std::nullopt};
    // The user's LUT has no id to go by, so its colour space is worked out from the file and the
    // clip. A built-in LUT with an id other than the two below leaves it unset.
    if (!lut->id)
        look.targetColorSpace = ARRIRAWBackend::colorSpace(*lut->file, info);
    else if (*lut->id == QLatin1String("arri-logc4-awg4"))
        look.targetColorSpace = QStringLiteral("AWG4/D65/LogC4");
    else if (*lut->id == QLatin1String("arri-logc3-awg3"))
        look.targetColorSpace = QStringLiteral("AWG3/D65/LogC3");
    return look;
}

bool ProxyRenderer::needsPreMap(const std::optional<LutUse>& lut, const FrameSource& source, const ClipInfo& info)
{
    // "pc" is ffmpeg's name for full range. A LUT without an id is the user's own and is not
    // pre-mapped, whatever the range.
    return lut && lut->id && (source.fullRange || info.colorRange == QLatin1String("pc"));
}

} // namespace tarvo
