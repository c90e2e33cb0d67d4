// The card watch of the setup column. A card is read once when it comes in (its
// inspection); a card reader that hangs afterwards (the device stops answering while the file
// system still answers from what it keeps in memory) would otherwise go unnoticed until the next
// inspection: its waiting backup would only wait, and its running backup would show a card read
// of 0 MB/s and the card reader as the slowest link. So the card of every backup not finished,
// and a card found silent, is asked from the status tick whether it still answers (its file
// system and its device, each within the usual bound, from child processes that are left on
// their own where they hang). A card found silent says so at once on its tile, on its waiting
// backup and on its running backup; once it answers again it is read again.

#include "model/setup/SetupColumn.h"
#include "model/ConcurrentQueue.h"
#include "model/queue/JobItem.h"

#include "cards/CardExaminer.h"
#include "foundation/DiskHandle.h"
#include "platform/ChildStat.h"
#include "platform/MainThread.h"
#include "platform/SystemLog.h"

#include <QPointer>

#include <algorithm>

namespace tarvoapp {

namespace {

// How long after its last answer a card is asked again: the card of a backup in the queue more
// often than a card that only sits in its reader. A question takes at most the usual bound on top.
constexpr auto jobCardEvery = std::chrono::seconds(2);
constexpr auto cardEvery = std::chrono::seconds(5);

} // namespace

bool SetupColumn::cardSilent(const QString& path) const
{
    if (silentCards_.contains(path)) return true;
    const auto it = insights_.constFind(path);
    return it != insights_.constEnd() && it->error == tarvo::CardExaminer::notAnswering();
}

void SetupColumn::keepLastFacts(const QString& path)
{
    const auto it = insights_.constFind(path);
    if (it == insights_.constEnd() || it->error) return;
    if (const std::optional<QString> facts = clipFacts(path)) lastFacts_.insert(path, *facts);
}

void SetupColumn::watchCards()
{
    if (isPreview_) return;
    // A card whose backup has ended since it was examined without its Finish estimate is
    // examined again now.
    for (const QString& path : QSet<QString>(inspectAfterBackup_)) {
        if (queue_->runningJobOf(path)) continue;
        inspectAfterBackup_.remove(path);
        if (allSources().contains(path) && !inspecting_.contains(path)) inspect(path);
    }
    QHash<QString, std::chrono::steady_clock::duration> every;
    for (const auto& j : queue_->jobItems())
        if (!j->isFinished()) every.insert(j->job->config().source, jobCardEvery);
    // A card that only sits in its reader is not asked on a timer: an idle window would fork
    // question children all day long. Only one found silent is asked again, so that it is read
    // once it answers; a healthy one is asked again when something happens (a mount notice, a
    // rescan, a start).
    for (const tarvo::VolumeItem& v : volumes_) {
        if (v.isDestination || every.contains(v.path)) continue;
        if (insights_.contains(v.path) && (cardSilent(v.path) || insights_.value(v.path).error == tarvo::CardExaminer::notAsked()))
            every.insert(v.path, cardEvery);
    }
    // A card no longer watched (taken out, its backup ended) takes nothing of it along.
    const QStringList sources = allSources();
    for (auto it = silentCards_.begin(); it != silentCards_.end();) {
        if (every.contains(*it) || sources.contains(*it)) ++it;
        else it = silentCards_.erase(it);
    }
    for (auto it = watched_.begin(); it != watched_.end();) {
        if (every.contains(it.key())) ++it;
        else it = watched_.erase(it);
    }

    const auto now = std::chrono::steady_clock::now();
    const tarvo::SystemRoots roots = services_.roots;
    QPointer<SetupColumn> guard(this);
    for (auto it = every.constBegin(); it != every.constEnd(); ++it) {
        const QString path = it.key();
        if (watching_.contains(path) || inspecting_.contains(path)) continue;
        const auto last = watched_.constFind(path);
        if (last != watched_.constEnd() && now - *last < it.value()) continue;
        watching_.insert(path);
        const std::optional<QString> listed = listedIdentity(path);
        ConcurrentQueue(QStringLiteral("app.cardwatch")).async([path, roots, listed, guard] {
            // The same questions as the inspection's: a card whose reader hangs below a file
            // system that still answers is found by the read of its device.
            tarvo::ChildStat::Reply reply = tarvo::ChildStat::replyOf(path, tarvo::ChildStat::answerLimit);
            if (reply == tarvo::ChildStat::Reply::answered)
                reply = tarvo::ChildStat::deviceReplyOf(path, tarvo::ChildStat::answerLimit, roots);
            tarvo::postToMain([guard, path, reply, listed] {
                if (!guard) return;
                // No child could ask the card: nothing is learned of it, for or against it; it is
                // asked again on a later round.
                if (reply == tarvo::ChildStat::Reply::unasked) {
                    guard->watching_.remove(path);
                    guard->watched_.insert(path, std::chrono::steady_clock::now());
                    return;
                }
                guard->cardAnswered(path, reply == tarvo::ChildStat::Reply::answered, listed);
            });
        });
    }

    // A card examined while a disk of its earlier backup did not answer: what that backup allows
    // (an append, a finish) is not known, and its line says which disk it waits on. That disk is
    // asked again from a child (never from this process: it may still hold a call of ours), and a
    // disk that answers while no call of this process still waits on it has the card examined
    // again, so that the offer comes right without a rescan.
    for (auto it = backupDisksAsked_.begin(); it != backupDisksAsked_.end();) {
        const auto insight = insights_.constFind(it.key());
        if (insight != insights_.constEnd() && !insight->silentDisks.isEmpty()) ++it;
        else it = backupDisksAsked_.erase(it);
    }
    for (auto it = insights_.constBegin(); it != insights_.constEnd(); ++it) {
        const QString path = it.key();
        if (it->silentDisks.isEmpty() || inspecting_.contains(path) || backupDisksAsking_.contains(path)) continue;
        const auto last = backupDisksAsked_.constFind(path);
        if (last != backupDisksAsked_.constEnd() && now - *last < cardEvery) continue;
        backupDisksAsking_.insert(path);
        const QStringList disks = it->silentDisks;
        ConcurrentQueue(QStringLiteral("app.cardwatch")).async([path, disks, guard] {
            bool all = true;
            for (const QString& root : disks)
                all = all && tarvo::ChildStat::replyOf(root, tarvo::ChildStat::answerLimit) == tarvo::ChildStat::Reply::answered
                      && !tarvo::DiskHandle::heldAt(root);
            tarvo::postToMain([guard, path, all] {
                if (guard) guard->backupDisksAnswered(path, all);
            });
        });
    }
}

void SetupColumn::backupDisksAnswered(const QString& path, bool answer)
{
    backupDisksAsking_.remove(path);
    backupDisksAsked_.insert(path, std::chrono::steady_clock::now());
    const auto it = insights_.constFind(path);
    if (!answer || it == insights_.constEnd() || it->silentDisks.isEmpty() || inspecting_.contains(path)) return;
    tarvo::systemLog(QStringLiteral("the disks of the earlier backup of card ") + path
                     + QStringLiteral(" answer again; the card is examined again"));
    inspect(path);
}

void SetupColumn::cardAnswered(const QString& path, bool answers, const std::optional<QString>& listed)
{
    watching_.remove(path);
    watched_.insert(path, std::chrono::steady_clock::now());
    // Another card went into the reader meanwhile: the answer is not about it.
    if (listed != listedIdentity(path)) return;
    if (!answers) {
        bool news = false;
        if (!silentCards_.contains(path)) {
            silentCards_.insert(path);
            news = true;
            tarvo::systemLog(QStringLiteral("card ") + path + QStringLiteral(" stopped answering: ")
                             + tarvo::CardExaminer::notAnswering());
        }
        // Its tile says so as for a card found silent while it was read, and nothing learned of
        // it before is offered (an append, a start): the next reading once it answers brings it
        // back. An inspection under way says it itself.
        const auto it = insights_.find(path);
        if (it != insights_.end() && !it->error && !inspecting_.contains(path)) {
            keepLastFacts(path);
            tarvo::CardInsight silent(path);
            silent.error = tarvo::CardExaminer::notAnswering();
            *it = silent;
            matchLines_.remove(path);
            if (cameraLabels_.remove(path)) Q_EMIT cameraLabelsChanged();
            if (appendSelected_.remove(path)) Q_EMIT appendSelectedChanged();
            Q_EMIT insightsChanged();
            news = true;
        }
        if (news) changed();
        return;
    }
    if (!silentCards_.remove(path)) {
        // Found silent by its inspection (or not asked by it) and answering now: read again at once.
        const bool unread = cardSilent(path) || insights_.value(path).error == tarvo::CardExaminer::notAsked();
        if (unread && !inspecting_.contains(path)) inspect(path);
        return;
    }
    tarvo::systemLog(QStringLiteral("card ") + path + QStringLiteral(" answers again"));
    // Read again, and so listed again once the reading is in (publishInspection); a card whose
    // reading still stands is listed again at once.
    if (cardSilent(path)) inspect(path);
    else refreshVolumes();
    changed();
}

void SetupColumn::recheckUnaskedVolumes()
{
    // A disk listed while no helper process could be started was not looked at: once one can,
    // the volumes are listed again and its tile says what it is (the cards that could not be
    // inspected are read again by recheckSilentCards).
    if (rescansPending_ > 0) return;
    if (std::any_of(volumes_.cbegin(), volumes_.cend(), [](const tarvo::VolumeItem& v) { return v.unasked; }))
        refreshVolumes();
}

void SetupColumn::recheckSilentCards()
{
    QStringList silent;
    for (auto it = insights_.constBegin(); it != insights_.constEnd(); ++it)
        // A card examined while a disk of its earlier backup did not answer is examined again too.
        if ((it->error == tarvo::CardExaminer::notAnswering() || it->error == tarvo::CardExaminer::notAsked()
             || !it->silentDisks.isEmpty())
            && !inspecting_.contains(it.key()))
            silent << it.key();
    for (const QString& path : silent) inspect(path);
}

} // namespace tarvoapp
