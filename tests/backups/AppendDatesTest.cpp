// Appending to a backup whose copies do not carry the card files' own dates: on a FUSE exFAT disk,
// and on a disk that keeps no dates at all. The dates the backup recorded are what an append
// compares the card with.

#include "BackupFixture.h"

#include "platform/ExfatFuseVolume.h"
#include "platform/FileTimes.h"

#include <sys/stat.h>

using namespace tarvo;
using namespace backuptest;

namespace {

// A date long before the test, an odd second with a fraction, each file its own: a copy that
// carries the time it was written differs from it by far more than any file system's step.
void dateFile(const QString& path, int i)
{
    const timespec when{1714558831 + 2 * i, 123456789};
    const timespec both[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), both, 0), 0) << path.toStdString();
}

void dateCard(Earlier& s)
{
    const SourceScan scan = Scanner::scan(s.card);
    for (int i = 0; i < scan.files.size(); ++i) dateFile(s.card + "/" + scan.files[i].relPath, i);
}

struct DatesIgnored : copytest::Faults {
    int dest = -1;
    bool datesIgnored(int d) override { return d == dest; }
};

TarvoReport backupIgnoringDates(Earlier& s, int dest)
{
    TarvoEngine engine(options());
    auto faults = std::make_shared<DatesIgnored>();
    faults->dest = dest;
    engine.setFaults(faults);
    return engine.run(TarvoPlan(s.card, Scanner::scan(s.card), s.date, s.name, s.roots));
}

} // namespace

TEST(AppendDates, NewClipsAppendToABackupOnAFuseExfatDisk)
{
    tarvotest::ExfatFuseVolume vol;
    if (!vol.ready()) GTEST_SKIP() << vol.why().toStdString();
    Earlier s;
    s.roots = {vol.file("d1"), s.tmp.file("d2")};
    for (const QString& r : s.roots) QDir().mkpath(r);
    standardCard(s);
    dateCard(s);
    ASSERT_TRUE(s.backup().verified);

    s.addFile("DCIM/100/A003.MOV", 2 * kChunk + 5, 4);
    dateFile(s.card + "/DCIM/100/A003.MOV", 9);
    AppendPlan plan;
    const auto e = refusal([&] { plan = s.plan(); });
    ASSERT_FALSE(e) << e->message().toStdString();
    ASSERT_EQ(plan.newFiles.size(), 1);
    EXPECT_EQ(plan.newFiles[0].relPath, "DCIM/100/A003.MOV");

    const TarvoReport report = s.append();
    EXPECT_TRUE(report.verified);
    for (const auto& d : report.destinations) EXPECT_EQ(d.keepsDates, std::nullopt) << d.root.toStdString();
    // The next append finds the backup as it left it.
    EXPECT_FALSE(refusal([&] { s.plan(); }));
}

TEST(AppendDates, ADiskThatKeepsNoDatesIsComparedWithTheRecordedDates)
{
    Earlier s;
    standardCard(s);
    dateCard(s);
    const TarvoReport first = backupIgnoringDates(s, 1);
    ASSERT_TRUE(first.verified);
    ASSERT_EQ(CardRecord::load(s.cardPath(0)).generations.value(0).report.destinations.value(1).keepsDates, false);

    // The copies on the second disk carry the time of the copy: new clips are appended anyway.
    s.addFile("DCIM/100/A003.MOV", 2 * kChunk + 5, 4);
    dateFile(s.card + "/DCIM/100/A003.MOV", 9);
    AppendPlan plan;
    const auto e = refusal([&] { plan = s.plan(); });
    ASSERT_FALSE(e) << e->message().toStdString();
    ASSERT_EQ(plan.newFiles.size(), 1);

    // A card file whose date changed since the backup is still found, on that disk too: by the
    // date the backup recorded.
    const QString rel = "TOP.XML";
    dateFile(s.card + "/" + rel, 30);
    const auto changed = refusal([&] { s.plan(); });
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->code(), PreflightCode::appendConflict);
    const SourceFile f = Scanner::scan(s.card).files.constLast();
    ASSERT_EQ(f.relPath, rel);
    const auto rec = CardRecord::load(s.cardPath(1)).files.value(rel);
    EXPECT_TRUE(changed->message().contains(
        AppendPlanner::conflict(f, AppendPlanner::disk(s.cardPath(1)), rec.file.size, rec.file.modified)))
        << changed->message().toStdString();
}

// Where nothing says the disk keeps no dates, a copy's own date only counts within the step of its
// file system, and a copy whose date is off while the recorded one is the card's is a disk that did
// not keep it, not a changed card file.
TEST(AppendDates, ACopysOwnDateOffBeyondTheStepWithTheRecordedDateRightIsNoConflict)
{
    Earlier s;
    standardCard(s);
    dateCard(s);
    ASSERT_TRUE(s.backup().verified);
    // As a backup made before dates were checked on a disk that dropped them.
    const QString copy = s.cardPath(1) + "/DCIM/100/A001.MOV";
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), now, 0), 0);
    const auto e = refusal([&] { s.plan(); });
    EXPECT_FALSE(e) << e->message().toStdString();
}
