#pragma once
// What one job card of the queue shows, gathered into one plain record by one pure function from
// the job's view (its last polled status, plan, report, configuration and the few answers of the
// model). The card views only show the fields of this record: every decision about the kind of
// card, its texts, its steps and its buttons is taken here.

#include "hardware/ChainView.h"
#include "job/JobConfig.h"
#include "job/JobProgress.h"
#include "records/Report.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <utility>

namespace tarvoapp {

// One clip thumbnail of a finished job.
struct ClipThumb {
    int id = 0;
    QString clip;
    QImage image;   // null when the JPEG could not be decoded
    bool operator==(const ClipThumb& o) const { return id == o.id && clip == o.clip && image == o.image; }
};

struct PhaseStep {
    enum class State { done, active, pending };
    int number = 0;
    QString label;
    State state = State::pending;
    double fill = 0;
    bool operator==(const PhaseStep&) const = default;
};

struct TransferRow {
    int id = 0;
    QString name;
    std::optional<int> number;
    double share = 0;
    QString rate;
    std::optional<QString> tooltip;
    std::optional<QString> link;
    std::optional<double> linkUse;
    // Why this destination failed while the others go on; none while it is fine.
    std::optional<QString> problem;
    bool operator==(const TransferRow&) const = default;
};

struct SummaryField {
    QString label;
    QString value;
    bool operator==(const SummaryField&) const = default;
};

struct FailedFileRow {
    struct Disk {
        bool ok = false;
        // The disk's name and its state ("\u2713", "\u2014 write"…), blank between: the card draws
        // the two apart, so that a name cut short never runs into the state.
        QString text;
        QString name;
        QString state;
        bool operator==(const Disk&) const = default;
    };
    int id = 0;
    QString path;
    QList<Disk> disks;
    bool operator==(const FailedFileRow&) const = default;
};

// The plan's facts a card shows.
struct PlanFacts {
    QString cardName;
    QString date;
    int files = 0;
    int64_t bytes = 0;
    QStringList cardPaths;
};

// Everything a card is made from: the job item, its job and the model's answers about it, copied
// on the GUI thread at one moment.
struct JobView {
    // The progress model's last status and what it derived from it.
    tarvo::JobStatus status;
    bool isRunning = false;
    double phaseProgress = 0;
    std::optional<double> eta;
    std::optional<tarvo::Brake> brake;
    double readRate = 0;
    QList<double> destRates;
    QList<double> verifyRates;
    // The job.
    std::optional<PlanFacts> plan;
    std::optional<tarvo::TarvoReport> report;
    tarvo::JobConfig config;
    bool cancelled = false;
    // The item.
    QString sourceName;
    // The job finishes an interrupted backup (known when it was started; the job's status says
    // it too once its check has found the interrupted run's records).
    bool finish = false;
    std::optional<int64_t> estimatedBytes;
    // A finish: the bytes of the card files it proves on the disks (read back and compared), which
    // it does whether or not anything is left to copy.
    std::optional<int64_t> verifyBytes;
    // A finish of a backup whose copies are proven: it copies and reads back nothing, and writes
    // the reports its run did not.
    bool reportsOnly = false;
    bool oneAtATime = false;
    QStringList destNames;
    // How many disks the job writes to, where its start counted them: fewer than its destinations
    // for an append or a finish that leaves out a disk refused for letter case. Unset: all of them.
    std::optional<int> disks;
    std::optional<QList<tarvo::ChainElement>> chain;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> finishedAt;
    bool contentConfirmed = false;
    bool ejecting = false;
    bool ejected = false;
    QList<ClipThumb> thumbs;
    int moreThumbs = 0;
    // The model's answers.
    bool showEject = false;
    bool waitsForPausedJob = false;
    // The card the job still reads from is no longer in the reader (taken out, or another card in
    // its place), as the volume list says since its last change.
    bool cardOut = false;
    // Another job of the queue has left waiting and not finished yet.
    bool otherJobActive = false;
    // The card the job reads does not answer (found so by its inspection or by the card watch
    // since): a copy of it stands inside a read of the card.
    bool cardSilent = false;
    // The disks (as the window names them) whose copy of this backup a later Verify backup found
    // damaged or could not prove: what the run proved then no longer holds there.
    QStringList damagedLater;
    // The card of this finished backup, read again in the reader, holds this many files that no
    // disk has (new since the backup, or changed): the backup no longer stands for the card.
    int64_t filesOnNoDisk = 0;
    // The card of this finished backup is in the reader, and the newest record of its card folders
    // (a later append or finish into them, or a finding since) does not end safe to format: what
    // this run proved no longer stands for the card.
    bool laterRunNotSafe = false;
};

struct JobCardState {
    enum class Kind { waiting, running, done, problem, failed, cancelled };

    Kind kind = Kind::waiting;
    tarvo::JobStatus::Phase phase = tarvo::JobStatus::Phase::waiting;
    QString name;
    // The end of an append's or a finish's name (" · append", " · finish"): a line too short for
    // the name cuts the card's name before it and keeps it whole. Empty for any other job.
    QString nameEnd;
    QString sub;
    QString title;
    QString text;
    std::optional<int> percent;
    std::optional<QString> remaining;
    QList<PhaseStep> steps;
    QList<TransferRow> rows;
    QString fileCaption;
    QString fileValue;
    std::optional<QString> brake;
    bool safeWhileRunning = false;
    bool safeFormat = false;
    std::optional<tarvo::CardChip> ejectChip;
    std::optional<tarvo::CardChip> formatChip;
    QList<SummaryField> summary;
    QList<ClipThumb> thumbs;
    int moreThumbs = 0;
    QList<FailedFileRow> failed;
    std::optional<QString> moreFailed;
    std::optional<QString> path;
    bool canCancel = false;
    bool canPause = false;
    bool paused = false;
    std::optional<QString> pauseText;
    // A running job whose card does not answer while the job reads it: why nothing moves.
    std::optional<QString> cardProblem;
    std::optional<QString> waitingHint;
    bool showEject = false;
    bool ejecting = false;
    bool ejected = false;
    bool hasReport = false;
    bool hasProxies = false;
    QStringList defects;
    bool canConfirmContent = false;

    // The title of a job that has not started, and its card's pill when nothing more is known.
    static inline const QString waitingInQueue = QStringLiteral("Waiting in queue");
    // The header of a finish that found nothing to copy and nothing to read back: only its
    // reports are left.
    static inline const QString reportsOnlySub = QStringLiteral("nothing to copy or read back \u00b7 writes the reports");
    // The same finish before its check has decided whether the copies are read back: the check
    // compares the card with the backup first.
    static inline const QString reportsOnlyPendingSub =
        QStringLiteral("nothing to copy \u00b7 compares the card \u00b7 writes the reports");
    // The header of a finish with nothing to copy, from what its check decided to read back.
    static QString readBackPlanSub(const tarvo::JobStatus::ReadBackPlan& plan, bool reportsOnly);
    // The speed column of a destination that failed during the run.
    static inline const QString failedRate = QStringLiteral("failed");
    // A paused job whose card was taken out: what Resume needs, instead of what it does.
    static inline const QString cardOutPaused = QStringLiteral(
        "Paused \u2014 the card was taken out. Put the same card back in the reader; then Resume continues with the "
        "next file.");
    // The eject chip of a job whose card is already out (there is nothing left to eject).
    static inline const QString cardOutChip = QStringLiteral("Card taken out");
    // A speed column with nothing measured (the first seconds of a step, a card or disk that does
    // not answer, a pause): no rate, not 0 MB/s.
    static inline const QString noRate = QStringLiteral("\u2014");

    // ---- The state of a card.
    static JobCardState make(const JobView& view);
    static Kind kindOf(const tarvo::JobStatus& status, const std::optional<tarvo::TarvoReport>& report);
    static QList<PhaseStep> stepsFor(const tarvo::JobStatus& status, const tarvo::JobConfig& config, double fraction);
    static QList<PhaseStep> proxySteps(const tarvo::JobStatus& status, double fraction);
    static QList<PhaseStep> copySteps(const tarvo::JobStatus& status, const tarvo::JobConfig& config, double fraction);
    static std::pair<QString, QString> headline(Kind kind, const QString& name, const tarvo::JobStatus& status,
                                                const std::optional<tarvo::TarvoReport>& report,
                                                const QStringList& destNames);

    // ---- Rows and texts.
    static QString rateText(double bytesPerSecond);
    static QList<TransferRow> transferRows(const JobView& view, const QStringList& destNames);
    static QString linkText(const tarvo::ChainElement& element);
    static std::optional<QString> remainingText(tarvo::JobStatus::Phase phase, std::optional<double> seconds);
    // The name of a card that appends to an earlier backup or finishes an interrupted one.
    static QString appendName(const QString& name, bool finish);
    // The caption and value of the card's file line. `plannedFiles`: the files the job's plan
    // copies, known before the copy has published its own count (while it prepares the disks).
    static std::pair<QString, QString> fileLine(const tarvo::JobStatus& status, std::optional<int> plannedFiles);
    inline static const QString preparingDisks = QStringLiteral("Preparing the disks");
    static std::optional<QString> brakeSentence(const std::optional<tarvo::Brake>& brake,
                                                const std::optional<QList<tarvo::ChainElement>>& chain,
                                                const QStringList& destNames);
    // The disks a call of the running job waits on (the status's `diskWaits`, in any step) for
    // longer than a disk answers a plain question, and not given up yet (the copy's
    // `destProblems`): which, for how long so far, and the bound after which they are given up, in
    // words; none while every disk answers.
    static std::optional<QString> waitingDisksText(const tarvo::JobStatus& status, const QStringList& destNames);
    static QString safeText(int files, int destinations);
    // "Verified on A; B failed: <reason>" from the per-disk failures of a job (empty where the
    // disk holds the card), named as the window names the disks; none when no disk failed.
    // `others`: some card files could not be read, and the disks hold only the card's other files.
    static std::optional<QString> diskText(const QStringList& failures, const QStringList& destNames, bool verified,
                                           bool others = false);
    // "<n> file(s) couldn't be read from the card: <paths>." (the first five named, then "and <n> more");
    // none when the card gave every file.
    static std::optional<QString> unreadableText(const tarvo::TarvoReport& report);
    // "A later Verify backup found the copy on <disk> damaged — …" for the disks of `damagedLater`.
    static QString damagedLaterText(const QStringList& disks);
    // "The card now holds <n> files that are on no disk — do not format it before …".
    static QString filesOnNoDiskText(int64_t files);
    // "A later backup into this card's folders did not end safe to format — …".
    inline static const QString laterRunNotSafeText =
        QStringLiteral("A later backup into this card's folders did not end verified on every disk \u2014 do not "
                       "format the card before it is copied again.");
    // The files a cancelled backup finished on every destination, and the card folder they are in
    // ("…/<date>/<card>" for several disks, the path itself for one).
    struct KeptFiles {
        int files = 0;
        int64_t bytes = 0;
        QString folder;
        int disks = 0;
    };
    static std::optional<KeptFiles> keptOf(const tarvo::TarvoReport& report);
    // What a cancelled backup leaves: "<n> finished files (<size>) stay in <folder> on each disk"
    // and where the next backup goes; none when no file was finished on every destination.
    static std::optional<QString> keptText(const tarvo::TarvoReport& report);
    static QString problemText(const tarvo::TarvoReport& report, const QStringList& destNames);
    static QList<SummaryField> summaryFields(const tarvo::TarvoReport& report, std::optional<double> seconds);
    static QList<FailedFileRow> failedRows(const tarvo::TarvoReport& report, const QStringList& destNames);
    static std::optional<QString> moreFiles(int count);

    static QString kindName(Kind kind);
    // The record as QML reads it: one key per field (lists as lists of maps).
    QVariantMap toMap() const;
};

} // namespace tarvoapp
