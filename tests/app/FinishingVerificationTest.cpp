// "Finish interrupted backup" completes the verification the interrupted run did not end: while
// it reads the copies back, the job card says "Finishing verification", whether the run died in
// its copy, as its read-back began, or after its verification but before it was recorded (the
// finish then reads every copy back itself). The card's rows show no rate before one is measured.
// The job is held inside its read-back until the card has been read from its status.

#include "JobsHarness.h"

#include "backups/BackupVerifier.h"
#include "cards/HistoryStore.h"
#include "copy/CopyFaults.h"
#include "foundation/Errors.h"
#include "job/Job.h"
#include "job/JobProgress.h"
#include "texts/JobCardState.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using Phase = tarvo::JobStatus::Phase;

namespace {

enum class Death { copy, readBack, beforeRecord };

// Where the first run dies.
class Dying : public tarvo::CopyFaults {
public:
    explicit Dying(Death at) : at_(at) {}
    bool crashAfterBlock(int file, int64_t) override { return at_ == Death::copy && file == 1; }
    void beforeReadBack() override
    {
        if (at_ == Death::readBack) throw tarvo::SimulatedCrash();
    }

private:
    Death at_;
};

// Holds the reading worker until the test has looked at the job: opened once the card was read.
class Latch {
public:
    void wait()
    {
        std::unique_lock guard(lock_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
    }
    bool held()
    {
        std::lock_guard guard(lock_);
        return held_;
    }
    void open()
    {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

// The finish's verification holds at its first block read back.
class HeldReadBack : public tarvo::CopyFaults {
public:
    explicit HeldReadBack(Latch& latch) : latch_(latch) {}
    void afterVerifyChunk(int) override
    {
        if (!once_.exchange(true)) latch_.wait();
    }

private:
    Latch& latch_;
    std::atomic<bool> once_{false};
};

} // namespace

TEST(FinishingVerification, AFinishSaysItFinishesTheVerification)
{
    const struct {
        const char* what;
        Death at;
    } cases[] = {
        {"killed during the copy", Death::copy},
        {"killed as the read-back began", Death::readBack},
        {"killed after the verification, before its record", Death::beforeRecord},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        JobsHarness h;
        const QString card = h.card("A001", 3, 3 * 1024 * 1024 + 17);
        if (card.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
        const QStringList roots{h.dest("d1"), h.dest("d2")};
        tarvo::JobConfig c(card, roots);
        c.cardName = QStringLiteral("A001");
        c.date = QStringLiteral("2026-12-13");
        c.historyFolder = h.tmp.file("support");
        c.analyzeClips = false;
        c.dayReport = false;
        {
            auto first = tarvo::TarvoJob::make(c);
            if (k.at != Death::beforeRecord) first->engine().setFaults(std::make_shared<Dying>(k.at));
            first->run();
            if (k.at != Death::beforeRecord) {
                ASSERT_EQ(first->status().error.value_or(""), "simulated crash");
            } else {
                ASSERT_TRUE(first->status().safeToFormat);
            }
        }
        if (k.at == Death::beforeRecord) {
            // The history says what a stop between the commit and its record leaves.
            tarvo::HistoryStore store(*c.historyFolder, 5, 5000);
            const QList<tarvo::HistoryEntry> entries = store.load();
            ASSERT_EQ(entries.size(), 1);
            store.update(entries[0].id, std::nullopt, [](const std::optional<tarvo::HistoryEntry>& e) {
                tarvo::HistoryEntry entry = *e;
                entry.unfinished = true;
                return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                    {entry, std::nullopt});
            });
        }

        tarvo::JobConfig f = c;
        f.appendInto = QStringList{roots[0] + "/2026-12-13/A001", roots[1] + "/2026-12-13/A001"};
        auto finish = tarvo::TarvoJob::make(f);
        Latch latch;
        finish->engine().setFaults(std::make_shared<HeldReadBack>(latch));
        // A finish that found everything copied reads the copies back on its own: held at its
        // first read the same way.
        finish->readBack = [&latch](const QString& path, int64_t chunkSize,
                                    const std::function<void(const tarvo::VerifyProgress&)>& progress,
                                    const std::function<bool()>& isCancelled) {
            std::atomic<bool> once{false};
            return tarvo::BackupVerifier::verify(
                path, chunkSize,
                [&](const tarvo::VerifyProgress& p) {
                    progress(p);
                    if (!once.exchange(true)) latch.wait();
                },
                isCancelled);
        };
        std::thread runner([&] { finish->run(); });
        // The card as the window builds it from the job's status, once the job is held inside its
        // read-back.
        const bool held = waitFor([&] { return latch.held(); }, 120000);
        const tarvo::JobStatus st = finish->status();
        JobView v;
        v.status = st;
        v.isRunning = true;
        v.config = f;
        v.finish = true;
        v.sourceName = QStringLiteral("A001");
        v.destNames = {QStringLiteral("d1"), QStringLiteral("d2")};
        tarvo::JobProgress progress(QDateTime::currentDateTimeUtc());
        progress.update(st, QDateTime::currentDateTimeUtc());
        v.phaseProgress = progress.phaseProgress();
        v.readRate = progress.readRate();
        v.destRates = progress.destRates();
        v.verifyRates = progress.verifyRates();
        const JobCardState shown = JobCardState::make(v);
        latch.open();
        runner.join();
        ASSERT_TRUE(held) << "the finish never read a copy back";

        EXPECT_TRUE(st.phase == Phase::verifying || st.phase == Phase::finishingVerification)
            << tarvo::JobStatus::rawValue(st.phase).toStdString();
        EXPECT_EQ(shown.kind, JobCardState::Kind::running);
        EXPECT_EQ(shown.fileCaption, QStringLiteral("Finishing verification"));
        // A row per disk; nothing measured yet is said as no rate.
        ASSERT_EQ(shown.rows.size(), 2) << shown.fileCaption.toStdString();
        for (const TransferRow& r : shown.rows) EXPECT_EQ(r.rate, JobCardState::noRate) << r.name.toStdString();
        // The Verify step is the one under way.
        QStringList active;
        for (const PhaseStep& step : shown.steps)
            if (step.state == PhaseStep::State::active) active << step.label;
        EXPECT_EQ(active, QStringList {QStringLiteral("Verify")});

        const tarvo::JobStatus end = finish->status();
        EXPECT_EQ(end.phase, Phase::done) << end.error.value_or("").toStdString();
        EXPECT_TRUE(end.safeToFormat) << end.warning.value_or("").toStdString();
    }
}
