#pragma once
// Card backups on disk for the report tests: reports written into <root>/<date>/<card>/_REPORT.

#include "records/Report.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace reportstest {

// A verified backup of `files` files of 1500 bytes each (clips A001C001.mov, …) onto the given
// card folders (one destination each), started at `started`.
tarvo::TarvoReport cardReport(const QString& cardName, const QString& date,
                              const QStringList& cardPaths, const QDateTime& started, int files = 2);

// A clip entry of a video clip with metadata (camera, duration, timecode, recording time).
tarvo::ClipEntry clip(const QString& name, const QString& camera, double seconds,
                      const QString& timecode = {}, const QDateTime& recorded = {});

// Writes the report as <cardPath>/_REPORT/tarvo_report.json (or the generation's own name).
void writeReport(const QString& cardPath, const tarvo::TarvoReport& report);

} // namespace reportstest
