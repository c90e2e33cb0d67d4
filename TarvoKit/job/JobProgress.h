#pragma once
// What a job card in the queue shows of one job: the rates of the card and of each destination
// over the last seconds, the verification rates beside the proxy render, the time left, the time after the
// copy, the bottleneck of the copy chain, the progress of the phase, its texts, its colour and
// its two chips (eject, format). Fed with every polled JobStatus; no lock: the window's thread
// alone uses one.

#include "foundation/CardTone.h"
#include "hardware/BrakeMeter.h"
#include "job/JobConfig.h"
#include "job/RateWindow.h"
#include "records/Report.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace tarvo {

struct CardChip {
    QString text;
    CardTone tone = CardTone::waiting;
    bool operator==(const CardChip&) const = default;
};

class JobProgress {
public:
    explicit JobProgress(const QDateTime& now);

    void attachBrakeMeter(std::shared_ptr<BrakeMeter> meter);
    void update(const JobStatus& status, const QDateTime& now);

    const JobStatus& status() const { return status_; }
    double readRate() const { return readRate_; }
    const QList<double>& destRates() const { return destRates_; }
    const QList<double>& verifyRates() const { return verifyRates_; }
    std::optional<double> eta() const { return eta_; }
    const std::optional<Brake>& brake() const { return brake_; }
    // Files per second compared with the backup, or bytes per second read again once the check
    // reads whole files; 0 outside the check.
    double checkRate() const { return checkRate_; }
    std::optional<double> stage2Elapsed() const { return stage2Elapsed_; }

    bool isRunning() const;
    bool isError() const;
    CardTone tone() const;
    double phaseProgress() const;
    QString statusText() const;
    std::optional<QString> pauseLabel() const;
    std::optional<QString> pauseText() const { return pauseText(status_); }
    QString detailText() const;

    static std::optional<QString> pauseText(const JobStatus& status);
    static QString cancellingText(JobStatus::Phase phase);
    static QString summaryText(const TarvoReport& report);
    static QString etaText(double seconds);
    // Seconds without any progress after which no time left is shown.
    static constexpr double stalledSeconds = 5.0;
    // Seconds of a byte phase (copy, read-back) measured before its time left is shown.
    static constexpr double etaMeasuredSeconds = RateWindow::defaultSeconds;
    // The check's words: "Comparing with the earlier backup" / "Reading the card's files again"
    // (/ "… and their copies again"), and "3 / 40 files" or "3 / 10 files · 1.20 GB / 3.40 GB".
    static QString checkLabel(const JobStatus::Check& check);
    static QString checkFigures(const JobStatus::Check& check);
    static bool chime(const JobStatus& status);
    // (eject, format)
    static std::pair<CardChip, CardChip> chips(const JobStatus& status, bool contentConfirmed,
                                               int64_t contentWarnings);

private:
    void updateVerifyRates(const QDateTime& now);
    void sampleRates(const QDateTime& now);
    void sampleCheck(const QDateTime& now);
    // The time left from a rate, none while nothing has moved for a while (a disk or card that
    // stopped answering): a rate that only decays would promise thousands of hours.
    std::optional<double> timeLeft(int64_t left, double rate, double minRate, const QDateTime& now) const;
    double rawProgress() const;

    // Seconds since the progress began: the time of a reading in the rate windows.
    double at(const QDateTime& now) const;

    QDateTime started_;
    QDateTime lastTime_;
    int64_t lastBytes_ = 0;
    QList<int64_t> lastDest_;
    RateWindow readWindow_;
    // The byte phase's first reading, and its reading when the count last moved (seconds, bytes):
    // its average rate so far.
    std::pair<double, int64_t> phaseFirst_{0, 0};
    std::pair<double, int64_t> phaseMoved_{0, 0};
    bool phaseStill_ = false;
    QList<RateWindow> destWindows_;
    QList<RateWindow> verifyWindows_;
    RateWindow checkWindow_;
    JobStatus::Phase lastPhase_ = JobStatus::Phase::waiting;
    std::shared_ptr<BrakeMeter> brakes_;
    JobStatus status_;
    double readRate_ = 0;
    QList<double> destRates_;
    QList<double> verifyRates_;
    QList<int64_t> lastVerify_;
    std::optional<QDateTime> lastVerifyTime_;
    // When the sampled counter last moved.
    QDateTime lastMoved_;
    // The check before an append or a finish: its counter (files compared, or bytes read again
    // once wholeFiles) and rate.
    bool lastWhole_ = false;
    double checkRate_ = 0;
    std::optional<double> eta_;
    std::optional<Brake> brake_;
    std::optional<std::pair<QDateTime, double>> stage2Began_;
    std::optional<double> stage2Elapsed_;
};

} // namespace tarvo
