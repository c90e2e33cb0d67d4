#pragma once
// The object through which a backup job reads clip metadata, makes thumbnails and renders proxies.
// This part decides, before any picture is made, whether a clip can be handled at all and with
// which tool it is described, and holds the small rules the renders share: which LUT file ffmpeg
// gets, how the LUT choice reaches a RAW decoder, and when a LUT needs its input pre-mapped.

#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "media/Clip.h"
#include "media/ClipInfo.h"
#include "media/LutChoice.h"
#include "media/ProxySettings.h"
#include "media/RawBackends.h"
#include "media/Thumbnail.h"
#include "media/Tools.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tarvo {

class CardFolder;
class ContentCheck;

// One frame a thumbnail is taken of.
struct FramePosition {
    double seconds = 0;     // from the start of the clip
    int64_t frame = 0;      // from 0
    bool fromEnd = false;   // the last frame, reached by decoding to the end
    bool operator==(const FramePosition&) const = default;
};

class ProxyRenderer {
public:
    using LogFn = std::function<void(const QString&)>;

    // Never fails: a private folder "tarvo-<8 characters>" in the temporary folder, and a copy of
    // the user's own LUT there when that LUT is in use and can be copied.
    ProxyRenderer(ProxySettings settings, ExternalTools tools);
    // Removes the private folder with everything in it.
    ~ProxyRenderer();
    ProxyRenderer(const ProxyRenderer&) = delete;
    ProxyRenderer& operator=(const ProxyRenderer&) = delete;

    const ProxySettings& settings() const { return settings_; }
    const ExternalTools& tools() const { return tools_; }
    const QString& tempDir() const { return tempDir_; }
    bool hasCustomLUT() const { return hasCustomLUT_; }

    double stallTimeout = 60;
    LogFn log;

    // Why this clip cannot get a proxy, or nothing when it can.
    std::optional<QString> unsupportedReason(const Clip& clip) const;
    // The clip's metadata through ffprobe (video) or its RAW decoder. Throws ToolError,
    // RawDecoderError, IOError or Json::DecodeError.
    ClipInfo probe(const Clip& clip, const QString& cardPath) const;
    // A video clip in an MXF file that ffmpeg cannot read, tried as ARRIRAW: the clip re-tagged
    // and its metadata when art-cmd describes it with a picture width; nothing otherwise.
    std::optional<std::pair<Clip, ClipInfo>> reclassifyUndecodableMXF(const Clip& clip,
                                                                      const QString& cardPath) const;
    // The LUT file ffmpeg is given: a built-in LUT copied once into the private folder, the user's
    // copied LUT, or nothing. Throws IOError when a built-in LUT cannot be copied.
    std::optional<QString> prepareLUT(const std::optional<LutUse>& lut);
    // The look a RAW decoder is asked for.
    RawLook lookFor(const std::optional<LutUse>& lut, const ClipInfo& info) const;
    // A built-in LUT expects limited-range input: full-range frames are mapped first.
    static bool needsPreMap(const std::optional<LutUse>& lut, const FrameSource& source, const ClipInfo& info);

    // The clip's file on disk: the card folder, a slash and the clip's path, made absolute.
    static QString clipFile(const Clip& clip, const QString& cardPath);
    // The backend serving a format, if any.
    std::shared_ptr<const RawBackend> backend(ClipFormat format) const;

    // ---- Rendering (ProxyRender.cpp, FFmpegRun.cpp, Thumbnails.cpp) ----

    using ProgressFn = std::function<void(double)>;
    using CancelFn = std::function<bool()>;
    using ActivityFn = std::function<int64_t()>;

    // What tests change of a render; null in production.
    class Faults {
    public:
        virtual ~Faults() = default;
        // The burn-in font fontconfig names, or nothing as if no font were installed.
        virtual std::optional<QString> burnInFont(const std::optional<QString>& found) { return found; }
    };
    void setFaults(Faults* faults) { faults_ = faults; }

    // Renders the clip's proxy to `output` (a path inside the card folder `into`) through the
    // hidden part file ".<name>.part" beside it, which takes the final name only when ffmpeg
    // succeeded, the proxy's duration matches the clip's and the name is still free. The part file
    // is opened here, through the card folder held (IO's forms that take a CardFolder), and ffmpeg
    // writes it through that descriptor: a disk mounted at the destination, or a link put in a
    // folder's place, while ffmpeg starts never receives it, nor does the proxy take its name
    // there. Every call of this process on the proxy's disk (its folders, the part file's open,
    // close and rename) is made through `disk`, the handle of the card folder's disk. With inputURL ffmpeg reads the clip from that loopback
    // address; a change of `activity` counts as headway. Throws ToolError (also "cancelled"),
    // FFmpegStall, RawDecoderError or IOError; nothing is left under `output` on failure.
    void render(const Clip& clip, const QString& cardPath, const ClipInfo& info, const std::optional<LutUse>& lut,
                const CardFolder& into, const QString& output, const DiskHandle& disk, const ProgressFn& progress, const CancelFn& isCancelled,
                const std::optional<QString>& inputURL = std::nullopt, const ActivityFn& activity = {},
                ContentCheck* content = nullptr);

    // The bar and texts burned into a proxy of height h; empty when both burn-ins are off, and
    // when no font can be found (the first time, `log` is told).
    QStringList burnIn(const Clip& clip, const ClipInfo& info, int64_t h);
    // Why the proxies carry no burn-in although one is asked for (no font); nothing otherwise.
    std::optional<QString> burnInMissing();

    // One ffmpeg run under watch.
    struct FFmpegRun {
        QString ffmpeg;
        QStringList args;
        std::shared_ptr<ToolProcess> feeder;     // configured, not launched
        std::function<std::exception_ptr(const ToolError&)> explainFeederError;
        std::optional<double> duration;          // of the clip, for the progress fraction
        ProgressFn progress;
        CancelFn isCancelled;
        std::optional<double> stallAfter;        // none: no stall watch
        ActivityFn activity;
        ContentCheck* content = nullptr;
        int output = -1;                         // ffmpeg's descriptor 3 ("/dev/fd/3"), or none
    };
    // Runs ffmpeg (and its feeder) to the end; stops it when cancelled or stalled. Throws
    // ToolError, FFmpegStall or the feeder's explained error.
    void runFFmpeg(const FFmpegRun& run);

    // Up to three captioned JPEG pictures (first, middle, last frame) through the clip's LUT;
    // empty when cancelled. Throws the last failure when no picture could be made.
    QList<Thumbnail> thumbnails(const Clip& clip, const QString& cardPath, const ClipInfo& info,
                                const std::optional<LutUse>& lut, const CancelFn& isCancelled);
    // A JPEG picture of a defect frame of a video clip; nothing on failure.
    std::optional<QByteArray> snapshot(const Clip& clip, const QString& cardPath, const ClipInfo& info, int64_t frame);
    // The first frame a single-threaded decode of the video clip's picture finds damaged, counted
    // from 0; nothing when it finds none, cannot run, or is cancelled. Decodes only up to the
    // defect.
    std::optional<int64_t> locateDecodeDefect(const Clip& clip, const QString& cardPath, const ClipInfo& info,
                                              const CancelFn& isCancelled = {});

    static QList<FramePosition> framePositions(const ClipInfo& info);
    // The "-ss" time of a position, "%.6f".
    static QString seekSeconds(const ClipInfo& info, const FramePosition& position);
    // The caption: the frame's timecode, or "#" and the frame number.
    static QString positionLabel(const ClipInfo& info, const FramePosition& position);

private:
    void renderOnce(const Clip& clip, const QString& cardPath, const ClipInfo& info, const std::optional<LutUse>& lut,
                    const CardFolder& into,
                    const QString& output, const DiskHandle& disk, const ProgressFn& progress, const CancelFn& isCancelled,
                    const std::optional<QString>& inputURL, const ActivityFn& activity, ContentCheck* content,
                    const std::optional<QString>& lutFile, const RawLook& look);
    FrameSource frameSource(const Clip& clip, const QString& cardPath, const ClipInfo& info, const RawLook& look,
                            const std::optional<QString>& inputURL, std::optional<double> singleFrameAt,
                            const CancelFn& isCancelled) const;
    QStringList proxyArguments(const ClipInfo& info, const FrameSource& source, const QString& graph,
                               bool withContent, const QString& output) const;
    // The proxy's own length read back from the open part file: a run that ended "well" with a
    // short file fails.
    void checkOutputLength(int part, const ClipInfo& info) const;
    void stop(ToolProcess& ffmpeg, ToolProcess* feeder) const;
    std::optional<QString> burnInFont();

    Faults* faults_ = nullptr;
    std::optional<std::optional<QString>> font_;
    bool burnInMissingLogged_ = false;

    ProxySettings settings_;
    ExternalTools tools_;
    std::map<ClipFormat, std::shared_ptr<const RawBackend>> backends_;
    QString tempDir_;
    bool hasCustomLUT_ = false;
    QSet<QString> builtinLUTs_;
};

} // namespace tarvo
