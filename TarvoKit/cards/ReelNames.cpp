/*
 * Finds a camera reel at the start of a clip name and proposes a card name, either from the clips
 * on a card or by counting on from the history. Both the proposal from clips and the resolver go
 * through match; counting on uses the stricter whole-name test, because its input is card names.
 * Only the compiled patterns are kept between calls.
 */
#include "cards/ReelNames.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace tarvo {

namespace ReelNames {

namespace {

const QList<QRegularExpression>& patterns()
{
    static const QList<QRegularExpression> list = [] {
        QList<QRegularExpression> made;
        // The forms exclude each other by what follows the three digits, so their order does not
        // matter. None is anchored at the end: "a001C0001_x" gives reel A001 and prefix
        // "a001C0001".
        for (const char* p : {R"(^([A-Z])(\d{3})_\d{8}_C(\d{3}))", R"(^([A-Z])(\d{3})_C(\d{3}))",
                              R"(^([A-Z])(\d{3})C(\d{3,4}))"}) {
            made.append(QRegularExpression(QString::fromLatin1(p), QRegularExpression::CaseInsensitiveOption));
            made.last().optimize();
        }
        return made;
    }();
    return list;
}

const QRegularExpression& historyPattern()
{
    // \z rather than $, which would also accept a line break after the digits.
    static const QRegularExpression p(QStringLiteral(R"(^[A-Z]\d{3}\z)"));
    return p;
}

} // namespace

std::optional<Match> match(const QString& clipName)
{
    for (const QRegularExpression& p : patterns()) {
        const QRegularExpressionMatch m = p.match(clipName);
        if (!m.hasMatch() || m.capturedStart(1) < 0 || m.capturedStart(2) < 0) continue;
        return Match{(m.captured(1) + m.captured(2)).toUpper(), m.captured(0)};
    }
    return std::nullopt;
}

std::optional<QString> fromClipName(const QString& clipName)
{
    if (auto m = match(clipName)) return m->reel;
    return std::nullopt;
}

bool isHistoryName(const QString& name) { return historyPattern().match(name).hasMatch(); }

} // namespace ReelNames

namespace ReelSuggestion {

FromClips fromClips(const QList<Clip>& clips)
{
    FromClips out;
    std::optional<QString> firstPrefix;
    for (const Clip& clip : clips) {
        if (clip.isCameraProxy) continue;
        const auto m = ReelNames::match(clip.name);
        if (!m) continue;
        // Taken from the first matching clip in list order. It is set whenever reels is not empty,
        // which the dereference below relies on.
        if (!firstPrefix) firstPrefix = m->prefix;
        if (!out.reels.contains(m->reel)) out.reels.append(m->reel);
    }
    std::sort(out.reels.begin(), out.reels.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    if (out.reels.size() == 1) {
        out.suggestion = NameSuggestion{out.reels[0], QStringLiteral("from the clip names (") + *firstPrefix +
                                                          QStringLiteral("…)")};
    } else if (out.reels.size() > 1) {
        out.note = QStringLiteral("The card has more than one reel: ") + out.reels.join(QStringLiteral(", "));
    }
    return out;
}

namespace {

bool projectsAgree(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // A card with a project does not agree with one without; two without do.
    if (a.has_value() != b.has_value()) return false;
    return !a || QString::compare(*a, *b, Qt::CaseInsensitive) == 0;
}

// The number after the letter; none when the digits are not all ASCII 0–9.
std::optional<int> numberOf(const QString& name)
{
    int n = 0;
    for (QChar c : name.mid(1)) {
        if (c < u'0' || c > u'9') return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

QString threeDigits(int n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03d", n);
    return QString::fromLatin1(text);
}

} // namespace

// With A003 and A005 in the history and a007 taken, the highest number is 7 and A008 is proposed.
// The gap at A004 is not filled.
std::optional<NameSuggestion> next(const QList<HistoryEntry>& history, const QString& date,
                                   const std::optional<QString>& project, const QString& today,
                                   const QStringList& taken)
{
    QStringList names;
    for (const HistoryEntry& e : history) {
        // The name test also ensures that the first letter and the digits read below exist.
        if (e.date == date && projectsAgree(e.project, project) && ReelNames::isHistoryName(e.cardName))
            names.append(e.cardName);
    }
    if (names.isEmpty()) return std::nullopt;
    const QChar letter = names[0][0];
    for (const QString& n : names) {
        if (n[0] != letter) return std::nullopt;
    }
    // Taken names can raise the number but not change the letter: one with another letter is
    // passed over, where in the history it ends the proposal.
    for (const QString& t : taken) {
        const QString upper = t.toUpper();
        if (ReelNames::isHistoryName(upper) && upper[0] == letter) names.append(upper);
    }
    int highest = 0;
    for (const QString& n : names) {
        if (auto number = numberOf(n)) highest = std::max(highest, *number);
    }
    // The next number would need four digits, which isHistoryName does not accept.
    if (highest >= 999) return std::nullopt;
    const QString where = date == today ? QStringLiteral("today") : date;
    return NameSuggestion{letter + threeDigits(highest + 1),
                          QStringLiteral("next after ") + letter + threeDigits(highest) + QStringLiteral(" (") + where +
                              QStringLiteral(")")};
}

} // namespace ReelSuggestion

namespace ReelResolver {

QString resolve(const Clip& clip, const std::optional<ClipInfo>& info, const QString& cardName)
{
    // A blank probed reel counts as missing. Any other keeps its own case, unlike the reel from
    // the clip name, which is upper-cased.
    if (info && info->reel) {
        const QString trimmed = info->reel->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    if (auto reel = ReelNames::fromClipName(clip.name)) return *reel;
    return cardName;
}

} // namespace ReelResolver

} // namespace tarvo
