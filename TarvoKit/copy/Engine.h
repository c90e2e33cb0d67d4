#pragma once
// The copy engine of one job. Its run reads every file of the card once, in chunks, on the
// caller's thread; hands each chunk to the source hasher and to the writer of every destination
// at the same time; holds between files while the job is paused; flushes every destination after
// the last file; reads every destination back; builds the card report and has it written into
// every card folder. A failure of one file on the source side fails that file everywhere; a
// failure on one destination fails it there only; neither stops the run.
//
// It also owns the preflight of a new backup and the space check (Preflight.cpp).

#include "copy/Plan.h"
#include "copy/Space.h"
#include "foundation/Errors.h"
#include "platform/PauseGate.h"
#include "records/Report.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvo {

class BufferPool;
class Counter;
class DestWriter;
class SourceHasher;

class TarvoEngine {
public:
    // The source error of every file not copied because the card changed during a pause.
    static const QString cardChangedWhilePaused; // "card changed while paused"

    explicit TarvoEngine(const TarvoOptions& options = TarvoOptions());
    ~TarvoEngine();
    TarvoEngine(const TarvoEngine&) = delete;
    TarvoEngine& operator=(const TarvoEngine&) = delete;

    // ---- Preflight and space check (Preflight.cpp) ----

    // Checks a new backup in a fixed order and refuses it with the first check that fails
    // (TarvoError::preflight); scans the card, checks the space and returns the plan. Creates
    // nothing on any disk.
    TarvoPlan prepare(const QString& source, const QStringList& destRoots,
                      const std::optional<QString>& cardName = std::nullopt,
                      const std::optional<QString>& date = std::nullopt,
                      const std::function<std::optional<SpaceExtra>(const SourceScan&)>& extra = {});
    // Refuses (noSpace) a destination volume that cannot take the card and the extras; keeps the
    // warnings and display lines.
    void checkSpace(const QStringList& destRoots, int64_t card, const std::optional<SpaceExtra>& extra);

    static QString normalizedRoot(const QString& path);
    // The card identity, its file-system serial and capacity, joined by "|"; none without identity.
    static std::optional<QString> cardFingerprint(const QString& path);

    // ---- The run ----

    // Copies, flushes, reads back and reports. Throws the IOError of a card folder that cannot
    // be made, SimulatedCrash, or the TarvoError of a report that could not be written.
    TarvoReport run(const TarvoPlan& plan);
    void cancel();
    bool isCancelled() const;
    ProgressSnapshot snapshot() const;
    std::vector<uint64_t> blocks(int index) const;

    // ---- Fields ----
    TarvoOptions options;
    std::function<void(const QString&)> testBeforeRename;
    std::function<void()> beforePendingReports;
    std::function<std::optional<int64_t>(const QString&)> testFreeSpace;
    // Test hooks: inside each data write of destination d (file index i); an errno that the
    // device flush of destination d is to fail with (0: flush for real); called once after the
    // flush and before the read-back.
    std::function<void(int d, int i)> testBeforeWrite;
    std::function<int(int d)> testFlushError;
    std::function<void()> testBeforeReadBack;
    // Writes the report files into every card folder (set by default; a test may replace it).
    std::function<void(const TarvoReport&, const TarvoPlan&, bool pending)> reportWriter;

    const std::shared_ptr<PauseGate>& pauses() const { return pauses_; }
    const std::vector<std::vector<uint64_t>>& fileBlocks() const { return fileBlocks_; }
    const std::vector<double>& writeRates() const { return writeRates_; }
    const std::optional<QString>& cardAtStart() const { return cardAtStart_; }
    bool cardChanged() const { return cardChanged_; }
    const QStringList& spaceWarnings() const { return spaceWarnings_; }
    const QList<SpaceLine>& spaceLines() const { return spaceLines_; }
    int64_t resumedBytes() const { return resumedBytes_; }
    // The plan the run used (with the card folder name it claimed); none before the run.
    std::optional<TarvoPlan> plan() const;

    // The report writing of a finished run into every card folder; throws TarvoError::failed
    // with every card folder's failure when at least one failed.
    void writeReports(const TarvoReport& report, const TarvoPlan& plan, bool pending);

private:
    bool holdBetweenFiles(const std::shared_ptr<PauseGate::Worker>& worker);
    std::optional<int64_t> resumeFromCheckpoint(const SourceFile& file, const PartCheckpoint& checkpoint,
                                                const QStringList& targetPaths, SourceHasher& hasher,
                                                BufferPool& pool);
    std::optional<QString> identityNow(const QString& source) const;
    void flushAll();
    void setPhase(ProgressSnapshot::Phase phase);

    mutable std::mutex lock_;
    ProgressSnapshot::Phase phase_ = ProgressSnapshot::Phase::copy;
    int fileIndex_ = 0;
    QString currentFile_;
    int errorCount_ = 0;
    bool cancelled_ = false;
    std::unique_ptr<Counter> readCounter_;
    std::vector<std::shared_ptr<DestWriter>> writers_;
    std::optional<TarvoPlan> plan_;

    std::vector<std::vector<uint64_t>> fileBlocks_;
    std::vector<double> writeRates_;
    std::optional<QString> cardAtStart_;
    std::shared_ptr<PauseGate> pauses_;
    bool cardChanged_ = false;
    QStringList spaceWarnings_;
    QList<SpaceLine> spaceLines_;
    int64_t resumedBytes_ = 0;
};

} // namespace tarvo
