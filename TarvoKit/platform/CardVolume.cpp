/*
 * Gathers a card volume's facts through its mount, and turns the pair of serial and capacity into
 * JSON and back. A missing mount, serial or capacity ends the lookup with none, while a missing
 * label or identity is simply carried as unset.
 */
#include "platform/CardVolume.h"

#include "platform/CardIdentity.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"

namespace tarvo {

QJsonObject CardKey::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("fsSerial"), fsSerial);
    o.insert(QStringLiteral("capacity"), QJsonValue(qint64(capacity)));
    return o;
}

std::optional<CardKey> CardKey::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue s = o.value(QStringLiteral("fsSerial"));
    const QJsonValue c = o.value(QStringLiteral("capacity"));
    // Whole numbers pass isDouble() too, as JSON has a single number type.
    if (!s.isString() || !c.isDouble()) return std::nullopt;
    // For 1.5 toInteger() falls back to 0, which differs from 1.5 below, so the key is refused.
    const qint64 cap = c.toInteger();
    // A fraction is not a byte count.
    if (double(cap) != c.toDouble()) return std::nullopt;
    return CardKey{s.toString(), cap};
}

std::optional<CardVolume> CardVolume::of(const QString& path, const SystemRoots& roots)
{
    const QString u = VolumeFacts::realPath(path);
    const auto m = VolumeFacts::mount(u, roots);
    if (!m) return std::nullopt;
    // Only a volume's root has card-volume facts, not a folder inside it.
    if (trimmingTrailingSlash(u) != m->mountPoint) return std::nullopt;
    CardVolume v;
    const auto serial = VolumeFacts::fsSerial(m->mountPoint, roots);
    if (!serial) return std::nullopt;
    v.fsSerial = *serial;
    const auto cap = VolumeFacts::capacity(m->mountPoint, roots);
    if (!cap) return std::nullopt;
    v.capacity = *cap;
    v.label = VolumeFacts::volumeName(path, roots);
    v.identity = CardIdentity::of(path, roots);
    v.filesystem = VolumeFacts::filesystemName(m->mountPoint, roots);
    return v;
}

} // namespace tarvo
