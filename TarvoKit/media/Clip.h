#pragma once
// A clip as it lies on a card: one recording of a camera, a single file or a group of files.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvo {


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

} // namespace tarvo
