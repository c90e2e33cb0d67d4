#pragma once
// Blackmagic RAW through braw-decode: an information mode that prints the clip's facts as JSON,
// and a frame mode that writes raw 16-bit RGB frames to standard output, piped straight into
// ffmpeg. Exit statuses 3 (library unusable), 4 (clip cannot be opened) and 5 (a frame failed)
// are explained in plain words.

#include "media/RawBackends.h"

#include <QByteArray>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace tarvo {

class BRAWBackend : public RawBackend {
public:
    // What braw-decode prints in information mode.
    struct Info {
        int64_t width = 0, height = 0;             // frames as delivered at the asked scale
        int64_t sourceWidth = 0, sourceHeight = 0; // as recorded
        double fps = 0;
        int64_t frames = 0;
        QString timecode;
        QString camera;
        std::optional<QString> gamma;
        std::optional<QString> gamut;
        std::optional<int> colorScienceGen;
        std::optional<double> sensorRate;

        // Required keys missing or any key of the wrong type: Json::DecodeError.
        static Info fromJson(const QByteArray& bytes);
    };

    using LibraryFinder = std::function<std::optional<QString>(const QString& decoderDir)>;

    BRAWBackend();
    // With another way to find the library (tests, other installations).
    explicit BRAWBackend(LibraryFinder findLibrary, double infoTimeout = 60.0);

    ClipFormat format() const override { return ClipFormat::braw; }
    QString missingHint() const override;
    bool isAvailable(const ExternalTools& tools) const override;
    ClipInfo probe(const QString& clipPath, const ExternalTools& tools) const override;
    FrameSource source(const QString& clipPath, const ClipInfo& info, const ProxySettings& settings,
                       const RawLook& look, const ExternalTools& tools, const QString& tempDir,
                       std::optional<double> singleFrameAt,
                       const CancelFn& isCancelled) const override;

    static ClipInfo clipInfo(const Info& info);
    // The error to report for a braw-decode failure: a RawDecoderError for statuses 3, 4 and 5,
    // the ToolError itself otherwise.
    std::exception_ptr explain(const ToolError& error, const ExternalTools& tools) const;
    // The last non-empty line of a message, without a leading "braw-decode: ".
    static QString lastLine(const QString& text);
    // The frame at a time, held inside the clip.
    static int64_t startFrame(double seconds, double fps, int64_t frames);
    // The smallest decode scale that still gives the wanted height.
    static QString scale(int64_t sourceHeight, int64_t target);

private:
    std::optional<QString> library(const ExternalTools& tools) const;
    Info info(const QString& path, const QString& scale, const ExternalTools& tools) const;

    LibraryFinder findLibrary_;
    double infoTimeout_ = 60.0;
};

} // namespace tarvo
