#pragma once
// A generated card, two destinations and a history folder in one temporary folder, and a job made
// for them with small chunks (destinations count as different disks).

#include "cards/CardExaminer.h"
#include "cards/HistoryStore.h"
#include "copy/CopyFaults.h"
#include "job/Job.h"
#include "verify/VerifySession.h"
#include "records/ReportPrinter.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace jobtest {

// glibc reads the time zone afresh on every local-time conversion while TZ is unset, behind a lock
// the thread sanitizer cannot see; with TZ set once, before any thread runs, it does not.
inline const bool timeZoneFixed = [] {
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
    return true;
}();


constexpr int64_t kChunk = 64 * 1024;

// The faults a job test stages in the copy engine, each one optional.
class Faults : public tarvo::CopyFaults {
public:
    std::function<void(int)> chunkRead;
    std::function<bool(int, int64_t)> crash;
    std::function<void()> pendingReports;
    std::function<void()> reportsWritten;
    std::optional<int64_t> free;

    void afterChunkRead(int file) override
    {
        if (chunkRead)
            chunkRead(file);
    }
    bool crashAfterBlock(int file, int64_t block) override { return crash && crash(file, block); }
    void beforePendingReports() override
    {
        if (pendingReports)
            pendingReports();
    }
    void afterReports() override
    {
        if (reportsWritten)
            reportsWritten();
    }
    std::optional<int64_t> freeSpace(const QString&) override { return free; }
};

inline std::shared_ptr<Faults> stage(tarvo::TarvoJob& job)
{
    auto faults = std::make_shared<Faults>();
    job.engine().setFaults(faults);
    return faults;
}

class OwnDisks : public tarvo::VerifySession::Faults {
public:
    std::optional<QString> volumeKey(int dest) override { return QStringLiteral("disk%1").arg(dest); }
};

// Writes the HTML as the "PDF": enough to see where the job puts it and that it is copied.
class FakePrinter : public tarvo::ReportPrinter {
public:
    void writeHTML(const QString& html, const QString& path, double) const override
    {
        tarvotest::writeFile(path, html.toUtf8());
    }
};

struct JobSetup {
    tarvotest::TempDir tmp;
    QString card = tmp.file("card");
    QStringList roots{tmp.file("d1"), tmp.file("d2")};
    QString history = tmp.file("history");
    FakePrinter printer;

    JobSetup()
    {
        tarvotest::writeFile(card + "/DCIM/100CANON/IMG_0001.CR3", tarvotest::randomBytes(3 * kChunk + 17, 1));
        tarvotest::writeFile(card + "/PRIVATE/M4ROOT/CLIP/C0001.MP4", tarvotest::randomBytes(40 * kChunk + 5, 2));
        tarvotest::writeFile(card + "/PRIVATE/M4ROOT/CLIP/C0002.MP4", tarvotest::randomBytes(kChunk, 3));
        tarvotest::writeFile(card + "/ONE.BIN", "1");
        for (const QString& r : roots)
            QDir().mkpath(r);
    }

    tarvo::JobConfig config() const
    {
        tarvo::JobConfig c(card, roots);
        c.cardName = QStringLiteral("A001");
        c.date = QStringLiteral("2024-05-01");
        c.historyFolder = history;
        c.dayReport = false;
        return c;
    }

    std::shared_ptr<tarvo::TarvoJob> job(const tarvo::JobConfig& c)
    {
        tarvo::TarvoOptions o = tarvo::TarvoJob::optionsFor(c);
        o.chunkSize = kChunk;
        o.bufferCount = 4;
        o.allowSameDevice = true;
        o.allowSourceVolume = true;
        o.fullSyncThreshold = 1LL << 40;
        auto j = tarvo::TarvoJob::make(c, o);
        j->printer = &printer;
        // The destinations count as different disks, each with a reader of its own.
        j->onVerifySession = [](const std::shared_ptr<tarvo::VerifySession>& session) {
            session->setFaults(std::make_shared<OwnDisks>());
        };
        return j;
    }

    // A job without clip analysis whose verification is left to the post step.
    std::shared_ptr<tarvo::TarvoJob> deferredJob()
    {
        tarvo::JobConfig c = config();
        c.analyzeClips = false;
        auto j = job(c);
        j->deferVerifyOverride = true;
        return j;
    }

    QStringList cardPaths() const
    {
        return {roots[0] + "/2024-05-01/A001", roots[1] + "/2024-05-01/A001"};
    }

    QList<tarvo::HistoryEntry> historyEntries() const
    {
        return tarvo::HistoryStore(history, 5, 5000).load();
    }

    // The card as the window examines it when it is put back: a card volume of its own (the one
    // history entry given that volume), its disks asked as the window asks them.
    tarvo::CardInsight examinedAsACard() const
    {
        const tarvo::HistoryStore store(history, 5, 5000);
        const tarvo::CardVolume volume {QString("uuid:CARD"), "1A2B3C4D", 64000000, QString("A001"), "ext4"};
        const QList<tarvo::HistoryEntry> entries = historyEntries();
        if (entries.size() != 1) return {};
        store.update(entries[0].id, std::nullopt, [&](const std::optional<tarvo::HistoryEntry>& e) {
            tarvo::HistoryEntry entry = *e;
            entry.card = tarvo::HistoryCard(volume.identity, volume.fsSerial, volume.capacity, volume.label,
                                            volume.filesystem);
            return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                {entry, store.readFileList(entry)});
        });
        tarvo::CardExaminer::Checks checks = tarvo::CardExaminer::Checks::machine();
        checks.isVolumeRoot = [this](const QString& path) { return path == card; };
        checks.volumeOf = [volume](const QString&) { return std::optional<tarvo::CardVolume>(volume); };
        checks.identify = [volume](const QString&) { return volume.identity; };
        return tarvo::CardExaminer::inspect(card, store, store.load(), {}, checks);
    }
};

// The job a child test program runs in the folder its parent made (the card in "card", the card
// history in "history"): the card named A001 of 2024-05-01 onto `roots`, without a day report, with
// small chunks and each destination a disk of its own; the caller gives the printer.
inline std::shared_ptr<tarvo::TarvoJob> childJob(const QString& folder, const QStringList& roots, bool analyzeClips)
{
    tarvo::JobConfig c(folder + "/card", roots);
    c.cardName = QStringLiteral("A001");
    c.date = QStringLiteral("2024-05-01");
    c.historyFolder = folder + "/history";
    c.dayReport = false;
    c.analyzeClips = analyzeClips;
    tarvo::TarvoOptions o = tarvo::TarvoJob::optionsFor(c);
    o.chunkSize = kChunk;
    o.bufferCount = 4;
    o.allowSameDevice = true;
    o.allowSourceVolume = true;
    auto job = tarvo::TarvoJob::make(c, o);
    job->onVerifySession = [](const std::shared_ptr<tarvo::VerifySession>& session) {
        session->setFaults(std::make_shared<OwnDisks>());
    };
    return job;
}

// How a job run beside a disk that holds its calls ended.
struct HeldRun {
    bool ended = false;  // by itself, before the disk was made to answer
    bool waited = false; // the disk had to be made to answer (the watchdog let it go): the job waited on it
};

// Runs the job on a thread of its own until it ends by itself; the gate is let go only after
// `heldFor` ms (a safety net: a job that waits on the disk ends then, and says so). `whileHeld`
// runs once the job ended, while the disk still holds.
inline HeldRun runBesideHeldDisk(tarvo::TarvoJob& job, tarvotest::GateCard& gate, int heldFor,
                                 const std::function<void()>& whileHeld = {})
{
    HeldRun out;
    deaddisk::Watchdog watchdog(gate, heldFor);
    std::thread runner([&] { job.run(); });
    out.ended = tarvotest::pollUntil([&] { return tarvo::JobStatus::isFinished(job.status().phase); },
                                     heldFor + 10 * 60 * 1000);
    out.waited = watchdog.fired();
    runner.join();
    if (whileHeld) whileHeld();
    watchdog.stop();
    return out;
}

// Runs the tests of this program that `filter` names in a child process, with the setup's folder
// in KESTRIX_TEST_JOB_KILL and `at` in KESTRIX_TEST_JOB_KILL_AT, and kills it with SIGKILL once it
// says it stopped where it was asked to (the file "stopped" in the setup's folder, which the
// child writes before it waits for its end); true when the child got there.
inline bool killJobChild(const JobSetup& s, const char* filter, const char* at)
{
    // Spawned, not forked: a forked copy of this many-threaded program confuses the sanitizers.
    const QByteArray self = QFile::encodeName(QFile::symLinkTarget("/proc/self/exe"));
    QByteArray filterArg = QByteArray("--gtest_filter=") + filter;
    char* argv[] = {const_cast<char*>(self.constData()), filterArg.data(), nullptr};
    ::setenv("KESTRIX_TEST_JOB_KILL", QFile::encodeName(s.tmp.path()).constData(), 1);
    ::setenv("KESTRIX_TEST_JOB_KILL_AT", at, 1);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, self.constData(), nullptr, nullptr, argv, environ);
    ::unsetenv("KESTRIX_TEST_JOB_KILL");
    ::unsetenv("KESTRIX_TEST_JOB_KILL_AT");
    if (spawned != 0)
        return false;
    bool reached = false;
    int status = 0;
    bool exited = false;
    for (int i = 0; i < 60000 && !reached && !exited; ++i) {
        reached = QFileInfo::exists(s.tmp.file("stopped"));
        exited = !reached && ::waitpid(child, &status, WNOHANG) == child;
        if (!reached && !exited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    return reached;
}

// In a child started by killJobChild: says it stopped here, and waits to be killed.
[[noreturn]] inline void stopForTheKill(const QString& folder)
{
    tarvotest::writeFile(folder + "/stopped", "1");
    for (;;)
        ::pause();
}

inline QStringList partFilesUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.endsWith(".tarvo-part"))
            found.append(p);
    }
    return found;
}

// Polls a job's status on a thread of its own, as the window does, and keeps the phases seen.
class StatusPoller {
public:
    explicit StatusPoller(std::shared_ptr<tarvo::TarvoJob> job) : job_(std::move(job))
    {
        phases_.append(job_->status().phase);
        thread_ = std::thread([this] {
            while (!stop_) {
                const tarvo::JobStatus s = job_->status();
                {
                    std::lock_guard guard(lock_);
                    if (phases_.isEmpty() || phases_.last() != s.phase)
                        phases_.append(s.phase);
                }
                seen_.notify_all();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    ~StatusPoller() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
            // The last state, so that the list ends with where the job stopped.
            const tarvo::JobStatus s = job_->status();
            std::lock_guard guard(lock_);
            if (phases_.isEmpty() || phases_.last() != s.phase)
                phases_.append(s.phase);
        }
    }
    QList<tarvo::JobStatus::Phase> phases()
    {
        std::lock_guard guard(lock_);
        return phases_;
    }
    // Waits until the poller has seen the phase: a job step that calls it holds the job in that
    // phase until then, however slowly the poller's thread gets its turn on a busy machine.
    bool waitFor(tarvo::JobStatus::Phase phase)
    {
        std::unique_lock guard(lock_);
        return seen_.wait_for(guard, std::chrono::seconds(60), [&] { return phases_.contains(phase); });
    }

private:
    std::shared_ptr<tarvo::TarvoJob> job_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable seen_;
    QList<tarvo::JobStatus::Phase> phases_;
};

} // namespace jobtest
