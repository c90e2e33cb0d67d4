#pragma once
// The card report of a finished copy run, built from the run's plan, hashes and per-destination
// results. It lives with the copy because it reads the copy's plan; the report model itself is
// records/Report.h.

#include "foundation/DiskHandle.h"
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

// One entry per scanned file and one destination per root of the plan. Shorter lists are read as
// "not hashed", "no error" and "pending" so that a report is still produced. A destination whose
// facts are given (the run gives each disk's as it took it) is not asked for them again: a disk
// given up as not answering would hold the report for as long as it does not answer, and one
// unmounted since would be told as the disk under its empty mount point. One whose facts are not
// given is asked through its handle (`disks`, one per root of the plan); one that does not answer,
// or has no handle, is told as "?", with no serial.
TarvoReport build(const TarvoPlan& plan, const QList<std::optional<uint64_t>>& hashes,
                  const QList<std::optional<QString>>& sourceErrors, const QList<QList<DestFileResult>>& destResults,
                  bool verified, const QDateTime& started, const QDateTime& copyFinished, const QDateTime& finished,
                  const QList<DiskHandle>& disks, const QList<std::optional<DiskFacts>>& known = {});

} // namespace tarvo::ReportBuilder
