#pragma once
// What is known about the picture, sound and origin of one clip, and the texts the reports print
// for its rate, size and length.

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {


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
    // Metadata read from a clip later reaches filter graphs, command lines and reports, so only
    // the forms the system expects are taken from it. A rate text: digits, digits/digits or a
    // decimal number ("25", "24000/1001", "23.976").
    static bool isRateText(const QString& text);
    // The rate text when it has that form, else nothing.
    static std::optional<QString> checkedRate(const std::optional<QString>& text);
    // The timecode text when it has the form HH:MM:SS:FF (";" or "." before the frames), else
    // nothing.
    static std::optional<QString> checkedTimecode(const std::optional<QString>& text);
    // A name from metadata (camera, reel): trimmed; nothing when it is empty, longer than 255
    // characters or holds control characters (line breaks included).
    static std::optional<QString> checkedName(const std::optional<QString>& text);

    // A RAW decoder's rate text made canonical.
    static std::optional<QString> normalizeRate(const std::optional<QString>& rate);
};

// The canonical text of a frame rate given as a number; it belongs with the RAW decoders, which
// report rates as numbers, and is kept here because every metadata reader needs it.
namespace RawBackends {
// "24000/1001" for the television fractions, whole rates without decimals, others with three
// decimals.
QString rational(double rate);
} // namespace RawBackends

} // namespace tarvo
