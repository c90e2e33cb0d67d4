#include "foundation/Texts.h"

#include "foundation/IO.h"

namespace tarvo::Texts {

namespace {

QString counted(int64_t count, const char* one, const char* many)
{
    return QString::number(count) + u' '
        + plural(count, QString::fromLatin1(one), QString::fromLatin1(many));
}

} // namespace

QString plural(int64_t count, const QString& one, const QString& many)
{
    return count == 1 ? one : many;
}

QString clips(int64_t count)
{
    return counted(count, "clip", "clips");
}

QString cards(int64_t count)
{
    if (count == 0)
        return QStringLiteral("Select a card");
    return counted(count, "card", "cards");
}

QString destinations(int64_t count)
{
    return counted(count, "destination", "destinations");
}

QString files(int64_t count, int64_t bytes)
{
    return counted(count, "file", "files") + QStringLiteral(" \u00B7 ") + formatBytes(bytes);
}

QString safeToEject(int64_t drives)
{
    return QStringLiteral("All files are on ") + counted(drives, "drive", "drives")
        + QStringLiteral(" \u2014 the card is safe to eject. Format it only after verification.");
}

QString safeToFormat(int64_t drives)
{
    return QStringLiteral("All files are on ") + counted(drives, "drive", "drives")
        + QStringLiteral(" and verified \u2014 the card is safe to eject and format.");
}

QString failed(int64_t count)
{
    return counted(count, "file", "files")
        + QStringLiteral(" failed \u2014 the card is NOT safely backed up. See the report for details.");
}

QString warnings(int64_t count)
{
    if (count == 0)
        return QStringLiteral("no warnings");
    return counted(count, "warning", "warnings");
}

QString cancelled()
{
    return QStringLiteral("Cancelled \u2014 the card is not fully backed up.");
}

QString clock(double seconds)
{
    const double held = seconds > 2147483647.0 ? 2147483647.0 : (seconds > 0 ? seconds : 0.0);
    const int64_t s = int64_t(held);
    if (s >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                                 (long long)(s % 60));
    return QString::asprintf("%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
}

// Finder-like order: letters without regard to case, runs of ASCII digits by their value (leading
// zeros do not count). Paths that differ only in case or in leading zeros compare equal, so the
// stable sort keeps them in the order they were found.
int naturalCompare(const QString& a, const QString& b)
{
    int i = 0, j = 0;
    const int na = a.size(), nb = b.size();
    while (i < na && j < nb) {
        const QChar ca = a.at(i), cb = b.at(j);
        if (ca.isDigit() && cb.isDigit() && ca.unicode() < 128 && cb.unicode() < 128) {
            int si = i, sj = j;
            while (si < na && a.at(si) == QLatin1Char('0')) ++si;
            while (sj < nb && b.at(sj) == QLatin1Char('0')) ++sj;
            int ei = si, ej = sj;
            while (ei < na && a.at(ei).isDigit() && a.at(ei).unicode() < 128) ++ei;
            while (ej < nb && b.at(ej).isDigit() && b.at(ej).unicode() < 128) ++ej;
            const int la = ei - si, lb = ej - sj;
            if (la != lb) return la < lb ? -1 : 1;
            for (int k = 0; k < la; ++k) {
                if (a.at(si + k) != b.at(sj + k)) return a.at(si + k) < b.at(sj + k) ? -1 : 1;
            }
            i = ei;
            j = ej;
            continue;
        }
        const QString fa = QString(ca).toCaseFolded(), fb = QString(cb).toCaseFolded();
        const int c = QString::compare(fa, fb);
        if (c != 0) return c < 0 ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < na) return 1;
    if (j < nb) return -1;
    return 0;
}

} // namespace tarvo::Texts
