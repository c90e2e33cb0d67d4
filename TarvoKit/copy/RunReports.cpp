// The report writing at the end of a copy run: the JSON, text and HTML reports, the ASC MHL
// generation and the hash lists go into every card folder. Which of them, and in which order,
// depends on whether the verification is still pending and whether the copy finishes an
// interrupted backup. A failure on one card folder does not stop the others; all failures are
// reported together at the end.

#include "copy/Engine.h"

#include "copy/DestWriter.h"
#include "platform/DoorStep.h"

#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "foundation/RootDisks.h"
#include "platform/Unanswering.h"
#include "records/MHL.h"

#include <QDateTime>
#include <QSysInfo>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo {

namespace {

QString errorText(const std::exception& e)
{
    if (auto io = dynamic_cast<const IOError*>(&e)) return io->description();
    if (auto fe = dynamic_cast<const FileExists*>(&e)) return fe->description();
    if (auto te = dynamic_cast<const TarvoError*>(&e)) return te->description();
    return QString::fromUtf8(e.what());
}

// A card folder whose disk went with its destination root (unmounted, another disk mounted there)
// is told as that root's failure, as the copy tells it, not as the folder below it.
QString rootOr(const QString& root, const QString& error)
{
    try {
        if (!root.isEmpty()) RootDisks::check(root, true);
    } catch (const IOError& e) {
        return e.description();
    }
    return error;
}

} // namespace

void TarvoEngine::writeReports(const TarvoReport& report, const TarvoPlan& plan, const QList<DiskHandle>& disks,
                               bool pending, std::shared_future<TarvoReport::FileTexts> made)
{
    if (pending && faults_) faults_->beforePendingReports();
    const QString host = QSysInfo::machineHostName();
    // A disk given up as hung gets nothing more: a report written there would hang the same way.
    // Nor does a disk refused before the copy: it holds nothing of the card for a report to
    // stand for (the reports on the other disks name its failure).
    QStringList hung;
    std::vector<std::shared_ptr<DestWriter>> writers;
    {
        std::lock_guard<std::mutex> g(lock_);
        writers = writers_;
        for (const auto& w : writers_)
            if (w->isGivenUp() || w->isRefused()) hung.append(w->cardPath());
    }
    const QStringList cardPaths = plan.cardPaths();
    // Each step owns what it writes from: one that is left waiting on a disk that does not answer
    // comes back, if ever, long after this call.
    const auto shared = std::make_shared<const TarvoReport>(report);
    const bool older = plan.generation >= 2;
    const bool resuming = plan.resuming;
    auto failed = std::make_shared<std::vector<std::optional<QString>>>(size_t(cardPaths.size()));
    // The JSON, text and HTML reports are the same in every card folder: made once, beside the
    // steps' first writes, and each step waits for them (what making them threw fails each step,
    // as it did when each made its own).
    const std::shared_future<TarvoReport::FileTexts> texts =
        made.valid() ? made : std::async(std::launch::async, [shared] { return shared->texts(); }).share();
    // So are the ignore patterns of a first MHL generation: each card folder's generation lists
    // the same, and working them out takes a while for a card of many files.
    std::shared_future<QStringList> firstIgnore;
    if (!pending && shared->generationNumber() == 1)
        firstIgnore = std::async(std::launch::async, [shared] { return MHL::defaultIgnorePatterns(*shared); }).share();
    // Every card folder at once, each on a thread of its own: each report file is synced, and
    // one disk's syncs need not wait for another's. A disk that does not come back within the
    // copy's stall time is given up as one whose write hung during the copy is: the others get
    // their records, and the job never waits for it. The failures are told in destination order.
    std::vector<std::function<void()>> steps(size_t(cardPaths.size()));
    for (int d = 0; d < cardPaths.size(); ++d) {
        if (hung.contains(cardPaths[d])) continue;
        // Written into the card folder the run holds, never into what its path leads to now.
        const std::optional<CardFolder> held = plan.cardFolders.value(d);
        if (!held) {
            (*failed)[size_t(d)] = Msg::folderNoLongerTheCopy(cardPaths[d]);
            continue;
        }
        steps[size_t(d)] = [shared, texts, firstIgnore, failed, d, folder = *held, root = plan.destRoots.value(d),
                             generation = plan.generation, pending, older, resuming, host] {
            // A step of several writes: each asked only while the job still asks this disk (a
            // write held past the bound gave it up, and what follows it is not made).
            const auto next = [] {
                if (!DoorStep::stillAsked()) throw TarvoError::failed(QStringLiteral("given up"));
            };
            const auto writeMHL = [&] {
                const QStringList* ignore = firstIgnore.valid() ? &firstIgnore.get() : nullptr;
                MHL::write(*shared, folder, QDateTime::currentDateTimeUtc(), host, ignore);
            };
            try {
                recordCardFolder(folder, generation);
                next();
                if (pending) {
                    shared->writeReports(folder, older && !resuming, texts.get());
                } else if (!resuming) {
                    shared->writeReports(folder, older, texts.get());
                    next();
                    writeMHL();
                    next();
                    shared->writeHashLists(folder, false);
                } else {
                    if (!MHL::hasGeneration(*shared, folder))
                        writeMHL();
                    next();
                    shared->writeReports(folder, false, texts.get());
                    next();
                    shared->writeHashLists(folder, true);
                }
            } catch (const std::exception& e) {
                (*failed)[size_t(d)] = rootOr(root, errorText(e));
            }
        };
    }
    // Each on its disk as the run holds it: one left behind holds the disk's door until it comes
    // back, and none is made on a disk a call of this process still waits on.
    const std::vector<DoorOutcome> outcomes = DiskHandle::askEach(disks, steps, options.stallTimeout);
    std::vector<std::optional<QString>> byDisk(size_t(cardPaths.size()));
    for (size_t d = 0; d < outcomes.size(); ++d) {
        if (outcomes[d].answered()) {
            byDisk[d] = (*failed)[d];
            continue;
        }
        const QString root = int(d) < plan.destRoots.size() ? plan.destRoots[int(d)] : cardPaths[int(d)];
        byDisk[d] = outcomes[d].answer == DoorAnswer::silent ? Msg::diskNotAnswering(root, options.stallTimeout)
                                                             : Msg::diskStillWaitedOn(root);
        // Nothing of the job may touch that disk again from a thread of this process.
        if (d < writers.size()) writers[d]->giveUp(*byDisk[d]);
        Unanswering::mark(root);
    }
    QStringList failures, byDestination;
    for (const auto& f : byDisk) {
        if (f) failures.append(*f);
        byDestination.append(f.value_or(QString()));
    }
    // What the JSON file holds wherever it was written: the job's later records can tell a
    // folder holding it by its bytes instead of parsing it again.
    std::optional<QByteArray> json;
    try {
        json = texts.get().json;
    } catch (const std::exception&) {
    }
    {
        // Kept for the job: a card folder that took no report leaves the others' copies standing.
        std::lock_guard<std::mutex> g(lock_);
        builtReport_ = report;
        builtJson_ = std::move(json);
        reportFailures_ = byDestination;
    }
    if (!failures.isEmpty()) throw TarvoError::failed(Msg::reportNotWritten(failures.join(QStringLiteral("; "))));
}

std::optional<QByteArray> TarvoEngine::builtJson() const
{
    std::lock_guard<std::mutex> g(lock_);
    return builtJson_;
}

} // namespace tarvo
