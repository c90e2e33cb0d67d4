/*
 * Reduces a fresh card or an append to files, bytes and clips, estimates the proxies once from
 * these, and then builds a demand for each destination with that destination's block size. Proxies
 * are charged to the first destination, to the others when they are copied everywhere, and once
 * more to the extra folder if one is in use. As a job moves through its phases, remaining cuts its
 * need down to what is still to be written.
 */
#include "cards/SpaceCheck.h"

#include "platform/PathText.h"
#include "platform/VolumeFacts.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"

#include <QDir>

namespace tarvo::SpaceCheck {

namespace {

// When just the used bytes of the volume are known, files stays 0 and clips empty, so the
// estimates that depend on them start from nothing.
struct Work {
    int64_t files = 0;
    int64_t bytes = 0;
    QList<Clip> clips;
};

int64_t proxyOf(const QList<Clip>& clips, const ProxySettings& proxy, const ExternalTools& tools)
{
    return SpaceEstimator::proxyBytes(clips, proxy, [&](const Clip& c) { return SpaceEstimator::renderable(c, tools); });
}

SpaceNeed needOf(const Work& w, int64_t proxyBytes, bool withProxy, int64_t blockSize)
{
    return {SpaceEstimator::cardBytes(w.bytes, w.files, blockSize), withProxy ? proxyBytes : 0,
            SpaceEstimator::reportBytes(w.clips.size())};
}

void addFolder(QList<TargetDemand>& out, const ProxySettings& proxy, int64_t proxyBytes,
               const std::optional<SpaceTarget>& folder)
{
    // The index is left empty because the folder is not a destination. It still carries its
    // volume, so it adds up with a destination on the same disk.
    if (folder && proxy.enabled && proxy.extraFolder && proxyBytes > 0)
        out.append({VolumeDemand{folder->volume, folder->label, SpaceNeed{0, proxyBytes, 0}}, std::nullopt});
}

// A root as the history and the setup name it: standardised, letters as written (disks mounted as
// SSD and ssd are two disks).
QString normalised(const QString& root)
{
    // cleanPath works on the text alone, so a root whose disk is not mounted can be compared too.
    const QString p = root.startsWith(QLatin1Char('/')) ? QDir::cleanPath(root) : root;
    return trimmingTrailingSlash(p);
}

} // namespace

QList<TargetDemand> forCard(const std::optional<CardInsight>& insight, std::optional<int64_t> usedOnVolume,
                            const ProxySettings& proxy, const ExternalTools& tools, const QList<SpaceTarget>& targets,
                            const std::optional<SpaceTarget>& folder)
{
    Work w;
    // An insight that ended in an error is passed over in favour of the used bytes; with neither,
    // no demand is made, not even for the folder.
    if (insight && !insight->error) {
        w = {insight->fileCount, insight->totalBytes, insight->clips};
    } else if (usedOnVolume) {
        w.bytes = *usedOnVolume;
    } else {
        return {};
    }
    const int64_t proxyBytes = proxyOf(w.clips, proxy, tools);
    QList<TargetDemand> out;
    for (int i = 0; i < targets.size(); ++i) {
        const bool withProxy = i == 0 || proxy.copyToAllDestinations;
        out.append({VolumeDemand{targets[i].volume, targets[i].label, needOf(w, proxyBytes, withProxy, targets[i].blockSize)}, i});
    }
    addFolder(out, proxy, proxyBytes, folder);
    return out;
}

QList<TargetDemand> forAppend(const HistoryMatch& match, const ProxySettings& proxy, const ExternalTools& tools,
                              const QList<SpaceTarget>& targets, const std::optional<SpaceTarget>& folder,
                              const std::optional<QList<int64_t>>& cardBytes)
{
    Work w;
    w.files = match.newFiles.size();
    w.bytes = match.newBytes;
    w.clips = ClipDetector::detect(match.newFiles);
    const int64_t proxyBytes = proxyOf(w.clips, proxy, tools);
    QList<TargetDemand> out;
    // The index is the position in the entry, not in targets. A destination that matches no target
    // is left out, so indexes may skip: 0, 2.
    for (int i = 0; i < match.entry.destinations.size(); ++i) {
        const QString root = normalised(match.entry.destinations[i].root);
        for (const SpaceTarget& t : targets) {
            if (normalised(t.root) != root) continue;
            const bool withProxy = i == 0 || proxy.copyToAllDestinations;
            SpaceNeed need = needOf(w, proxyBytes, withProxy, t.blockSize);
            // The job asks each destination for exactly this; a count that does not cover every
            // destination is not the job's and is not used.
            if (cardBytes && cardBytes->size() == match.entry.destinations.size()) need.card = (*cardBytes)[i];
            out.append({VolumeDemand{t.volume, t.label, need}, i});
            // One demand per destination, even if two targets normalise to the same root.
            break;
        }
    }
    addFolder(out, proxy, proxyBytes, folder);
    return out;
}

SpaceNeed remaining(const SpaceNeed& need, const QString& phase, int64_t written)
{
    static const QStringList copying = {"copying", "flushing", "verifying", "reporting"};
    static const QStringList afterCopy = {"analyzing", "proxies", "finishingVerification"};
    static const QStringList finished = {"done", "failed", "cancelled"};
    // Written bytes come off the card part alone and stop at zero: a card need of 100 leaves 60
    // after 40 written, and 0 after 130.
    if (copying.contains(phase)) return {std::max<int64_t>(0, need.card - written), need.proxy, need.report};
    if (afterCopy.contains(phase)) return {0, need.proxy, need.report};
    if (finished.contains(phase)) return {};
    // Waiting, and any phase name not listed above, keeps the whole need.
    return need;
}

} // namespace tarvo::SpaceCheck
