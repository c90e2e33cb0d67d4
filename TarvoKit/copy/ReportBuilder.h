#pragma once
// The card report of a finished copy run, built from the run's plan, hashes and per-destination
// results. It lives with the copy because it reads the copy's plan; the report model itself is
// records/Report.h.

#include "foundation/Errors.h"
#include "copy/Plan.h"
#include "records/Report.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo::ReportBuilder {

// What a destination's disk told of itself when the run began.
struct DiskFacts {
    QString filesystem;
    std::optional<QString> volumeSerial;
};

// What the run learned of its disks as it took them: the source card's file system, and per
// destination (in the plan's order) what its disk told of itself.
struct RunFacts {
    QString sourceFilesystem = QStringLiteral("?");
    QList<std::optional<DiskFacts>> destinations;
};

// One entry per scanned file and one destination per root of the plan. Shorter lists are read as
// "not hashed", "no error" and "pending" so that a report is still produced. The disks' facts are
// the run's (`facts`), never asked again here: a disk given up as not answering would hold the
// report for as long as it does not answer, one unmounted since would be told as the disk under
// its empty mount point, and a path may lead to another disk by now. A destination whose facts the
// run does not have is told as "?", with no serial.
TarvoReport build(const TarvoPlan& plan, const QList<std::optional<uint64_t>>& hashes,
                  const QList<std::optional<QString>>& sourceErrors, const QList<QList<DestFileResult>>& destResults,
                  bool verified, const QDateTime& started, const QDateTime& copyFinished, const QDateTime& finished,
                  const RunFacts& facts);

} // namespace tarvo::ReportBuilder
