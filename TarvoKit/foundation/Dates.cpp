#include "foundation/Dates.h"

#include <QLatin1Char>

#include <cstdlib>
#include <ctime>

namespace tarvo::Dates {

namespace {

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

} // namespace

namespace {

QString text(int year, int month, int day, int hour, int minute, int second, int offset)
{
    QString s = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0')) + QLatin1Char('-') + two(month)
        + QLatin1Char('-') + two(day) + QLatin1Char('T') + two(hour) + QLatin1Char(':') + two(minute)
        + QLatin1Char(':') + two(second);
    if (offset == 0) return s + QLatin1Char('Z');
    const int a = std::abs(offset);
    // The sign is written apart, so the divisions work on the absolute offset: -12600 gives 3
    // hours and 210 % 60 = 30 minutes, "-03:30".
    return s + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) + two(a / 3600) + QLatin1Char(':')
        + two((a / 60) % 60);
}

} // namespace

QString localIso(const QDateTime& date)
{
    if (!date.isValid()) return QString();
    const QDateTime local = date.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return text(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), local.offsetFromUtc());
}

LocalIsoPass::LocalIsoPass()
{
    ::tzset();
}

QString LocalIsoPass::operator()(const QDateTime& date) const
{
    if (!date.isValid()) return QString();
    // The whole second the instant lies in, also before 1970.
    const qint64 ms = date.toMSecsSinceEpoch();
    // Division truncates towards zero, so a negative remainder takes one more off: -1500 ms gives
    // -1 - 1 = -2.
    const time_t secs = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    struct tm tm {};
    // localtime_r reads the time zone only when none was read yet (the constructor did).
    if (!::localtime_r(&secs, &tm)) return localIso(date);
    // tm_year counts from 1900 and tm_mon from 0.
    return text(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(tm.tm_gmtoff));
}

} // namespace tarvo::Dates
