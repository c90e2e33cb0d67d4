// The queue of jobs: starting backups from the ticked cards, running their copy and post-copy
// parts on the work queues, following them to their end, the card actions, the verify-backup
// command and the history and report commands.

#include "model/AppModel.h"
#include "model/ConcurrentQueue.h"
#include "texts/JobCardText.h"
#include "platform/MainThread.h"

#include "backups/BackupVerifier.h"
#include "cards/CardRules.h"
#include "cards/HistoryRecorder.h"
#include "cards/LaterFinding.h"
#include "cards/HistoryStore.h"
#include "platform/FileCalls.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "foundation/OutputMessages.h"
#include "job/QueueRules.h"
#include "platform/CardIdentity.h"
#include "platform/ChildStat.h"
#include "platform/PathText.h"
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"
#include "reports/DayReport.h"
#include "reports/SummaryReport.h"
#include "settings/ProxyPreflight.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>

#include <malloc.h>

namespace tarvoapp {

using Phase = tarvo::JobStatus::Phase;

namespace {

template <typename Work>
void post(QPointer<AppModel> guard, Work work)
{
    tarvo::postToMain([guard, work = std::move(work)]() mutable {
        if (guard) work(*guard);
    });
}

// Disk questions that may hang: each on a thread of its own, so that one stuck disk never holds
// up the next question; the answer comes back through post().
template <typename Work>
void background(Work work)
{
    ConcurrentQueue(QStringLiteral("app.ask")).async(std::function<void()>(std::move(work)));
}

// The lines of day reports, verify-backup jobs and summary reports go where every other line of
// the program goes: the system log and standard error.
void logLine(const QString& line) { tarvo::systemLog(line); }

// Whether the disk that holds a path answers, asked from a child process: a thread of this
// process that asks a disk which has stopped answering waits for good and cannot be ended.
bool answers(const QString& path)
{
    return tarvo::ChildStat::answers(path, tarvo::ChildStat::answerLimit);
}

// Asked from a child process first: the folder may lie on a disk that has stopped answering.
bool exists(const QString& path)
{
    return answers(path) && QFileInfo::exists(path);
}

// The folder a copy in full of a card named `name` claims on the destinations, as the start's
// claim finds it: the name, else name_2, name_3, … , the first that no destination holds and no
// card asked about before it claims (`claimed`). The disks are asked only when `askDisks`, each
// only once it answers; while one of them does not, what is known without asking (`known`)
// stands in for it.
QString claimedFolder(const QStringList& roots, const QString& date, const QString& name, const QSet<QString>& known,
                      const QSet<QString>& claimed, bool askDisks)
{
    QStringList answering;
    if (askDisks)
        for (const QString& root : roots)
            if (answers(root)) answering << root;
    const bool allAnswer = askDisks && answering.size() == roots.size();
    // Far more names than any day folder holds: beyond this the bare name is as good a guess.
    constexpr int maxTries = 10000;
    for (int n = 1; n <= maxTries; ++n) {
        const QString candidate = n == 1 ? name : name + QLatin1Char('_') + QString::number(n);
        if (claimed.contains(candidate) || (!allAnswer && known.contains(candidate))) continue;
        // A dangling link holds the name too, as the claim finds it.
        if (std::any_of(answering.cbegin(), answering.cend(), [&](const QString& root) {
                return tarvo::FileCalls::existsNoFollow(root + QLatin1Char('/') + date + QLatin1Char('/') + candidate);
            }))
            continue;
        return candidate;
    }
    return name;
}

// How long the already-backed-up question waits for the earlier backups' disks to be named, the
// same limit as the start's other disk checks.
constexpr double backedUpPromptLimit = 5.0;

} // namespace

// ---- Starting backups

bool AppModel::folderOnDisks(const QString& date, const QString& name) const
{
    if (isPreview_ || date.isEmpty() || name.isEmpty()) return false;
    bool seen = false;
    for (const QString& root : settings_.destRoots) {
        const auto st = destStatus_.constFind(root);
        if (st == destStatus_.constEnd() || !st->exists) continue;
        const QString folder = root + QLatin1Char('/') + date + QLatin1Char('/') + name;
        const auto known = foldersSeen_.constFind(folder);
        if (known != foldersSeen_.constEnd()) {
            seen = seen || *known;
            continue;
        }
        if (foldersAsked_.contains(folder)) continue;
        foldersAsked_.insert(folder);
        ++folderQuestions_;
        QPointer<AppModel> guard(const_cast<AppModel*>(this));
        background([guard, root, folder] {
            // A dangling link holds the name too, as the start's claim finds it.
            const bool there = answers(root) && tarvo::FileCalls::existsNoFollow(folder);
            post(guard, [folder, there](AppModel& m) {
                m.foldersAsked_.remove(folder);
                m.foldersSeen_.insert(folder, there);
                if (there) m.changed();
            });
        });
    }
    return seen;
}

std::optional<tarvo::CardInsight> AppModel::startInsight(const QString& path) const
{
    const auto it = insights_.constFind(path);
    if (it == insights_.constEnd()) return std::nullopt;
    // A card swapped in the reader while it was inspected keeps the path but not the volume: the
    // earlier card's match, size and append offer are not this card's.
    for (const tarvo::VolumeItem& v : volumes_) {
        if (v.path != path) continue;
        const std::optional<QString> inspected = it->volume ? it->volume->identity : std::nullopt;
        if (inspected != v.identity) return std::nullopt;
    }
    return *it;
}

QList<tarvo::TargetDemand> AppModel::demandsWith(const QString& path, const std::optional<tarvo::CardInsight>& insight,
                                                 bool append) const
{
    if (append && insight && insight->match)
        return tarvo::SpaceCheck::forAppend(*insight->match, settings_.proxy, tools_, spaceTargets(), std::nullopt,
                                            insight->finishCardBytes);
    return tarvo::SpaceCheck::forCard(insight, usedBytes(path), settings_.proxy, tools_, spaceTargets(), std::nullopt);
}

void AppModel::start()
{
    if (isPreview_ || !canStart()) return;
    // The folders the preview found (or did not) are looked at again once the start has claimed.
    foldersSeen_.clear();
    const std::optional<QString> lut = tarvo::ProxyPreflight::lutInUse(settings_.proxy, settings_.analyzeClips);
    const std::optional<QString> folder = settings_.proxy.enabled ? settings_.proxy.extraFolder : std::nullopt;
    if (!lut && !folder) {
        startAfterInspections();
        return;
    }
    starting_ = true;
    Q_EMIT startingChanged();
    changed();
    QPointer<AppModel> guard(this);
    background([guard, lut, folder] {
        std::optional<bool> lutAnswer, folderAnswer;
        if (lut) lutAnswer = answer(5.0, [path = *lut] { return tarvo::ProxyPreflight::lutFound(path); });
        if (folder) folderAnswer = answer(5.0, [path = *folder] { return tarvo::ProxyPreflight::isDirectory(path); });
        post(guard, [lut, folder, lutAnswer, folderAnswer](AppModel& m) {
            m.starting_ = false;
            Q_EMIT m.startingChanged();
            if (lutAnswer && tarvo::ProxyPreflight::lutInUse(m.settings_.proxy, m.settings_.analyzeClips) == lut) {
                m.lutExists_ = *lutAnswer;
                m.lutChecked_ = lut;
            }
            if (folderAnswer && m.settings_.proxy.enabled && m.settings_.proxy.extraFolder == folder) {
                m.folderExists_ = *folderAnswer;
                m.folderChecked_ = folder;
            }
            m.changed();
            if (m.canStart()) m.startAfterInspections();
        });
    });
}

bool AppModel::startPending(const QString& path) const
{
    if (inspecting_.contains(path)) return true;
    return history_.has_value() && !insights_.contains(path);
}

void AppModel::startAfterInspections()
{
    pollInspections(services_.now().addMSecs(10000));
}

void AppModel::pollInspections(QDateTime deadline)
{
    bool pending = false;
    for (const QString& p : selectedInOrder())
        if (startPending(p)) {
            pending = true;
            break;
        }
    if (pending && services_.now() < deadline) {
        if (!starting_) {
            starting_ = true;
            Q_EMIT startingChanged();
            changed();
        }
        QTimer::singleShot(200, this, [this, deadline] { pollInspections(deadline); });
        return;
    }
    if (starting_) {
        starting_ = false;
        Q_EMIT startingChanged();
    }
    changed();
    if (canStart()) startSelected();
}

void AppModel::startSelected()
{
    const QStringList paths = selectedInOrder();
    const QStringList asked = backedUpCards(paths);
    const QStringList unfinished = unfinishedCards(paths);
    const QHash<QString, NameProposal> names = cardNames(paths);
    if (asked.isEmpty() && unfinished.isEmpty()) {
        startJobs(paths, names);
        return;
    }
    const auto pairsOf = [&](const QStringList& cards) {
        QList<std::pair<tarvo::HistoryMatch, QString>> pairs;
        for (const QString& p : cards) {
            const std::optional<tarvo::CardInsight> insight = startInsight(p);
            if (!insight || !insight->match) continue;
            // The folder is named as the job will name it; which of name, name_2, … it claims is
            // found as the question is worded.
            pairs << std::make_pair(*insight->match,
                                    tarvo::Layout::sanitize(names.contains(p) ? names.value(p).name : defaultName(p)));
        }
        return pairs;
    };
    const QList<std::pair<tarvo::HistoryMatch, QString>> pairs = pairsOf(asked);
    const QList<std::pair<tarvo::HistoryMatch, QString>> finishPairs = pairsOf(unfinished);
    // Naming the earlier backups' disks asks those disks, and one of them may hang: the prompt is
    // worded on a thread of its own while Start waits. A disk that has not answered within the
    // limit is named from its path alone, so that the question is still asked.
    starting_ = true;
    Q_EMIT startingChanged();
    changed();
    const QString date = dateString();
    const tarvo::SystemRoots roots = services_.roots;
    const QStringList destRoots = settings_.destRoots;
    const QSet<QString> known = foldersKnownTaken(date);
    using Prompts = std::pair<tarvo::BackedUpPromptModel, tarvo::BackedUpPromptModel>;
    // Touched on the GUI thread only: the first wording to arrive is the one asked.
    auto settled = std::make_shared<bool>(false);
    auto deliver = [paths, asked, unfinished, names, settled](AppModel& m, const Prompts& prompts) {
        if (*settled) return;
        *settled = true;
        m.askBackedUp(paths, asked, unfinished, names, prompts.first, prompts.second);
    };
    const auto word = [pairs, finishPairs, date, roots, destRoots, known](const tarvo::BackedUpPrompt::DiskNamer& diskName,
                                                                          bool askDisks) {
        // Each example is the folder that answer writes: a card copied twice today already has
        // name and name_2 on the disks, and its copy in full goes to name_3. Two cards of one
        // name claim one after the other.
        QSet<QString> claimed;
        const auto claim = [&](QList<std::pair<tarvo::HistoryMatch, QString>> list) {
            for (auto& [match, folder] : list) {
                folder = claimedFolder(destRoots, date, folder, known, claimed, askDisks);
                claimed.insert(folder);
            }
            return list;
        };
        const auto finishing = claim(finishPairs);
        const auto copying = claim(pairs);
        return Prompts(copying.isEmpty() ? tarvo::BackedUpPromptModel() : tarvo::BackedUpPrompt::build(copying, date, roots, diskName),
                       finishing.isEmpty() ? tarvo::BackedUpPromptModel()
                                           : tarvo::UnfinishedPrompt::build(finishing, date, roots, diskName));
    };
    QPointer<AppModel> guard(this);
    background([guard, word, deliver] {
        const Prompts prompts = word({}, true);
        post(guard, [deliver, prompts](AppModel& m) { deliver(m, prompts); });
    });
    // Worded from what is known without asking the disks, on the GUI thread.
    QTimer::singleShot(int(backedUpPromptLimit * 1000), this, [this, roots, word, deliver] {
        deliver(*this, word([roots](const QString& root) { return tarvo::HistoryView::diskName(root, roots); }, false));
    });
}

QStringList AppModel::backedUpCards(const QStringList& paths) const
{
    auto insightOf = [this](const QString& p) { return startInsight(p); };
    auto appendFor = [this](const QString& p) { return appendChosenAtStart(p); };
    return tarvo::BackedUpPrompt::cardsToAsk(paths, insightOf, appendFor);
}

QStringList AppModel::unfinishedCards(const QStringList& paths) const
{
    auto insightOf = [this](const QString& p) { return startInsight(p); };
    auto appendFor = [this](const QString& p) { return appendChosenAtStart(p); };
    return tarvo::UnfinishedPrompt::cardsToAsk(paths, insightOf, appendFor);
}

bool AppModel::appendChosenAtStart(const QString& path) const
{
    // The append choice only counts for the card that was inspected.
    return appendSelected_.contains(path) && tarvo::AppendRules::offer(startInsight(path));
}

void AppModel::askBackedUp(QStringList paths, const QStringList& asked, const QStringList& unfinished,
                           const QHash<QString, NameProposal>& names, const tarvo::BackedUpPromptModel& prompt,
                           const tarvo::BackedUpPromptModel& finishPrompt)
{
    starting_ = false;
    Q_EMIT startingChanged();
    changed();
    // Quitting, or a problem that turned up meanwhile, ends the start here; the start bar says why.
    if (!canStart()) return;
    // The cards were ticked, unticked or inspected again while the prompt was worded: what is
    // asked must be what is started, so the start begins again from the cards ticked now.
    if (selectedInOrder() != paths || backedUpCards(paths) != asked || unfinishedCards(paths) != unfinished ||
        cardNames(paths) != names) {
        startSelected();
        return;
    }
    const auto detail = [](const tarvo::BackedUpPromptModel& p) {
        QStringList lines;
        for (const QString& l : p.lines) lines << QStringLiteral("\u2022 ") + l;
        return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + p.question;
    };
    // An interrupted backup is finished in its own folder, or the card copied again in full into
    // a new one beside it: a plain start never decides that alone.
    if (!unfinished.isEmpty()) {
        // While it is asked, the path preview behind it names the folder of the focused answer:
        // the unfinished folder for Finish, the new one for Copy again in full.
        QPointer<AppModel> guard(this);
        const auto follow = [guard, unfinished](int focused) {
            if (!guard) return;
            const QSet<QString> finishing =
                focused == 0 ? QSet<QString>(unfinished.cbegin(), unfinished.cend()) : QSet<QString>();
            if (finishing == guard->previewFinish_) return;
            guard->previewFinish_ = finishing;
            guard->changed();
        };
        const int choice = askFollowingFocus(finishPrompt.title, detail(finishPrompt),
                                             {tarvo::UnfinishedPrompt::finishText, tarvo::BackedUpPrompt::copyAgainText,
                                              tarvo::BackedUpPrompt::cancelText},
                                             follow);
        if (!guard) return;
        if (!previewFinish_.isEmpty()) {
            previewFinish_.clear();
            changed();
        }
        if (choice == 0) {
            for (const QString& p : unfinished) appendSelected_.insert(p);
            Q_EMIT appendSelectedChanged();
            changed();
        } else if (choice != 1) {
            return;
        }
    }
    if (!asked.isEmpty()) {
        const int choice = ask(prompt.title, detail(prompt),
                               {tarvo::BackedUpPrompt::copyAgainText, tarvo::BackedUpPrompt::skipText,
                                tarvo::BackedUpPrompt::cancelText});
        if (choice == 1) {
            for (const QString& p : asked) paths.removeAll(p);
        } else if (choice != 0) {
            return;
        }
    }
    startJobs(paths, names);
}

void AppModel::startJobs(const QStringList& paths, const QHash<QString, NameProposal>& names)
{
    if (paths.isEmpty()) return;
    // A backup and a disk speed measurement never share the disks.
    if (services_.stopMeasurement) services_.stopMeasurement();

    QSet<QString> selected = selectedSources_;
    QSet<QString> appendSet = appendSelected_;
    QStringList started;
    for (const QString& path : paths) {
        const std::optional<tarvo::CardInsight> insight = startInsight(path);
        const bool append = appendChosenAtStart(path) && insight && insight->match;
        tarvo::JobConfig config(path, settings_.destRoots);
        QString sourceName;
        if (append) {
            const tarvo::HistoryEntry& entry = insight->match->entry;
            QStringList roots, cardPaths;
            for (const tarvo::HistoryDestination& d : entry.destinations) {
                roots << d.root;
                cardPaths << d.cardPath;
            }
            config.destRoots = roots;
            config.appendInto = cardPaths;
            config.project = entry.project;
            sourceName = entry.cardName;
        } else {
            const QString resolved = names.contains(path) ? names.value(path).name : defaultName(path);
            config.cardName = resolved == defaultName(path) ? customName(path) : std::optional<QString>(resolved);
            sourceName = resolved;
        }
        config.date = dateString();
        config.verify = settings_.verify;
        config.analyzeClips = settings_.analyzeClips;
        config.proxy = settings_.proxy;
        config.tools = settings_.tools;
        config.verifyInProxy = settings_.verifyInProxy;
        config.verifyPrimary = settings_.verifyPrimary;
        config.dayReport = settings_.outputs.dayReport;
        // The card history the window reads is the one the jobs write.
        if (!services_.supportFolder.isEmpty()) config.historyFolder = services_.supportFolder;

        bool canEject = false;
        bool fromVolume = false;
        for (const tarvo::VolumeItem& v : volumes_)
            if (v.path == path) {
                fromVolume = true;
                if (!v.ejectProblem) canEject = true;
            }
        auto job = tarvo::TarvoJob::make(config);
        job->printer = services_.printer;
        // What the job will copy, as the start bar counted it.
        const std::optional<int64_t> estimate =
            append ? startBytes(path) : insight ? std::optional<int64_t>(insight->totalBytes) : usedBytes(path);
        auto item = std::make_shared<JobItem>(job, sourceName, canEject, estimate, services_.now().toUTC());
        item->finish = append && insight->match->entry.unfinished;
        if (item->finish && insight->totalBytes > 0) item->verifyBytes = insight->totalBytes;
        item->fromVolume = fromVolume;
        if (services_.chainSource) item->chainSource = *services_.chainSource;
        item->spaceDemands = demandsWith(path, insight, append);
        selected.remove(path);
        appendSet.remove(path);
        selectedSources_ = selected;
        appendSelected_ = appendSet;
        Q_EMIT selectedSourcesChanged();
        Q_EMIT appendSelectedChanged();
        enqueue(item);
        started << path;
    }
    Q_EMIT startRequested(started);
    changed();
}

// ---- The queue

void AppModel::watchItem(QObject* item, const QString& id)
{
    if (auto* j = qobject_cast<JobItem*>(item))
        connect(j, &JobItem::changed, this, [this, id] { Q_EMIT jobItemChanged(id); });
    else if (auto* v = qobject_cast<VerifyItem*>(item))
        connect(v, &VerifyItem::changed, this, [this, id] { Q_EMIT jobItemChanged(id); });
}

void AppModel::enqueue(std::shared_ptr<JobItem> item)
{
    jobs_.push_back(item);
    item->queued = true;
    item->oneAtATime = settings_.oneJobAtATime;
    watchItem(item.get(), item->id.toString(QUuid::WithoutBraces));
    addWork(item);
    const bool oneAtATime = item->oneAtATime;
    QPointer<AppModel> guard(this);
    tarvo::SerialQueue* postQueue = postQueue_.get();
    const tarvo::SystemRoots roots = services_.roots;
    copyQueue_->async([guard, item, oneAtATime, postQueue, roots] {
        auto finish = [guard, item] {
            // The day report is queued first, so that a pending quit also waits for it.
            post(guard, [item](AppModel& m) {
                m.writeDayReports(item);
                m.jobFinished(item);
            });
        };
        if (item->job->isCancelled()) {
            post(guard, [item](AppModel& m) { m.jobFinished(item); });
            return;
        }
        item->recordCopiedCard(roots);
        const bool more = item->job->runCopy();
        post(guard, [item](AppModel& m) {
            item->refresh(m.services_.now().toUTC());
            if (!m.terminating_ && tarvo::JobProgress::chime(item->status())) m.playSound(Alerts::Sound::complete);
            m.changed();
        });
        if (!more) {
            finish();
        } else if (oneAtATime) {
            // The next card's copy waits until this job has completely finished.
            item->job->runPost();
            finish();
        } else {
            postQueue->async([item, finish] {
                item->job->runPost();
                finish();
            });
        }
    });
}

void AppModel::jobFinished(const std::shared_ptr<JobItem>& item)
{
    item->ended = true;
    item->refresh(services_.now().toUTC());
    noteLeftBehind(item);
    loadHistory();
    const tarvo::JobStatus& st = item->status();
    // The card says it as its warning; the window's notices keep it after the card is cleared.
    if (st.historyFailed)
        addNotice(item->job->config().cardName.value_or(item->job->config().source) + QStringLiteral(": ")
                  + tarvo::Msg::historyRecordFailed());
    if (const std::optional<tarvo::TarvoReport> report = item->job->report())
        rates_.learn(*report, item->job->config().analyzeClips, item->job->config().proxy,
                     item->progress.stage2Elapsed(), st.phase == Phase::cancelled, st.phase == Phase::done);
    // The engine's per-file state of a long card runs to hundreds of megabytes and nothing reads
    // it any more; then the per-file lists of the plan and the report, which the rates above were
    // the last to read: the card keeps the totals and the files that are not fine.
    item->job->releaseRunState();
    item->job->releaseFileLists();
    // The freed memory goes back to the system off the GUI thread, but only after the day report,
    // the history read and the card's inspection that follow the end: each of them builds
    // per-file lists of the card too, and memory freed after a trim stays with the process.
    releasePending_ = true;
    releaseMemoryWhenSettled();
    if (!terminating_) {
        if (st.verifyInProxy && tarvo::JobProgress::chime(st)) playSound(Alerts::Sound::complete);
        if (item->progress.isError()) playSound(Alerts::Sound::error);
        requestAttention();
    }
    changed();
    workEnded();
}

void AppModel::noteLeftBehind(const std::shared_ptr<JobItem>& item)
{
    if (isPreview_ || !item->job) return;
    const tarvo::JobConfig& config = item->job->config();
    const std::optional<tarvo::TarvoReport> report = item->job->report();
    const bool cancelled = item->status().phase == Phase::cancelled;
    // A job cancelled before its copy began left nothing, and its card's earlier state stands.
    if (cancelled && (!report || config.appendInto)) return;
    const auto insight = insights_.constFind(config.source);
    const std::optional<QString> identity =
        insight != insights_.constEnd() && insight->volume ? insight->volume->identity : std::nullopt;
    std::optional<tarvo::LeftFolder> left;
    if (cancelled) {
        tarvo::LeftFolder f;
        f.source = config.source;
        f.identity = identity;
        f.cardName = report->cardName;
        f.cancelled = report->finished.isValid() ? report->finished : services_.now().toUTC();
        for (const tarvo::TarvoReport::Destination& d : report->destinations) f.cardPaths.append(d.cardPath);
        if (const auto kept = JobCardState::keptOf(*report)) {
            f.files = kept->files;
            f.bytes = kept->bytes;
            f.folder = kept->folder;
        }
        // What each disk holds: a disk given up, or one that fell behind, may hold fewer files
        // than another that holds them all.
        f.planned = int(report->files.size());
        for (const tarvo::TarvoReport::Destination& d : report->destinations) f.disks.append({d.root, d.cardPath, 0, 0});
        for (const tarvo::TarvoReport::FileEntry& e : report->files) {
            bool onEvery = !e.destinations.isEmpty();
            for (qsizetype i = 0; i < e.destinations.size(); ++i) {
                const bool finished = e.destinations[i] == QLatin1String("written") || e.destinations[i] == QLatin1String("verified");
                onEvery = onEvery && finished;
                if (finished && i < f.disks.size()) {
                    ++f.disks[i].files;
                    f.disks[i].bytes += e.size;
                }
            }
            if (onEvery) f.kept.append({e.path, e.size});
        }
        left = f;
    }
    if (!leftBehindRead_) {
        leftBehind_ = tarvo::LeftBehind::load(supportFolder());
        leftBehindRead_ = true;
    }
    QList<tarvo::LeftFolder> next = tarvo::LeftBehind::after(leftBehind_, config.source, identity, left);
    if (next == leftBehind_) return;
    leftBehind_ = std::move(next);
    ++leftBehindChanges_;
    // Written at once, on this thread: a quit during a copy ends the program right after its jobs
    // end, and the note must outlive it. The list is small and lies on this computer's disk.
    try {
        tarvo::LeftBehind::save(supportFolder(), leftBehind_);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("left-behind list: ") + QString::fromUtf8(e.what()));
    }
    Q_EMIT historyChanged();
}

void AppModel::writeDayReports(const std::shared_ptr<JobItem>& item)
{
    if (isPreview_ || !item->job->config().dayReport || !item->job->plan()) return;
    ++dayReportsRunning_;
    Q_EMIT dayReportsRunningChanged();
    QPointer<AppModel> guard(this);
    dayQueue_->async([guard, item] {
        item->job->writeDayReports(logLine);
        post(guard, [](AppModel& m) {
            --m.dayReportsRunning_;
            Q_EMIT m.dayReportsRunningChanged();
            m.changed();
            m.workEnded();
            m.releaseMemoryWhenSettled();
        });
    });
}

void AppModel::releaseMemoryWhenSettled()
{
    if (!releasePending_ || historyLoads_ > 0 || !inspecting_.isEmpty() || anyBusy()) return;
    releasePending_ = false;
    ++memoryReleases_;
    background([release = services_.releaseMemory] {
        if (release) release();
        else ::malloc_trim(0);
    });
}

void AppModel::clearFinished()
{
    std::vector<std::shared_ptr<JobItem>> jobs;
    for (const auto& j : jobs_)
        if (!j->isFinished() || j->ejecting) jobs.push_back(j);
    std::vector<std::shared_ptr<VerifyItem>> verifies;
    for (const auto& v : verifies_)
        if (!v->isFinished()) verifies.push_back(v);
    jobs_ = jobs;
    verifies_ = verifies;
    std::vector<std::shared_ptr<WorkItem>> work;
    for (const auto& w : work_) {
        const bool keep = std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.get() == w.get(); }) ||
                          std::any_of(verifies_.begin(), verifies_.end(), [&](const auto& v) { return v.get() == w.get(); }) ||
                          (!dynamic_cast<JobItem*>(w.get()) && !dynamic_cast<VerifyItem*>(w.get()));
        if (keep) work.push_back(w);
    }
    work_ = work;
    Q_EMIT jobsChanged();
    changed();
}

AppModel::QueueCounts AppModel::queueCounts() const
{
    QueueCounts c;
    for (const auto& j : jobs_) {
        const tarvo::JobStatus& st = j->status();
        if (st.phase == Phase::waiting) ++c.waiting;
        else if (tarvo::JobStatus::isFinished(st.phase)) continue;
        else if (st.pauseHeld) ++c.paused;
        else ++c.running;
    }
    for (const auto& v : verifies_) {
        if (v->status.state == tarvo::VerifyJob::State::running) ++c.running;
        else if (v->status.state == tarvo::VerifyJob::State::waiting) ++c.waiting;
    }
    return c;
}

bool AppModel::waitsForPausedJob(const JobItem& item) const
{
    QList<std::pair<Phase, bool>> others;
    for (const auto& j : jobs_)
        if (j.get() != &item) others << std::make_pair(j->status().phase, j->status().paused);
    return tarvo::PausedQueue::blocked(item.status().phase, others);
}

bool AppModel::cardOut(const JobItem& item) const
{
    if (!item.fromVolume || item.isFinished()) return false;
    const QString source = tarvo::QueueRules::trimmed(item.job->config().source);
    for (const tarvo::VolumeItem& v : volumes_) {
        if (v.path != source) continue;
        // The same mount point: another card is in the reader when both identities are known and
        // differ; without them the card counts as still there.
        const std::optional<QString> copied = item.copied();
        return copied && v.identity && copied->compare(*v.identity, Qt::CaseInsensitive) != 0;
    }
    return true;
}

std::shared_ptr<JobItem> AppModel::pausedJobOf(const QString& path) const
{
    const QString trimmed = tarvo::QueueRules::trimmed(path);
    for (const auto& j : jobs_) {
        const tarvo::JobStatus& st = j->status();
        if (!j->fromVolume || j->isFinished() || !st.paused || st.safeToEject) continue;
        if (tarvo::QueueRules::trimmed(j->job->config().source) != trimmed) continue;
        if (tarvo::QueueRules::cardInDrive(trimmed, j->copied(), volumes_)) return j;
    }
    return nullptr;
}

JobView AppModel::jobView(const JobItem& item) const
{
    JobView v = item.view();
    v.showEject = canShowEject(item);
    v.cardOut = cardOut(item);
    v.waitsForPausedJob = waitsForPausedJob(item);
    v.cardSilent = cardSilent(item.job->config().source);
    for (const auto& j : jobs_) {
        if (j.get() == &item) continue;
        const Phase p = j->status().phase;
        if (!tarvo::JobStatus::isFinished(p) && p != Phase::waiting) v.otherJobActive = true;
    }
    // What a later Verify backup found of this backup's copies, read by the same rule as the
    // card's line and Today: the card of a finished run says it too.
    if (v.report && history_ && tarvo::JobStatus::isFinished(v.status.phase)) {
        const QStringList roots = item.job->config().destRoots;
        for (const auto& d : v.report->destinations) {
            if (d.cardPath.isEmpty()) continue;
            for (const tarvo::HistoryEntry& e : *history_) {
                if (!tarvo::LaterFinding::damagedAt(e, d.cardPath)) continue;
                const qsizetype i = roots.indexOf(d.root);
                v.damagedLater << (i >= 0 && i < v.destNames.size() ? v.destNames[i] : QFileInfo(d.root).fileName());
                break;
            }
        }
    }
    return v;
}

JobCardState AppModel::cardState(const JobItem& item) const
{
    JobCardState s = JobCardState::make(jobView(item));
    // A job waiting on a card found not to answer (by its inspection, or since by the card
    // watch) says so, not only that it waits.
    if (s.kind == JobCardState::Kind::waiting && cardSilent(item.job->config().source))
        s.waitingHint = JobCardText::cardNotAnswering;
    return s;
}

std::shared_ptr<JobItem> AppModel::jobById(const QString& id) const
{
    for (const auto& j : jobs_)
        if (j->id.toString(QUuid::WithoutBraces) == id) return j;
    return nullptr;
}

std::shared_ptr<VerifyItem> AppModel::verifyById(const QString& id) const
{
    for (const auto& v : verifies_)
        if (v->id.toString(QUuid::WithoutBraces) == id) return v;
    return nullptr;
}

QVariantMap AppModel::jobCard(const QString& id) const
{
    const auto item = jobById(id);
    return item ? cardState(*item).toMap() : QVariantMap();
}

void AppModel::cancelJob(const QString& id)
{
    const auto item = jobById(id);
    if (!item) return;
    // A waiting job reads cancelled at once: its turn on the copy queue may be far away.
    item->job->cancel();
    item->refresh(services_.now().toUTC());
    changed();
}

void AppModel::pauseJob(const QString& id)
{
    // Only a running copy can be held: a waiting or finished job ignores the request.
    if (const auto item = jobById(id); item && item->progress.isRunning()) {
        item->job->pause();
        item->refresh(services_.now().toUTC());
        changed();
    }
}

void AppModel::resumeJob(const QString& id)
{
    if (const auto item = jobById(id)) {
        item->job->resume();
        item->refresh(services_.now().toUTC());
        changed();
    }
}

void AppModel::confirmContent(const QString& id)
{
    if (const auto item = jobById(id)) {
        item->contentConfirmed = true;
        Q_EMIT item->changed();
        changed();
    }
}

void AppModel::ejectJob(const QString& id)
{
    if (const auto item = jobById(id)) eject(item);
}

void AppModel::revealJobProxies(const QString& id)
{
    if (const auto item = jobById(id)) revealProxies(item);
}

void AppModel::openJobReport(const QString& id)
{
    if (const auto item = jobById(id)) openReport(item);
}

void AppModel::revealJob(const QString& id)
{
    const auto item = jobById(id);
    if (!item) return;
    const std::optional<tarvo::TarvoPlan> plan = item->job->plan();
    if (!plan || plan->cardPaths().isEmpty()) return;
    // The folder on the first destination; the disk may have gone, so it is looked at off the
    // GUI thread and a missing folder is said rather than handed to the file manager.
    const QString card = plan->cardPaths().first();
    QPointer<AppModel> guard(this);
    const auto files = services_.fileManager;
    background([guard, card, files] {
        const bool found = exists(card);
        post(guard, [card, found, files](AppModel& m) {
            if (!found) m.setMessage(QStringLiteral("Folder not found: ") + card);
            else if (files) files->showItems({card});
        });
    });
}

// ---- Card and job actions

bool AppModel::canShowEject(const JobItem& item) const
{
    return item.status().safeToEject && !item.ejected && item.canEject &&
           tarvo::QueueRules::cardInDrive(item.job->config().source, item.copied(), volumes_);
}

void AppModel::eject(const std::shared_ptr<JobItem>& item)
{
    if (item->ejecting || item->ejected) return;
    const QString source = item->job->config().source;
    const std::optional<QString> copied = item->copied();
    QList<std::pair<QString, Phase>> others;
    for (const auto& j : jobs_)
        if (j != item) others << std::make_pair(j->job->config().source, j->status().phase);
    const bool inUse = tarvo::QueueRules::cardInUse(source, others);
    item->ejecting = true;
    Q_EMIT item->changed();
    QPointer<AppModel> guard(this);
    const tarvo::SystemRoots roots = services_.roots;
    background([guard, item, source, copied, inUse, roots] {
        const std::optional<QString> problem =
            tarvo::QueueRules::ejectProblem(copied, tarvo::CardIdentity::of(source, roots), inUse);
        bool ok = false;
        std::optional<QString> error = problem;
        if (!problem) std::tie(ok, error) = tarvo::CardEject::eject(source, roots);
        tarvo::postToMain(
            [guard, item, ok, error] {
                item->ejecting = false;
                if (ok) item->ejected = true;
                Q_EMIT item->changed();
                if (!guard) return;
                if (ok) guard->refreshVolumes();
                else guard->setMessage(QStringLiteral("Couldn't eject the card: ") + error.value_or(QString()));
                guard->changed();
                guard->workEnded();
            });
    });
}

void AppModel::revealProxies(const std::shared_ptr<JobItem>& item)
{
    const std::optional<tarvo::TarvoPlan> plan = item->job->plan();
    if (!plan || plan->cardPaths().isEmpty()) return;
    const QString card = plan->cardPaths().first();
    QPointer<AppModel> guard(this);
    const auto files = services_.fileManager;
    background([guard, card, files] {
        const QString proxies = card + QLatin1Char('/') + tarvo::Layout::proxyDirName;
        const QString target = exists(proxies) ? proxies : card;
        const bool found = exists(target);
        post(guard, [target, found, files](AppModel& m) {
            if (found) {
                if (files) files->showItems({target});
            } else {
                m.setMessage(QStringLiteral("Folder not found: ") + target);
            }
        });
    });
}

void AppModel::openReport(const std::shared_ptr<JobItem>& item)
{
    const std::optional<tarvo::TarvoPlan> plan = item->job->plan();
    if (!plan) return;
    const QStringList cardPaths = plan->cardPaths();
    const QString cardName = plan->cardName;
    QPointer<AppModel> guard(this);
    const auto files = services_.fileManager;
    background([guard, cardPaths, cardName, files] {
        // In destination order; a destination whose disk does not answer is passed over, since
        // looking in it would wait for good, and the next one is looked in.
        std::optional<QString> path;
        QStringList silent;
        for (const QString& c : cardPaths) {
            if (!answers(c)) {
                silent << c;
                continue;
            }
            if ((path = tarvo::QueueRules::firstReport({c}, cardName))) break;
        }
        post(guard, [path, cardPaths, silent, cardName, files](AppModel& m) {
            if (path) {
                if (files) files->openFile(*path);
                return;
            }
            QStringList expected;
            for (const QString& c : cardPaths)
                expected << tarvo::QueueRules::reportPath(c, cardName) +
                                (silent.contains(c) ? QStringLiteral(" \u2014 its disk does not answer") : QString());
            m.setMessage(QStringLiteral("Report not found on any destination:\n") + expected.join(QLatin1Char('\n')));
        });
    });
}

// ---- Verify backup

void AppModel::verifyBackup()
{
    if (isPreview_ || terminating_ || !services_.pickers) return;
    const auto chosen = services_.pickers->pickFolderWithCheck(
        QStringLiteral("Choose a card folder on a destination (or a whole day)"),
        QStringLiteral("Save a verification report"), saveVerifyReport_, pickerStart(PickerKind::verifyBackup),
        PickerStart::acceptLabel(PickerKind::verifyBackup));
    if (!chosen) return;
    rememberPick(PickerKind::verifyBackup, chosen->first, false);
    setSaveVerifyReport(chosen->second);
    const QString folder = chosen->first;
    const bool report = chosen->second;
    QPointer<AppModel> guard(this);
    background([guard, folder, report] {
        // A folder on a disk that does not answer is said to be so, rather than listed, which
        // would wait on that disk for good and leave the command without an answer.
        if (!answers(folder)) {
            post(guard, [folder](AppModel& m) {
                m.setMessage(tarvo::Msg::diskNotAnswering(folder, tarvo::ChildStat::answerLimit));
            });
            return;
        }
        const QStringList cards = tarvo::BackupVerifier::cardFolders(folder);
        post(guard, [folder, report, cards](AppModel& m) {
            if (cards.isEmpty()) {
                m.setMessage(tarvo::Msg::noHashRecord(folder + QStringLiteral("/_REPORT")));
                return;
            }
            for (const QString& card : cards) {
                std::shared_ptr<const tarvo::ReportPrinter> printer;
                if (m.services_.printer)
                    printer = std::shared_ptr<const tarvo::ReportPrinter>(m.services_.printer, [](const tarvo::ReportPrinter*) {});
                auto job = std::make_shared<tarvo::VerifyJob>(card, report, printer);
                // What the check finds stands beside the backup's entry in the card history the
                // window reads.
                job->historyFolder = m.supportFolder();
                m.enqueueVerify(std::make_shared<VerifyItem>(job, m.services_.now().toUTC()));
            }
        });
    });
}

void AppModel::enqueueVerify(std::shared_ptr<VerifyItem> item)
{
    verifies_.push_back(item);
    watchItem(item.get(), item->id.toString(QUuid::WithoutBraces));
    const QString name = item->job->cardName();
    item->job->log = [name](const QString& line) { logLine(QStringLiteral("verify ") + name + QStringLiteral(": ") + line); };
    addWork(item);
    QPointer<AppModel> guard(this);
    copyQueue_->async([guard, item] {
        item->job->run();
        post(guard, [item](AppModel& m) {
            item->refresh();
            // The finding was written beside the backup's history entry.
            if (item->job->historyFolder && item->status.result && !item->status.result->cancelled) {
                m.loadHistory();
                // The day report already on the disk of the checked folder is rebuilt, so that it
                // says what the disk holds now.
                if (!m.isPreview_ && !m.terminating_ && m.settings_.outputs.dayReport) {
                    ++m.dayReportsRunning_;
                    Q_EMIT m.dayReportsRunningChanged();
                    const QString cardPath = tarvo::DayReport::normalize(item->job->cardPath());
                    const tarvo::ReportPrinter* printer = m.services_.printer;
                    m.dayQueue_->async([guard = QPointer<AppModel>(&m), cardPath, printer] {
                        // Only a page that is there is rebuilt (a folder chosen outside a day
                        // folder has none), and never on a disk that does not answer.
                        const QString day = tarvo::parentFolder(cardPath);
                        const QString page = day + QLatin1Char('/') + tarvo::Layout::reportDirName + QLatin1Char('/')
                                             + tarvo::DayReport::htmlName(tarvo::lastComponent(day));
                        try {
                            if (exists(page) && tarvo::DayReport::hasReport(cardPath)) {
                                // The finding is in the verification report the job left in
                                // the folder: the page is made from the disk.
                                tarvo::DayReportService::afterJob({cardPath}, printer, logLine);
                            }
                        } catch (const std::exception& e) {
                            logLine(QStringLiteral("day report after a verification: ") + QString::fromUtf8(e.what()));
                        }
                        post(guard, [](AppModel& m) {
                            --m.dayReportsRunning_;
                            Q_EMIT m.dayReportsRunningChanged();
                            m.changed();
                            m.workEnded();
                        });
                    });
                }
            }
            if (!m.terminating_) {
                if (tarvo::VerifyJobView::tone(item->status) == tarvo::CardTone::error)
                    m.playSound(Alerts::Sound::error);
                m.requestAttention();
            }
            m.changed();
            m.workEnded();
        });
    });
}

void AppModel::revealVerify(const std::shared_ptr<VerifyItem>& item)
{
    const QString path = item->status.reportPath.value_or(item->job->cardPath());
    QPointer<AppModel> guard(this);
    const auto files = services_.fileManager;
    background([guard, path, files] {
        const bool found = exists(path);
        post(guard, [path, found, files](AppModel& m) {
            if (found) {
                if (files) files->showItems({path});
            } else {
                m.setMessage(QStringLiteral("Folder not found: ") + path);
            }
        });
    });
}

void AppModel::openVerifyReport(const std::shared_ptr<VerifyItem>& item)
{
    if (item->status.reportPath && services_.fileManager) services_.fileManager->openFile(*item->status.reportPath);
}

QVariantMap AppModel::verifyCard(const QString& id) const
{
    const auto item = verifyById(id);
    return item ? item->card() : QVariantMap();
}

void AppModel::cancelVerify(const QString& id)
{
    if (const auto item = verifyById(id)) {
        item->cancel();
        changed();
    }
}

QVariantList AppModel::queueCountList() const
{
    const QueueCounts c = queueCounts();
    return {c.running, c.paused, c.waiting};
}

QVariantMap AppModel::queueCountMap() const
{
    const QueueCounts c = queueCounts();
    return {{QStringLiteral("running"), c.running}, {QStringLiteral("paused"), c.paused},
            {QStringLiteral("waiting"), c.waiting}};
}

void AppModel::revealVerifyItem(const QString& id)
{
    if (const auto item = verifyById(id)) revealVerify(item);
}

void AppModel::openVerifyItemReport(const QString& id)
{
    if (const auto item = verifyById(id)) openVerifyReport(item);
}

// ---- History and reports

const AppModel::DayGroups& AppModel::dayGroups() const
{
    // The groups depend on the history and on the date only: the window reads them several times
    // per change, and a long day's history makes hundreds of rows. A loaded history replaces the
    // whole list, so the list's data tells whether it changed; this holds whatever order the
    // readers of historyChanged are called in.
    const QDateTime now = services_.now();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDate date = now.toTimeZone(zone).date();
    const auto sameList = [this](const std::optional<QList<tarvo::HistoryEntry>>& held) {
        if (held.has_value() != history_.has_value()) return false;
        return !held || (held->constData() == history_->constData() && held->size() == history_->size());
    };
    if (dayGroups_ && dayGroups_->date == date && sameList(dayGroups_->history)
        && dayGroups_->leftBehindChanges == leftBehindChanges_)
        return *dayGroups_;
    DayGroups g;
    g.history = history_;
    g.leftBehindChanges = leftBehindChanges_;
    g.date = date;
    // The days are sorted and grouped once; today's group is one of them. The queue column shows
    // only today's rows, so the history tab's forms are made when that tab first reads them: a
    // start with a long history makes no row the window does not show.
    if (history_) {
        // Each cancelled backup is counted on its day and listed there with what each disk holds.
        g.days = tarvo::HistoryView::days(*history_, now, zone, services_.roots, leftBehind_);
        for (const tarvo::HistoryDay& day : g.days)
            if (day.title == tarvo::HistoryView::todayTitle) g.today = day;
    }
    if (g.today) {
        g.todayMap = HistoryRowText::dayMap(*g.today);
        historyRowMaps_ += int(g.today->rows.size());
    }
    ++dayGroupBuilds_;
    dayGroups_ = std::move(g);
    return *dayGroups_;
}

std::optional<tarvo::HistoryDay> AppModel::today() const
{
    return dayGroups().today;
}

QList<tarvo::HistoryDay> AppModel::historyDays() const
{
    return dayGroups().days;
}

QVariantMap AppModel::todayDayShown() const
{
    return dayGroups().todayMap;
}

QVariantList AppModel::historyDaysShown() const
{
    const DayGroups& g = dayGroups();
    if (!g.dayList) {
        g.dayList.emplace();
        for (const tarvo::HistoryDay& day : g.days) {
            *g.dayList << HistoryRowText::dayMap(day);
            historyRowMaps_ += int(day.rows.size());
        }
    }
    return *g.dayList;
}

QString AppModel::summaryButtonText() const
{
    if (makingSummary_) return QStringLiteral("Making summary report\u2026");
    if (summarySelection_.isEmpty()) return QStringLiteral("Summary report\u2026");
    return QStringLiteral("Summary report (") + QString::number(summarySelection_.size()) + QStringLiteral(")\u2026");
}

void AppModel::makeSummaryReport()
{
    if (isPreview_ || terminating_ || makingSummary_) return;
    QList<tarvo::HistoryEntry> chosen;
    if (history_)
        for (const tarvo::HistoryEntry& e : *history_)
            if (summarySelection_.contains(e.id)) chosen << e;
    if (chosen.isEmpty()) {
        setMessage(tarvo::Msg::summaryNothing());
        return;
    }
    const int n = int(chosen.size());
    const QString localRoot = services_.summaryRoot.isEmpty() ? tarvo::SummaryReport::localRoot() : services_.summaryRoot;
    const int choice = ask(QStringLiteral("Also save the summary report (") + QString::number(n) + QLatin1Char(' ') +
                               (n == 1 ? QStringLiteral("card") : QStringLiteral("cards")) +
                               QStringLiteral(") to a disk of your choice?"),
                           QStringLiteral("It is always saved on this computer: ") + localRoot + QLatin1Char('/') +
                               tarvo::SummaryReport::folderName,
                           {QStringLiteral("No"), QStringLiteral("Yes\u2026"), QStringLiteral("Cancel")});
    std::optional<QString> extra;
    if (choice == 1) {
        extra = pickFolder(PickerKind::summaryReport, QStringLiteral("Choose a disk or folder for the summary report"));
        if (!extra) return;
    } else if (choice != 0) {
        return;
    }
    makingSummary_ = true;
    Q_EMIT makingSummaryChanged();
    changed();
    const QStringList cards = allSources();
    const QDateTime now = services_.now();
    const tarvo::ReportPrinter* printer = services_.printer;
    const QStringList localRoots = services_.summaryRoot.isEmpty() ? tarvo::SummaryReport::localRoots()
                                                                   : QStringList {services_.summaryRoot};
    QPointer<AppModel> guard(this);
    dayQueue_->async([guard, chosen, localRoot, localRoots, extra, cards, now, printer] {
        std::optional<tarvo::SummaryFiles> files;
        QString error;
        try {
            QList<tarvo::SummaryInput> inputs;
            for (const tarvo::HistoryEntry& e : chosen) inputs << tarvo::SummaryInput::ofEntry(e);
            const tarvo::SummaryModel model = tarvo::SummaryReport::load(inputs, localRoots);
            // A chosen disk that does not answer is not written to: the write would wait on it
            // for good and hold up every day report behind it. The report stays on this computer.
            const bool extraAnswers = !extra || answers(*extra);
            files = tarvo::SummaryReport::save(model, localRoot, extraAnswers ? extra : std::nullopt, now, cards, printer,
                                               [](const QString& line) { logLine(QStringLiteral("summary report: ") + line); });
            if (!extraAnswers) files->extraError = tarvo::Msg::diskNotAnswering(*extra, tarvo::ChildStat::answerLimit);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        post(guard, [files, error](AppModel& m) {
            m.makingSummary_ = false;
            Q_EMIT m.makingSummaryChanged();
            if (!files) {
                m.setMessage(tarvo::Msg::summaryFailed(error));
            } else {
                if (files->extraError) m.setMessage(tarvo::Msg::summaryExtraFailed(*files->extraError));
                if (m.services_.fileManager) m.services_.fileManager->openFile(files->html);
            }
            m.changed();
            m.workEnded();
        });
    });
}

void AppModel::dayReportOnRequest()
{
    if (isPreview_ || terminating_) return;
    const std::optional<QString> path = pickFolder(PickerKind::dayReport, QStringLiteral("Choose a day folder on a destination (or a card folder in it)"));
    if (!path) return;
    ++dayReportsRunning_;
    Q_EMIT dayReportsRunningChanged();
    changed();
    const tarvo::ReportPrinter* printer = services_.printer;
    QPointer<AppModel> guard(this);
    dayQueue_->async([guard, path = *path, printer] {
        std::optional<QString> html;
        QString error;
        try {
            // A day folder on a disk that does not answer is said to be so: making the report
            // would wait on that disk for good and hold up every day report behind it.
            if (!answers(path)) {
                error = tarvo::Msg::diskNotAnswering(path, tarvo::ChildStat::answerLimit);
            } else {
                html = tarvo::DayReportService::regenerate(path, 5.0, printer, logLine);
            }
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        post(guard, [html, error](AppModel& m) {
            --m.dayReportsRunning_;
            Q_EMIT m.dayReportsRunningChanged();
            if (!html) m.setMessage(tarvo::Msg::dayReportFailed(error));
            else if (m.services_.fileManager) m.services_.fileManager->openFile(*html);
            m.changed();
            m.workEnded();
        });
    });
}

// ---- The desktop

void AppModel::playSound(Alerts::Sound sound)
{
    if (services_.alerts) services_.alerts->play(sound);
}

void AppModel::requestAttention()
{
    if (services_.alerts) services_.alerts->requestAttention();
}

int AppModel::ask(const QString& message, const QString& detail, const QStringList& buttons)
{
    return services_.alerts ? services_.alerts->ask(message, detail, buttons) : -1;
}

int AppModel::askFollowingFocus(const QString& message, const QString& detail, const QStringList& buttons,
                                const std::function<void(int)>& focused)
{
    return services_.alerts ? services_.alerts->askFollowingFocus(message, detail, buttons, focused) : -1;
}

} // namespace tarvoapp
