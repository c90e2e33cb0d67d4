#pragma once
// Clips as they lie on a card, their probed metadata and the result of their decoding check: the
// records that every media step works on and that the card report carries per clip.

#include "foundation/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tarvo {

struct SourceFile;

// ---- ClipFormat -----------------------------------------------------------------------------

enum class ClipFormat { video, braw, r3d, arriraw, canonRaw, unknown };

// The stored text of a format: the case name ("canonRaw").
QString rawValue(ClipFormat format);
// The format of a stored text; exactly the six case names, nothing otherwise.
std::optional<ClipFormat> clipFormatFromRaw(const QString& text);
// The display label ("Blackmagic RAW", "?" for unknown).
QString label(ClipFormat format);

// ---- Clip -----------------------------------------------------------------------------------

struct Clip {
    QString name;
    QString path;              // relative to the scanned root; R3D: first segment; ARRIRAW: folder
    ClipFormat format = ClipFormat::video;
    QStringList segments;      // every file of the clip, in reading order
    int64_t bytes = 0;
    bool isCameraProxy = false;

    // All six keys, always.
    QJsonObject toJson() const;
    // All six keys required; throws RecordDecodeError otherwise.
    static Clip fromJson(const QJsonValue& value);
};

namespace ClipDetector {

// Lower-case extensions of ordinary video files.
const QSet<QString>& videoExtensions();

// The clips among the scanned files of one card or card folder, in natural path order.
QList<Clip> detect(const QList<SourceFile>& files);
QList<Clip> detect(const std::vector<SourceFile>& files);

// A file inside a folder named SUB or PROXY (any case) is a proxy the camera recorded itself.
bool isCameraProxy(const QString& relPath);

} // namespace ClipDetector

// ---- ClipInfo -------------------------------------------------------------------------------

struct ClipInfo {
    std::optional<QString> codec;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<QString> frameRate;          // "25" or "24000/1001"
    std::optional<double> duration;            // seconds
    std::optional<int64_t> frames;
    std::optional<QString> timecode;
    int audioChannels = 0;
    QList<int> audioStreams;                   // never stored
    std::optional<int64_t> videoBitrate;       // never stored
    std::optional<QString> reel;
    std::optional<QString> camera;
    std::optional<QString> logEncoding;
    std::optional<double> squeeze;
    std::optional<QString> colorRange;
    std::optional<QString> gamma;
    std::optional<QString> gamut;
    std::optional<int> colorScienceGen;
    std::optional<QString> captureFrameRate;
    std::optional<QDateTime> recorded;

    // Optional fields only when present; "audioChannels" always; dates as ISO 8601 UTC.
    QJsonObject toJson() const;
    // Every key optional (null counts as missing); a present key of the wrong type throws
    // RecordDecodeError. An implausible "recorded" date is dropped.
    static ClipInfo fromJson(const QJsonValue& value);

    // The number text of a rate text: "25", "23.976"; empty when it is no rate.
    static QString label(const std::optional<QString>& rate);
    QString fpsLabel() const;
    bool captureDiffers() const;
    QString fpsSummary() const;
    QString resolutionLabel() const;
    QString durationLabel() const;

    // Recording dates before 2000 or more than a day in the future are not believed.
    static std::optional<QDateTime> plausible(const std::optional<QDateTime>& date);
    // A RAW decoder's rate text made canonical.
    static std::optional<QString> normalizeRate(const std::optional<QString>& rate);
};

namespace RawBackends {
// The canonical text of a frame rate: "24000/1001" for the television fractions, whole rates
// without decimals, others with three decimals.
QString rational(double rate);
} // namespace RawBackends

// ---- ClipContent ----------------------------------------------------------------------------

struct ClipContent {
    static inline const QString ok = QStringLiteral("ok");
    static inline const QString warn = QStringLiteral("warn");

    QString state = ok;
    std::optional<QString> kind;               // "decode", "audio", "timestamps", "end", "frames"
    std::optional<int64_t> frame;
    std::optional<QString> timecode;
    std::optional<QString> message;
    std::optional<int64_t> framesDecoded;
    std::optional<int64_t> framesExpected;
    std::optional<QByteArray> jpeg;            // in memory only

    ClipContent() = default;
    explicit ClipContent(const QString& state) : state(state) {}

    bool isWarn() const { return state == warn; }
    static QString kindText(const std::optional<QString>& kind);

    QJsonObject toJson() const;
    // "state" required; throws RecordDecodeError.
    static ClipContent fromJson(const QJsonValue& value);

    // Compares everything but the snapshot.
    bool operator==(const ClipContent& other) const;
};

} // namespace tarvo
