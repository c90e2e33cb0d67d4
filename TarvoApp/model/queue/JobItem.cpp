/*
 * Keeps what the queue shows about one copy job. refresh is the repeated step: it feeds the job's
 * status to progress, stamps start and end, fills the card folders, rebuilds the chain and, after
 * the end, starts decoding thumbnails; view packs the result into a JobView. Finding the drive
 * links and decoding images go through offMain to the background, and their results are written to
 * the item on the GUI thread. No chain is shown until resolveChainIfNeeded has delivered its
 * links.
 */
#include "model/queue/JobItem.h"

#include "model/ConcurrentQueue.h"
#include "platform/MainThread.h"

#include "hardware/BrakeMeter.h"
#include "hardware/DriveLinks.h"
#include "hardware/UsbScanner.h"
#include "platform/CardIdentity.h"
#include "platform/ChildStat.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QThreadPool>

namespace tarvoapp {

using Phase = tarvo::JobStatus::Phase;

namespace {

// Runs background work on the shared pool and hands its result to the item on the GUI thread,
// only while the item still exists.
template <typename Work, typename Apply>
void offMain(JobItem* item, Work work, Apply apply)
{
    // The item may be deleted while the work runs, so the pointer is tested only after the hop to
    // the GUI thread. The work runs to its end either way, so it must capture values and never the
    // item.
    QPointer<JobItem> weak(item);
    // Shared pointers keep the closures below copyable even when the work or the apply step can
    // only be moved.
    auto run = std::make_shared<Work>(std::move(work));
    auto done = std::make_shared<Apply>(std::move(apply));
    ConcurrentQueue(QStringLiteral("app.item")).async([weak, run, done] {
        auto result = std::make_shared<decltype((*run)())>((*run)());
        tarvo::postToMain([weak, done, result] {
            if (weak) (*done)(*weak, std::move(*result));
        });
    });
}

} // namespace

// The lookups the constructor installs by default. resolveChainIfNeeded accepts an empty function
// in either place: it then uses a default DriveLink or leaves the connectors empty.
JobItem::ChainSource JobItem::ChainSource::machine()
{
    ChainSource s;
    s.resolve = [](const QString& path) {
        // Asked once the copy runs, when a destination may already have stopped answering: its
        // stat would hold the asking thread for as long as it does not answer. Such a disk is
        // known by its path alone.
        if (!tarvo::ChildStat::answers(path, tarvo::ChildStat::answerLimit))
            return tarvo::DriveLink {path, tarvo::StorageBus::unknown, QString(), std::nullopt};
        return tarvo::DriveLinks::resolve(path);
    };
    s.connectors = [] { return tarvo::UsbScanner::scan().connectors(); };
    return s;
}

JobItem::JobItem(std::shared_ptr<tarvo::TarvoJob> job, QString sourceName, bool canEject,
                 std::optional<int64_t> estimatedBytes, const QDateTime& now)
    : id(QUuid::createUuid()), job(std::move(job)), sourceName(std::move(sourceName)), canEject(canEject),
      estimatedBytes(estimatedBytes), progress(now), chainSource(ChainSource::machine())
{
}

JobItem::~JobItem() = default;

void JobItem::recordCopiedCard(const tarvo::SystemRoots& roots)
{
    // For a source that is neither ejectable nor from a volume, copied() keeps returning none.
    if (!canEject && !fromVolume) return;
    // Read as the volume list reads it, so that the two compare.
    const std::optional<QString> identity = tarvo::CardIdentity::of(job->config().source, roots);
    // The lock covers only the assignment, so copied() never waits while the identity is being
    // read.
    std::lock_guard guard(lock_);
    copied_ = identity;
}

std::optional<QString> JobItem::copied() const
{
    std::lock_guard guard(lock_);
    return copied_;
}

void JobItem::cancel()
{
    job->cancel();
    // A job that never started reads cancelled at once; the card follows without waiting a tick.
    refresh();
}

void JobItem::refresh(const QDateTime& now)
{
    // This comes first because the time stamps and the chain below work from the phase that
    // progress now holds.
    progress.update(job->status(), now);
    const Phase phase = progress.status().phase;
    // A job cancelled while it was waiting gets no start time. One first seen already done gets
    // the same time as start and end.
    if (!startedAt && phase != Phase::waiting && phase != Phase::cancelled) startedAt = now;
    if (!finishedAt && tarvo::JobStatus::isFinished(phase)) finishedAt = now;
    // Folders once found are kept. Until the plan of a job that appends to nothing exists, the
    // list stays empty and each refresh tries again.
    if (cardFolders.isEmpty()) {
        if (job->config().appendInto) cardFolders = *job->config().appendInto;
        else if (const std::optional<tarvo::TarvoPlan> plan = job->plan()) cardFolders = plan->cardPaths();
    }
    updateChain();
    loadThumbsIfNeeded();
    Q_EMIT changed();
}

QStringList JobItem::destNames() const
{
    QStringList names;
    for (const QString& root : job->config().destRoots) {
        // QFileInfo gives an empty name for a path ending in a slash, so "/mnt/A//" is cut to
        // "/mnt/A" and gives "A". The root "/" keeps its slash, has no name and is shown as it is.
        QString p = root;
        while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
        const QString name = QFileInfo(p).fileName();
        names << (name.isEmpty() ? root : name);
    }
    return names;
}

void JobItem::updateChain()
{
    const tarvo::JobStatus& st = progress.status();
    const Phase phase = st.phase;
    // Verification through the proxies counts only once it has figures per destination. Without it
    // these three phases show no chain.
    const bool proxyVerify = st.verifyInProxy && !st.verifyDoneByDest.isEmpty() &&
                             (phase == Phase::analyzing || phase == Phase::proxies || phase == Phase::finishingVerification);
    // The links arrive from the background some time after copying began, or never if the copying
    // phase was missed.
    if (!links) {
        chain.reset();
        return;
    }
    QList<double> dest;
    if (phase == Phase::copying || phase == Phase::verifying) dest = proxyVerify ? progress.verifyRates() : progress.destRates();
    else if (proxyVerify) dest = progress.verifyRates();
    else {
        chain.reset();
        return;
    }
    // The rates must follow the order of the links, the card first and then the destinations. The
    // card gets 0 outside the copying phase; a read rate of 250,000,000 becomes 250.
    std::vector<double> mbps {phase == Phase::copying ? progress.readRate() / 1e6 : 0.0};
    for (double r : dest) mbps.push_back(r / 1e6);
    const std::vector<tarvo::ChainElement> built = tarvo::ChainView::build(*links, mbps, connectors, portNames);
    chain = QList<tarvo::ChainElement>(built.begin(), built.end());
}

void JobItem::resolveChainIfNeeded(const QMap<QString, QString>& names)
{
    // The phase is the one stored by the last refresh, so a call before any refresh has seen the
    // copying phase does nothing.
    if (chainRequested || progress.status().phase != Phase::copying) return;
    const std::optional<tarvo::TarvoPlan> plan = job->plan();
    if (!plan) return;
    // Set before the work is queued, so that calls made while it runs start no second lookup. A
    // call that found no plan leaves it false and can be repeated.
    chainRequested = true;
    const tarvo::JobConfig config = job->config();
    const QString source = plan->source;
    const QStringList roots = plan->destRoots;
    const ChainSource found = chainSource;
    struct Found {
        std::vector<tarvo::RoleLink> links;
        std::vector<tarvo::UsbConnector> connectors;
    };
    offMain(
        this,
        [found, source, roots] {
            Found f;
            f.links.push_back(tarvo::RoleLink {tarvo::RoleLink::card, found.resolve ? found.resolve(source) : tarvo::DriveLink {}});
            // Destinations are numbered from 1: roots[0] becomes destination 1.
            for (int i = 0; i < roots.size(); ++i)
                f.links.push_back(tarvo::RoleLink {tarvo::RoleLink::destination(i + 1),
                                                   found.resolve ? found.resolve(roots[i]) : tarvo::DriveLink {}});
            if (found.connectors) f.connectors = found.connectors();
            return f;
        },
        [config, names](JobItem& item, Found f) {
            std::vector<std::optional<double>> ceilings;
            // The ceilings keep the order of the links and must be read before the next line moves
            // the links away.
            for (const tarvo::RoleLink& l : f.links) ceilings.push_back(tarvo::ChainView::linkCeiling(l));
            item.links = std::move(f.links);
            item.connectors = std::move(f.connectors);
            item.portNames = names;
            item.progress.attachBrakeMeter(std::make_shared<tarvo::BrakeMeter>(
                config.chunkMB * 1048576, int(config.buffers), std::move(ceilings), 4.0));
        });
}

void JobItem::loadThumbsIfNeeded()
{
    if (thumbsLoaded || !isFinished()) return;
    // Returning before the flag is set lets a later refresh try again once the job holds a report.
    const std::optional<tarvo::TarvoReport> report = job->heldReport();
    if (!report) return;
    // From here on there is no second attempt, even when the report turns out to have no clip to
    // show.
    thumbsLoaded = true;
    QList<std::pair<QString, QByteArray>> shown;
    int eligible = 0;
    for (const tarvo::ClipEntry& e : report->clips) {
        if (e.clip.isCameraProxy || e.thumbnails.isEmpty()) continue;
        ++eligible;
        // Of exactly three thumbnails the middle one is taken, otherwise the first. Counting goes
        // on after five clips are chosen.
        if (shown.size() < 5)
            shown << std::make_pair(e.clip.name, e.thumbnails.size() == 3 ? e.thumbnails[1].jpeg : e.thumbnails[0].jpeg);
    }
    if (shown.isEmpty()) return;
    // With 8 eligible clips, 5 are shown and 3 are left to be counted as more.
    const int more = eligible - int(shown.size());
    offMain(
        this,
        [shown] {
            QList<ClipThumb> out;
            for (int i = 0; i < shown.size(); ++i)
                out << ClipThumb {i, shown[i].first, QImage::fromData(shown[i].second, "JPEG")};
            return out;
        },
        [more](JobItem& item, QList<ClipThumb> decoded) {
            item.thumbs = std::move(decoded);
            item.moreThumbs = more;
            // The signal of the refresh that started the decoding went out without waiting for the
            // pictures, so they need one of their own.
            Q_EMIT item.changed();
        });
}

JobView JobItem::view() const
{
    JobView v;
    v.status = progress.status();
    v.isRunning = progress.isRunning();
    v.phaseProgress = progress.phaseProgress();
    v.eta = progress.eta();
    v.brake = progress.brake();
    v.readRate = progress.readRate();
    v.destRates = progress.destRates();
    v.verifyRates = progress.verifyRates();
    // What the job holds, never the whole report read back from the disks: the card is built on
    // every repaint, and the totals and the entries of files that are not fine are all it reads.
    if (const std::optional<tarvo::TarvoPlan> plan = job->plan()) {
        // A plan can be there without totals; default totals then stand in, so the card still gets
        // its name, date and folders.
        const tarvo::TarvoJob::PlanTotals totals = job->planTotals().value_or(tarvo::TarvoJob::PlanTotals {});
        PlanFacts f;
        f.cardName = plan->cardName;
        f.date = plan->date;
        f.files = totals.files;
        f.bytes = totals.bytes;
        f.cardPaths = plan->cardPaths();
        v.plan = f;
    }
    v.report = job->heldReport();
    v.config = job->config();
    v.cancelled = job->isCancelled();
    v.sourceName = sourceName;
    v.finish = finish;
    v.estimatedBytes = estimatedBytes;
    v.verifyBytes = verifyBytes;
    v.reportsOnly = reportsOnly;
    v.oneAtATime = oneAtATime;
    v.destNames = destNames();
    // Left unset while the disks are not known, which keeps that case apart from a count of 0.
    if (disks) v.disks = int(disks->size());
    v.chain = chain;
    v.startedAt = startedAt;
    v.finishedAt = finishedAt;
    v.contentConfirmed = contentConfirmed;
    v.ejecting = ejecting;
    v.ejected = ejected;
    v.thumbs = thumbs;
    v.moreThumbs = moreThumbs;
    return v;
}

} // namespace tarvoapp
