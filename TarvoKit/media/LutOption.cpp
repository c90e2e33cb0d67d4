/*
 * Checks the fallback id first and stops there if it is unknown, then sorts the main option into
 * keyword, path or catalogue id, in that order. Problems are reported through the error field
 * while the mode stays automatic.
 */
#include "media/LutOption.h"

namespace tarvo::LutOption {

Parsed parse(const std::optional<QString>& v, const std::optional<QString>& f, const LutCatalog& catalog)
{
    QStringList ids;
    for (const BuiltinLut& lut : catalog.luts) ids << lut.id;
    const QString idList = ids.join(QStringLiteral(", "));

    Parsed p;
    // "none" is accepted in any letter case and leaves the fallback unset, whereas ids must match
    // exactly.
    if (f && f->compare(QStringLiteral("none"), Qt::CaseInsensitive) != 0) {
        if (!catalog.find(f)) {
            p.error = QStringLiteral("Unknown fallback LUT “") + *f + QStringLiteral("”. Built-in: ") + idList;
            return p;
        }
        p.fallback = f;
    }
    if (!v || v->compare(QStringLiteral("auto"), Qt::CaseInsensitive) == 0) {
        p.mode = LutMode::auto_;
    } else if (v->compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0 || trimmingSpaces(*v).isEmpty()) {
        p.mode = LutMode::off;
    } else if (v->endsWith(QStringLiteral(".cube"), Qt::CaseInsensitive) || v->contains(QLatin1Char('/'))
               || v->contains(QLatin1Char('\\'))) {
        // A slash is enough to make it a path; whether the file exists is not checked here.
        p.mode = LutMode::custom;
        p.path = v;
    } else if (catalog.find(v)) {
        p.mode = LutMode::builtin;
        p.builtin = v;
    } else {
        p.mode = LutMode::auto_;
        p.error = QStringLiteral("Unknown LUT “") + *v
            + QStringLiteral("”. Use auto, none, a path to a .cube or one of: ") + idList;
    }
    return p;
}

} // namespace tarvo::LutOption
