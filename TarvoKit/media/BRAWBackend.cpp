/*
 * Turns a Blackmagic RAW clip into metadata, or into a stream of raw frames for ffmpeg, by running
 * braw-decode as a child process. Both paths start with an information call whose JSON becomes an
 * Info: probing maps it to a ClipInfo, while frame delivery takes the frame size, rate and count
 * from it to build the command lines. The information call and the frame call must name the same
 * scale, because raw video has no header that could tell ffmpeg the size. The decoder path must be
 * set before either path is taken, which a true result from isAvailable establishes.
 */
#include "media/BRAWBackend.h"

#include "media/BrawLibrary.h"

#include "foundation/Json.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace tarvo {

BRAWBackend::Info BRAWBackend::Info::fromJson(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw Json::DecodeError(QStringLiteral("braw-decode information: ") + error.errorString());
    if (!doc.isObject()) throw Json::DecodeError(QStringLiteral("braw-decode information: not an object"));
    const QJsonObject o = doc.object();
    Info i;
    try {
        using namespace Json;
        i.width = reqInt64(o, QStringLiteral("width"));
        i.height = reqInt64(o, QStringLiteral("height"));
        i.sourceWidth = reqInt64(o, QStringLiteral("sourceWidth"));
        i.sourceHeight = reqInt64(o, QStringLiteral("sourceHeight"));
        i.fps = reqDouble(o, QStringLiteral("fps"));
        i.frames = reqInt64(o, QStringLiteral("frames"));
        i.timecode = reqString(o, QStringLiteral("timecode"));
        i.camera = reqString(o, QStringLiteral("camera"));
        // An absent optional key leaves its field unset; clipInfo later treats an unset and an
        // empty gamma or gamut alike.
        if (auto v = optString(o, QStringLiteral("gamma"), Mode::strict)) i.gamma = *v;
        if (auto v = optString(o, QStringLiteral("gamut"), Mode::strict)) i.gamut = *v;
        if (auto v = optInt(o, QStringLiteral("colorScienceGen"), Mode::strict)) i.colorScienceGen = *v;
        if (auto v = optDouble(o, QStringLiteral("sensorRate"), Mode::strict)) i.sensorRate = *v;
    } catch (const Json::DecodeError& e) {
        // Key errors get the same prefix as the syntax errors above, so the message still says
        // whose output was bad.
        throw Json::DecodeError(QStringLiteral("braw-decode information: ") + QString::fromUtf8(e.what()));
    }
    return i;
}

BRAWBackend::BRAWBackend() : BRAWBackend(&BrawLibrary::findForDecoder) {}

BRAWBackend::BRAWBackend(LibraryFinder findLibrary, double infoTimeout)
    : findLibrary_(std::move(findLibrary)), infoTimeout_(infoTimeout)
{
}

QString BRAWBackend::missingHint() const
{
    return QStringLiteral("Blackmagic RAW: braw-decode or the Blackmagic RAW library is missing "
                          "(SDK, Player or DaVinci Resolve)");
}

std::optional<QString> BRAWBackend::library(const ExternalTools& tools) const
{
    if (!tools.brawDecoder) return std::nullopt;
    // A braw-decode linked into a tool folder finds the library beside the real program.
    const QFileInfo real(QFileInfo(*tools.brawDecoder).canonicalFilePath());
    // canonicalFilePath is empty when the file does not exist, for example behind a dangling link;
    // the folder of the path as given is used then.
    const QString folder = real.filePath().isEmpty() ? QFileInfo(*tools.brawDecoder).absolutePath()
                                                     : real.absolutePath();
    return findLibrary_(folder);
}

bool BRAWBackend::isAvailable(const ExternalTools& tools) const { return library(tools).has_value(); }

BRAWBackend::Info BRAWBackend::info(const QString& path, const QString& scale,
                                    const ExternalTools& tools) const
{
    QString out;
    try {
        out = ToolProcess::run(*tools.brawDecoder, {QStringLiteral("--info"), QStringLiteral("--scale"), scale, path},
                               std::nullopt, infoTimeout_);
    } catch (const ToolError& e) {
        // Only a failed run is reworded here. The JSON is parsed outside the try, so a DecodeError
        // reaches the caller as it is.
        std::rethrow_exception(explain(e, tools));
    }
    return Info::fromJson(out.toUtf8());
}

ClipInfo BRAWBackend::probe(const QString& clipPath, const ExternalTools& tools) const
{
    // The scale does not affect the result, because clipInfo reads the recorded size and not the
    // delivered one.
    return clipInfo(info(clipPath, QStringLiteral("eighth"), tools));
}

ClipInfo BRAWBackend::clipInfo(const Info& i)
{
    ClipInfo c;
    c.codec = QStringLiteral("Blackmagic RAW");
    c.width = int(i.sourceWidth);
    c.height = int(i.sourceHeight);
    c.frameRate = RawBackends::rational(i.fps);
    c.frames = i.frames;
    // A rate of zero or less leaves the duration unset instead of dividing by it; 240 frames at 24
    // fps give 10 seconds.
    if (i.fps > 0) c.duration = double(i.frames) / i.fps;
    if (!i.timecode.isEmpty()) c.timecode = ClipInfo::checkedTimecode(i.timecode);
    if (!i.camera.isEmpty()) c.camera = ClipInfo::checkedName(i.camera);
    if (i.gamma && !i.gamma->isEmpty()) c.gamma = i.gamma;
    if (i.gamut && !i.gamut->isEmpty()) c.gamut = i.gamut;
    c.colorScienceGen = i.colorScienceGen;
    if (i.sensorRate && *i.sensorRate >= 2.0) c.captureFrameRate = RawBackends::rational(*i.sensorRate);
    return c;
}

QString BRAWBackend::scale(int64_t h, int64_t t)
{
    // Tries the smallest scale first. A 2160-line source with a target of 1080 gives 270, 540,
    // then 1080, so "half" is chosen. A target above half the source height gives "full", even
    // when the source itself is smaller than the target.
    if (h / 8 >= t) return QStringLiteral("eighth");
    if (h / 4 >= t) return QStringLiteral("quarter");
    if (h / 2 >= t) return QStringLiteral("half");
    return QStringLiteral("full");
}

int64_t BRAWBackend::startFrame(double seconds, double fps, int64_t frames)
{
    const double rate = fps > 0 ? fps : 25.0;
    const double k = std::round(seconds * rate);
    const int64_t last = std::max<int64_t>(frames - 1, 0);
    // Written as a negation so that NaN also ends at frame 0, along with negative times.
    if (!(k > 0)) return 0;
    // Compared as a double before the cast, so a huge time cannot overflow the integer. With 240
    // frames at 24 fps, 10 seconds rounds to frame 240 and is held at 239; an empty clip gives 0.
    if (k >= double(last)) return last;
    return int64_t(k);
}

FrameSource BRAWBackend::source(const QString& clipPath, const ClipInfo& clip,
                                const ProxySettings& settings, const RawLook&,
                                const ExternalTools& tools, const QString&,
                                std::optional<double> singleFrameAt, const CancelFn&) const
{
    const int64_t target = singleFrameAt ? 180 : settings.height;
    const QString s = scale(clip.height.value_or(2160), target);
    // Asked again at the chosen scale, since the delivered width and height depend on it and the
    // ClipInfo from probing holds only the recorded size.
    const Info i = info(clipPath, s, tools);

    QStringList frameArgs{QStringLiteral("--scale"), s};
    if (singleFrameAt)
        frameArgs << QStringLiteral("--start")
                  << QString::number(startFrame(*singleFrameAt, i.fps, i.frames))
                  << QStringLiteral("--count") << QStringLiteral("1");
    frameArgs << clipPath;

    FrameSource src;
    src.feeder = std::make_shared<ToolProcess>(*tools.brawDecoder, frameArgs);
    // The rate goes onto ffmpeg's command line: only a rate of the expected form is passed.
    const QString rate = ClipInfo::checkedRate(clip.frameRate).value_or(QStringLiteral("25"));
    // These values must match the decoder's output exactly: rgb48le takes 6 bytes per pixel, so a
    // 1920x1080 frame is 12,441,600 bytes, and a wrong size would shift every later frame
    // boundary. The size is therefore the delivered one from the information call. The final "-"
    // makes ffmpeg read standard input.
    src.inputArgs = {QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                     QStringLiteral("rgb48le"), QStringLiteral("-s"),
                     QString::number(i.width) + QLatin1Char('x') + QString::number(i.height),
                     QStringLiteral("-r"), rate, QStringLiteral("-i"), QStringLiteral("-")};
    // The pipe carries pictures only, and braw-decode was given no crop option, so sound and
    // cropping are left to whoever uses this source.
    src.audioFromInput = false;
    src.alreadyCropped = false;
    src.fullRange = true;
    // The callback holds copies of the backend and the tools, so it stays valid after this call
    // returns and after the backend is gone.
    const BRAWBackend self = *this;
    src.explainFeederError = [self, tools](const ToolError& e) { return self.explain(e, tools); };
    return src;
}

std::exception_ptr BRAWBackend::explain(const ToolError& e, const ExternalTools& tools) const
{
    // The library is looked up again just for the message; when none is found, its bare file name
    // is shown instead of a path.
    const QString lib = library(tools).value_or(BrawLibrary::libraryName());
    switch (e.status) {
    case 3:
        return std::make_exception_ptr(RawDecoderError(
            QStringLiteral("Blackmagic RAW: cannot use the library ") + lib
                + QStringLiteral(" — install the current Blackmagic RAW Player"),
            e));
    case 4:
        return std::make_exception_ptr(RawDecoderError(
            QStringLiteral("Blackmagic RAW: cannot open the clip — it is damaged, or the library ") + lib
                + QStringLiteral(" is older than the camera (install the current Blackmagic RAW Player)"),
            e));
    case 5:
        return std::make_exception_ptr(RawDecoderError(
            QStringLiteral("Blackmagic RAW: could not decode a frame of the clip (") + lastLine(e.message)
                + QStringLiteral(")"),
            e));
    default:
        return std::make_exception_ptr(e);
    }
}

QString BRAWBackend::lastLine(const QString& text)
{
    QString last;
    // Each non-empty line overwrites the one before, so the last one remains. "start\nbraw-decode:
    // frame 12 failed\n" gives "frame 12 failed", and text without such a line gives an empty
    // string.
    for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString trimmed = trimmingBlanks(piece);
        if (!trimmed.isEmpty()) last = trimmed;
    }
    const QString prefix = QStringLiteral("braw-decode: ");
    if (last.startsWith(prefix)) last.remove(0, prefix.size());
    return last;
}

} // namespace tarvo
