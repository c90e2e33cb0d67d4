// The media step of a backup job: every clip of the card is described, named, given its LUT and
// thumbnails from a copy on a destination (never from the card), and then, when proxies are on,
// rendered from that copy while the verification reads along. A clip that fails never fails the
// job: what went wrong is written into its entry and the job goes on with the next one.

#include "job/Job.h"

#include "cards/ReelNames.h"
#include "copy/Space.h"
#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/HeldReads.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "foundation/RootDisks.h"
#include "media/ClipDetector.h"
#include "media/ContentCheck.h"
#include "media/FFmpegWatch.h"
#include "media/LighterSource.h"
#include "media/LutChoice.h"
#include "media/ProxyCopy.h"
#include "media/ProxyPaths.h"
#include "media/ProxyRenderer.h"
#include "media/ToolProcess.h"
#include "platform/ThreadWork.h"
#include "platform/ChildStat.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"
#include "records/CardRecord.h"
#include "records/ProxyLayout.h"
#include "verify/CopyView.h"
#include "verify/ProxyFromPrimary.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <thread>

namespace tarvo {

namespace {

const QString noVerifiedCopy = QStringLiteral("no verified copy");
const QString undecodableText =
    QStringLiteral("codec not supported by ffmpeg (e.g. Sony X-OCN) \u2014 copied and verified, no proxy");
const QString keptProxyNote = QStringLiteral(
    "proxy from the interrupted run \u2014 not rendered again (the decoder did not check the clip's content this time)");

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The key ProxyPaths keeps of a proxy's relative path: below the proxy folder, without ".mov".
QString proxyKey(const QString& path)
{
    QString rest = path;
    const QString prefix = Layout::proxyDirName + QLatin1Char('/');
    if (rest.startsWith(prefix, Qt::CaseInsensitive))
        rest = rest.mid(prefix.size());
    if (rest.endsWith(QLatin1String(".mov"), Qt::CaseInsensitive))
        rest.chop(4);
    return rest;
}

// The keys of the proxies the reports of the card folders of `disks` record, of every generation,
// each folder read on its own disk. A disk that does not answer adds none: its job gave it up.
QSet<QString> recordedProxies(const QList<DiskHandle>& disks)
{
    QSet<QString> keys;
    for (const DiskHandle& disk : disks) {
        try {
            keys += disk.read<QSet<QString>>([folder = disk.path()] {
                QSet<QString> here;
                for (const ClipEntry& clip : CardRecord::load(folder).clips)
                    if (clip.proxyPath)
                        here.insert(proxyKey(*clip.proxyPath));
                return here;
            });
        } catch (const DiskUnanswered&) {
        }
    }
    return keys;
}

void addNote(ClipEntry& entry, const QString& text)
{
    entry.proxyNote = entry.proxyNote ? *entry.proxyNote + QStringLiteral("; ") + text : text;
}

// Destinations whose copy of one of the clip's files the running verification has failed by now:
// the report the pass started from does not know it yet.
QSet<int> failedCopies(const std::shared_ptr<VerifySession>& session, const Clip& clip)
{
    QSet<int> failed;
    if (!session)
        return failed;
    const QList<QList<DestFileResult>> results = session->results();
    for (const QString& segment : clip.segments) {
        int file = -1;
        for (int i = 0; i < session->files().size() && file < 0; ++i) {
            if (session->files()[i].path == segment)
                file = i;
        }
        if (file < 0)
            continue;
        for (int d = 0; d < results.size(); ++d) {
            if (file < results[d].size() && results[d][file].state == FileState::failed)
                failed.insert(d);
        }
    }
    return failed;
}

QString diskOf(const std::shared_ptr<VerifySession>& session, const QStringList& folders, int d)
{
    return session ? session->diskName(d) : folders.at(d);
}

} // namespace

void TarvoJob::rewriteReports(const TarvoReport& report, const TarvoPlan& plan)
{
    // Every card folder the job still touches at once, each through its disk's door within the
    // copy's stall time, as the run's first records are written: a disk that answered the job's
    // looks and then holds a write is given up for the job (its door stays held until the write
    // comes back) and the card goes on to its verdict instead of waiting for it. Each write owns
    // what it writes from: one left waiting comes back, if ever, long after this call. A folder
    // that cannot be written keeps its earlier reports; one that is gone is refused by the write
    // itself (the folder held is no longer where its path leads), never looked for by its path.
    const auto shared = std::make_shared<const TarvoReport>(report);
    const double within = engine_ ? engine_->options.stallTimeout : ChildStat::answerLimit;
    QList<DiskHandle> disks;
    std::vector<std::function<void()>> writes;
    for (const CardFolder& folder : cardFoldersInReach(plan)) {
        disks.append(diskAt(folder.path()));
        writes.push_back([shared, folder] {
            try {
                shared->writeReports(folder, false);
            } catch (const std::exception&) {
                // One folder that cannot be written must not keep the others from their reports.
            }
        });
    }
    DiskHandle::askEach(disks, writes, within);
    syncLocalReports(plan);
}

// Which copy of a clip is read: the verification's primary while it holds a usable copy (so that
// ffmpeg's reads verify it), else the first destination that does. Written copies serve only while
// the report is not verified yet; once it is, only verified ones do. The copies are opened as the
// read-back opens them (CopyView): a link, or another file, put where a copy was written is never
// read.
class TarvoJob::CopyChoice {
public:
    using CopyIds = std::vector<std::vector<std::optional<FileCalls::FileId>>>;

    // unusable: the destinations whose disks the job no longer touches, asked at each choice.
    // job: holds each card folder's disk (diskAt), which every call made on a destination goes
    // through, within the job's bound and for its ticket.
    CopyChoice(const TarvoReport& report, bool verifiedAtStart, int primary,
               std::shared_ptr<VerifySession> session, const QStringList& folders,
               const QList<std::optional<CardFolder>>& held, CopyIds copies, const TarvoJob& job,
               std::function<QSet<int>()> unusable = {})
        : report_(report), verifiedAtStart_(verifiedAtStart), primary_(primary), session_(std::move(session)),
          folders_(folders), copies_(std::move(copies)), job_(job), unusable_(std::move(unusable))
    {
        for (int i = 0; i < report.files.size(); ++i) {
            index_.insert(report.files[i].path, i);
            inFolder_[parentOf(report.files[i].path)].append(i);
        }
        // Without a verification running, the card folders the run holds open (the verification
        // keeps its own the same way): copies are read only through them, never in a folder put
        // in their place since. Known without asking any disk. A disk the job no longer touches
        // (given up as not answering, gone) has none here: its copies are never read.
        if (!session_) {
            const QSet<int> out = unusable_ ? unusable_() : QSet<int>();
            for (int d = 0; d < folders_.size(); ++d)
                held_.push_back(out.contains(d) ? std::nullopt : held.value(d));
        }
    }

    // The view, let go on the disk of destination d as it was opened there: closing a copy asks
    // its disk (a FUSE disk is told of every close), and a disk that holds that call keeps a
    // thread of its door waiting, never the clip pass. On a door that asks nothing more of the
    // disk (a call still out, the disk given up) the view goes on a thread of its own, which only
    // that disk can hold.
    std::shared_ptr<CopyView> closedThroughDoor(std::unique_ptr<CopyView> view, int d) const
    {
        if (!view)
            return {};
        return std::shared_ptr<CopyView>(view.release(), [disk = disk(d)](CopyView* v) {
            const auto held = std::make_shared<std::unique_ptr<CopyView>>(v);
            const DoorOutcome o = disk.tryAsk([held] { held->reset(); });
            if (o.answer == DoorAnswer::held || o.answer == DoorAnswer::dropped)
                ThreadWork::detach(QStringLiteral("tarvo.clip-close"), [held] { held->reset(); });
        });
    }

    // skip: destinations whose copy of the clip is known to be damaged by now.
    std::optional<int> dest(const Clip& clip, const QSet<int>& avoid = {}) const
    {
        QSet<int> skip = avoid;
        if (unusable_)
            skip.unite(unusable_());
        const int count = report_.destinations.size();
        if (primary_ >= 0 && primary_ < count && !skip.contains(primary_) && good(clip, primary_))
            return primary_;
        for (int d = 0; d < count; ++d) {
            if (!skip.contains(d) && good(clip, d))
                return d;
        }
        return std::nullopt;
    }

    // The clip's copies on destination d, for the tools to read (CopyView::root() is the card
    // folder they are handed), with the files beside the clip named after it (its sidecars).
    // Throws IOError as the read-back fails a copy that is not the one written, and
    // Msg::diskNotAnswering when the disk does not open them within the bound: they are opened
    // through its door, and a disk that holds an open is given up for the job, not waited for.
    std::shared_ptr<CopyView> open(const Clip& clip, int d, const QString& below) const
    {
        QList<BlockReads::CopyPlace> files, extras;
        QSet<int> taken;
        for (const QString& segment : clip.segments) {
            const int i = index_.value(segment, -1);
            if (i < 0)
                throw IOError(QStringLiteral("open"), folders_.at(d) + QLatin1Char('/') + segment, ENOENT);
            files.append(place(d, i));
            taken.insert(i);
        }
        QSet<QString> folders;
        for (const QString& segment : clip.segments)
            folders.insert(parentOf(segment));
        for (const QString& folder : folders) {
            for (const int i : inFolder_.value(folder)) {
                const QString name = report_.files[i].path.mid(folder.isEmpty() ? 0 : folder.size() + 1);
                if (!taken.contains(i) && name.startsWith(clip.name, Qt::CaseInsensitive) && goodFile(i, d))
                    extras.append(place(d, i));
            }
        }
        // What the call makes is its own: one left waiting on the disk comes back, if ever, after
        // this choice has moved on to the next destination.
        struct Made {
            std::unique_ptr<CopyView> view;
        };
        const auto made = std::make_shared<Made>();
        const DiskHandle on = disk(d);
        const DoorOutcome o =
            on.tryAsk([made, below, files, extras] { made->view = std::make_unique<CopyView>(below, files, extras); });
        if (!o.answered())
            throw IOError::message(Msg::diskNotAnswering(folders_.at(d), on.bound()));
        if (o.error)
            std::rethrow_exception(o.error);
        return closedThroughDoor(std::move(made->view), d);
    }

    struct Opened {
        int dest = -1;
        std::shared_ptr<CopyView> view;
    };

    // The clip's copies on the first destination, not in `avoid`, whose copies open as they were
    // written. A destination whose copy does not (a link put in its place) is added to `avoid`,
    // its reason kept in `refusal` and told to `note`; none left: nullopt.
    std::optional<Opened> openFirst(const Clip& clip, QSet<int>& avoid, const QString& below,
                                    std::optional<QString>& refusal,
                                    const std::function<void(const QString&)>& note) const
    {
        while (const std::optional<int> d = dest(clip, avoid)) {
            try {
                return Opened {*d, open(clip, *d, below)};
            } catch (const std::exception& e) {
                refusal = errorText(e);
                avoid.insert(*d);
                if (note)
                    note(*refusal);
            }
        }
        return std::nullopt;
    }

private:
    // The disk of destination d's card folder, as the job holds it.
    DiskHandle disk(int d) const { return job_.diskAt(folders_.at(d)); }

    static QString parentOf(const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : path.left(slash);
    }

    BlockReads::CopyPlace place(int d, int i) const
    {
        if (session_)
            return session_->place(d, i);
        BlockReads::CopyPlace p;
        p.folder = folders_.at(d);
        p.relative = report_.files[i].path;
        if (size_t(d) < held_.size() && held_[size_t(d)]) {
            p.held = held_[size_t(d)];
            p.written = p.held->fileId();
        }
        if (size_t(d) < copies_.size() && size_t(i) < copies_[size_t(d)].size())
            p.copy = copies_[size_t(d)][size_t(i)];
        return p;
    }

    bool goodFile(int i, int d) const
    {
        const QString state = report_.files[i].destinations.value(d);
        return state == QStringLiteral("verified") || (!verifiedAtStart_ && state == QStringLiteral("written"));
    }

    bool good(const Clip& clip, int d) const
    {
        for (const QString& segment : clip.segments) {
            const auto found = index_.constFind(segment);
            if (found == index_.constEnd() || !goodFile(*found, d))
                return false;
        }
        return true;
    }

    const TarvoReport& report_;
    const bool verifiedAtStart_;
    const int primary_;
    const std::shared_ptr<VerifySession> session_;
    const QStringList folders_;
    const CopyIds copies_;
    const TarvoJob& job_;
    const std::function<QSet<int>()> unusable_;
    std::vector<std::optional<CardFolder>> held_;
    QHash<QString, int> index_;
    QHash<QString, QList<int>> inFolder_;
};


QList<Thumbnail> TarvoJob::tryThumbnails(ProxyRenderer& renderer, const Clip& clip, const QString& cardPath,
                                         const ClipInfo& info, const std::optional<LutUse>& lut, const LogFn& log)
{
    try {
        return renderer.thumbnails(clip, cardPath, info, lut, [this] { return isCancelled(); });
    } catch (const std::exception& e) {
        if (!isCancelled() && log)
            log(QStringLiteral("thumbnails ") + clip.name + QStringLiteral(": ") + errorText(e));
        return {};
    }
}

std::optional<QString> TarvoJob::proxySpaceProblem(const QList<ClipEntry>& entries, const TarvoPlan& plan,
                                                   const ExternalTools& tools) const
{
    QHash<QString, const ClipEntry*> byPath;
    QList<Clip> clips;
    for (const ClipEntry& entry : entries) {
        byPath.insert(entry.clip.path, &entry);
        clips.append(entry.clip);
    }
    const auto entryOf = [&byPath](const Clip& clip) { return byPath.value(clip.path, nullptr); };
    const int64_t bytes = SpaceEstimator::proxyBytes(
        clips, config_.proxy, [&tools](const Clip& clip) { return SpaceEstimator::renderable(clip, tools); },
        [&entryOf](const Clip& clip) -> std::optional<ClipInfo> {
            const ClipEntry* entry = entryOf(clip);
            return entry ? entry->info : std::nullopt;
        },
        [&entryOf, this](const Clip& clip) {
            const ClipEntry* entry = entryOf(clip);
            return entry && entry->info &&
                   LighterSource::note(clip, *entry->info, config_.proxy, entry->lut).has_value();
        });
    if (bytes <= 0)
        return std::nullopt;
    SpaceExtra extra;
    extra.proxy = bytes;
    extra.proxyOnAllDestinations = config_.proxy.copyToAllDestinations;
    extra.proxyFolder = config_.proxy.extraFolder;
    // A disk the job no longer touches takes no proxies: the clip pass says so by its name.
    const QList<SpacePlace> places = engine_->spacePlaces(cardPathsInReach(plan), extra);
    const auto problems =
        SpacePlanner::checkPlaces(places, [this](const QString& path) { return engine_->freeBytes(path); })
            .first;
    for (const SpaceProblem& problem : problems) {
        if (problem.severity == SpaceSeverity::blocking && problem.silent)
            return Msg::proxiesSkippedNotAnswering(problem.label, ChildStat::answerLimit);
        if (problem.severity == SpaceSeverity::blocking && problem.unasked)
            return Msg::proxiesSkippedNotAsked(problem.label);
        if (problem.severity == SpaceSeverity::blocking)
            return Msg::proxiesSkippedForSpace(problem.label,
                                               problem.need.card + problem.need.proxy + problem.need.report,
                                               problem.free);
    }
    return std::nullopt;
}

TarvoReport TarvoJob::analyzeAndRender(const TarvoPlan& plan, const TarvoReport& input, const LogFn& log)
{
    TarvoReport report = input;
    const QList<Clip> clips = ClipDetector::detect(plan.scan.files);
    if (clips.isEmpty())
        return report;
    // One renderer (and its private temporary folder) serves every clip of the card. A chosen
    // tool on a disk that no longer answers is looked for elsewhere, as the settings screen does.
    QStringList silent;
    const ExternalTools tools = this->tools(&silent);
    if (log)
        for (const QString& path : silent)
            log(QStringLiteral("tool not used: ") + Msg::diskNotAnswering(path, ChildStat::answerLimit));
    ProxyRenderer renderer(config_.proxy, tools);
    renderer.log = log;
    const std::shared_ptr<VerifySession> session = verifySession();
    // A disk that went (unmounted, given up as not answering) is neither read nor written again;
    // the first time it is seen the job says so, by its name.
    QSet<int> told;
    const auto unusable = [this, &plan, &told, &log] {
        QSet<int> out;
        const QList<std::optional<QString>> why = disksOutOfReach(plan);
        for (int d = 0; d < why.size(); ++d) {
            if (!why[d])
                continue;
            out.insert(d);
            if (told.contains(d))
                continue;
            told.insert(d);
            if (!failedInCopy(why[d]))
                warn(*why[d]);
            if (log)
                log(QStringLiteral("clips: ") + *why[d]);
        }
        return out;
    };
    const QStringList folders = plan.cardPaths();
    const CopyChoice choice(input, input.verified, session ? session->primary() : -1, session, folders,
                            plan.cardFolders, engine_->copyIds(), *this, unusable);

    QList<ClipEntry> entries;
    for (const Clip& clip : clips)
        entries.append(ClipEntry(clip));
    updateStatus([&entries](JobStatus& s) {
        s.phase = JobStatus::Phase::analyzing;
        s.clipCount = entries.size();
    });

    // A tool that no launcher process started within the bound of a start is given up for the rest
    // of the pass: each later clip says so at once instead of waiting for a start of its own, and
    // the card goes on to its verdict. (Without its description a clip gets no proxy either.)
    std::optional<QString> givenUp;
    for (int i = 0; i < entries.size(); ++i) {
        if (isCancelled() || !waitBetweenSteps())
            break;
        if (givenUp) {
            entries[i].probeError = *givenUp;
            continue;
        }
        startClip(i, entries[i].clip.name);
        analyzeClip(entries[i], renderer, choice, folders, plan, log);
        if (entries[i].probeError && entries[i].probeError->contains(ToolProcess::notStartedText())) {
            givenUp = entries[i].probeError;
            warn(Msg::clipToolsNotStarted(*givenUp));
            if (log)
                log(QStringLiteral("clips: ") + Msg::clipToolsNotStarted(*givenUp));
        }
    }

    report.clips = entries;
    report.proxy = config_.proxy;
    rewriteReports(report, plan);
    if (!config_.proxy.enabled || isCancelled())
        return report;

    if (const std::optional<QString> problem = proxySpaceProblem(entries, plan, tools)) {
        warn(*problem);
        if (log)
            log(QStringLiteral("proxies skipped: ") + *problem);
        for (ClipEntry& entry : entries) {
            if (entry.proxyStatus == ProxyStatus::none) {
                entry.proxyStatus = ProxyStatus::skipped;
                entry.proxyNote = *problem;
            }
        }
        report.clips = entries;
        rewriteReports(report, plan);
        return report;
    }

    updateStatus([&entries](JobStatus& s) {
        s.phase = JobStatus::Phase::proxies;
        s.clipCount = entries.size();
    });
    ProxyTree tree = ProxyTree::mirror;
    QSet<QString> used;
    QSet<QString> leftovers;
    if (plan.mode != PlanMode::full) {
        // Each card folder read on its own disk, through the job's handle of it.
        const QList<DiskHandle> reached = disksAt(cardPathsInReach(plan));
        tree = ProxyLayout::of(reached);
        // The names below the proxy folders, listed through the card folders the run holds.
        const QList<CardFolder> held = cardFoldersInReach(plan);
        QList<DiskHandle> heldDisks;
        for (const CardFolder& folder : held)
            heldDisks.append(diskAt(folder.path()));
        used = ProxyPaths::existing(heldDisks, held);
        // A finish takes up the proxies of the run it finishes: one that no report records was
        // left by that run (stopped before its report said so). Its clip gets the same name
        // again, never a second one beside it.
        if (plan.resuming) {
            leftovers = used - recordedProxies(reached);
            used -= leftovers;
        }
    }
    // Two proxies are one file only on a disk that folds their names together: the disks that
    // hold the proxies are asked how they fold, beside their card folders (as the copy asks
    // them), and only once two names meet that some disk would take for one.
    ProxyNames names(used, [this, &plan] {
        QList<CaseFold> folds;
        for (const CardFolder& folder : cardFoldersInReach(plan)) {
            std::optional<CaseFold> fold;
            try {
                fold = diskAt(folder.path()).read<std::optional<CaseFold>>(
                    [folder] { return HeldReads::caseFoldBeside(folder); });
            } catch (const std::exception&) {
                // A disk that does not answer takes no proxy; its fold is taken as the widest.
            }
            folds.append(fold.value_or(CaseFold::unicode));
        }
        return folds;
    });
    for (int k = 0; k < entries.size(); ++k) {
        if (isCancelled() || !waitBetweenSteps())
            break;
        startClip(k, entries[k].clip.name);
        proxyClip(entries[k], renderer, choice, folders, plan, tree, names, leftovers, session, log);
    }
    report.clips = entries;
    rewriteReports(report, plan);
    return report;
}

void TarvoJob::startClip(int index, const QString& name)
{
    updateStatus([index, &name](JobStatus& s) {
        s.clipIndex = index;
        s.clipName = name;
        s.clipFraction = 0;
    });
}

void TarvoJob::analyzeClip(ClipEntry& entry, ProxyRenderer& renderer, const CopyChoice& choice,
                           const QStringList& folders, const TarvoPlan& plan, const LogFn& log)
{
    // The first copy that opens as it was written: one that does not (a link put in its place)
    // is never read, and the next destination's copy serves.
    QSet<int> refused;
    std::optional<QString> refusal;
    const std::optional<CopyChoice::Opened> opened =
        choice.openFirst(entry.clip, refused, renderer.tempDir(), refusal, [&](const QString& why) {
            if (log)
                log(QStringLiteral("probe ") + entry.clip.name + QStringLiteral(": ") + why);
        });
    if (!opened) {
        entry.probeError = refusal.value_or(noVerifiedCopy);
        return;
    }
    const std::shared_ptr<CopyView>& view = opened->view;
    const QString& folder = view->root();
    const bool isVideo = entry.clip.format == ClipFormat::video;
    if (!isVideo) {
        if (const std::optional<QString> reason = renderer.unsupportedReason(entry.clip)) {
            entry.probeError = *reason;
            return;
        }
    }
    ClipInfo info;
    try {
        info = renderer.probe(entry.clip, folder);
    } catch (const std::exception& e) {
        if (isVideo && entry.clip.path.endsWith(QStringLiteral(".mxf"), Qt::CaseInsensitive)) {
            // Some MXF clips hold ARRIRAW that ffprobe cannot read: art-cmd gets its turn below.
            info = ClipInfo();
            if (log)
                log(QStringLiteral("probe ") + entry.clip.name + QStringLiteral(": ffprobe: ") +
                    view->inCardFolder(errorText(e)) + QStringLiteral(" \u2014 trying art-cmd"));
        } else {
            entry.probeError = view->inCardFolder(errorText(e));
            if (log)
                log(QStringLiteral("probe ") + entry.clip.name + QStringLiteral(": ") + *entry.probeError);
            return;
        }
    }
    if (isVideo && !info.width) {
        const auto retagged = renderer.reclassifyUndecodableMXF(entry.clip, folder);
        if (!retagged) {
            info.reel = ReelResolver::resolve(entry.clip, info, plan.cardName);
            entry.info = info;
            entry.probeError = undecodableText;
            return;
        }
        entry.clip = retagged->first;
        info = retagged->second;
    }
    info.reel = ReelResolver::resolve(entry.clip, info, plan.cardName);
    entry.info = info;
    entry.lut = LutResolver::resolve(entry.clip, info, ProxyRenderer::clipFile(entry.clip, folder), config_.proxy,
                                     luts);
    // RAW clips of these formats get their pictures from the proxy pass, which decodes them anyway.
    if (entry.clip.format == ClipFormat::r3d || entry.clip.format == ClipFormat::arriraw)
        return;
    entry.thumbnails = tryThumbnails(renderer, entry.clip, folder, info, entry.lut, log);
}

void TarvoJob::proxyClip(ClipEntry& entry, ProxyRenderer& renderer, const CopyChoice& choice,
                         const QStringList& folders, const TarvoPlan& plan, ProxyTree tree, ProxyNames& used,
                         const QSet<QString>& leftovers, const std::shared_ptr<VerifySession>& session,
                         const LogFn& log)
{
    const ProxySettings& settings = config_.proxy;
    const Clip& clip = entry.clip;
    if (clip.isCameraProxy && settings.skipCameraProxies) {
        entry.proxyStatus = ProxyStatus::skipped;
        return;
    }
    if (takeKeptProxy(entry, folders, plan))
        return;
    if (const std::optional<QString> reason = renderer.unsupportedReason(clip)) {
        entry.proxyStatus = ProxyStatus::unsupported;
        entry.proxyNote = *reason;
        return;
    }
    if (entry.info && !entry.info->width && entry.probeError) {
        entry.proxyStatus = ProxyStatus::unsupported;
        entry.proxyNote = entry.probeError;
        return;
    }
    const std::optional<int> usable = entry.info ? choice.dest(clip) : std::nullopt;
    if (!usable) {
        entry.proxyStatus = ProxyStatus::failed;
        entry.proxyNote = entry.probeError.value_or(noVerifiedCopy);
        updateStatus([](JobStatus& s) { ++s.proxiesFailed; });
        return;
    }
    const ClipInfo& info = *entry.info;
    if (const std::optional<QString> note = LighterSource::note(clip, info, settings, entry.lut)) {
        entry.proxyStatus = ProxyStatus::skipped;
        entry.proxyNote = *note;
        return;
    }

    QSet<int> damaged = failedCopies(session, clip);
    // The clip's copies are read as they were written (CopyView): a destination whose copy does
    // not open so counts as damaged, and the next one serves.
    std::optional<QString> refusal;
    const auto openFrom = [&] {
        return choice.openFirst(clip, damaged, renderer.tempDir(), refusal, [&](const QString& why) {
            if (log)
                log(QStringLiteral("proxy ") + clip.name + QStringLiteral(": ") + why);
        });
    };
    std::optional<CopyChoice::Opened> opened = openFrom();
    if (!opened) {
        entry.proxyStatus = ProxyStatus::failed;
        entry.proxyNote = refusal.value_or(noVerifiedCopy);
        updateStatus([](JobStatus& s) { ++s.proxiesFailed; });
        return;
    }
    std::shared_ptr<CopyView> view = std::move(opened->view);
    const std::optional<int> from = opened->dest;
    // Plain names rather than a structured binding: the render below captures the path, which
    // some compilers still refuse for a binding.
    const std::pair<QString, QString> picked = ProxyPaths::pick(clip, tree, used);
    const QString& path = picked.first;
    const QString& name = picked.second;
    // The interrupted run finished this very proxy (it is renamed to its name only once whole);
    // a half-written one never has the name, and is rendered again.
    if (leftovers.contains(proxyKey(path)) && takeProxyAt(entry, folders, path, plan))
        return;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    ContentCheck content;

    // One render from destination d: whether the copy read turned out damaged (the render may
    // have failed on that damage), and the failure.
    struct Attempt {
        bool damagedCopy = false;
        bool decodedToEnd = false;
        std::optional<QString> failure;
    };
    const auto renderFrom = [&](int d) {
        Attempt attempt;
        content.reset();
        // Rendered into the card folder the run holds on that disk, never by its path.
        const std::optional<CardFolder> into = plan.cardFolders.value(d);
        if (!into) {
            attempt.failure = Msg::folderNoLongerTheCopy(folders.at(d));
            return attempt;
        }
        // ffmpeg reads the primary's copy through the verification, so that its reads verify it.
        VerifySession* reading = session && d == session->primary() ? session.get() : nullptr;
        try {
            ProxyFromPrimary::render(
                reading, renderer, clip, view->root(), info, entry.lut, *into, path, diskAt(folders.at(d)),
                [this](double fraction) { updateStatus([fraction](JobStatus& s) { s.clipFraction = fraction; }); },
                [this] { return isCancelled(); }, &content, postWorker(), &attempt.damagedCopy);
            attempt.decodedToEnd = true;
        } catch (const ShortProxy& e) {
            // ffmpeg decoded the clip to its end: its content verdict stands.
            attempt.failure = view->inCardFolder(e.description());
            attempt.decodedToEnd = true;
        } catch (const DiskUnanswered& e) {
            attempt.failure = e.description();
            proxiesFailedOn(folders.at(d), e, log);
        } catch (const std::exception& e) {
            attempt.failure = view->inCardFolder(errorText(e));
        }
        return attempt;
    };

    int d = *from;
    Attempt attempt = renderFrom(d);
    std::optional<QString> damageNote;
    if (attempt.damagedCopy && !isCancelled()) {
        // The proxy shows the damage of the copy it was read from, not the card: it is made again
        // from a copy not known to be damaged, or said to come from a damaged one.
        damaged.insert(d);
        damaged.unite(failedCopies(session, clip));
        const QString badDisk = diskOf(session, folders, d);
        if (auto other = openFrom()) {
            if (log)
                log(QStringLiteral("proxy ") + clip.name + QStringLiteral(": the copy on ") + badDisk +
                    QStringLiteral(" failed verification while the proxy was read from it \u2014 rendering again from ") +
                    diskOf(session, folders, other->dest));
            if (const std::optional<CardFolder> held = plan.cardFolders.value(d)) {
                try {
                    diskAt(folders.at(d)).ask([folder = *held, path] { IO::removeFile(folder, path); });
                } catch (const std::exception&) {
                    // A disk that does not answer now is out of reach for the render again below.
                }
            }
            d = other->dest;
            view = std::move(other->view);
            attempt = renderFrom(d);
            damageNote = QStringLiteral("rendered from the copy on ") + diskOf(session, folders, d) +
                         QStringLiteral(": the copy on ") + badDisk + QStringLiteral(" failed verification");
        } else {
            damageNote = QStringLiteral("rendered from the copy on ") + badDisk +
                         QStringLiteral(", which failed verification \u2014 the proxy may show damage the card does not "
                                        "have (no other copy to render from)");
            if (log)
                log(QStringLiteral("proxy ") + clip.name + QStringLiteral(": ") + *damageNote);
        }
    }
    // The disk the proxy was rendered for went during the render (unmounted, another disk or a
    // link put in its folder's place): the proxy is not lost for the disks still there, it is
    // rendered again from the copy on one of them, for it.
    while (attempt.failure && !isCancelled()) {
        const std::optional<QString> went = disksOutOfReach(plan).value(d);
        if (!went)
            break;
        damaged.insert(d);
        std::optional<CopyChoice::Opened> other = openFrom();
        if (!other)
            break;
        if (log)
            log(QStringLiteral("proxy ") + clip.name + QStringLiteral(": ") + *went +
                QStringLiteral(" \u2014 rendering again for ") + diskOf(session, folders, other->dest));
        d = other->dest;
        view = std::move(other->view);
        attempt = renderFrom(d);
    }
    const QString& folder = folders.at(d);
    // Where the tools read the clip's copies on that disk.
    const QString& clipFolder = view->root();

    // The content verdict is recorded whatever becomes of the proxy: a decode that ran to its end
    // (also one whose proxy came out short) gives the whole verdict, an interrupted one only a
    // complaint ffmpeg made on the way.
    if (!isCancelled() && (attempt.decodedToEnd || content.hasDefectLine())) {
        ClipContent verdict = content.verdict(info);
        if (verdict.isWarn()) {
            if (verdict.kind == QStringLiteral("decode")) {
                // ffmpeg's progress trails its decoder; a single-threaded decode up to the defect
                // places it on the frame.
                if (const std::optional<int64_t> at =
                        renderer.locateDecodeDefect(clip, clipFolder, info, [this] { return isCancelled(); })) {
                    verdict.frame = *at;
                    verdict.timecode = ContentCheck::timecodeAt(info, *at);
                }
            }
            int64_t shown = verdict.frame.value_or(0);
            // The frame after the last one decoded does not exist: the last one is shown.
            if (verdict.kind == QStringLiteral("end"))
                shown = std::max<int64_t>(0, shown - 1);
            verdict.jpeg = renderer.snapshot(clip, clipFolder, info, shown);
            if (log)
                log(QStringLiteral("content ") + clip.name + QStringLiteral(": ") + ClipContent::kindText(verdict.kind) +
                    QStringLiteral(" at ") + verdict.timecode.value_or(QStringLiteral("?")) + QStringLiteral(" \u2014 ") +
                    verdict.message.value_or(QString()));
        }
        entry.content = verdict;
    }

    if (attempt.failure) {
        entry.proxyStatus = ProxyStatus::failed;
        entry.proxyNote = damageNote ? *damageNote + QStringLiteral("; ") + *attempt.failure : *attempt.failure;
        updateStatus([](JobStatus& s) { ++s.proxiesFailed; });
        if (log)
            log(QStringLiteral("proxy ") + clip.name + QStringLiteral(": ") + *attempt.failure);
        return;
    }
    if (damageNote)
        addNote(entry, *damageNote);
    if (const std::optional<QString> missing = renderer.burnInMissing())
        addNote(entry, *missing);
    entry.proxyStatus = ProxyStatus::done;
    entry.proxyPath = path;
    if (name != clip.name)
        addNote(entry, QStringLiteral("Proxy renamed to ") + name + QStringLiteral(" (name clash) \u2014 relink it by hand."));
    copyProxy(entry, folders, d, plan, log);
    if (entry.thumbnails.isEmpty()) {
        Clip standIn;
        standIn.name = name;
        standIn.path = path;
        standIn.format = ClipFormat::video;
        standIn.segments = {path};
        entry.thumbnails = tryThumbnails(renderer, standIn, folder, info, std::nullopt, log);
    }
    entry.proxySeconds = start.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
    updateStatus([](JobStatus& s) { ++s.proxiesDone; });
}

bool TarvoJob::takeKeptProxy(ClipEntry& entry, const QStringList& folders, const TarvoPlan& plan)
{
    const auto kept = plan.keptProxies.constFind(entry.clip.path);
    if (kept == plan.keptProxies.constEnd())
        return false;
    return takeProxyAt(entry, folders, *kept, plan);
}

bool TarvoJob::takeProxyAt(ClipEntry& entry, const QStringList& folders, const QString& path, const TarvoPlan& plan)
{
    const QList<std::optional<QString>> out = disksOutOfReach(plan);
    // Each card folder is looked at on its own disk, through the folder the run holds there: a
    // proxy is a plain file below it, never one a link on the way or at its name leads to. One
    // that does not answer, or that the run holds no folder of, holds no proxy here.
    const auto there = [this, &folders, &plan, &path](int d) {
        const std::optional<CardFolder> held = plan.cardFolders.value(d);
        if (!held)
            return false;
        try {
            return diskAt(folders[d]).read<bool>([folder = *held, path] {
                const std::optional<IO::FileFacts> facts = IO::fileFacts(folder, path);
                return facts && facts->isFile();
            });
        } catch (const std::exception&) {
            return false;
        }
    };
    int from = -1;
    for (int j = 0; j < folders.size() && from < 0; ++j) {
        if (!out.value(j) && there(j))
            from = j;
    }
    if (from < 0)
        return false;
    entry.proxyStatus = ProxyStatus::done;
    entry.proxyPath = path;
    entry.proxyNote = keptProxyNote;
    if (config_.proxy.copyToAllDestinations) {
        for (int m = 0; m < folders.size(); ++m) {
            const std::optional<CardFolder> into = plan.cardFolders.value(m);
            if (m == from || out.value(m) || !into || there(m))
                continue;
            try {
                ProxyCopy::copyFile(diskAt(folders[from]), *plan.cardFolders.value(from), path, diskAt(folders[m]),
                                    *into, path, false);
            } catch (const std::exception&) {
                // A missing extra copy of an earlier proxy is no loss: the one it came from stays.
            }
        }
    }
    updateStatus([](JobStatus& s) { ++s.proxiesDone; });
    return true;
}

void TarvoJob::proxiesFailedOn(const QString& cardPath, const DiskUnanswered& e, const LogFn& log)
{
    // The job gave the disk up (its ticket): nothing more of the proxies is asked of it, the other
    // disks go on, and the job says so once.
    const QString disk = parentFolder(parentFolder(pathAlone(cardPath)));
    {
        std::lock_guard guard(lock_);
        if (proxyDisksFailed_.contains(disk))
            return;
        proxyDisksFailed_.insert(disk);
    }
    const QString text = QStringLiteral("Proxies on ") + disk + QStringLiteral(" failed: ") + e.description();
    warn(text);
    if (log)
        log(QStringLiteral("proxies: ") + text);
}

void TarvoJob::copyProxy(ClipEntry& entry, const QStringList& folders, int from, const TarvoPlan& plan,
                         const LogFn& log)
{
    const QString path = *entry.proxyPath;
    // The proxy is read through the card folder the run holds on its disk, never by its path.
    const std::optional<CardFolder> source = plan.cardFolders.value(from);
    const DiskHandle sourceDisk = diskAt(folders.at(from));
    const auto failed = [&](const QString& where, const QString& why) {
        const QString text = QStringLiteral("copy to ") + where + QStringLiteral(" failed: ") + why;
        addNote(entry, text);
        if (log)
            log(QStringLiteral("proxy ") + entry.clip.name + QStringLiteral(": ") + text);
    };
    if (config_.proxy.copyToAllDestinations) {
        const QList<std::optional<QString>> out = disksOutOfReach(plan);
        for (int m = 0; m < folders.size(); ++m) {
            if (m == from)
                continue;
            if (const std::optional<QString> why = out.value(m)) {
                failed(folders[m], *why);
                continue;
            }
            try {
                const std::optional<CardFolder> into = plan.cardFolders.value(m);
                if (!into)
                    throw IOError::message(Msg::folderNoLongerTheCopy(folders[m]));
                if (!source)
                    throw IOError::message(Msg::folderNoLongerTheCopy(folders.at(from)));
                ProxyCopy::copyFile(sourceDisk, *source, path, diskAt(folders[m]), *into, path, false);
            } catch (const DiskUnanswered& e) {
                failed(folders[m], e.description());
                proxiesFailedOn(e.path == sourceDisk.path() ? folders[from] : folders[m], e, log);
            } catch (const std::exception& e) {
                failed(folders[m], errorText(e));
            }
        }
    }
    if (const std::optional<QString>& extra = config_.proxy.extraFolder; extra && !extra->isEmpty()) {
        if (!source) {
            failed(*extra, Msg::folderNoLongerTheCopy(folders.at(from)));
            return;
        }
        // The extra folder is a disk of its own, reached and named by that folder.
        const DiskHandle extraDisk =
            DiskHandle::reach(*extra, diskBound(), engine_ ? engine_->ticket() : DiskTicket(), *extra);
        QString fileName = path;
        if (fileName.startsWith(QStringLiteral("_PROXY/")))
            fileName.remove(0, 7);
        const auto [copied, why] =
            ProxyCopy::toExtraFolder(sourceDisk, *source, path, extraDisk, plan.date, plan.cardName, fileName, 1000);
        if (why)
            failed(*extra, *why);
    }
}

} // namespace tarvo
