#pragma once
// The settings a backup job of one card starts with (JobConfig) and the job's state as the window
// polls it (JobStatus). Plain values, freely copied between threads.

#include "backups/Proof.h"
#include "copy/Plan.h"
#include "foundation/PreflightCode.h"
#include "media/ProxySettings.h"
#include "media/Tools.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvo {

struct JobConfig {
    QString source;
    QStringList destRoots;
    std::optional<QString> cardName;
    std::optional<QString> date;
    bool verify = true;
    int64_t chunkMB = 16;
    int64_t buffers = 16;
    bool allowSameDevice = false;
    bool analyzeClips = true;
    ProxySettings proxy;
    ExternalTools tools;
    bool recordHistory = true;
    std::optional<QString> historyFolder;
    std::optional<QString> project;
    std::optional<QStringList> appendInto;
    bool verifyInProxy = true;
    QString verifyPrimary = QStringLiteral("fastest");
    std::optional<int64_t> primaryDestination;
    bool dayReport = true;

    // What the copy can take. A block is at most the engine's 1 GiB; the buffers all live in
    // memory at once, so their number and their total are bounded too.
    static constexpr int64_t kMaxChunkMB = 1024;
    static constexpr int64_t kMinBuffers = 2;
    static constexpr int64_t kMaxBuffers = 1024;
    static constexpr int64_t kMaxPoolMB = 16384;

    JobConfig() = default;
    JobConfig(QString source, QStringList destRoots) : source(std::move(source)), destRoots(std::move(destRoots)) {}

    bool operator==(const JobConfig&) const = default;

    // Every field under its own name in field order; absent optional fields are left out.
    QJsonObject toJson() const;
    // Every non-optional key is required with a value of its type; optional keys may be missing
    // or null. Throws Json::DecodeError naming the key, also for a chunk size or buffer count
    // the copy cannot take (sizeProblem); unknown keys are ignored.
    static JobConfig fromJson(const QJsonValue& value);

    struct SizeProblem {
        QString message;
        PreflightCode code;
        QString key;
    };
    // The first of chunkMB and buffers (and their product) outside the limits above.
    std::optional<SizeProblem> sizeProblem() const;
};

struct JobStatus {
    // Raw value = the case name; the order matters to the queue rules.
    enum class Phase {
        waiting,
        // Before an append or a finish copies: the card's files of the earlier backup are
        // compared with it again (check).
        checking,
        copying,
        flushing,
        verifying,
        reporting,
        analyzing,
        proxies,
        finishingVerification,
        done,
        failed,
        cancelled
    };

    // How far the check before an append or a finish has come (the card shows it as a step).
    using Check = AppendPlanner::Proof;

    Phase phase = Phase::waiting;
    std::optional<ProgressSnapshot> copy;
    std::optional<Check> check;
    // The job finishes an interrupted backup rather than appending to a finished one (known once
    // its check has found the interrupted run's records).
    bool finishesInterrupted = false;
    int64_t clipIndex = 0;
    int64_t clipCount = 0;
    QString clipName;
    double clipFraction = 0;
    int64_t proxiesDone = 0;
    int64_t proxiesFailed = 0;
    // The job's verdict: the card may be ejected, or formatted. Told only once the job has ended
    // (a finished phase): a disk may still fail in any step before that (the reports, the clip
    // pass, the end records), and nothing may call the card safe while one can.
    bool safeToEject = false;
    bool safeToFormat = false;
    std::optional<QString> warning;
    std::optional<bool> copySucceeded;
    std::optional<QString> error;
    std::optional<PreflightCode> errorCode;
    std::optional<QString> note;
    bool paused = false;
    bool pauseHeld = false;
    std::optional<QString> pauseStep;
    double pausedTotal = 0;
    bool verifyInProxy = false;
    int64_t verifyDone = 0;
    int64_t verifyTotal = 0;
    QList<int64_t> verifyDoneByDest;
    QList<int64_t> verifyTotalByDest;
    // The read-back of a finish that has nothing left to copy: of the copies the disks' records
    // hold (the card's files on each disk read), those checked so far (0 of 0 in any other step).
    int64_t verifyFilesDone = 0;
    int64_t verifyFiles = 0;
    // What a job that has nothing to copy (a finish, an append with nothing new) has decided to
    // read back, once its check has decided it: the copies and their bytes over the disks it
    // reads (0 and 0 when the records stand for the copies and nothing is read). The card's
    // header says it from here, so that it says what the read-back then counts.
    struct ReadBackPlan {
        int64_t copies = 0;
        int64_t bytes = 0;
        bool operator==(const ReadBackPlan&) const = default;
    };
    std::optional<ReadBackPlan> readBackPlan;
    int64_t contentWarnings = 0;
    // Per destination, in destination order: how long a call of the job on that disk has kept it
    // waiting so far, and the bound after which the disk is given up, in whatever step the job is
    // (the copy's, or a step of its own after it: the reports, the end records, a Finish's reads).
    QList<ProgressSnapshot::DiskWait> diskWaits;
    // Per destination, in destination order, after the copy: why that disk holds no complete copy
    // of the card (empty where it does); empty when every disk holds one.
    QStringList diskFailures;
    // The card history refused a record of this backup (it cannot be written, which waiting does
    // not change): the copies stay proven, but the card will not be recognised. Said on the card
    // (as its warning) and in the window's notices.
    bool historyFailed = false;
    // How many records of this backup the card history took so far (its start record first): the
    // window reads the history again when it grows, so a running backup has its row from its start.
    int historyRecords = 0;

    // The status as anything outside the job may read it: before a finished phase the verdict is
    // not known, and the safe flags read false whatever the steps so far found (but safe to eject
    // in a job that verifies during the proxies, where the user asked for the card back early).
    JobStatus told() const;

    static QString rawValue(Phase phase);
    // Exact, case-sensitive match of a case name; none otherwise.
    static std::optional<Phase> phaseFromRawValue(const QString& raw);
    static QString label(Phase phase);
    static bool isFinished(Phase phase);
};

} // namespace tarvo
