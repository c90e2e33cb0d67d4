#pragma once
// ARRIRAW through art-cmd (ARRI Reference Tool): the metadata of the first frame exported as
// JSON and read from a flat table of dotted paths; for a proxy, one intermediate MXF file at the
// proxy height, in the clip's own look or in the log colour space a LUT needs, with the
// frame-line crop done by art-cmd. Single frames are not served.

#include "media/RawBackends.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>

#include <optional>

namespace tarvo {

class ARRIRAWBackend : public RawBackend {
public:
    ClipFormat format() const override { return ClipFormat::arriraw; }
    QString missingHint() const override { return QStringLiteral("ARRIRAW: install ARRI Reference Tool (art-cmd)"); }
    bool isAvailable(const ExternalTools& tools) const override { return tools.artCmd.has_value(); }
    ClipInfo probe(const QString& clipPath, const ExternalTools& tools) const override;
    FrameSource source(const QString& clipPath, const ClipInfo& info, const ProxySettings& settings,
                       const RawLook& look, const ExternalTools& tools, const QString& tempDir,
                       std::optional<double> singleFrameAt,
                       const CancelFn& isCancelled) const override;

    // The exported metadata object to the clip's metadata; never fails.
    static ClipInfo parse(const QJsonObject& root);
    // Frame files of a clip folder, else ffprobe's duration of a file; nothing when unknown.
    static std::optional<int64_t> frameCount(const QString& path, std::optional<double> fps,
                                             const ExternalTools& tools);
    // "AWG4/D65/LogC4" or "AWG3/D65/LogC3" for a LUT file name and the clip's metadata.
    static QString colorSpace(const std::optional<QString>& lut, const ClipInfo& info);

    struct Args {
        QStringList arguments;
        std::optional<QByteArray> parameters; // the frame-line parameters file's content
        bool cropped = false;
    };
    static Args args(const QString& input, const QString& output, const ClipInfo& info,
                     const ProxySettings& settings, const RawLook& look, const QString& parametersFile);
    // art-cmd's merged output to a short error text: its error lines, else the last three.
    static QString logTail(const QString& output);

    // The dotted-path table of a metadata object (first leaf of a path wins).
    static QMap<QString, QJsonValue> flatten(const QJsonObject& root);
};

} // namespace tarvo
