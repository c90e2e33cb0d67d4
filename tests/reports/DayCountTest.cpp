// Today's line (over the card history) and the day report (over the card folders on a disk)
// count a day by one rule: a cancelled backup is no card, it is counted apart, and a day with one
// is not "all verified" in either.

#include "Fixtures.h"

#include "cards/DayTally.h"
#include "cards/HistoryView.h"
#include "reports/DayReport.h"
#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0), QTimeZone::utc());
const QString kDay = "2026-03-05";

enum class Kind { verified, cancelled, notVerified, withErrors };

// The folder a backup of this kind leaves, and the card history's entry of it (none for a
// cancelled backup: it leaves no record).
std::optional<HistoryEntry> backup(const QString& day, const QString& name, Kind kind)
{
    const QString cardPath = day + "/" + name;
    TarvoReport r = cardReport(name, kDay, {cardPath}, kStart, 3);
    HistoryEntry e(name, r.source, name, kDay, r.finished);
    e.success = true;
    e.verified = true;
    e.bytes = 3 * 1500;
    switch (kind) {
    case Kind::verified: break;
    case Kind::cancelled:
        // Two files finished before the cancel; the third never began.
        r.verified = false;
        for (auto& f : r.files) f.destinations = {"written"};
        r.files[2].destinations = {"pending"};
        r.files[2].sourceError = "cancelled";
        r.files[2].xxh64.reset();
        break;
    case Kind::notVerified:
        r.verified = false;
        for (auto& f : r.files) f.destinations = {"written"};
        e.verified = false;
        break;
    case Kind::withErrors:
        r.files[0].destinations = {"failed"};
        e.success = false;
        e.verified = false;
        e.failedFiles = 1;
        break;
    }
    writeReport(cardPath, r);
    if (kind == Kind::cancelled) return std::nullopt;
    return e;
}

} // namespace

TEST(DayCount, TheTallyOfADay)
{
    using O = DayTally::Outcome;
    struct Case {
        const char* what;
        QList<O> outcomes;
        QString summary;
        bool allVerified;
    };
    const QList<Case> cases{
        {"two verified", {O::verified, O::verified}, "2 cards · 200 B · all verified", true},
        {"verified and cancelled", {O::verified, O::cancelled, O::verified}, "2 cards · 200 B · 2 verified · 1 cancelled", false},
        {"only cancelled", {O::cancelled}, "0 cards · 0 B · 1 cancelled", false},
        {"settled counts as no problem", {O::verified, O::settled}, "2 cards · 200 B · all verified", true},
        {"every kind",
         {O::unfinished, O::withErrors, O::notVerified, O::damagedLater, O::cancelled, O::cancelled},
         "4 cards · 400 B · 1 unfinished · 1 card with errors · 1 not verified · 1 damaged later · 2 cancelled", false},
        {"nothing", {}, "0 cards · 0 B", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DayTally t;
        for (O o : c.outcomes) t.add(o, 100);
        EXPECT_EQ(t.summary(), c.summary);
        EXPECT_EQ(t.allVerified(), c.allVerified);
    }
}

TEST(DayCount, TodayAndTheDayReportCountTheSameDayAlike)
{
    struct Case {
        const char* what;
        QList<Kind> kinds;
        QString summary;
    };
    const QList<Case> cases{
        {"all verified", {Kind::verified, Kind::verified}, "2 cards · 9.00 KB · all verified"},
        {"cancelled backups beside verified cards", {Kind::verified, Kind::cancelled, Kind::verified, Kind::cancelled},
         "2 cards · 9.00 KB · 2 verified · 2 cancelled"},
        {"one not verified, one with errors", {Kind::notVerified, Kind::withErrors, Kind::verified},
         "3 cards · 13.5 KB · 1 card with errors · 1 not verified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tarvotest::TempDir dir;
        const QString day = dir.path() + "/" + kDay;
        QList<HistoryEntry> entries;
        int cancelled = 0;
        for (int i = 0; i < c.kinds.size(); ++i) {
            const auto e = backup(day, QString("A%1").arg(i + 1, 3, 10, QChar('0')), c.kinds[i]);
            if (e) entries << *e;
            else ++cancelled;
        }
        const DayModel model = DayReport::load(day);
        const DayTally onDisk = model.tally();
        EXPECT_EQ(onDisk, HistoryView::tally(entries, cancelled));
        EXPECT_EQ(onDisk.summary(), c.summary);
        EXPECT_EQ(HistoryView::summary(entries, cancelled), c.summary);
        // Today's group says the same as the summary over its entries.
        QList<QDateTime> cancelledAt;
        for (int i = 0; i < cancelled; ++i) cancelledAt << kStart.addSecs(120);
        const auto today = HistoryView::today(entries, kStart.addSecs(3600), QTimeZone::utc(), {}, cancelledAt);
        ASSERT_TRUE(today);
        EXPECT_EQ(today->summary, c.summary);
        // The day report's badge and figures follow the same tally.
        const QString html = DayReport::html(model, false);
        EXPECT_EQ(html.contains("ALL VERIFIED"), onDisk.allVerified());
        EXPECT_TRUE(html.contains("<b>" + QString::number(onDisk.verified) + " / " + QString::number(onDisk.cards)
                                  + "</b><span>verified cards</span>"))
            << html.toStdString();
        if (cancelled > 0) {
            EXPECT_TRUE(html.contains("<td class=\"warn\">CANCELLED</td>"));
            EXPECT_TRUE(html.contains("The backup of this folder was cancelled: the folder holds 2 of the card's 3 files."));
        }
    }
}
