#pragma once
// One "Verify backup" run over one backup card folder, without the card: it runs the backup
// verifier with progress and cancellation, saves the verification report when asked, and keeps a
// status that the user interface polls from another thread. VerifyJobView turns that status into
// the texts, tone and progress fraction of the job's card in the queue column.

#include "backups/BackupVerifier.h"
#include "backups/VerifyReport.h"
#include "foundation/CardTone.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarvo {

class VerifyJob {
public:
    enum class State { waiting, running, done, cancelled, failed };

    struct Status {
        State state = State::waiting;
        std::optional<VerifyProgress> progress;
        std::optional<VerifyResult> result;
        std::optional<QString> error;
        std::optional<QString> reportPath;
        std::optional<QString> reportError;
        // The report was written (or tried) though none was asked for: the check found copies
        // damaged, missing or unreadable, and the disk keeps that finding for the day report of
        // any computer.
        bool findingOnly = false;
    };

    static constexpr int64_t chunkSize = 16 * 1024 * 1024;

    // writeReport: the report (JSON, HTML and PDF) is saved whatever the check finds; without it
    // only a check that found copies damaged, missing or unreadable saves its JSON and HTML, so that
    // the finding stays on the disk.
    // printer: prints the saved report to PDF; without one the report is saved as JSON and HTML.
    VerifyJob(const QString& cardPath, bool writeReport, std::shared_ptr<const ReportPrinter> printer = nullptr);
    VerifyJob(const VerifyJob&) = delete;
    VerifyJob& operator=(const VerifyJob&) = delete;

    const QString& cardPath() const { return cardPath_; }
    bool writeReport() const { return writeReport_; }
    QString cardName() const;
    bool isCancelled() const;
    void cancel();
    // A copy of the status; a job still waiting after cancel() reads as cancelled.
    Status currentStatus() const;
    // Runs the verification to its end; never throws. Call once. The copies are read, and the
    // report written, by a thread the disk's door lends the disk to, watched from the calling
    // thread (StallWatch): a disk that gives no sign of life for `stallTimeout` seconds is given up
    // in words, its door held until the call it hangs in comes back, and the job ends at once.
    void run();

    // Receives the job's log lines; set before run().
    std::function<void(const QString&)> log;
    // How long the disk may give no sign of life before it is given up; set before run().
    double stallTimeout = 60;
    // The card history the finding of a finished verification is written beside the backup in
    // (the entry naming this card folder); none writes nothing. Set before run().
    std::optional<QString> historyFolder;

private:
    const QString cardPath_;
    const bool writeReport_;
    const std::shared_ptr<const ReportPrinter> printer_;
    mutable std::mutex lock_;
    Status status_;
    bool cancelled_ = false;
};

namespace VerifyJobView {

QString title(const QString& folderName);
QString statusText(const VerifyJob::Status& status);
CardTone tone(const VerifyJob::Status& status);
QString detail(const std::optional<VerifyProgress>& progress, double bytesPerSecond);
// The job's error, or the verdict of its result (VerifyReport::summary) without its pointer to
// the report's details when no report was written; none while there is neither.
std::optional<std::pair<QString, CardTone>> result(const VerifyJob::Status& status);
// The note beneath the verdict: why the report could not be written; that a finding was written
// to the disk though no report was asked for (Msg::findingWritten), or why it could not be
// (Msg::findingNotWritten); where a report saved outside the card folder lies; none otherwise.
std::optional<QString> reportNote(const VerifyJob::Status& status);
double fraction(const std::optional<VerifyProgress>& progress);

} // namespace VerifyJobView
} // namespace tarvo
