#pragma once
// Dates as people read them in reports and hash lists: in this computer's time zone, digits
// only, the same in every locale. (The UTC form that records store is Json::isoDate.)

#include <QDateTime>
#include <QString>

namespace tarvo::Dates {

// ISO 8601 in this computer's time zone with whole seconds and the offset:
// "2025-06-01T16:30:05+02:00", or "…Z" when the offset is zero. Empty for an invalid date.
QString localIso(const QDateTime& date);

// localIso for the many dates of one list (the files of a hash list): the time zone is read once
// when the pass is made, where each single call reads it again (a file system call per date).
// Made for one list and dropped: a later one reads the time zone afresh.
class LocalIsoPass {
public:
    LocalIsoPass();
    QString operator()(const QDateTime& date) const;
};

} // namespace tarvo::Dates
