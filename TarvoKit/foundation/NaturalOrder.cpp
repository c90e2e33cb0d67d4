#include "foundation/NaturalOrder.h"

namespace tarvo::NaturalOrder {

// Finder-like order: letters without regard to case, runs of ASCII digits by their value (leading
// zeros do not count). Paths that differ only in case or in leading zeros compare equal, so the
// stable sort keeps them in the order they were found.
int compare(const QString& a, const QString& b)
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

} // namespace tarvo::NaturalOrder
