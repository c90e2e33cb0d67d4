// Quitting the real program while a destination has stopped answering in the middle of the copy
// (a FUSE pass-through that holds every request once the third clip's write is under way, as a
// dying USB bridge does). A thread inside a request the disk has taken cannot be ended, so the
// process stays in the process table until the disk answers; but once the quit's bound has
// passed the program leaves the screen and the session: every window goes (hidden ones too: the
// display connection is closed), the log names the disk that holds the process, and a second
// start opens a window of its own. Checked from outside, at the X server; the disk answers again
// at the end (or, as a safety net, after a long while) and the stuck process then ends.
// A row also quits as a fresh user would, with the program's own default settings in its settings
// file (clip analysis and the day report on) over a card of real clips.

#include "ProgramHarness.h"

#include "support/DeadDisk.h"

using namespace programtest;

namespace {

enum class QuitBy { ctrlQ, sigterm };

struct HungQuitCase {
    const char* name;
    QuitBy by;
    Settings settings;
};

// Ctrl+Q closes the window the way the window's own close does (the same close event, through
// the same quit decision), and the question is answered "Quit"; SIGTERM is a logout's quit.
const HungQuitCase hungQuitCases[] = {
    {"CtrlQAndQuit", QuitBy::ctrlQ, Settings::madeUp},
    {"Sigterm", QuitBy::sigterm, Settings::madeUp},
    {"CtrlQAndQuitDefaultsRealClips", QuitBy::ctrlQ, Settings::defaults},
    {"SigtermDefaultsRealClips", QuitBy::sigterm, Settings::defaults},
};

class JobsEndToEndHungDisk : public testing::TestWithParam<HungQuitCase> {};

// Answers the quit question "Quit" from the keyboard once it shows (it dims the window).
bool quitThroughTheQuestion(const Desk& desk, const QString& main)
{
    const QRect window = desk.geometry(main);
    if (window.isEmpty()) return false;
    const QPoint corner = window.bottomRight() - QPoint(20, 20);
    const std::optional<QRgb> plain = backgroundPixel(desk, corner);
    if (!plain) return false;
    if (!desk.key(xdotoolKeys(Shortcuts::quit))) return false;
    if (!pollUntil([&] { return backgroundPixel(desk, corner).value_or(*plain) != *plain; }, windowWait)) return false;
    // Tab goes to "Keep running", Tab again to "Quit", and Space presses it.
    return desk.key(QStringLiteral("Tab")) && desk.key(QStringLiteral("Tab")) && desk.key(QStringLiteral("space"));
}

} // namespace

TEST_P(JobsEndToEndHungDisk, TheWindowsAndTheClaimGoWhileTheDiskHoldsTheProcessAndASecondStartOpensItsOwn)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS("import");
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const HungQuitCase c = GetParam();
    const bool defaults = c.settings == Settings::defaults;
    if (defaults && !tarvotest::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no real clips, no clip analysis";
    const std::optional<QPoint> link = fromFolderLink();
    ASSERT_TRUE(link) << "no From folder link in the window";

    constexpr int files = 4;
    tarvotest::TempDir tmp;
    Mounts mounts;
    const QString cards = tmp.file("cards"), good = tmp.file("disk1"), deadFiles = tmp.file("dead-files");
    if (!mounts.tmpfs(cards, "256m") || !mounts.tmpfs(good, "512m") || !mounts.tmpfs(deadFiles, "512m"))
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    const QString card = makeRowCard(cards, QStringLiteral("R001"), files, defaults);
    ASSERT_FALSE(card.isEmpty()) << "ffmpeg made no clip";

    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start or was not reached: " << x.refused().toStdString();
    Desk desk(x.display());
    const QStringList before = desk.namedWindows();

    // The programs go after the disk (declared first): a program that cannot end ends once the
    // disk answers again, which the disk's own end makes it do.
    Program program(tmp.file("program"));
    Program second(tmp.file("program"), QStringLiteral("second.log"));
    const QString deadRoot = tmp.file("dead");
    // A real clip is smaller than a megabyte: its first write stops the disk.
    tarvotest::GateCard dead(deadFiles, deadRoot, tmp.file("hold"), tarvotest::GateCard::Stall::writes, clip(3),
                             defaults ? 0 : 1024 * 1024);
    ASSERT_TRUE(dead.waitMounted(windowWait)) << "the FUSE disk did not mount\n" << dead.log().toStdString();
    // A safety net only: the disk answers again after a long while whatever happens.
    deaddisk::Watchdog watchdog(dead, 15 * 60000);

    program.writeSettings(defaults ? defaultSettingsFor({good, deadRoot}, false) : settingsFor({good, deadRoot}));
    ASSERT_TRUE(program.start(x.display()));
    const QString main = waitForMainWindow(desk, program);
    ASSERT_FALSE(main.isEmpty()) << "no main window with the keyboard" << program.endedNote().toStdString() << "\n"
                                 << program.output().toStdString();
    ASSERT_TRUE(addCardThroughPicker(desk, main, *link, card)) << "the picker did not take the card's path";
    ASSERT_TRUE(keyboardBack(desk, main));
    ASSERT_TRUE(desk.key(xdotoolKeys(Shortcuts::start)));
    ASSERT_TRUE(dead.waitStalled(exitWait)) << "the copy never reached the disk's third clip\n"
                                            << program.output().toStdString();

    if (c.by == QuitBy::sigterm) ::kill(pid_t(program.pid()), SIGTERM);
    else ASSERT_TRUE(quitThroughTheQuestion(desk, main)) << "the quit question was not answered";

    // Every window of the program goes, hidden ones too: its display connection is closed.
    EXPECT_TRUE(pollUntil([&] { return desk.namedWindows() == before; }, exitWait))
        << "the program's windows stayed: " << desk.namedWindows().join(QStringLiteral(", ")).toStdString() << "\n"
        << program.output().toStdString();
    EXPECT_TRUE(program.running()) << "the program ended while the disk did not answer: " << program.how().toStdString();
    // The log says which disk holds the process.
    const QString named = QStringLiteral("quit: the process ends only once this disk answers: the disk at ") + deadRoot;
    EXPECT_TRUE(pollUntil([&] { return program.output().contains(named); }, exitWait)) << program.output().toStdString();

    // A second start opens its own window, while the first process still waits on the disk.
    ASSERT_TRUE(second.start(x.display()));
    const QString other = waitForMainWindow(desk, second);
    EXPECT_FALSE(other.isEmpty()) << "a second start opened no window" << second.endedNote().toStdString() << "\n"
                                  << second.output().toStdString() << "\nthe first:\n" << program.output().toStdString();
    EXPECT_TRUE(program.running()) << "the disk answered before the second start";
    ::kill(pid_t(second.pid()), SIGTERM);
    EXPECT_TRUE(second.waitForExit(exitWait)) << second.output().toStdString();

    // The disk answers again: the first process ends at last.
    watchdog.stop();
    EXPECT_FALSE(watchdog.fired()) << "the safety net let the disk answer";
    dead.release();
    ASSERT_TRUE(program.waitForExit(exitWait)) << "the program did not end once the disk answered\n"
                                               << program.output().toStdString();
    EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n" << program.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(EachQuit, JobsEndToEndHungDisk, testing::ValuesIn(hungQuitCases),
                         [](const testing::TestParamInfo<HungQuitCase>& info) { return std::string(info.param.name); });
