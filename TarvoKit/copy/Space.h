#pragma once
// How many bytes a job will put on each destination (the card data with its reserve, proxies,
// reports) and whether each destination volume can take it: needs are keyed by the volume that
// holds their path, added up per volume and compared with its free space.

#include "media/Clip.h"
#include "media/ClipInfo.h"
#include "media/ProxySettings.h"
#include "media/Tools.h"
#include "platform/ChildStat.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace tarvo {

// The bytes one destination needs.
struct SpaceNeed {
    int64_t card = 0;
    int64_t proxy = 0;
    int64_t report = 0;

    static SpaceNeed none() { return {}; }
    int64_t total() const { return card + proxy + report; }
    SpaceNeed operator+(const SpaceNeed& o) const { return {card + o.card, proxy + o.proxy, report + o.report}; }
    // The non-zero parts: word + " " + size, "proxy ~" + size, "report " + size; ", " between.
    QString partsText(const QString& word) const;
    bool operator==(const SpaceNeed&) const = default;
};

// What a job adds beside the card data.
struct SpaceExtra {
    int64_t proxy = 0;
    int64_t report = 0;
    bool proxyOnAllDestinations = false;
    std::optional<QString> proxyFolder;

    // The need of destination `index`: the proxies on the first one (on all with
    // proxyOnAllDestinations), the reports on every one.
    SpaceNeed forDestination(int index, int64_t card) const;
    bool operator==(const SpaceExtra&) const = default;
};

namespace SpaceEstimator {

// Per file where the destination's allocation unit is not known: a large cluster's worth.
inline constexpr int64_t reservePerFile = 65536;
// Per file beside its data where the unit is known: its directory entry and its lines in the
// manifest, the hash lists, the ASC MHL and the reports (about 1 KB for a short path and 7 bytes
// more per character of it: this covers paths of some 300 characters).
inline constexpr int64_t recordsPerFile = 3072;
inline constexpr int64_t reservePerCard = 67108864;

// What the card's files take on one destination: their bytes, the last block of each file that
// they may fill only in part (blockSize: the unit the destination's file system gives space in,
// its block or cluster; 0 when not known) and the files' records, and a margin for the card
// folder. Never less than the files take there, whatever their sizes.
int64_t cardBytes(int64_t bytes, int64_t files, int64_t blockSize = 0);
int64_t reportBytes(int64_t clips);
double sourceMbps(const Clip& clip);
bool renderable(const Clip& clip, const ExternalTools& tools);
double proxyVideoMbps(const ProxySettings& settings, double height);
int aacKbps(int channels);
double proxyMbps(const ProxySettings& settings, const QList<int>& audioStreams, double height);
int64_t proxyBytes(const QList<Clip>& clips, const ProxySettings& settings,
                   const std::function<bool(const Clip&)>& renderable,
                   const std::function<std::optional<ClipInfo>(const Clip&)>& info = {},
                   const std::function<bool(const Clip&)>& noProxy = {});
SpaceExtra extra(const QList<Clip>& clips, const ProxySettings& settings, const ExternalTools& tools);

} // namespace SpaceEstimator

enum class SpaceSeverity { warning = 0, blocking = 1 };

struct SpacePlace {
    QString path;
    QString label;
    SpaceNeed need;
    // The place's volume as SpacePlanner::volumeKey gives it, when the caller asked its disk
    // already (through its door); empty: checkPlaces asks it.
    QString volume;
    bool operator==(const SpacePlace&) const = default;
};

struct VolumeDemand {
    QString volume;
    QString label;
    SpaceNeed need;
    bool operator==(const VolumeDemand&) const = default;
};

struct SpaceProblem {
    SpaceSeverity severity = SpaceSeverity::warning;
    QString label;
    SpaceNeed need;
    int64_t free = 0;
    QString text;
    // The disk did not answer the question for its free space: nothing is known of its room, and
    // the text says that it does not answer (never a free space of 0).
    bool silent = false;
    // No helper process could ask the disk (the program's launchers do not answer): nothing is
    // known of its room, and the text says so without a word against the disk.
    bool unasked = false;
    bool operator==(const SpaceProblem&) const = default;
};

// What a disk told of its free space: the bytes when it answered; otherwise whether it was silent
// (the disk kept the question past its bound) or could not be asked at all.
struct FreeSpace {
    std::optional<int64_t> bytes;
    ChildStat::Reply reply = ChildStat::Reply::answered;

    // Bytes, or none from a disk that did not answer.
    FreeSpace(std::optional<int64_t> free = std::nullopt)
        : bytes(free), reply(free ? ChildStat::Reply::answered : ChildStat::Reply::silent)
    {
    }
    static FreeSpace unasked()
    {
        FreeSpace f;
        f.reply = ChildStat::Reply::unasked;
        return f;
    }
};

struct SpaceLine {
    QString label;
    SpaceNeed need;
    int64_t free = 0;
    bool operator==(const SpaceLine&) const = default;
};

namespace SpacePlanner {

// "dev:" + the device number when stat succeeds; else the path alone (pathAlone), as for a disk
// that does not answer.
QString volumeKey(const QString& path);
// The places of the destinations (and of an extra proxy folder, when `isFolder` says it is one),
// each named by `label`; with `volumeOf`, each place's volume is taken from it instead of asked by
// checkPlaces. `isFolder` asks the extra folder's disk: the caller asks it through that disk's door.
QList<SpacePlace> places(const QStringList& destRoots, const std::optional<SpaceExtra>& extra, int64_t card,
                         const std::function<bool(const QString&)>& isFolder,
                         const std::function<QString(const QString&)>& label,
                         const std::function<QString(const QString&)>& volumeOf = {});
// The problems and lines of the places, each volume's free space asked once through `freeOf`. A
// volume whose free space is none is a blocking problem without a line, whose text says what
// held it: its disk does not answer, or the disk could not be asked (nothing said against it).
std::pair<QList<SpaceProblem>, QList<SpaceLine>>
checkPlaces(const QList<SpacePlace>& places, const std::function<FreeSpace(const QString&)>& freeOf);
QList<SpaceProblem> check(const QList<VolumeDemand>& demands, const QHash<QString, int64_t>& free);
QList<SpaceLine> lines(const QList<VolumeDemand>& demands, const QHash<QString, int64_t>& free);

} // namespace SpacePlanner

} // namespace tarvo
