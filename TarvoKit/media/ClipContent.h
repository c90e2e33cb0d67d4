#pragma once
// The result of the decoding check of one clip, kept in the clip's report entry.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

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
