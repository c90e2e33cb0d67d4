// A copy that a later "Verify backup" finds damaged, through the real model and window: the card
// still in the reader stops reading as safe to format and names the disk whose copy is damaged,
// and the day report already on that disk is rebuilt to say so, while the other disk's day
// report stays verified.

#include "BackedUpCard.h"

#include "cards/HistoryText.h"
#include "reports/DayReport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

QString dayReportOf(const QString& cardFolder)
{
    const QString day = QFileInfo(cardFolder).path();
    return QString::fromUtf8(
        tarvotest::readFile(day + "/_REPORT/" + tarvo::DayReport::htmlName(QFileInfo(day).fileName())));
}

} // namespace

using LaterFindingWindow = BackedUpCard;

TEST_F(LaterFindingWindow, TheCardInTheReaderAndTheDayReportSayWhichCopyIsDamaged)
{
    if (!backUp("L001", 3, 200000)) return;
    ASSERT_EQ(m->cardState(*item).kind, JobCardState::Kind::done) << m->cardState(*item).text.toStdString();
    QString onD1, onD2;
    const QStringList cardPaths = item->job->plan()->cardPaths();
    for (const QString& p : cardPaths) (p.startsWith(d1) ? onD1 : onD2) = p;
    ASSERT_FALSE(onD1.isEmpty());
    ASSERT_FALSE(onD2.isEmpty());
    ASSERT_TRUE(tileSays("verified, safe to format")) << "the card reads as backed up and safe to format";
    ASSERT_TRUE(dayReportOf(onD2).contains("<b>1 / 1</b><span>verified cards</span>"));

    // The copy on disk2 is damaged after the backup; Verify backup finds it.
    {
        QFile f(onD2 + "/DCIM/C0002.MP4");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(1000);
        char c = 0;
        f.getChar(&c);
        f.seek(1000);
        f.putChar(char(c ^ 0x5a));
    }
    h.pickers->folders.push_back(onD2);
    m->verifyBackup();
    ASSERT_TRUE(waitFor([&] { return m->verifyItems().size() == 1; }));
    const auto verify = m->verifyItems().front();
    ASSERT_TRUE(h.until([&] { return verify->isFinished() && !m->anyBusy() && m->dayReportsRunning() == 0; }));

    // The card in the reader: which disk, and not to be formatted.
    std::optional<std::pair<QString, tarvo::HistoryTone>> line;
    EXPECT_TRUE(waitFor([&] {
        line = m->historyLine(card);
        return line && line->second == tarvo::HistoryTone::error;
    })) << (line ? line->first.toStdString() : "no line");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->first.contains("found the copy on disk2 damaged (1 file) — do not format the card before it is "
                                     "copied again"))
        << line->first.toStdString();
    EXPECT_FALSE(line->first.contains("safe to format"));

    // The finished run's card in the queue no longer says what the run proved then.
    const JobCardState done = m->cardState(*item);
    EXPECT_EQ(done.kind, JobCardState::Kind::problem) << done.title.toStdString();
    EXPECT_FALSE(done.title.contains("safe to format")) << done.title.toStdString();
    EXPECT_TRUE(done.text.contains("disk2") && done.text.contains("do not format the card before it is copied again"))
        << done.text.toStdString();
    ASSERT_TRUE(done.formatChip);
    EXPECT_EQ(done.formatChip->text, QStringLiteral("Do not format"));

    // The day report already on disk2 was rebuilt from the finding; disk1's copy is whole. The
    // rebuild is queued once the verification's end reaches the model, which a tick can see as
    // finished a moment before: the page itself is waited for.
    EXPECT_TRUE(h.until([&] { return dayReportOf(onD2).contains("<b>0 / 1</b><span>verified cards</span>"); }))
        << dayReportOf(onD2).toStdString();
    const QString damaged = dayReportOf(onD2);
    EXPECT_TRUE(damaged.contains(tarvo::DayReport::damagedLaterState));
    EXPECT_TRUE(dayReportOf(onD1).contains("<b>1 / 1</b><span>verified cards</span>"));

    // The window shows the tile in the error colours, with the whole sentence.
    expectWindowShows(line->first, "card-tile-damaged-copy.png");
}
