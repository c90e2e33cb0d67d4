// Three captioned pictures per clip (first, middle and last frame) through the clip's LUT, and a
// picture of the frame where a decoding defect was found.

#include "media/ContentCheck.h"
#include "media/FFmpegWatch.h"
#include "media/FilterGraph.h"
#include "media/ProxyRenderer.h"

#include "foundation/Errors.h"
#include "foundation/Timecode.h"
#include "platform/PathText.h"

#include <QFile>
#include <QUuid>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <cstdio>

namespace tarvo {

namespace {

QString sixDecimals(double value)
{
    // Never through the C library: under a locale with a decimal comma ffmpeg would read "4,980000".
    return QString::number(value, 'f', 6);
}

// A uuidChars of 0 keeps the whole UUID. The random part keeps runs sharing tempDir from
// overwriting each other's pictures.
QString newName(const QString& tempDir, const QString& prefix, int uuidChars)
{
    QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (uuidChars > 0) id = id.left(uuidChars);
    return tempDir + QLatin1Char('/') + prefix + id + QStringLiteral(".jpg");
}

// The failure of one position, kept to be thrown when no picture could be made.
struct PositionFailure {
    std::exception_ptr error;
    bool stall = false;
    bool decoderMissing = false;   // the Blackmagic decoder could not start: no frame will come
    QString text;
};

} // namespace

// Ten seconds at 25 fps make 250 frames, giving frames 0, 125 and 249 at 0, 5 and 9.96 seconds.
// Without a positive duration or a usable rate only the first frame is asked for.
QList<FramePosition> ProxyRenderer::framePositions(const ClipInfo& info)
{
    const FramePosition first{0, 0, false};
    const auto rate = Timecode::fps(info.frameRate);
    if (!info.duration || *info.duration <= 0 || !rate) return {first};
    // Rounded because the product is seldom whole: 10 seconds at 23.976 fps is 239.76, taken as
    // 240 frames.
    const int64_t n = info.frames ? *info.frames : int64_t(std::llround(*info.duration * *rate));
    if (n < 2) return {first};
    QList<FramePosition> list{first, FramePosition{double(n / 2) / *rate, n / 2, false}};
    // With two frames the middle one is already the last (2 / 2 = 1), so it is not listed twice.
    if (n / 2 < n - 1) list << FramePosition{double(n - 1) / *rate, n - 1, true};
    return list;
}

// Seeking half a frame early makes ffmpeg's first delivered frame the wanted one despite rounding:
// frame 125 at 25 fps is sought at 124.5 / 25 = "4.980000", after frame 124 at 4.96 and before 125
// at 5. The last frame is sought a full second early, because thumbnails then decodes to the end.
QString ProxyRenderer::seekSeconds(const ClipInfo& info, const FramePosition& position)
{
    if (position.fromEnd) return sixDecimals(std::max(0.0, position.seconds - 1.0));
    const auto rate = Timecode::fps(info.frameRate);
    if (position.frame >= 1 && rate) return sixDecimals((double(position.frame) - 0.5) / *rate);
    return sixDecimals(position.seconds);
}

// Adds the frame number to the clip's start timecode; without a valid timecode or rate the label
// is the bare number, such as "#125".
QString ProxyRenderer::positionLabel(const ClipInfo& info, const FramePosition& position)
{
    if (Timecode::isValid(info.timecode))
        if (const auto rate = Timecode::fps(info.frameRate)) return Timecode::add(*info.timecode, position.frame, *rate);
    return QStringLiteral("#") + QString::number(position.frame);
}

// Makes each picture in an ffmpeg run of its own, so one failed position need not cost the others.
// Whatever was made is returned; the last failure is thrown only when there is no picture at all.
// Cancelling returns an empty list, dropping finished pictures too.
QList<Thumbnail> ProxyRenderer::thumbnails(const Clip& clip, const QString& cardPath, const ClipInfo& info,
                                           const std::optional<LutUse>& lut, const CancelFn& isCancelled)
{
    if (!tools_.ffmpeg) throw ToolError(QStringLiteral("ffmpeg"), -1, QStringLiteral("ffmpeg not found"));
    const auto lutFile = prepareLUT(lut);
    // If prepareLUT gave no file, the look is chosen as if no LUT had been asked for; otherwise
    // the decoder would deliver log pictures that nothing converts.
    const RawLook look = lutFile ? lookFor(lut, info) : lookFor(std::nullopt, info);
    const bool video = clip.format == ClipFormat::video;
    const std::optional<QString> brawName =
        tools_.brawDecoder ? std::optional<QString>(lastComponent(*tools_.brawDecoder)) : std::nullopt;
    auto cancelled = [&] { return isCancelled && isCancelled(); };

    QList<Thumbnail> made;
    std::exception_ptr lastFailure;
    for (const FramePosition& position : framePositions(info)) {
        if (cancelled()) return {};
        const QString out = newName(tempDir_, QStringLiteral("thumb-"), 0);
        bool feeder = false;
        try {
            FrameSource source;
            try {
                source = frameSource(clip, cardPath, info, look, std::nullopt, position.seconds, isCancelled);
            } catch (const ToolError& e) {
                // Status -1 from the Blackmagic decoder means it could not start, which would
                // repeat at the other positions. The break leaves the loop over positions, and
                // pictures made so far are still returned.
                if (e.status == -1 && brawName && e.tool == *brawName) {
                    if (cancelled()) return {};
                    if (log)
                        log(QStringLiteral("thumbnails ") + clip.name + QStringLiteral(": ") + e.description()
                            + QStringLiteral("; the remaining frames are skipped"));
                    lastFailure = std::current_exception();
                    break;
                }
                throw;
            }
            // Kept outside the try block because the stall handler needs it after source has gone
            // out of scope.
            feeder = source.feeder != nullptr;
            // Removes the work folders on leaving the try block, by exception too. It refers to
            // source and so must be declared after it, to be destroyed first.
            struct Intermediates {
                const FrameSource& source;
                ~Intermediates() { source.removeIntermediates(); }
            } intermediates{source};

            const QString graph = FilterGraph::thumbnail(lutFile, needsPreMap(lut, source, info));
            QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                             QStringLiteral("-y")};
            // Placed before the input arguments, -ss applies to the input. RAW clips get no seek
            // here, as frameSource was already given the position.
            if (video) args << QStringLiteral("-ss") << seekSeconds(info, position);
            args += source.inputArgs;
            // With -update 1 and no frame limit, each decoded frame overwrites the same file and
            // the last one remains. A frame count slightly too high therefore still gives a
            // picture.
            if (video && position.fromEnd)
                args << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-vf") << graph
                     << QStringLiteral("-update") << QStringLiteral("1");
            else
                args << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-vf") << graph;
            args << QStringLiteral("-q:v") << QStringLiteral("5") << out;

            // The stall limit applies only when a decoder feeds ffmpeg.
            runFFmpeg(FFmpegRun{*tools_.ffmpeg, args, source.feeder, source.explainFeederError, std::nullopt, {},
                                isCancelled, feeder ? std::optional<double>(stallTimeout) : std::nullopt, {}, nullptr});
            QFile file(out);
            // ffmpeg can end without an error and yet write no picture, for example when the seek
            // lands past the last frame.
            if (!file.exists()) throw ToolError(QStringLiteral("ffmpeg"), 0, QStringLiteral("no frame"));
            if (!file.open(QIODevice::ReadOnly))
                throw IOError(QStringLiteral("open ") + out + QStringLiteral(": ") + file.errorString());
            made << Thumbnail{file.readAll(), positionLabel(info, position)};
            file.close();
            QFile::remove(out);
        } catch (const FFmpegStall& stall) {
            QFile::remove(out);
            // Cancelling may itself surface as an exception, so it is checked before anything is
            // recorded as a failure.
            if (cancelled()) return {};
            if (feeder) {
                const FFmpegStall longer(QStringLiteral("decoder or ") + stall.note);
                if (log)
                    log(QStringLiteral("thumbnails ") + clip.name + QStringLiteral(": ") + longer.note
                        + QStringLiteral("; the remaining frames are skipped"));
                lastFailure = std::make_exception_ptr(longer);
                // A stalled feeder ends the loop, sparing another full wait per position; a stall
                // without one only costs this picture.
                break;
            }
            lastFailure = std::current_exception();
        } catch (...) {
            QFile::remove(out);
            if (cancelled()) return {};
            lastFailure = std::current_exception();
        }
    }
    if (!made.isEmpty()) return made;
    if (lastFailure) std::rethrow_exception(lastFailure);
    return {};
}

// Delivers the picture if it can: a failed run, an unreadable file or an empty one gives nothing
// instead of an error. The picture is 180 lines high, with -2 keeping the aspect ratio at an even
// width.
std::optional<QByteArray> ProxyRenderer::snapshot(const Clip& clip, const QString& cardPath, const ClipInfo& info,
                                                  int64_t frame)
{
    if (!tools_.ffmpeg || clip.format != ClipFormat::video) return std::nullopt;
    // The defect frame itself (sought half a frame early, as a thumbnail is): a picture taken
    // before it would show an undamaged frame.
    const QString at = seekSeconds(info, FramePosition{0, std::max<int64_t>(0, frame), false});
    const QString out = newName(tempDir_, QStringLiteral("defect-"), 8);
    std::optional<QByteArray> bytes;
    try {
        ToolProcess::run(*tools_.ffmpeg,
                         {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-ss"), at,
                          QStringLiteral("-i"), clipFile(clip, cardPath), QStringLiteral("-frames:v"),
                          QStringLiteral("1"), QStringLiteral("-vf"), QStringLiteral("scale=-2:180"),
                          QStringLiteral("-q:v"), QStringLiteral("5"), out});
        QFile file(out);
        if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    } catch (const std::exception&) {
    }
    // Also reached after a failed run, which may have left a partial file.
    QFile::remove(out);
    if (bytes && bytes->isEmpty()) bytes.reset();
    return bytes;
}

// Decodes the whole video stream to nowhere and feeds ffmpeg's log to a DecodeDefectLocator line
// by line. The reader thread sets the flag once the locator reports a find, and the loop below
// polls it to end the decode early.
std::optional<int64_t> ProxyRenderer::locateDecodeDefect(const Clip& clip, const QString& cardPath,
                                                         const ClipInfo& info, const CancelFn& isCancelled)
{
    if (!tools_.ffmpeg || clip.format != ClipFormat::video) return std::nullopt;
    const auto rate = Timecode::fps(info.frameRate);
    // Shared ownership: the stderr callback holds its own references to the locator and the flag.
    auto locator = std::make_shared<DecodeDefectLocator>(rate);
    auto found = std::make_shared<Flag>();
    ToolProcess tool(*tools_.ffmpeg,
                     {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-nostats"),
                      QStringLiteral("-loglevel"), QStringLiteral("level+info"), QStringLiteral("-debug_ts"),
                      QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-an"), QStringLiteral("-sn"),
                      QStringLiteral("-dn"), QStringLiteral("-i"), clipFile(clip, cardPath), QStringLiteral("-map"),
                      QStringLiteral("0:v:0"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    tool.setNullStdin();
    // Called on the tail's reader thread only, one line after the other.
    tool.attachStderr([locator, found](const QString& line) {
        if (locator->line(line)) found->set();
    });
    try {
        tool.launch();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A single-threaded decode is slower than real time only for the largest pictures; a decode
    // that takes far longer than that has hung.
    const double limit = 120 + 10 * info.duration.value_or(60);
    const auto started = std::chrono::steady_clock::now();
    bool stopped = false;
    while (tool.isRunning()) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (found->value() || (isCancelled && isCancelled()) || elapsed > limit) {
            tool.stop();
            stopped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ToolProcess::kPollMs));
    }
    tool.waitFinished();
    // After a cancel or timeout the log is incomplete, so no frame is reported. A stop caused by a
    // find, or a normal end, lets the locator answer.
    if (stopped && !found->value()) return std::nullopt;
    return locator->frame();
}

} // namespace tarvo
