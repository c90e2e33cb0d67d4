// One clip turned into its proxy: a QuickTime file at the proxy height, in the codec of the
// settings, with the clip's LUT, the burned-in name and running timecode, BT.709 tags, the
// clip's timecode, reel name and audio. Written to a hidden part file first, which takes its
// final name only when the whole clip is in it.

#include "media/ContentCheck.h"
#include "media/FFmpegWatch.h"
#include "media/FilterGraph.h"
#include "media/ProxyCopy.h"
#include "media/ProxyRenderer.h"

#include "foundation/CardFolder.h"
#include "foundation/IO.h"
#include "foundation/Timecode.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>

namespace tarvo {

namespace {

// How a tool reaches the file handed to it as its descriptor 3: a fresh open of that very file
// (seekable, as the mov muxer needs for its index), whatever its folder's path leads to now.
const QString outputByDescriptor = QStringLiteral("/dev/fd/3");

// The shortest decimal form that reads back to the same number, always with a decimal point
// (1.0, 0.9, 2.39), as the crop expression takes it.
QString shortestDecimal(double value)
{
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buf, int(result.ptr - buf));
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

QString rawFormatName(ClipFormat format)
{
    return format == ClipFormat::unknown || format == ClipFormat::video ? QStringLiteral("?") : label(format);
}

// ARRIRAW only: while art-cmd writes its intermediate file, its size against the expected size
// is the first 80 % of the progress (at most 0.76).
class IntermediateProgress {
public:
    IntermediateProgress(QString tempDir, double expectedBytes, ProxyRenderer::ProgressFn progress)
        : tempDir_(std::move(tempDir)), expected_(expectedBytes), progress_(std::move(progress))
    {
        thread_ = std::thread([this] { loop(); });
    }
    ~IntermediateProgress() { cancel(); }

    void cancel()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(lock_);
        while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopped_; })) {
            lock.unlock();
            qint64 largest = 0;
            // The renderer's own temporary folder, on this computer (ProxyRenderer): looked at by
            // its path, no destination's.
            const QStringList entries = QDir(tempDir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& e : entries)
                if (e.startsWith(QLatin1String("ari-")))
                    largest = std::max(largest, QFileInfo(tempDir_ + QLatin1Char('/') + e
                                                          + QStringLiteral("/intermediate.mxf")).size());
            if (progress_) progress_(std::min(double(largest) / expected_, 0.95) * 0.8);
            lock.lock();
        }
    }

    const QString tempDir_;
    const double expected_;
    const ProxyRenderer::ProgressFn progress_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread thread_;
};

std::unique_ptr<IntermediateProgress> intermediateProgress(const ProxySettings& settings, const QString& tempDir,
                                                           const ClipInfo& info,
                                                           const ProxyRenderer::ProgressFn& progress)
{
    if (!info.frames || *info.frames <= 0 || !info.width || !info.height || *info.height <= 0) return nullptr;
    const double aspect = settings.frameAspect ? *settings.frameAspect
                                               : *info.width * info.squeeze.value_or(1.0) / *info.height;
    const double h = double(settings.height);
    const double expected = double(*info.frames) * h * aspect * h * 0.21;
    if (!(expected > 0)) return nullptr;
    return std::make_unique<IntermediateProgress>(tempDir, expected, progress);
}

} // namespace

FrameSource ProxyRenderer::frameSource(const Clip& clip, const QString& cardPath, const ClipInfo& info,
                                       const RawLook& look, const std::optional<QString>& inputURL,
                                       std::optional<double> singleFrameAt, const CancelFn& isCancelled) const
{
    const QString file = clipFile(clip, cardPath);
    if (clip.format == ClipFormat::video) {
        FrameSource source;
        // A read time-out on the loopback server's URL (in microseconds): a server that stops
        // answering fails the render instead of leaving ffmpeg waiting for ever.
        if (inputURL)
            source.inputArgs = {QStringLiteral("-rw_timeout"), QStringLiteral("30000000"),
                                QStringLiteral("-short_seek_size"), QStringLiteral("65536"), QStringLiteral("-i"),
                                *inputURL};
        else
            source.inputArgs = {QStringLiteral("-i"), file};
        source.audioFromInput = true;
        return source;
    }
    const auto b = backend(clip.format);
    if (!b) throw ToolError(rawFormatName(clip.format), -1, QStringLiteral("no decoder"));
    try {
        return b->source(file, info, settings_, look, tools_, tempDir_, singleFrameAt, isCancelled);
    } catch (const RawDecoderError& e) {
        if (log) log(e.decoderError.description());
        throw;
    }
}

QStringList ProxyRenderer::proxyArguments(const ClipInfo& info, const FrameSource& source, const QString& graph,
                                          bool withContent, const QString& output) const
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     // The decoders report concealed errors at the info level; the level tags let
                     // the content check tell them from the stream descriptions.
                     withContent ? QStringLiteral("level+info") : QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-nostats"), QStringLiteral("-progress"),
                     QStringLiteral("pipe:1")};
    args += source.inputArgs;
    args << QStringLiteral("-map") << QStringLiteral("0:v:0");
    if (settings_.audio && info.audioChannels > 0 && source.audioFromInput) {
        args << QStringLiteral("-map") << QStringLiteral("0:a?");
        args += settings_.codec.audioArgs(std::vector<int64_t>(info.audioStreams.begin(), info.audioStreams.end()));
    }
    args << QStringLiteral("-vf") << graph;
    args += settings_.codec.encoderArgs(settings_.bitrateMbps);
    args << QStringLiteral("-colorspace") << QStringLiteral("bt709") << QStringLiteral("-color_primaries")
         << QStringLiteral("bt709") << QStringLiteral("-color_trc") << QStringLiteral("bt709")
         << QStringLiteral("-color_range") << QStringLiteral("tv");
    if (Timecode::isValid(info.timecode)) {
        args << QStringLiteral("-timecode") << *info.timecode;
        if (info.reel && !info.reel->isEmpty())
            args << QStringLiteral("-metadata:s:v:0") << QStringLiteral("reel_name=") + *info.reel;
    }
    args << QStringLiteral("-f") << QStringLiteral("mov") << output;
    return args;
}

std::optional<QString> ProxyRenderer::burnInFont()
{
    if (!font_) {
        std::optional<QString> found;
        // Only the system's own folders: a program of that name planted elsewhere is never run.
        const QString fcMatch = QStandardPaths::findExecutable(
            QStringLiteral("fc-match"), {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin"), QStringLiteral("/bin")});
        if (!fcMatch.isEmpty()) try {
            const QString out = ToolProcess::run(fcMatch,
                                                 {QStringLiteral("-f"), QStringLiteral("%{file}"),
                                                  QStringLiteral("monospace")},
                                                 std::nullopt, 10.0)
                                    .trimmed();
            if (!out.isEmpty() && QFileInfo(out).isFile()) found = out;
        } catch (const std::exception&) {
        }
        if (faults_) found = faults_->burnInFont(found);
        // A copy under a plain name in our folder: the font stays the same for the whole job
        // even when fontconfig's choice changes meanwhile.
        if (found) {
            const QString copy = tempDir_ + QStringLiteral("/burnin-font") + QLatin1Char('.')
                + QFileInfo(*found).suffix().toLower().remove(QRegularExpression(QStringLiteral("[^a-z0-9]")));
            QFile::remove(copy);
            found = QFile::copy(*found, copy) ? std::optional<QString>(copy) : std::nullopt;
        }
        font_ = found;
    }
    return *font_;
}

std::optional<QString> ProxyRenderer::burnInMissing()
{
    if (!settings_.burnFilename && !settings_.burnTimecode) return std::nullopt;
    if (burnInFont()) return std::nullopt;
    return QStringLiteral("no monospace font (fc-match monospace names none) \u2014 proxy rendered without burn-in; "
                          "install a font such as fonts-dejavu-core");
}

QStringList ProxyRenderer::burnIn(const Clip& clip, const ClipInfo& info, int64_t h)
{
    if (!settings_.burnFilename && !settings_.burnTimecode) return {};
    const auto font = burnInFont();
    if (!font) {
        // The settings promise a proxy; the burn-in is an extra. Said once in the job's log, and
        // in the note of each proxy (burnInMissing).
        if (!burnInMissingLogged_ && log) log(QStringLiteral("burn-in: ") + *burnInMissing());
        burnInMissingLogged_ = true;
        return {};
    }
    const int64_t fs = 3 * h >= 1200 ? 3 * h / 100 : 12;
    const int64_t m = h >= 400 ? h / 50 : 8;
    QStringList list{QStringLiteral("drawbox=x=0:y=ih-%1:w=iw:h=%1:color=black@0.55:t=fill").arg(2 * fs)};
    const QString shared = QStringLiteral("fontfile=") + FilterGraph::escapedPath(*font)
        + QStringLiteral(":fontcolor=white:fontsize=")
        + QString::number(fs) + QStringLiteral(":y=h-") + QString::number(3 * fs / 2);
    if (settings_.burnFilename) {
        const QString labelFile = tempDir_ + QStringLiteral("/label-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QStringLiteral(".txt");
        QFile f(labelFile);
        if (f.open(QIODevice::WriteOnly)) f.write(clip.name.toUtf8());
        list << QStringLiteral("drawtext=") + shared + QStringLiteral(":textfile=") + FilterGraph::escapedPath(labelFile)
                + QStringLiteral(":expansion=none:x=") + QString::number(m);
    }
    if (settings_.burnTimecode && info.frameRate) {
        QString start = Timecode::isValid(info.timecode) ? *info.timecode : QStringLiteral("00:00:00:00");
        start.replace(QLatin1Char(':'), QStringLiteral("\\:")).replace(QLatin1Char(';'), QStringLiteral("\\;"));
        list << QStringLiteral("drawtext=") + shared + QStringLiteral(":timecode='") + start
                + QStringLiteral("':rate=") + *info.frameRate + QStringLiteral(":x=w-tw-") + QString::number(m);
    }
    return list;
}

void ProxyRenderer::checkOutputLength(int part, const ClipInfo& info) const
{
    if (!tools_.ffprobe || !info.duration || *info.duration <= 0) return;
    const QString out = ToolProcess::run(*tools_.ffprobe,
                                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                          QStringLiteral("format=duration"), QStringLiteral("-of"),
                                          QStringLiteral("default=noprint_wrappers=1:nokey=1"), outputByDescriptor},
                                         std::nullopt, 120.0, {}, part);
    bool ok = false;
    const double length = out.trimmed().toDouble(&ok);
    // Two frames or half a second of slack, whichever is more: containers round the last
    // frame's length, and audio may end a little before the picture.
    const double fps = Timecode::fps(info.frameRate).value_or(25.0);
    const double slack = std::max(0.5, 2.0 / fps);
    if (ok && length >= *info.duration - slack) return;
    throw ShortProxy(ok ? length : 0.0, *info.duration);
}

void ProxyRenderer::render(const Clip& clip, const QString& cardPath, const ClipInfo& info,
                           const std::optional<LutUse>& lut, const CardFolder& into, const QString& output,
                           const DiskHandle& disk, const ProgressFn& progress,
                           const CancelFn& isCancelled, const std::optional<QString>& inputURL,
                           const ActivityFn& activity, ContentCheck* content)
{
    if (!tools_.ffmpeg) throw ToolError(QStringLiteral("ffmpeg"), -1, QStringLiteral("not found"));
    const auto lutFile = prepareLUT(lut);
    const RawLook look = lutFile ? lookFor(lut, info) : lookFor(std::nullopt, info);
    try {
        renderOnce(clip, cardPath, info, lut, into, output, disk, progress, isCancelled, inputURL, activity, content, lutFile,
                   look);
    } catch (const FFmpegStall& stall) {
        if (isCancelled && isCancelled()) throw;
        throw FFmpegStall(stall.note + QStringLiteral("; proxy not created"));
    }
}

void ProxyRenderer::renderOnce(const Clip& clip, const QString& cardPath, const ClipInfo& info,
                               const std::optional<LutUse>& lut, const CardFolder& into, const QString& output,
                               const DiskHandle& disk, const ProgressFn& progress,
                               const CancelFn& isCancelled, const std::optional<QString>& inputURL,
                               const ActivityFn& activity, ContentCheck* content,
                               const std::optional<QString>& lutFile, const RawLook& look)
{
    std::unique_ptr<IntermediateProgress> timer;
    if (clip.format == ClipFormat::arriraw) timer = intermediateProgress(settings_, tempDir_, info, progress);
    const FrameSource source = frameSource(clip, cardPath, info, look, inputURL, std::nullopt, isCancelled);
    timer.reset();

    struct Intermediates {
        const FrameSource& source;
        ~Intermediates() { source.removeIntermediates(); }
    } intermediates{source};

    ProgressFn fraction = progress;
    if (clip.format == ClipFormat::arriraw && progress)
        fraction = [progress](double p) { progress(0.8 + 0.2 * p); };

    int64_t h = info.height ? std::min<int64_t>(*info.height, settings_.height) : settings_.height;
    h &= ~int64_t(1);

    QStringList filters;
    if (settings_.frameAspect && !source.alreadyCropped) {
        const QString a = shortestDecimal(*settings_.frameAspect);
        const QString s = shortestDecimal(std::clamp(settings_.frameScale, 0.1, 1.0));
        const QString side = QStringLiteral("min(iw*%1,ih*%1*%2)").arg(s, a);
        filters << QStringLiteral("crop=w='trunc(%1/2)*2':h='trunc(%1/%2/2)*2'").arg(side, a);
    }
    filters << QStringLiteral("scale=-2:%1:flags=bicubic").arg(h) << QStringLiteral("setsar=1");
    if (lutFile) filters << FilterGraph::lut(*lutFile, needsPreMap(lut, source, info));
    filters += burnIn(clip, info, h);
    filters << QStringLiteral("scale=out_color_matrix=bt709:out_range=tv")
            << (settings_.codec.isProRes() ? QStringLiteral("format=yuv422p10le") : QStringLiteral("format=yuv420p"))
            << QStringLiteral("setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709");

    const qsizetype slash = output.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : output.left(slash);
    const QString name = output.mid(slash + 1);
    const QString partPath = ProxyCopy::partOf(output);
    const QString outputPath = into.pathOf(output);
    const QByteArray partName = FileCalls::encode(lastComponent(partPath));
    // What the calls on the proxy's disk share: each is made on that disk (its handle) and may be left
    // there at its bound. No descriptor is closed by a destructor here: a close is a call on the
    // disk (a FUSE disk's flush) and is asked as the others are.
    struct Held {
        CardFolder into;
        int at = -1;
        int part = -1;
    };
    const auto held = std::make_shared<Held>(Held{into});
    // The part file is opened here, in the folder held (never by a path that may lead elsewhere
    // by then), and ffmpeg gets it as its descriptor 3: ffmpeg opening a path itself a moment
    // later could reach another disk mounted at the destination meanwhile, and leave its file
    // there.
    disk.ask([held, folder, partPath] {
        IO::mkdirs(held->into, folder);
        held->at = held->into.openBelow(folder).release();
        held->part = IO::openForWriting(held->into, partPath, O_RDWR | O_CREAT | O_TRUNC).release();
    });
    const QStringList args =
        proxyArguments(info, source, filters.join(QLatin1Char(',')), content != nullptr, outputByDescriptor);

    try {
        runFFmpeg(FFmpegRun{*tools_.ffmpeg, args, source.feeder, source.explainFeederError, info.duration, fraction,
                            isCancelled, stallTimeout, activity, content, held->part});
        checkOutputLength(held->part, info);
        // The folder may have been taken away while ffmpeg wrote: no proxy gets its name in a
        // folder that stands in its place (the rename checks the card folder first).
        disk.ask([held, partPath, output, name] {
            const int part = held->part;
            held->part = -1;
            FileCalls::closeFile(part);
            try {
                IO::renameNoReplace(held->into, partPath, output);
            } catch (const FileExists&) {
                throw IOError(QStringLiteral("proxy name taken meanwhile: ") + name);
            }
            FileCalls::closeFile(held->at);
            held->at = -1;
        });
    } catch (...) {
        // From the folder ffmpeg wrote it in, never from another one put there meanwhile; on a
        // disk that no longer answers the hidden part file stays for the next render to replace.
        try {
            disk.ask([held, partName] {
                if (held->part >= 0) FileCalls::closeFile(held->part);
                held->part = -1;
                ::unlinkat(held->at, partName.constData(), 0);
                FileCalls::closeFile(held->at);
                held->at = -1;
            });
        } catch (const std::exception&) {
        }
        throw;
    }
}

} // namespace tarvo
