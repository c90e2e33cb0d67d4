// The real program copies a card to two disks, and one of them stops answering in the middle of
// the copy (a FUSE pass-through that holds every request once the third clip's write is under
// way, as a dying USB bridge does). After the stall time the program gives that disk up; the
// good disk is read back and gets its records, and the job ends by itself while the dead disk
// still does not answer: the card's history names the good disk verified and the dead one failed.
// The screen is kept at each step (PNGs in the test's folder, KESTRIX_KEEP_SHOTS keeps them) for
// a person to look at; a watchdog lets the disk answer after a long while, and the test tells
// whether anything had to wait for it.
// It runs twice: over a card of made-up files with the clip pass off, and as a fresh user does,
// with the program's own default settings in its settings file (clip analysis and the day report
// on) over a card of real clips, which the good disk's report must then describe and show.

#include "ProgramHarness.h"

#include "cards/HistoryMatcher.h"
#include "cards/HistoryStore.h"
#include "cards/HistoryText.h"
#include "copy/Engine.h"
#include "support/DeadDisk.h"

#include <QDirIterator>
#include <QFileInfo>

using namespace programtest;

namespace {

// The record of the card's backup once it is written whole (the job has ended): its verdict is
// recorded once the copies are proven, and its end once the clip pass and the reports are done.
std::optional<tarvo::HistoryEntry> finishedRecord(const QString& supportFolder)
{
    for (const tarvo::HistoryEntry& e : tarvo::HistoryStore(supportFolder, 5, 5000).peek())
        if (!e.needsFinish() && e.destinations.size() == 2) return e;
    return std::nullopt;
}

class JobsEndToEndGivenUpDisk : public testing::TestWithParam<Settings> {};

} // namespace

TEST_P(JobsEndToEndGivenUpDisk, TheJobEndsWithTheGoodDiskVerifiedAndTheDeadOneFailedWhileItHangs)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS("import");
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const bool defaults = GetParam() == Settings::defaults;
    if (defaults && !tarvotest::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no real clips, no clip analysis";
    const std::optional<QPoint> link = fromFolderLink();
    ASSERT_TRUE(link) << "no From folder link in the window";

    tarvotest::TempDir tmp;
    const QString shots = qEnvironmentVariable("KESTRIX_KEEP_SHOTS", tmp.file("shots"));
    QDir().mkpath(shots);
    Mounts mounts;
    const QString cards = tmp.file("cards"), good = tmp.file("DEST_A"), deadFiles = tmp.file("dead-files");
    if (!mounts.tmpfs(cards, "256m") || !mounts.tmpfs(good, "512m") || !mounts.tmpfs(deadFiles, "512m"))
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    constexpr int files = 4;
    const QString card = makeRowCard(cards, QStringLiteral("R001"), files, defaults);
    ASSERT_FALSE(card.isEmpty()) << "ffmpeg made no clip";

    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start or was not reached: " << x.refused().toStdString();
    Desk desk(x.display());
    const auto shoot = [&](const QString& name) {
        const QImage shot = desk.screen();
        EXPECT_FALSE(shot.isNull()) << "no screenshot for " << name.toStdString();
        if (!shot.isNull()) shot.save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
    };

    // The program goes after the disk (declared first): a program that cannot end ends once the
    // disk answers again, which the disk's own end makes it do.
    Program program(tmp.file("program"));
    const QString deadRoot = tmp.file("DEST_H");
    // A real clip is smaller than a megabyte: its first write stops the disk.
    tarvotest::GateCard dead(deadFiles, deadRoot, tmp.file("hold"), tarvotest::GateCard::Stall::writes, clip(3),
                             defaults ? 0 : 1024 * 1024);
    ASSERT_TRUE(dead.waitMounted(windowWait)) << "the FUSE disk did not mount\n" << dead.log().toStdString();
    // A safety net only: far beyond the stall time and a copy on a busy machine.
    deaddisk::Watchdog watchdog(dead, 20 * 60000);

    program.writeSettings(defaults ? defaultSettingsFor({good, deadRoot}, false) : settingsFor({good, deadRoot}));
    ASSERT_TRUE(program.start(x.display()));
    const QString main = waitForMainWindow(desk, program);
    ASSERT_FALSE(main.isEmpty()) << "no main window with the keyboard" << program.endedNote().toStdString() << "\n"
                                 << program.output().toStdString();
    ASSERT_TRUE(addCardThroughPicker(desk, main, *link, card)) << "the picker did not take the card's path";
    ASSERT_TRUE(keyboardBack(desk, main));
    shoot(QStringLiteral("1-card-added"));

    ASSERT_TRUE(desk.key(xdotoolKeys(Shortcuts::start)));
    ASSERT_TRUE(dead.waitStalled(exitWait)) << "the copy never reached the disk's third clip\n"
                                            << program.output().toStdString();
    shoot(QStringLiteral("2-disk-stopped-answering"));

    // The job ends by itself while the disk still does not answer; the bound is the watchdog's.
    const QString support = tmp.file("program") + QStringLiteral("/home/.local/share/Kestrix");
    std::optional<tarvo::HistoryEntry> record;
    const bool ended = pollUntil(
        [&] {
            record = finishedRecord(support);
            return record.has_value() || watchdog.fired();
        },
        25 * 60000);
    EXPECT_FALSE(watchdog.fired()) << "the job waited for the dead disk to answer again";
    ASSERT_TRUE(ended && record) << "the job never ended\n" << program.output().toStdString();
    // For the picture only (nothing is asserted on it): a moment for the window to show the
    // verdict the record holds.
    pollUntil([] { return false; }, 3000);
    shoot(QStringLiteral("3-verdict"));

    ASSERT_EQ(record->destinations.size(), 2);
    EXPECT_FALSE(record->destinations[0].failure)
        << record->destinations[0].failure.value_or(QString()).toStdString();
    ASSERT_TRUE(record->destinations[1].failure);
    EXPECT_EQ(record->destinations[1].failure->toStdString(), tarvo::TarvoEngine::diskHungDuringCopy.toStdString());
    // The card's line on its tile, read from that record as the window reads it.
    tarvo::HistoryMatch match;
    match.entry = *record;
    match.kind = tarvo::HistoryMatchKind::identical;
    const QString line = tarvo::HistoryText::line(match, false).first;
    EXPECT_TRUE(line.contains(QString::fromUtf8(" \u2014 verified on DEST_A; DEST_H failed: "))) << line.toStdString();
    EXPECT_TRUE(dead.waitStalled(0)) << "the disk answered before the job ended";
    if (defaults) {
        // The clips are described from the good disk's copies, and shown.
        const QString onGood = record->destinations[0].cardPath;
        if (const std::optional<tarvo::TarvoReport> report = reportIn(onGood)) {
            EXPECT_EQ(report->clips.size(), files);
            for (const tarvo::ClipEntry& c : report->clips)
                EXPECT_TRUE(c.info && c.info->width == 320)
                    << c.clip.name.toStdString() << ": " << c.probeError.value_or("").toStdString();
        } else {
            ADD_FAILURE() << "no report on the good disk";
        }
        const QStringList html = filesNamed(onGood + QStringLiteral("/_REPORT"), QStringLiteral("*.html"));
        const QString page = html.isEmpty() ? QString() : tarvotest::readFile(html.first());
        EXPECT_TRUE(page.contains(QStringLiteral("class=\"thumb\""))) << "the good disk's report shows no thumbnails";
        for (int i = 1; i <= files; ++i)
            EXPECT_TRUE(page.contains(QFileInfo(clip(i)).completeBaseName())) << "no row of clip " << i;
    }

    // The dead disk still holds the part file of the clip it was writing.
    const auto partFiles = [&] {
        QStringList found;
        QDirIterator it(deadFiles, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QStringLiteral(".tarvo-part"))) found << path;
        }
        return found;
    };
    EXPECT_FALSE(partFiles().isEmpty()) << "no part file on the dead disk while it hangs";

    // The disk answers again, and the program is ended right away (as a logout does): the part
    // file is still deleted, as the quit promises, whether before the end or after it.
    watchdog.stop();
    dead.release();
    ::kill(pid_t(program.pid()), SIGTERM);
    ASSERT_TRUE(program.waitForExit(exitWait)) << "the program did not end once the disk answered\n"
                                               << program.output().toStdString();
    EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n" << program.output().toStdString();
    EXPECT_TRUE(pollUntil([&] { return partFiles().isEmpty(); }, exitWait))
        << "the part files stayed on the disk after it answered again: "
        << partFiles().join(QLatin1Char(' ')).toStdString() << "\n" << program.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(MadeUpAndDefaults, JobsEndToEndGivenUpDisk, testing::Values(Settings::madeUp, Settings::defaults),
                         [](const testing::TestParamInfo<Settings>& info) {
                             return info.param == Settings::defaults ? "DefaultsRealClips" : "MadeUpFiles";
                         });
