// The start of the setup column: from Start to the jobs of the ticked cards. The proxy checks and
// the cards' readings are waited for, the unfinished and the already backed-up cards are asked
// about (worded off the GUI thread), and each card left becomes a job in the queue.

#include "model/setup/SetupColumn.h"
#include "model/queue/JobItem.h"

#include "cards/CardRules.h"
#include "cards/HistoryView.h"
#include "platform/FileCalls.h"
#include "platform/ChildStat.h"
#include "foundation/Layout.h"
#include "settings/ProxyPreflight.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

namespace tarvoapp {

namespace {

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
                const QString folder = root + QLatin1Char('/') + date + QLatin1Char('/') + candidate;
                return lookOnDisk<bool>(folder, [folder] { return tarvo::FileCalls::existsNoFollow(folder); })
                    .value_or(false);
            }))
            continue;
        return candidate;
    }
    return name;
}

using Presence = tarvo::ProxyPreflight::Presence;

// What a look at the path found, within the start's bound of its disk checks: one that did not
// come back in time (its disk answered the child, then held this look) is a disk that does not
// answer.
Presence presence(const QString& path, Presence (*look)(const QString&))
{
    auto found = std::make_shared<std::atomic<int>>(int(Presence::silent));
    const bool came = SetupColumn::answer(5.0, [found, path, look] {
        found->store(int(look(path)));
        return true;
    });
    return came ? Presence(found->load()) : Presence::silent;
}

// How long the already-backed-up question waits for the earlier backups' disks to be named, the
// same limit as the start's other disk checks.
constexpr double backedUpPromptLimit = 5.0;

} // namespace

void SetupColumn::start()
{
    if (isPreview_ || !canStart()) return;
    // The folders the preview found (or did not) are looked at again once the start has claimed.
    foldersSeen_.clear();
    unsettledAgreed_.clear();
    const std::optional<QString> lut = tarvo::ProxyPreflight::lutInUse(settings_.proxy, settings_.analyzeClips);
    const std::optional<QString> folder = settings_.proxy.enabled ? settings_.proxy.extraFolder : std::nullopt;
    if (!lut && !folder) {
        startAfterInspections();
        return;
    }
    starting_ = true;
    Q_EMIT startingChanged();
    changed();
    QPointer<SetupColumn> guard(this);
    background([guard, lut, folder] {
        std::optional<Presence> lutAnswer, folderAnswer;
        if (lut) lutAnswer = presence(*lut, tarvo::ProxyPreflight::lutAt);
        if (folder) folderAnswer = presence(*folder, tarvo::ProxyPreflight::folderAt);
        post(guard, [lut, folder, lutAnswer, folderAnswer](SetupColumn& m) {
            m.starting_ = false;
            Q_EMIT m.startingChanged();
            if (lutAnswer && tarvo::ProxyPreflight::lutInUse(m.settings_.proxy, m.settings_.analyzeClips) == lut) {
                m.lutPresence_ = *lutAnswer;
                m.lutChecked_ = lut;
            }
            if (folderAnswer && m.settings_.proxy.enabled && m.settings_.proxy.extraFolder == folder) {
                m.folderPresence_ = *folderAnswer;
                m.folderChecked_ = folder;
            }
            m.changed();
            if (m.canStart()) m.startAfterInspections();
        });
    });
}

bool SetupColumn::tickedCardsChecking() const
{
    const QStringList ticked = selectedInOrder();
    return std::any_of(ticked.cbegin(), ticked.cend(), [this](const QString& p) { return startPending(p); });
}

bool SetupColumn::startPending(const QString& path) const
{
    if (inspecting_.contains(path)) return true;
    return queue_->history().has_value() && !insights_.contains(path);
}

void SetupColumn::startAfterInspections()
{
    pollInspections(services_.now().addMSecs(10000));
}

void SetupColumn::pollInspections(QDateTime deadline)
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

void SetupColumn::startSelected()
{
    const QStringList paths = selectedInOrder();
    const QHash<QString, NameProposal> names = cardNames(paths);
    // A card whose earlier backup cannot be looked at now is never copied in full without a word:
    // that backup may need only an append or a finish.
    if (const QStringList unsettled = unsettledCards(paths); !unsettled.isEmpty() && !askUnsettled(unsettled, names))
        return;
    const QStringList asked = backedUpCards(paths);
    const QStringList unfinished = unfinishedCards(paths);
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
    auto deliver = [paths, asked, unfinished, names, settled](SetupColumn& m, const Prompts& prompts) {
        if (*settled) return;
        *settled = true;
        m.askBackedUp(paths, asked, unfinished, names, prompts.first, prompts.second);
    };
    QList<tarvo::BackedUpPrompt::OnSkip> skips;
    for (const QString& p : asked)
        if (const auto insight = startInsight(p); insight && insight->match) skips << tarvo::BackedUpPrompt::onSkip(insight);
    const auto word = [pairs, finishPairs, skips, date, roots, destRoots, known](const tarvo::BackedUpPrompt::DiskNamer& diskName,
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
        return Prompts(copying.isEmpty() ? tarvo::BackedUpPromptModel()
                                         : tarvo::BackedUpPrompt::build(copying, date, roots, diskName, skips),
                       finishing.isEmpty() ? tarvo::BackedUpPromptModel()
                                           : tarvo::UnfinishedPrompt::build(finishing, date, roots, diskName));
    };
    QPointer<SetupColumn> guard(this);
    background([guard, word, deliver] {
        const Prompts prompts = word({}, true);
        post(guard, [deliver, prompts](SetupColumn& m) { deliver(m, prompts); });
    });
    // Worded from what is known without asking the disks, on the GUI thread.
    QTimer::singleShot(int(backedUpPromptLimit * 1000), this, [this, roots, word, deliver] {
        deliver(*this, word([roots](const QString& root) { return tarvo::HistoryView::diskName(root, roots); }, false));
    });
}

QStringList SetupColumn::backedUpCards(const QStringList& paths) const
{
    auto insightOf = [this](const QString& p) { return startInsight(p); };
    auto appendFor = [this](const QString& p) { return appendChosenAtStart(p); };
    QStringList cards = tarvo::BackedUpPrompt::cardsToAsk(paths, insightOf, appendFor);
    // A card the user agreed to copy in full while its earlier backup could not be looked at is
    // not asked about again.
    cards.removeIf([this](const QString& p) { return unsettledAgreed_.contains(p); });
    return cards;
}

QStringList SetupColumn::unfinishedCards(const QStringList& paths) const
{
    auto insightOf = [this](const QString& p) { return startInsight(p); };
    auto appendFor = [this](const QString& p) { return appendChosenAtStart(p); };
    QStringList cards = tarvo::UnfinishedPrompt::cardsToAsk(paths, insightOf, appendFor);
    // A backup that goes on here is not offered to be finished: finishing it would fight the run.
    cards.removeIf([this](const QString& p) { return jobOfCard(p) || matchOutdated(p) || unsettledAgreed_.contains(p); });
    return cards;
}

QStringList SetupColumn::unsettledCards(const QStringList& paths) const
{
    QStringList cards;
    for (const QString& p : paths) {
        // A card already being backed up, or that the user agreed to copy in full, is not asked.
        if (unsettledAgreed_.contains(p) || jobOfCard(p)) continue;
        const bool examining = queue_->history().has_value() && (startPending(p) || matchOutdated(p));
        if (tarvo::UnsettledPrompt::shouldAsk(startInsight(p), examining, appendChosenAtStart(p))) cards << p;
    }
    return cards;
}

bool SetupColumn::askUnsettled(const QStringList& cards, const QHash<QString, NameProposal>& names)
{
    // Worded from what is known without asking a disk: one of them does not answer.
    const QString date = dateString();
    // The example is the folder a copy in full would make: beside the earlier backup's folder of
    // today (and any other this day's records or the preview know), never that folder itself.
    const QSet<QString> known = foldersKnownTaken(date);
    QSet<QString> claimed;
    QList<tarvo::UnsettledPrompt::Card> asked;
    for (const QString& p : cards) {
        const QString name = names.contains(p) ? names.value(p).name : defaultName(p);
        const bool examining = startPending(p) || matchOutdated(p);
        const QString folder =
            claimedFolder(settings_.destRoots, date, tarvo::Layout::sanitize(name), known, claimed, false);
        claimed.insert(folder);
        asked << tarvo::UnsettledPrompt::Card{name, examining ? std::nullopt : startInsight(p), folder};
    }
    const tarvo::SystemRoots roots = services_.roots;
    const tarvo::BackedUpPromptModel prompt = tarvo::UnsettledPrompt::build(
        asked, date, roots, [roots](const QString& root) { return tarvo::HistoryView::diskName(root, roots); });
    QStringList lines;
    for (const QString& l : prompt.lines) lines << QStringLiteral("\u2022 ") + l;
    const int choice = ask(prompt.title, lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + prompt.question,
                           {tarvo::UnsettledPrompt::copyText, tarvo::BackedUpPrompt::cancelText});
    if (choice != 0) return false;
    for (const QString& p : cards) unsettledAgreed_.insert(p);
    return canStart();
}

bool SetupColumn::appendChosenAtStart(const QString& path) const
{
    // The append choice only counts for the card that was inspected.
    return appendSelected_.contains(path) && tarvo::AppendRules::offer(startInsight(path)) && !jobOfCard(path)
           && !matchOutdated(path);
}

void SetupColumn::askBackedUp(QStringList paths, const QStringList& asked, const QStringList& unfinished,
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
        QPointer<SetupColumn> guard(this);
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
            // Skip leaves out what is backed up, never files that are on no disk.
            bool appends = false;
            for (const QString& p : asked) {
                switch (tarvo::BackedUpPrompt::onSkip(startInsight(p))) {
                case tarvo::BackedUpPrompt::OnSkip::leaveOut: paths.removeAll(p); break;
                case tarvo::BackedUpPrompt::OnSkip::appendNew:
                    appendSelected_.insert(p);
                    appends = true;
                    break;
                case tarvo::BackedUpPrompt::OnSkip::copyInFull: break;
                }
            }
            if (appends) Q_EMIT appendSelectedChanged();
        } else if (choice != 0) {
            return;
        }
    }
    startJobs(paths, names);
}

void SetupColumn::startJobs(const QStringList& paths, const QHash<QString, NameProposal>& names)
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
        item->finish = append && insight->match->entry.needsFinish();
        // A finish of a backup whose copies are proven (only its reports are unfinished) reads
        // nothing back.
        if (item->finish && insight->match->entry.unfinished && insight->totalBytes > 0)
            item->verifyBytes = insight->totalBytes;
        item->reportsOnly = item->finish && !insight->match->entry.unfinished;
        item->fromVolume = fromVolume;
        if (services_.chainSource) item->chainSource = *services_.chainSource;
        item->spaceDemands = demandsWith(path, insight, append);
        item->disks = startRoots(insight, append);
        selected.remove(path);
        appendSet.remove(path);
        selectedSources_ = selected;
        appendSelected_ = appendSet;
        Q_EMIT selectedSourcesChanged();
        Q_EMIT appendSelectedChanged();
        queue_->enqueue(item);
        started << path;
    }
    Q_EMIT startRequested(started);
    changed();
}

} // namespace tarvoapp
