#include "copy/Space.h"

#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/ChildStat.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace tarvo {

QString SpaceNeed::partsText(const QString& word) const
{
    QStringList parts;
    if (card > 0) parts.append(word + QLatin1Char(' ') + formatBytesShort(card));
    if (proxy > 0) parts.append(QStringLiteral("proxy ~") + formatBytesShort(proxy));
    if (report > 0) parts.append(QStringLiteral("report ") + formatBytesShort(report));
    return parts.join(QStringLiteral(", "));
}

SpaceNeed SpaceExtra::forDestination(int index, int64_t card) const
{
    return SpaceNeed{card, (index == 0 || proxyOnAllDestinations) ? proxy : 0, report};
}

namespace {
// The part of every report need kept for the reports of the card whatever its clips.
constexpr int64_t reportAllowance = 33554432;
} // namespace

namespace SpaceEstimator {

namespace {
double proresRate(ProxyCodec codec)
{
    switch (codec.value) {
    case ProxyCodec::proresProxy: return 45;
    case ProxyCodec::proresLT: return 102;
    case ProxyCodec::prores422: return 147;
    case ProxyCodec::prores422HQ: return 220;
    default: return 0;
    }
}
bool isH26x(ProxyCodec codec)
{
    return codec.value == ProxyCodec::h264 || codec.value == ProxyCodec::hevc;
}
} // namespace

int64_t cardBytes(int64_t bytes, int64_t files, int64_t blockSize)
{
    // A file of n bytes takes n rounded up to whole blocks: at most one block more than n.
    const int64_t perFile = blockSize > 0 ? blockSize + recordsPerFile : reservePerFile;
    return bytes + files * perFile + reservePerCard;
}

int64_t reportBytes(int64_t clips)
{
    return clips * 1048576 + reportAllowance;
}

double sourceMbps(const Clip& clip)
{
    switch (clip.format) {
    case ClipFormat::braw: return 150;
    case ClipFormat::r3d: return 200;
    case ClipFormat::arriraw: return 1000;
    case ClipFormat::canonRaw: return 500;
    case ClipFormat::video:
    case ClipFormat::unknown: break;
    }
    const QString name = clip.path.section(QLatin1Char('/'), -1);
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    const QString ext = dot >= 0 ? name.mid(dot + 1).toLower() : QString();
    return ext == QLatin1String("mxf") ? 100 : 50;
}

bool renderable(const Clip& clip, const ExternalTools& tools)
{
    if (!tools.ffmpeg) return false;
    switch (clip.format) {
    case ClipFormat::video: return true;
    case ClipFormat::braw: return tools.brawDecoder.has_value();
    case ClipFormat::r3d: return tools.redline.has_value();
    case ClipFormat::arriraw: return tools.artCmd.has_value();
    case ClipFormat::canonRaw:
    case ClipFormat::unknown: return false;
    }
    return false;
}

double proxyVideoMbps(const ProxySettings& settings, double height)
{
    if (isH26x(settings.codec)) return double(settings.bitrateMbps);
    const double r = height / 1080.0;
    return r * r * proresRate(settings.codec);
}

int aacKbps(int channels)
{
    return std::min(512, std::max(128, 64 * channels));
}

double proxyMbps(const ProxySettings& settings, const QList<int>& audioStreams, double height)
{
    if (isH26x(settings.codec)) {
        int64_t kbps = 0;
        for (int c : audioStreams) kbps += aacKbps(c);
        return double(kbps) / 1000.0 + double(settings.bitrateMbps) * 1.1;
    }
    int64_t channels = 0;
    for (int c : audioStreams) channels += c;
    const double r = height / 1080.0;
    return r * r * proresRate(settings.codec) + double(channels) * 0.768;
}

int64_t proxyBytes(const QList<Clip>& clips, const ProxySettings& settings,
                   const std::function<bool(const Clip&)>& canRender,
                   const std::function<std::optional<ClipInfo>(const Clip&)>& info,
                   const std::function<bool(const Clip&)>& noProxy)
{
    if (!settings.enabled) return 0;
    double sum = 0;
    for (const Clip& clip : clips) {
        if (clip.isCameraProxy && settings.skipCameraProxies) continue;
        if (canRender && !canRender(clip)) continue;
        if (noProxy && noProxy(clip)) continue;
        const std::optional<ClipInfo> facts = info ? info(clip) : std::nullopt;
        const double seconds = (facts && facts->duration) ? *facts->duration
                                                          : double(clip.bytes) * 8.0 / (sourceMbps(clip) * 1000000.0);
        QList<int> streams;
        if (settings.audio) {
            if (!facts) streams = {2};
            else if (!facts->audioStreams.isEmpty()) streams = facts->audioStreams;
            else if (facts->audioChannels > 0) streams = {facts->audioChannels};
        }
        double height = double(settings.height);
        if (facts && facts->height) height = std::min(height, double(*facts->height));
        sum += seconds * proxyMbps(settings, streams, height) * 1000000.0 * 0.125;
    }
    return int64_t(std::ceil(sum));
}

SpaceExtra extra(const QList<Clip>& clips, const ProxySettings& settings, const ExternalTools& tools)
{
    SpaceExtra e;
    e.proxy = proxyBytes(clips, settings, [&](const Clip& c) { return renderable(c, tools); });
    e.report = reportBytes(clips.size());
    e.proxyOnAllDestinations = settings.copyToAllDestinations;
    e.proxyFolder = settings.enabled ? settings.extraFolder : std::nullopt;
    return e;
}

} // namespace SpaceEstimator

namespace SpacePlanner {

namespace {

QStringList orderedKeys(const QList<VolumeDemand>& demands)
{
    QStringList keys;
    for (const VolumeDemand& d : demands)
        if (!keys.contains(d.volume)) keys.append(d.volume);
    return keys;
}

QString labels(const QList<VolumeDemand>& group)
{
    QStringList out;
    for (const VolumeDemand& d : group) {
        bool seen = false;
        for (const QString& l : out)
            if (l.compare(d.label, Qt::CaseInsensitive) == 0) seen = true;
        if (!seen) out.append(d.label);
    }
    return out.join(QStringLiteral(", "));
}

QList<VolumeDemand> groupOf(const QList<VolumeDemand>& demands, const QString& key)
{
    QList<VolumeDemand> g;
    for (const VolumeDemand& d : demands)
        if (d.volume == key) g.append(d);
    return g;
}

// The allowances in a volume's needs: the margin every card part holds for its card folder and
// the fixed part every report part holds (cardBytes, reportBytes). The check counts them as
// needed; they are not expected to be written, so the disk keeps them after the offload.
int64_t allowancesOf(const QList<VolumeDemand>& group)
{
    int64_t out = 0;
    for (const VolumeDemand& d : group) {
        if (d.need.card >= SpaceEstimator::reservePerCard) out += SpaceEstimator::reservePerCard;
        if (d.need.report >= reportAllowance) out += reportAllowance;
    }
    return out;
}

SpaceNeed sumOf(const QList<VolumeDemand>& group)
{
    SpaceNeed n;
    for (const VolumeDemand& d : group) n = n + d.need;
    return n;
}

// A disk whose free space was not told: how much room it has is not known, and "free 0 B" would
// send the user looking for space the disk has. One that did not answer is said to; one that could
// not be asked is not blamed for it.
QList<SpaceProblem> untoldProblems(const QList<VolumeDemand>& demands, const QList<std::pair<QString, ChildStat::Reply>>& untold)
{
    QList<SpaceProblem> out;
    for (const auto& [key, reply] : untold) {
        const QList<VolumeDemand> group = groupOf(demands, key);
        const QString label = labels(group);
        const bool unasked = reply == ChildStat::Reply::unasked;
        out.append(SpaceProblem{SpaceSeverity::blocking, label, sumOf(group), 0,
                                unasked ? Msg::folderNotAsked(label) : Msg::diskNotAnswering(label, ChildStat::answerLimit),
                                !unasked, unasked});
    }
    return out;
}

} // namespace

QString volumeKey(const QString& path)
{
    struct stat st {};
    if (::stat(FileCalls::encode(path).constData(), &st) == 0)
        return QStringLiteral("dev:") + QString::number(int32_t(st.st_dev));
    return pathAlone(path);
}

QList<SpacePlace> places(const QStringList& destRoots, const std::optional<SpaceExtra>& extra, int64_t card,
                         const std::function<bool(const QString&)>& isFolder,
                         const std::function<QString(const QString&)>& label,
                         const std::function<QString(const QString&)>& volumeOf)
{
    QList<SpacePlace> out;
    const auto volume = [&](const QString& path) { return volumeOf ? volumeOf(path) : QString(); };
    for (int i = 0; i < destRoots.size(); ++i) {
        SpaceNeed need{card, 0, 0};
        if (extra) need = extra->forDestination(i, card);
        out.append(SpacePlace{destRoots[i], label(destRoots[i]), need, volume(destRoots[i])});
    }
    if (extra && extra->proxyFolder && extra->proxy >= 1 && isFolder(*extra->proxyFolder))
        out.append(SpacePlace{*extra->proxyFolder, label(*extra->proxyFolder), SpaceNeed{0, extra->proxy, 0},
                              volume(*extra->proxyFolder)});
    return out;
}

std::pair<QList<SpaceProblem>, QList<SpaceLine>>
checkPlaces(const QList<SpacePlace>& places, const std::function<FreeSpace(const QString&)>& freeOf)
{
    QList<VolumeDemand> demands;
    QHash<QString, int64_t> table;
    QList<std::pair<QString, ChildStat::Reply>> untold;
    QSet<QString> asked;
    for (const SpacePlace& p : places) {
        const QString key = p.volume.isEmpty() ? volumeKey(p.path) : p.volume;
        demands.append(VolumeDemand{key, p.label, p.need});
        if (asked.contains(key)) continue;
        asked.insert(key);
        const FreeSpace free = freeOf ? freeOf(p.path) : FreeSpace(0);
        if (free.bytes) table.insert(key, *free.bytes);
        else untold.append({key, free.reply});
    }
    return {untoldProblems(demands, untold) + check(demands, table), lines(demands, table)};
}

QList<SpaceProblem> check(const QList<VolumeDemand>& demands, const QHash<QString, int64_t>& free)
{
    QList<SpaceProblem> blocking, warnings;
    for (const QString& key : orderedKeys(demands)) {
        if (!free.contains(key)) continue;
        const QList<VolumeDemand> group = groupOf(demands, key);
        const SpaceNeed need = sumOf(group);
        const QString label = labels(group);
        const int64_t total = need.total();
        const int64_t f = free.value(key);
        if (f < total) {
            // The card part is what the card folders take there (the files with the blocks they
            // round up to, their records and a margin), not the cards' own size: worded so, it
            // cannot be read as a second total of the same cards beside their size.
            blocking.append(SpaceProblem{SpaceSeverity::blocking, label, need, f,
                                         Msg::noSpace(label, total, need.partsText(QStringLiteral("card folders")), f)});
        } else {
            // Under 5 % of headroom beyond everything the check asks for, allowances included;
            // the figure said is what the disk keeps once the offload has written its part.
            const int64_t left = f - total;
            if (left * 20 < total)
                warnings.append(SpaceProblem{SpaceSeverity::warning, label, need, f,
                                             Msg::lowSpace(label, left + allowancesOf(group))});
        }
    }
    return blocking + warnings;
}

QList<SpaceLine> lines(const QList<VolumeDemand>& demands, const QHash<QString, int64_t>& free)
{
    QList<SpaceLine> out;
    for (const QString& key : orderedKeys(demands)) {
        if (!free.contains(key)) continue;
        const QList<VolumeDemand> group = groupOf(demands, key);
        out.append(SpaceLine{labels(group), sumOf(group), free.value(key)});
    }
    return out;
}

} // namespace SpacePlanner

} // namespace tarvo
