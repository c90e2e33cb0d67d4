/*
 * Sorts the backups of one day into counters and turns those counters into the day's line of text.
 * add() takes one backup at a time and summary() reads only the totals, so the order of the adds
 * does not matter. Backups that ended cancelled stay out of the card count and the bytes.
 */
#include "cards/DayTally.h"

#include "foundation/IO.h"

#include <QStringList>

namespace tarvo {

namespace {

QString noun(int64_t count, const char* one, const char* many)
{
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

} // namespace

void DayTally::add(Outcome outcome, int64_t size)
{
    if (outcome == Outcome::cancelled) {
        ++cancelled;
        return;
    }
    ++cards;
    bytes += size;
    switch (outcome) {
    case Outcome::verified: ++verified; break;
    case Outcome::notVerified: ++notVerified; break;
    case Outcome::withErrors: ++withErrors; break;
    case Outcome::unfinished: ++unfinished; break;
    case Outcome::damagedLater: ++damagedLater; break;
    case Outcome::running: ++running; break;
    case Outcome::onNoDisk: ++onNoDisk; break;
    // A settled card raises only the card count and the bytes: it gets no words of its own in the
    // line and does not prevent "all verified".
    case Outcome::settled:
    case Outcome::cancelled: break;
    }
}

QString DayTally::summary() const
{
    QStringList parts{noun(cards, "card", "cards"), formatBytes3(bytes)};
    // Running and cancelled backups are not in this sum, so six verified and three cancelled still
    // read "6 verified", while a single card with errors drops the verified count from the line.
    const bool cardsProved = notVerified + withErrors + unfinished + damagedLater + onNoDisk == 0;
    if (allVerified()) parts.append(QStringLiteral("all verified"));
    else if (cardsProved && verified > 0) parts.append(QString::number(verified) + QStringLiteral(" verified"));
    if (running > 0) parts.append(QString::number(running) + QStringLiteral(" running"));
    if (unfinished > 0) parts.append(QString::number(unfinished) + QStringLiteral(" unfinished"));
    if (withErrors > 0) parts.append(noun(withErrors, "card", "cards") + QStringLiteral(" with errors"));
    if (notVerified > 0) parts.append(QString::number(notVerified) + QStringLiteral(" not verified"));
    if (damagedLater > 0) parts.append(QString::number(damagedLater) + QStringLiteral(" damaged later"));
    if (onNoDisk > 0) parts.append(noun(onNoDisk, "card", "cards") + QStringLiteral(" with files on no disk"));
    if (cancelled > 0) parts.append(QString::number(cancelled) + QStringLiteral(" cancelled"));
    return parts.join(QStringLiteral(" \u00b7 "));
}

} // namespace tarvo
