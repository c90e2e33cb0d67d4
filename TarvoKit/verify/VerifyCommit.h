#pragma once
// The end of a read-back verification: its per-file, per-destination results are folded into the
// card report, and the report is committed into every destination's card folder (report files
// rewritten, the ASC MHL generation added when its chain lacks it, hash lists merged). A
// destination that cannot be written leaves a warning not to format the card, and the
// destinations that were written are then marked as holding an incomplete verification.
//
// Also the small rules of the primary destination: the setting's two values, the number given
// with "--primary", and the exit code of a verified copy.

#include "copy/Plan.h"
#include "platform/DiskTicket.h"
#include "records/Report.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tarvo {

namespace Verification {

// Verification methods stored in a report destination's verifyMethod.
inline const QString verifyInProxyMethod = QStringLiteral("verify-in-proxy");
inline const QString readBackMethod = QStringLiteral("read-back");

// The report with the verification's results folded in; the given report is unchanged.
//  results: per destination, per file of the report; primary: -1 for none; classicWhy: per
//  destination why it was read back; verifyPaused: seconds the verification stood paused.
TarvoReport withVerification(const TarvoReport& report, const QList<QList<DestFileResult>>& results,
                             bool verified, int primary, const QList<std::optional<QString>>& classicWhy,
                             const QStringList& notes, const QDateTime& finished, double verifyPaused);

// The result of a commit.
class Outcome {
public:
    Outcome(bool committed, QStringList written, std::optional<QString> warning, TarvoReport report)
        : committed_(committed), written_(std::move(written)), warning_(std::move(warning)),
          report_(std::move(report)) {}

    // Every card path was written.
    bool committed() const { return committed_; }
    // The card paths written in the first pass, in the given order.
    const QStringList& written() const { return written_; }
    // The user warning built from the first failure.
    const std::optional<QString>& warning() const { return warning_; }
    // The report as finally written (verifyIncomplete set when the commit was partial).
    const TarvoReport& report() const { return report_; }

private:
    bool committed_;
    QStringList written_;
    std::optional<QString> warning_;
    TarvoReport report_;
};

// Commits the report into every card folder in turn, through the folder held (TarvoReport::commit),
// each as one call through its disk's door within `within` seconds for the job of `ticket` (a disk
// that does not answer is a folder that could not be written); never throws. beforeCommit is
// called with each folder's path before it is committed in the first pass.
Outcome commit(const TarvoReport& report, const QList<CardFolder>& cardFolders,
               const std::function<void(const QString&)>& log = {},
               const std::function<void(const QString&)>& beforeCommit = {}, double within = 60,
               const DiskTicket& ticket = {});

} // namespace Verification

namespace VerifyOptions {

// Values of the primary-destination setting.
inline const QString fastest = QStringLiteral("fastest");
inline const QString first = QStringLiteral("first");

// "first" for exactly "first", otherwise "fastest".
QString primarySetting(const std::optional<QString>& value);

// The zero-based destination of "--primary N" (N counted from 1 in the order of --dest); none
// when N is absent. Throws TarvoError::preflight (code other) for N below 1 or above the count.
std::optional<int> primaryIndex(const std::optional<int64_t>& n, int64_t destinations);

// What the exit code reads of a job's final status.
struct FinalStatus {
    bool done = false;                 // the job's phase is done
    bool safeToFormat = false;
    std::optional<QString> note;
};

// The exit code of a command-line copy: 0 or 1.
int exitCode(bool verify, const FinalStatus& status, const std::optional<TarvoReport>& report);

} // namespace VerifyOptions

} // namespace tarvo
