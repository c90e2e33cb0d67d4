#pragma once
// The camera makers' RAW decoders (braw-decode, REDline, art-cmd) behind one interface: is the
// decoder installed, what is in this clip, and how does ffmpeg get its frames. The decoders are
// optional tools; a clip whose decoder is missing is copied and verified, and the reason why it
// gets no proxy is shown.

#include "media/Clip.h"
#include "media/ClipInfo.h"
#include "media/ProxySettings.h"
#include "media/ToolProcess.h"
#include "media/Tools.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// How the decoded picture will be graded.
struct RawLook {
    // A LUT will be applied, so the decoder must deliver the camera's log encoding.
    bool lutApplied = false;
    // For ARRIRAW: "AWG4/D65/LogC4" or "AWG3/D65/LogC3"; nothing lets the backend choose.
    std::optional<QString> targetColorSpace;
};

// What a backend hands the renderer for one ffmpeg run.
struct FrameSource {
    QStringList inputArgs;                 // ffmpeg's input arguments for the clip
    std::shared_ptr<ToolProcess> feeder;   // a decoder writing frames to ffmpeg's input; not launched
    bool audioFromInput = false;
    bool alreadyCropped = false;
    bool fullRange = false;
    QStringList cleanup;                   // work folders removed after the run
    // Turns the feeder's failure into the error that is reported instead.
    std::function<std::exception_ptr(const ToolError&)> explainFeederError;

    // Deletes every path of cleanup (file or folder), ignoring failures.
    void removeIntermediates() const;
};

// A decoder failure explained in plain words; its description is the note.
class RawDecoderError : public std::exception {
public:
    RawDecoderError(QString note, ToolError decoderError);
    QString note;
    ToolError decoderError;
    QString description() const { return note; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

class RawBackend {
public:
    using CancelFn = std::function<bool()>;
    virtual ~RawBackend() = default;

    virtual ClipFormat format() const = 0;
    // Shown for a clip of this format when the decoder is not available.
    virtual QString missingHint() const = 0;
    virtual bool isAvailable(const ExternalTools& tools) const = 0;
    // The clip's metadata as far as the decoder reports it. Only when isAvailable.
    virtual ClipInfo probe(const QString& clipPath, const ExternalTools& tools) const = 0;
    // The frames of the clip for one ffmpeg run (a whole proxy, or one frame at singleFrameAt
    // seconds). Work folders go below tempDir. Only when isAvailable.
    virtual FrameSource source(const QString& clipPath, const ClipInfo& info,
                               const ProxySettings& settings, const RawLook& look,
                               const ExternalTools& tools, const QString& tempDir,
                               std::optional<double> singleFrameAt,
                               const CancelFn& isCancelled) const = 0;
};

namespace RawBackends {

// Blackmagic RAW, RED R3D, ARRIRAW and Canon RAW, in this order; built once.
const std::vector<std::shared_ptr<const RawBackend>>& all();

// A new, empty work folder "<base>/<tag>-<6 random upper-case hex characters>". Throws IOError.
QString freshDir(const QString& base, const QString& tag);

// The most recently modified file with this (lower-case) extension in the folder, not
// recursive; on equal times the one listed first. Nothing for an empty or missing folder.
std::optional<QString> newestFile(const QString& folder, const QString& ext);

} // namespace RawBackends

} // namespace tarvo
