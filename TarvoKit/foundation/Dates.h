#pragma once
// Dates as people read them in reports and hash lists: in this computer's time zone, digits
// only, the same in every locale. (The UTC form that records store is Json::isoDate.)

#include <QDateTime>
#include <QString>

namespace tarvo::Dates {

// ISO 8601 in this computer's time zone with whole seconds and the offset:
// "2025-06-01T16:30:05+02:00", or "…Z" when the offset is zero. Empty for an invalid date.
QString localIso(const QDateTime& date);

} // namespace tarvo::Dates
