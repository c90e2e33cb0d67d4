/*
 * Turns the state of a job card into the wording, symbol names and colours its view draws. The
 * functions keep nothing between calls, so they can be called in any order and again at each
 * change of the card. Numbers are bounded before they become text or tile counts, and an absent
 * hint or a null palette has a fallback. Chip tones arrive as numbers and step states as words,
 * and each is mapped to a palette colour here.
 */
#include "texts/JobCardText.h"

#include "foundation/CardTone.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvoapp {

namespace {

// A null palette falls back to the dark one, so the colour functions can use the result without a
// check.
const Palette& palette(Palette* p) { return p ? *p : Palette::dark(); }

} // namespace

QString JobCardText::waitingPill(const QVariant& hint)
{
    // An undefined hint arrives as an invalid variant, but null as a valid one holding nullptr, so
    // isValid() alone would let null through.
    if (!hint.isValid() || hint.metaType().id() == QMetaType::Nullptr) return waitingInQueue;
    return hint.toString();
}

QString JobCardText::ejectTitle(bool ejecting)
{
    return ejecting ? QStringLiteral("Ejecting\u2026") : QStringLiteral("Eject card");
}

QString JobCardText::safeMessage(bool ejected, bool safeFormat)
{
    if (ejected)
        return safeFormat ? QStringLiteral("Card ejected \u2014 the copy is verified.")
                          : QStringLiteral("Card ejected \u2014 don't format it until the copy is verified.");
    return safeFormat ? QStringLiteral("The copy is verified \u2014 the card is safe to eject and format.")
                      : QStringLiteral("Everything is copied \u2014 the card is safe to eject. Don't format it yet.");
}

QString JobCardText::percentText(int percent) { return QString::number(percent) + QStringLiteral(" %"); }

QString JobCardText::linkUseText(double linkUse)
{
    if (!std::isfinite(linkUse)) return QString();
    // For example 0.125 gives 12.5, which rounds to 13.
    const double percent = std::round(linkUse * 100);  // halves away from zero
    // 2^63 is exactly representable; anything at or beyond it (or below -2^63) does not fit.
    constexpr double limit = 9223372036854775808.0;
    // This must come before the cast, since casting a double that does not fit is undefined. It
    // also stops a huge finite fraction that became infinite when multiplied by 100.
    if (!(percent < limit && percent >= -limit)) return QString();
    return QString::number(static_cast<qint64>(percent)) + QStringLiteral(" % of link");
}

bool JobCardText::linkUseWarns(double linkUse) { return linkUse >= 0.85; }

QString JobCardText::wrappableName(const QString& name)
{
    const auto separator = [](QChar c) { return c == u'_' || c == u'-' || c == u'.'; };
    QString out;
    out.reserve(name.size() + name.size() / 4);
    for (qsizetype i = 0; i < name.size(); ++i) {
        out += name[i];
        // In "A__B-" only the second underscore gets a break: the first has a separator after it
        // and the hyphen ends the name. The length test has to precede the reads of name[i + 1].
        if (separator(name[i]) && i + 1 < name.size() && !separator(name[i + 1]) && !name[i + 1].isSpace())
            out += QChar(0x200B);
    }
    return out;
}

QString JobCardText::pauseSymbol(const QString& pauseText)
{
    // The match is on the exact English start of the text, so rewording the pause texts changes
    // the symbol.
    if (pauseText.startsWith(QLatin1String("Cancelling"))) return QStringLiteral("xmark.circle");
    if (pauseText.startsWith(QLatin1String("Paused"))) return QStringLiteral("pause.circle.fill");
    return QStringLiteral("pause.circle");
}

QString JobCardText::moreThumbsText(int more) { return QStringLiteral("+") + QString::number(more); }

int JobCardText::emptyThumbTiles(int thumbs, int moreThumbs)
{
    // The more tile counts once, whatever number it shows: 4 thumbnails and 12 more make 5 tiles,
    // leaving 1 clear.
    const int n = std::max(0, thumbs) + (moreThumbs > 0 ? 1 : 0);
    return n < 6 ? 6 - n : 0;
}

QColor JobCardText::chipText(Palette* p, int tone)
{
    const Palette& c = palette(p);
    switch (tarvo::CardTone(tone)) {
    case tarvo::CardTone::ok: return c.success();
    case tarvo::CardTone::warning: return c.warnSoftText();
    case tarvo::CardTone::error: return c.dangerText();
    case tarvo::CardTone::waiting:
    case tarvo::CardTone::active: break;
    }
    return c.text2();
}

QColor JobCardText::chipFill(Palette* p, int tone)
{
    const Palette& c = palette(p);
    // The tones are grouped as in chipText, so text and fill stay a pair; change both together.
    switch (tarvo::CardTone(tone)) {
    case tarvo::CardTone::ok: return c.successBg();
    case tarvo::CardTone::warning: return c.warnSoftBg();
    case tarvo::CardTone::error: return c.dangerBg();
    case tarvo::CardTone::waiting:
    case tarvo::CardTone::active: break;
    }
    return c.chip();
}

QString JobCardText::stepLabel(int number, const QString& label)
{
    return QString::number(number) + QStringLiteral(" \u00B7 ") + label;
}

QColor JobCardText::stepColor(Palette* p, const QString& state)
{
    const Palette& c = palette(p);
    if (state == QLatin1String("active")) return c.text();
    if (state == QLatin1String("done")) return c.text2();
    return c.text3();
}

bool JobCardText::stepBold(const QString& state) { return state == QLatin1String("active"); }

} // namespace tarvoapp
