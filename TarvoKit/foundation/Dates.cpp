#include "foundation/Dates.h"

#include <QLatin1Char>

#include <cstdlib>

namespace tarvo::Dates {

namespace {

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

} // namespace

QString localIso(const QDateTime& date)
{
    if (!date.isValid()) return QString();
    const QDateTime local = date.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    QString s = QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')) + QLatin1Char('-') + two(d.month())
        + QLatin1Char('-') + two(d.day()) + QLatin1Char('T') + two(t.hour()) + QLatin1Char(':') + two(t.minute())
        + QLatin1Char(':') + two(t.second());
    const int offset = local.offsetFromUtc();
    if (offset == 0) return s + QLatin1Char('Z');
    const int a = std::abs(offset);
    return s + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) + two(a / 3600) + QLatin1Char(':')
        + two((a / 60) % 60);
}

} // namespace tarvo::Dates
