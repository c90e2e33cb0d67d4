/*
 * Keeps a small JSON list of what cancelled backups left on the disks and answers questions about
 * it. LeftFolder::toJson and fromJson carry a single entry, load and save the whole list. In
 * between, after turns the list in memory into the next one, while of and cancelledOn only read
 * it. Position stands for age: after appends at the end, save cuts from the front and of searches
 * from the back, so the order of the list must be kept.
 */
#include "cards/LeftBehind.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Json.h"

#include <QHash>
#include <QJsonArray>

namespace tarvo {

using namespace Json;

QJsonObject LeftFolder::toJson() const
{
    QJsonArray keptFiles;
    for (const auto& [path, size] : kept) keptFiles.append(QJsonObject{{"path", path}, {"size", qint64(size)}});
    QJsonObject o{
        {"source", source},
        {"cardName", cardName},
        {"cancelled", isoDate(cancelled)},
        {"files", files},
        {"bytes", qint64(bytes)},
        {"folder", folder},
        {"cardPaths", QJsonArray::fromStringList(cardPaths)},
        {"kept", keptFiles},
    };
    // From here on a key is written only when it carries something; fromJson gives an absent one
    // its default, so the two must change together.
    if (identity) o.insert(QStringLiteral("identity"), *identity);
    if (planned > 0) o.insert(QStringLiteral("planned"), planned);
    if (!disks.isEmpty()) {
        QJsonArray list;
        for (const LeftDisk& d : disks)
            list.append(QJsonObject{{"root", d.root}, {"cardPath", d.cardPath}, {"files", d.files}, {"bytes", qint64(d.bytes)}});
        o.insert(QStringLiteral("disks"), list);
    }
    if (backedUpAgain) o.insert(QStringLiteral("backedUpAgain"), true);
    return o;
}

LeftFolder LeftFolder::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, QStringLiteral("left folder"));
    LeftFolder f;
    f.source = reqString(o, QStringLiteral("source"));
    f.identity = optString(o, QStringLiteral("identity"), Mode::strict);
    f.cardName = reqString(o, QStringLiteral("cardName"));
    f.cancelled = reqDate(o, QStringLiteral("cancelled"));
    // The range is checked before the narrowing to int, so a count above INT32_MAX is refused
    // instead of wrapping.
    f.files = int(reqInt64In(o, QStringLiteral("files"), 0, INT32_MAX));
    f.bytes = reqInt64(o, QStringLiteral("bytes"));
    f.folder = reqString(o, QStringLiteral("folder"));
    f.cardPaths = reqStringList(o, QStringLiteral("cardPaths"));
    for (const QJsonValue& k : reqArray(o, QStringLiteral("kept"))) {
        const QJsonObject file = reqObject(k, QStringLiteral("kept file"));
        f.kept.append({reqString(file, QStringLiteral("path")), reqInt64(file, QStringLiteral("size"))});
    }
    f.backedUpAgain = optBool(o, QStringLiteral("backedUpAgain"), Mode::strict).value_or(false);
    // An entry without these keys still loads, with planned 0 and no disks; when present they are
    // decoded as strictly as the rest.
    if (o.contains(QStringLiteral("planned")))
        f.planned = int(reqInt64In(o, QStringLiteral("planned"), 0, INT32_MAX));
    if (o.contains(QStringLiteral("disks"))) {
        for (const QJsonValue& v : reqArray(o, QStringLiteral("disks"))) {
            const QJsonObject d = reqObject(v, QStringLiteral("left disk"));
            f.disks.append(LeftDisk{reqString(d, QStringLiteral("root")), reqString(d, QStringLiteral("cardPath")),
                                    int(reqInt64In(d, QStringLiteral("files"), 0, INT32_MAX)),
                                    reqInt64(d, QStringLiteral("bytes"))});
        }
    }
    return f;
}

bool LeftFolder::isOf(const QString& slot, const std::optional<QString>& volume, const QList<SourceFile>& onCard) const
{
    if (slot != source) return false;
    if (identity && volume && *identity != *volume) return false;
    // Further files on the card do not matter, only that each kept one is there at its size: one
    // kept at 100 bytes and now 120 on the card gives false. With nothing kept, slot and volume
    // alone decide.
    QHash<QString, int64_t> sizes;
    for (const SourceFile& f : onCard) sizes.insert(f.relPath, f.size);
    for (const auto& [path, size] : kept) {
        const auto it = sizes.constFind(path);
        if (it == sizes.constEnd() || *it != size) return false;
    }
    return true;
}

namespace LeftBehind {

namespace {

// Looser than isOf, as it compares no files: an identity unknown on either side counts as a match.
bool sameCard(const LeftFolder& f, const QString& source, const std::optional<QString>& identity)
{
    return f.source == source && (!f.identity || !identity || *f.identity == *identity);
}

} // namespace

QString file(const QString& folder)
{
    return folder + QStringLiteral("/left-behind.json");
}

QList<LeftFolder> load(const QString& folder)
{
    QList<LeftFolder> out;
    try {
        const std::optional<QJsonObject> o = parseObject(IO::readRegularFile(file(folder), 16 << 20));
        if (!o) return out;
        for (const QJsonValue& v : o->value(QStringLiteral("folders")).toArray()) out.append(LeftFolder::fromJson(v));
    } catch (const std::exception&) {
        // One entry that cannot be decoded empties the whole result, including the entries decoded
        // before it.
        return {};
    }
    return out;
}

void save(const QString& folder, const QList<LeftFolder>& list)
{
    QJsonArray folders;
    // With 23 entries and maxFolders 20 the loop starts at 3 and drops the three oldest; with 5
    // entries the difference is -15 and the maximum brings it back to 0.
    for (qsizetype i = std::max<qsizetype>(0, list.size() - maxFolders); i < list.size(); ++i)
        folders.append(list[i].toJson());
    IO::writeFileDurably(file(folder), pretty(QJsonObject{{"version", 1}, {"folders", folders}}));
}

QList<LeftFolder> after(QList<LeftFolder> list, const QString& source, const std::optional<QString>& identity,
                        const std::optional<LeftFolder>& cancelled)
{
    // Marking comes before appending: the new entry matches sameCard too and would otherwise be
    // marked at once, so that of would never return it.
    for (LeftFolder& f : list)
        if (sameCard(f, source, identity)) f.backedUpAgain = true;
    if (cancelled) list.append(*cancelled);
    return list;
}

std::optional<LeftFolder> of(const QList<LeftFolder>& list, const QString& source,
                             const std::optional<QString>& identity, const QList<SourceFile>& files)
{
    // The newest entry that matches ends the search even when it is marked; going on would bring
    // up an older folder of the same card.
    for (auto it = list.crbegin(); it != list.crend(); ++it)
        if (it->isOf(source, identity, files)) return it->backedUpAgain ? std::nullopt : std::optional(*it);
    return std::nullopt;
}

int cancelledOn(const QList<LeftFolder>& list, const QDate& day, const QTimeZone& zone)
{
    int n = 0;
    // The date is taken after conversion to the zone: 23:30 UTC on the 4th falls on the 5th at
    // UTC+2. Entries marked as backed up again still count.
    for (const LeftFolder& f : list)
        if (f.cancelled.toTimeZone(zone).date() == day) ++n;
    return n;
}

} // namespace LeftBehind
} // namespace tarvo
