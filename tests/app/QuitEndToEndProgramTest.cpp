// The real program, started the way a person starts it, on an X server of its own without a
// window manager, and driven from outside through X's own keyboard and pointer (xdotool): quitting
// with nothing running and during a copy, and the window's shortcuts after the folder picker has
// closed. The program runs with a home folder of its own; its destinations come from a settings
// file written beforehand, its card through the folder picker, as a person adds one.
//
// The card that must still be copying while the quit question is answered is a FUSE view of a
// folder whose last file stalls past its first megabyte for as long as a hold file exists
// (tests/fixtures/gatecard): the files before it are copied and finished, the copy waits on the
// card, and the test lets the card answer again once the question has been answered.
// The quits during a copy and beside a disk that never answers run twice: with made-up files and
// the clip pass off, and as a fresh user's program runs, with its own default settings over a
// card of real clips.

#include "ProgramHarness.h"

using namespace programtest;

// Ctrl+Q, and every usual request to end from outside (a logout's SIGTERM, Ctrl+C's SIGINT, the
// SIGHUP of the terminal or ssh session the program was started from closing, Ctrl+\'s SIGQUIT),
// ends the program with nothing running, with code 0: none of them kills it on the spot.
TEST(JobsEndToEndProgram, NothingRunningCtrlQOrASignalToEndEndsTheProgramWithCodeZero)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS();
    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start or was not reached: " << x.refused().toStdString();
    Desk desk(x.display());

    for (const int bySignal : {0, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(bySignal ? sigabbrev_np(bySignal) : "Ctrl+Q");
        tarvotest::TempDir tmp;
        Program program(tmp.path());
        ASSERT_TRUE(program.start(x.display()));
        const QString main = waitForMainWindow(desk, program);
        ASSERT_FALSE(main.isEmpty()) << "no main window with the keyboard" << program.endedNote().toStdString() << "\n"
                                     << program.output().toStdString();
        if (bySignal) ::kill(pid_t(program.pid()), bySignal);
        else ASSERT_TRUE(desk.key(xdotoolKeys(Shortcuts::quit)));
        ASSERT_TRUE(program.waitForExit(exitWait)) << "the program did not end by itself\n"
                                                   << program.output().toStdString();
        EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n"
                                              << program.output().toStdString();
    }
}

TEST(JobsEndToEndProgram, AfterThePickerIsCancelledCtrlQReachesTheWindow)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS();
    const std::optional<QPoint> link = fromFolderLink();
    ASSERT_TRUE(link) << "no From folder link in the window";
    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start or was not reached: " << x.refused().toStdString();
    Desk desk(x.display());
    tarvotest::TempDir tmp;
    Program program(tmp.path());
    ASSERT_TRUE(program.start(x.display()));
    const QString main = waitForMainWindow(desk, program);
    ASSERT_FALSE(main.isEmpty()) << "no main window with the keyboard" << program.endedNote().toStdString() << "\n"
                                 << program.output().toStdString();

    ASSERT_TRUE(desk.click(main, *link));
    const QString picker = waitForOtherWindow(desk, main);
    ASSERT_FALSE(picker.isEmpty()) << "the folder picker did not show";
    ASSERT_TRUE(pollUntil([&] { return desk.focus() == picker; }, windowWait));
    ASSERT_TRUE(desk.key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntilGone(desk, picker));

    // Nothing is clicked: the window has the keyboard back by itself.
    ASSERT_TRUE(keyboardBack(desk, main)) << "the X focus stays on " << desk.focus().toStdString()
                                          << ", the window is " << main.toStdString();
    ASSERT_TRUE(desk.key(xdotoolKeys(Shortcuts::quit)));
    ASSERT_TRUE(program.waitForExit(exitWait)) << "Ctrl+Q after the picker reached nothing; the X focus is on "
                                               << desk.focus().toStdString() << ", the window is " << main.toStdString();
    EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n" << program.output().toStdString();
}

TEST(JobsEndToEndProgram, AfterAFolderIsTypedIntoThePickerCtrlEnterStartsTheBackup)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS();
    const std::optional<QPoint> link = fromFolderLink();
    ASSERT_TRUE(link) << "no From folder link in the window";
    tarvotest::TempDir tmp;
    Mounts mounts;
    const QString d1 = tmp.file("disk1"), d2 = tmp.file("disk2");
    if (!mounts.tmpfs(d1, "256m") || !mounts.tmpfs(d2, "256m")) GTEST_SKIP() << "mounting a tmpfs is refused here";
    constexpr int files = 3;
    const QString card = makeCard(tmp.file("cards"), "S001", files, 2 * 1024 * 1024);

    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start or was not reached: " << x.refused().toStdString();
    Desk desk(x.display());
    Program program(tmp.file("program"));
    program.writeSettings(settingsFor({d1, d2}));
    ASSERT_TRUE(program.start(x.display()));
    const QString main = waitForMainWindow(desk, program);
    ASSERT_FALSE(main.isEmpty()) << "no main window with the keyboard" << program.endedNote().toStdString() << "\n"
                                 << program.output().toStdString();
    ASSERT_TRUE(addCardThroughPicker(desk, main, *link, card)) << "the picker did not take the card's path";

    // Nothing is clicked: the window has the keyboard back, and the start shortcut reaches it.
    ASSERT_TRUE(keyboardBack(desk, main)) << "the X focus stays on " << desk.focus().toStdString()
                                          << ", the window is " << main.toStdString();
    ASSERT_TRUE(desk.key(xdotoolKeys(Shortcuts::start)));
    const bool copied = pollUntil(
        [&] {
            for (const QString& root : {d1, d2})
                for (int i = 1; i <= files; ++i)
                    if (filesNamed(root, clip(i)).size() != 1) return false;
            return true;
        },
        exitWait);
    ASSERT_TRUE(copied) << "Ctrl+Enter after the picker started nothing; the X focus is on "
                        << desk.focus().toStdString() << ", the window is " << main.toStdString();
    for (const QString& root : {d1, d2})
        for (int i = 1; i <= files; ++i)
            EXPECT_EQ(tarvotest::readFile(filesNamed(root, clip(i)).constFirst()),
                      tarvotest::readFile(card + "/DCIM/" + clip(i)));

    // Once the backup has ended (its day report is written after the job), Ctrl+Q ends the
    // program without a question.
    ASSERT_TRUE(pollUntil([&] { return !filesNamed(d1, "*_day_report.pdf").isEmpty()
                                    && !filesNamed(d2, "*_day_report.pdf").isEmpty(); },
                          exitWait));
    ASSERT_TRUE(desk.key(xdotoolKeys(Shortcuts::quit)));
    ASSERT_TRUE(program.waitForExit(exitWait)) << program.output().toStdString();
    EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n" << program.output().toStdString();
}

namespace {

// The card of tests/fixtures/gatecard, mounted at `mountPoint` over `backing`: the file named
// `stalled` reads up to `from` bytes and then waits for as long as `hold` exists. Goes away
// (hold dropped, unmounted, its process ended) with the object.
class StallingCard : public tarvotest::GateCard {
public:
    StallingCard(const QString& backing, const QString& mountPoint, const QString& hold, const QString& stalled,
                 qint64 from)
        : GateCard(backing, mountPoint, hold, Stall::reads, stalled, from)
    {
    }
};

// The program copying a card of four clips to two disks, held in the read of the last clip: the
// clips before it are finished on both disks while the copy waits. Each step asserts; a caller
// returns when start() failed or skipped. With `settings` defaults the program runs as a fresh
// user's does (its own default settings: clip analysis, the day report, automatic destinations)
// over a card of real clips, the last of which stalls at its first read.
struct StalledCopy {
    static constexpr int files = 4;
    Settings settings = Settings::madeUp;
    tarvotest::TempDir tmp;
    Mounts mounts;
    QString backing, d1, d2;
    std::optional<StallingCard> gate;
    std::optional<XServer> x;
    std::optional<Desk> desk;
    std::optional<Program> program;
    QString main;

    bool finishedOnBoth(int i) const
    {
        return filesNamed(d1, clip(i)).size() == 1 && filesNamed(d2, clip(i)).size() == 1;
    }

    void start()
    {
        const std::optional<QPoint> link = fromFolderLink();
        ASSERT_TRUE(link) << "no From folder link in the window";
        backing = tmp.file("card-files");
        d1 = tmp.file("disk1");
        d2 = tmp.file("disk2");
        if (!mounts.tmpfs(backing, "256m") || !mounts.tmpfs(d1, "512m") || !mounts.tmpfs(d2, "512m"))
            GTEST_SKIP() << "mounting a tmpfs is refused here";
        const bool defaults = settings == Settings::defaults;
        if (defaults && !tarvotest::haveFfmpeg())
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no real clips, no clip analysis";
        ASSERT_FALSE(makeRowCard(backing, "R001", files, defaults).isEmpty()) << "ffmpeg made no clip";
        // The last clip stalls: the ones before it are finished on both disks while the copy
        // waits. A real clip is smaller than a megabyte: its first read stalls.
        gate.emplace(backing, tmp.file("card"), tmp.file("hold"), clip(files), defaults ? 0 : 1024 * 1024);
        ASSERT_TRUE(pollUntil([&] { return QFile::exists(tmp.file("card/R001/DCIM/") + clip(files)); }, windowWait))
            << "the FUSE card did not mount\n" << gate->log().toStdString();
        const QString card = tmp.file("card/R001");

        x.emplace();
        ASSERT_FALSE(x->display().isEmpty()) << "Xvfb did not start or was not reached: " << x->refused().toStdString();
        desk.emplace(x->display());
        program.emplace(tmp.file("program"));
        program->writeSettings(defaults ? defaultSettingsFor({d1, d2}, false) : settingsFor({d1, d2}));
        ASSERT_TRUE(program->start(x->display()));
        main = waitForMainWindow(*desk, *program);
        ASSERT_FALSE(main.isEmpty()) << "no main window with the keyboard" << program->endedNote().toStdString() << "\n"
                                     << program->output().toStdString();
        ASSERT_TRUE(addCardThroughPicker(*desk, main, *link, card));
        ASSERT_TRUE(keyboardBack(*desk, main));
        ASSERT_TRUE(desk->key(xdotoolKeys(Shortcuts::start)));

        ASSERT_TRUE(pollUntil([&] { return finishedOnBoth(files - 1); }, exitWait))
            << "the copy did not reach the stalled clip\n" << program->output().toStdString();
        ASSERT_FALSE(finishedOnBoth(files)) << "the stalled clip was copied";
        ASSERT_TRUE(program->running());
    }
};

} // namespace

class QuitDuringWork : public testing::TestWithParam<Settings> {};

TEST_P(QuitDuringWork, CtrlQDuringACopyKeepRunningKeepsItQuitEndsItWithCodeZeroKeepingFinishedFiles)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS("import");
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    StalledCopy run;
    run.settings = GetParam();
    run.start();
    if (IsSkipped() || HasFatalFailure()) return;
    constexpr int files = StalledCopy::files;
    const QString &backing = run.backing, &d1 = run.d1, &d2 = run.d2, &main = run.main;
    Desk& desk = *run.desk;
    Program& program = *run.program;
    StallingCard& gate = *run.gate;

    // A point of the window's plain background (its lower right corner, below the queue).
    const QRect window = desk.geometry(main);
    ASSERT_FALSE(window.isEmpty());
    const QPoint corner = window.bottomRight() - QPoint(20, 20);
    const std::optional<QRgb> plain = backgroundPixel(desk, corner);
    ASSERT_TRUE(plain) << "no screenshot";
    auto questionShown = [&] {
        return pollUntil([&] { return backgroundPixel(desk, corner).value_or(*plain) != *plain; }, windowWait);
    };
    auto questionGone = [&] {
        return pollUntil([&] { return backgroundPixel(desk, corner) == plain; }, windowWait);
    };

    // Ctrl+Q: the question dims the window; Escape answers "Keep running".
    ASSERT_TRUE(desk.key(xdotoolKeys(Shortcuts::quit)));
    ASSERT_TRUE(questionShown()) << "Ctrl+Q during the copy showed no question";
    ASSERT_TRUE(program.running()) << program.how().toStdString();
    ASSERT_TRUE(desk.key(QStringLiteral("Escape")));
    ASSERT_TRUE(questionGone()) << "Escape did not answer the question";
    EXPECT_TRUE(program.running()) << "Keep running ended the program";
    EXPECT_TRUE(gate.running());

    // Ctrl+Q again asks again (nothing was cancelled). Tab goes to "Keep running", Tab again to
    // "Quit", and Space presses it.
    ASSERT_TRUE(desk.key(xdotoolKeys(Shortcuts::quit)));
    ASSERT_TRUE(questionShown()) << "the second Ctrl+Q showed no question";
    ASSERT_TRUE(desk.key(QStringLiteral("Tab")));
    ASSERT_TRUE(desk.key(QStringLiteral("Tab")));
    ASSERT_TRUE(desk.key(QStringLiteral("space")));
    ASSERT_TRUE(questionGone()) << "Quit was not pressed";

    // The cancelled copy still waits on the card: the program waits for it rather than ending
    // with a half-written file. The card answers again, the copy ends, and so does the program.
    EXPECT_TRUE(program.running()) << "the program ended while its copy was still reading the card";
    gate.release();
    ASSERT_TRUE(program.waitForExit(exitWait)) << "the quit did not end by itself\n" << program.output().toStdString();
    EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n" << program.output().toStdString();

    // The clips finished before stay whole on both disks; nothing half-written remains.
    for (const QString& root : {d1, d2}) {
        for (int i = 1; i <= files; ++i) {
            const QStringList found = filesNamed(root, clip(i));
            if (i < files) {
                ASSERT_EQ(found.size(), 1) << root.toStdString() << " lost " << clip(i).toStdString();
            }
            for (const QString& path : found)
                EXPECT_EQ(tarvotest::readFile(path), tarvotest::readFile(backing + "/R001/DCIM/" + clip(i)))
                    << path.toStdString();
        }
        EXPECT_TRUE(partFiles(root).isEmpty()) << partFiles(root).join(", ").toStdString();
    }
}

// A logout or a shutdown sends SIGTERM, a terminal or ssh session that closes sends SIGHUP, and
// Ctrl+\ in the terminal sends SIGQUIT; nobody is there to answer a question: each signal is the
// answer "Quit". The running copy is cancelled and cleans up, and the program ends by itself with
// code 0, the clips finished before whole and no half-written file left.
TEST_P(QuitDuringWork, ASignalToEndDuringACopyCancelsItAndEndsWithCodeZeroLeavingNoPartFile)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS();
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    // Every signal once with made-up files; the program's defaults once, with a logout's.
    const QList<int> ends = GetParam() == Settings::defaults ? QList<int>{SIGTERM} : QList<int>{SIGTERM, SIGHUP, SIGQUIT};
    for (const int sig : ends) {
        SCOPED_TRACE(sigabbrev_np(sig));
        StalledCopy run;
        run.settings = GetParam();
        run.start();
        if (IsSkipped() || HasFatalFailure()) return;
        constexpr int files = StalledCopy::files;
        const QString &backing = run.backing, &d1 = run.d1, &d2 = run.d2;
        Program& program = *run.program;
        StallingCard& gate = *run.gate;

        ::kill(pid_t(program.pid()), sig);
        // The cancelled copy is still inside a read of the card; once the card answers, the copy
        // ends, cleans up, and so does the program, with no one pressing anything.
        gate.release();
        ASSERT_TRUE(program.waitForExit(exitWait)) << "the signal during a copy did not end the program\n"
                                                   << program.output().toStdString();
        EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n" << program.output().toStdString();

        for (const QString& root : {d1, d2}) {
            for (int i = 1; i < files; ++i) {
                const QStringList found = filesNamed(root, clip(i));
                ASSERT_EQ(found.size(), 1) << root.toStdString() << " lost " << clip(i).toStdString();
                EXPECT_EQ(tarvotest::readFile(found.constFirst()), tarvotest::readFile(backing + "/R001/DCIM/" + clip(i)));
            }
            for (const QString& path : filesNamed(root, clip(files)))
                EXPECT_EQ(tarvotest::readFile(path), tarvotest::readFile(backing + "/R001/DCIM/" + clip(files)))
                    << path.toStdString();
            EXPECT_TRUE(partFiles(root).isEmpty()) << partFiles(root).join(", ").toStdString();
        }
    }
}

// A destination that stops answering altogether (a FUSE disk whose daemon hangs, a disk whose USB
// bridge froze): every stat of it waits for good, and a process with a thread in such a wait
// cannot end. A quit still ends the program, with code 0, while the disk still does not answer,
// and the log says why the destination was left. Also with the program's own default settings.
TEST_P(QuitDuringWork, SigtermWhileADestinationNeverAnswersStatEndsTheProgram)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS();
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();

    tarvotest::TempDir tmp;
    Mounts mounts;
    const QString good = tmp.file("disk1");
    if (!mounts.tmpfs(good, "64m")) GTEST_SKIP() << "mounting a tmpfs is refused here";
    QDir().mkpath(tmp.file("dead-files"));
    tarvotest::GateCard dead(tmp.file("dead-files"), tmp.file("dead"), tmp.file("hold"), tarvotest::GateCard::Stall::stat);
    ASSERT_TRUE(dead.waitMounted(windowWait)) << "the FUSE gate did not mount\n" << dead.log().toStdString();

    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start or was not reached: " << x.refused().toStdString();
    Desk desk(x.display());
    Program program(tmp.file("program"));
    program.writeSettings(GetParam() == Settings::defaults ? defaultSettingsFor({good, tmp.file("dead")}, false)
                                                           : settingsFor({good, tmp.file("dead")}));
    ASSERT_TRUE(program.start(x.display()));
    const QString main = waitForMainWindow(desk, program);
    ASSERT_FALSE(main.isEmpty()) << "no main window with the keyboard" << program.endedNote().toStdString() << "\n"
                                 << program.output().toStdString();
    ASSERT_TRUE(dead.waitStalled(windowWait)) << "the program never asked the dead disk";

    ::kill(pid_t(program.pid()), SIGTERM);
    ASSERT_TRUE(program.waitForExit(exitWait)) << "a destination stuck in stat held up the quit\n"
                                               << program.output().toStdString();
    EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n" << program.output().toStdString();
    // Whichever came first is said: the disk's silence, or the probe still waiting for it.
    const QString log = program.output();
    EXPECT_TRUE(log.contains(QStringLiteral("does not answer (no answer within")) || log.contains(QStringLiteral("Queue app.dest left running")))
        << log.toStdString();
    EXPECT_TRUE(dead.running()) << "the disk answered before the program ended\n" << dead.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(MadeUpAndDefaults, QuitDuringWork, testing::Values(Settings::madeUp, Settings::defaults),
                         [](const testing::TestParamInfo<Settings>& info) {
                             return info.param == Settings::defaults ? "DefaultsRealClips" : "MadeUpFiles";
                         });
