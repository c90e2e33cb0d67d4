#pragma once
// The facts of the volume that holds a card, and the key that recognises the card's file system
// across mounts and machines.

#include "platform/Mounts.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// The pair that recognises a card's file system across mounts and machines.
struct CardKey {
    QString fsSerial;
    int64_t capacity = 0;

    bool operator==(const CardKey&) const = default;
    // {"capacity": …, "fsSerial": …}
    QJsonObject toJson() const;
    // None when a key is missing or of the wrong type.
    static std::optional<CardKey> fromJson(const QJsonValue& value);
};

// The facts of the volume that holds a card.
struct CardVolume {
    std::optional<QString> identity;   // "uuid:<UUID>"; Linux has no volume creation date
    QString fsSerial;                  // boot serial "%08X", else "uuid:<UUID>"
    int64_t capacity = 0;              // size of the file system in bytes
    std::optional<QString> label;      // the volume's name
    QString filesystem;                // display name (VolumeFacts::filesystemName)

    bool operator==(const CardVolume&) const = default;
    CardKey key() const { return {fsSerial, capacity}; }

    // The facts of the volume whose root `path` is; none for a folder inside a volume, a path
    // that has no mount, or a volume whose serial or capacity cannot be found.
    static std::optional<CardVolume> of(const QString& path, const SystemRoots& roots = {});
};

} // namespace tarvo
