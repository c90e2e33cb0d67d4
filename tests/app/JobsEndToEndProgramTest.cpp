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

#include "JobsHarness.h"
#include "UiHarness.h"

#include "foundation/Product.h"
#include "model/AppModel.h"
#include "texts/Shortcuts.h"
#include "texts/StepText.h"
#include "settings/SettingsStore.h"
#include "support/GateCard.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QKeySequence>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace tarvoapp;
using namespace modeltest;

using tarvotest::pollUntil;

namespace {

constexpr int windowWait = 60000;   // safety nets only: every wait ends on the event itself
constexpr int exitWait = 120000;

QString findTool(const QString& name) { return QStandardPaths::findExecutable(name); }

// Whether a client reaches `display`: one round trip to the server.
bool answers(const QString& display)
{
    return tarvotest::runWithEnvironment(findTool(QStringLiteral("xdotool")), {QStringLiteral("getdisplaygeometry")},
                                         {QStringLiteral("DISPLAY=") + display}, 30000)
               .exitCode
        == 0;
}

// An X server of its own on a display it picks itself; no window manager. The display it reports
// is taken only once a client has reached it: while another test's server on the same number is
// still going away, the number can be handed out with a socket nobody reaches (the program then
// ends at once with "could not connect to display"). Such a server is stopped and another
// started.
class XServer {
public:
    XServer()
    {
        for (int attempt = 0; attempt < 5 && display_.isEmpty(); ++attempt) {
            stop();
            const QString candidate = start();
            if (candidate.isEmpty()) continue;
            if (answers(candidate) && proc_.running()) display_ = candidate;
            else refused_ << candidate;
        }
    }
    ~XServer() { stop(); }
    const QString& display() const { return display_; }
    // The displays that were handed out but never answered, for a failure message.
    QString refused() const { return refused_.join(QStringLiteral(", ")); }

private:
    QString start()
    {
        // The server writes the number of the display it took to its output when it is ready.
        const QString out = dir_.file(QStringLiteral("display-") + QString::number(++starts_));
        if (!proc_.start(findTool(QStringLiteral("Xvfb")),
                         {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                         {}, {}, out))
            return {};
        QByteArray text;
        pollUntil(
            [&] {
                text = tarvotest::readFile(out);
                return text.contains('\n') || !proc_.running();
            },
            windowWait);
        bool ok = false;
        const int number = text.trimmed().toInt(&ok);
        return ok ? QStringLiteral(":") + QString::number(number) : QString();
    }
    void stop()
    {
        if (!proc_.running()) return;
        proc_.signal(SIGTERM);
        if (proc_.waitForExit(10000)) return;
        proc_.signal(SIGKILL);
        proc_.waitForExit(10000);
    }

    tarvotest::TempDir dir_;
    tarvotest::Child proc_;
    int starts_ = 0;
    QString display_;
    QStringList refused_;
};

// What a person does at the X server: keys, pointer, and looking at the screen.
class Desk {
public:
    explicit Desk(QString display) : display_(std::move(display)) {}

    QString run(const QString& program, const QStringList& args, bool* ok = nullptr) const
    {
        const tarvotest::RunResult r =
            tarvotest::runWithEnvironment(findTool(program), args, {QStringLiteral("DISPLAY=") + display_}, 30000);
        if (ok) *ok = r.exitCode == 0;
        return QString::fromUtf8(r.out).trimmed();
    }
    bool xdo(const QStringList& args) const
    {
        bool ok = false;
        run(QStringLiteral("xdotool"), args, &ok);
        return ok;
    }
    // Types a key combination as the keyboard sends it, to whichever window has the X focus.
    bool key(const QString& keys) const { return xdo({QStringLiteral("key"), keys}); }
    bool type(const QString& text) const
    {
        return xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
    }
    // Moves the pointer to a point of a window and clicks there.
    bool click(const QString& window, QPoint at) const
    {
        return xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                    QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }
    // The mapped windows that carry a name, by id.
    QStringList windows() const
    {
        const QString out = run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral(".")});
        return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString nameOf(const QString& window) const
    {
        return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window});
    }
    QString focus() const { return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}); }
    // Where a window lies on the screen.
    QRect geometry(const QString& window) const
    {
        QHash<QString, int> v;
        const QString out = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        for (const QString& line : out.split(QLatin1Char('\n')))
            v.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        return QRect(v.value(QStringLiteral("X")), v.value(QStringLiteral("Y")), v.value(QStringLiteral("WIDTH")),
                     v.value(QStringLiteral("HEIGHT")));
    }
    QImage screen() const
    {
        const tarvotest::RunResult r = tarvotest::runWithEnvironment(
            findTool(QStringLiteral("import")), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")},
            {QStringLiteral("DISPLAY=") + display_}, 60000);
        if (r.exitCode != 0) return {};
        return QImage::fromData(r.out, "PNG");
    }

private:
    QString display_;
};

// xdotool's name of the key combination a shortcut of the window is bound to.
QString xdotoolKeys(const QString& shortcut)
{
    QStringList out;
    for (QString part : QKeySequence(shortcut).toString(QKeySequence::PortableText).split(QLatin1Char('+'))) {
        if (part == QLatin1String("Ctrl")) part = QStringLiteral("ctrl");
        else if (part == QLatin1String("Shift")) part = QStringLiteral("shift");
        else if (part == QLatin1String("Enter")) part = QStringLiteral("KP_Enter");
        else if (part.size() == 1) part = part.toLower();
        out << part;
    }
    return out.join(QLatin1Char('+'));
}

// The program with a home of its own, its output in a file there.
class Program {
public:
    explicit Program(const QString& root) : root_(root)
    {
        for (const char* dir : {"home/.config/Kestrix", "home/.local/share", "home/.cache", "runtime"})
            QDir().mkpath(root_ + QLatin1Char('/') + QLatin1String(dir));
        QFile::setPermissions(root_ + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                       | QFileDevice::ExeOwner);
    }

    // The settings record the program reads at start, where it keeps it.
    void writeSettings(const tarvo::AppSettings& settings)
    {
        QSettings file(root_ + QStringLiteral("/home/.config/Kestrix/Kestrix.conf"), QSettings::IniFormat);
        file.setValue(tarvo::SettingsStore::defaultsKey, QString::fromUtf8(*tarvo::SettingsStore::encode(settings)));
        file.sync();
    }

    bool start(const QString& display)
    {
        // Nothing of the machine's own desktop: no session bus, no desktop theme (Qt's own
        // file dialog), a home and run-time folder of its own.
        QStringList env;
        for (const char* name : {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "WAYLAND_DISPLAY", "XAUTHORITY"})
            env << QString::fromLatin1(name);
        env << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + root_ + "/no-bus"
            << QStringLiteral("HOME=") + root_ + QStringLiteral("/home")
            << QStringLiteral("XDG_CONFIG_HOME=") + root_ + QStringLiteral("/home/.config")
            << QStringLiteral("XDG_DATA_HOME=") + root_ + QStringLiteral("/home/.local/share")
            << QStringLiteral("XDG_CACHE_HOME=") + root_ + QStringLiteral("/home/.cache")
            << QStringLiteral("XDG_RUNTIME_DIR=") + root_ + QStringLiteral("/runtime")
            << QStringLiteral("DISPLAY=") + display << QStringLiteral("QT_QPA_PLATFORM=xcb");
#if defined(__SANITIZE_ADDRESS__)
        // The exit code asked about is the program's own, not the leak checker's verdict on the
        // libraries it leaves behind at exit.
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        env << QStringLiteral("ASAN_OPTIONS=") + (asan.isEmpty() ? QString() : asan + QLatin1Char(':'))
                + QStringLiteral("detect_leaks=0");
#endif
        return proc_.start(QStringLiteral(KESTRIX_PROGRAM), {}, env, root_, log(), log());
    }

    bool running() const { return proc_.running(); }
    pid_t pid() const { return proc_.pid(); }
    bool waitForExit(int ms) { return proc_.waitForExit(ms); }
    bool exitedWithZero() const { return proc_.exitedWithZero(); }
    QString how() const { return proc_.how(); }
    // For a failure message: how the program ended, when it has.
    QString endedNote() const { return running() ? QString() : QStringLiteral(" (the program ended: ") + how() + ")"; }
    QString log() const { return root_ + QStringLiteral("/program.log"); }
    QString output() const { return QString::fromUtf8(tarvotest::readFile(log())); }

private:
    QString root_;
    tarvotest::Child proc_;
};

// The program's main window, once it has the keyboard (it asks for it when shown); empty at once
// when the program has ended instead.
QString waitForMainWindow(const Desk& desk, const Program& program)
{
    QString id;
    pollUntil(
        [&] {
            if (!program.running()) return true;
            for (const QString& w : desk.windows())
                if (desk.nameOf(w) == tarvo::Product::name) id = w;
            return !id.isEmpty() && desk.focus() == id;
        },
        windowWait);
    return program.running() && desk.focus() == id ? id : QString();
}

// Another window of the program (a picker), once shown; empty when none came.
QString waitForOtherWindow(const Desk& desk, const QString& main)
{
    QString id;
    pollUntil(
        [&] {
            for (const QString& w : desk.windows())
                if (w != main) id = w;
            return !id.isEmpty();
        },
        windowWait);
    return id;
}

bool waitUntilGone(const Desk& desk, const QString& window)
{
    return pollUntil([&] { return !desk.windows().contains(window); }, windowWait);
}

// Where "From folder…" is drawn in a window of the program's size: the same window over a model
// of the test's own, laid out offscreen, where a screen reader finds the link.
std::optional<QPoint> fromFolderLink()
{
    JobsHarness h;
    AppModel& m = h.make();
    uitest::WindowHarness w(&m, [] { return true; });
    QString error;
    if (!w.load(&error)) return std::nullopt;
    const QString name = StepText().fromFolder;
    std::optional<QPoint> at;
    // Until the window has laid the link out: a busy machine may need more than one pass.
    waitFor([&] {
        w.settle();
        for (const auto& n : w.accessibleNodes())
            if (n.name == name && !n.rect.isEmpty()) at = n.rect.center();
        return at.has_value();
    });
    return at;
}

// The files under a destination with the given name, wherever the naming put them.
QStringList filesNamed(const QString& root, const QString& name)
{
    QStringList out;
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

QString clip(int i) { return QStringLiteral("C") + QString::number(i).rightJustified(4, QLatin1Char('0')) + ".MP4"; }

// Folders of the test on file systems of their own; unmounted (lazily, a stalled FUSE reader may
// still hold one) before the temporary folder goes.
struct Mounts {
    QStringList points;
    ~Mounts()
    {
        for (auto it = points.crbegin(); it != points.crend(); ++it)
            tarvotest::run(QStringLiteral("umount"), {QStringLiteral("-l"), *it});
    }
    bool tmpfs(const QString& dir, const QString& size)
    {
        QDir().mkpath(dir);
        if (tarvotest::run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir}).exitCode != 0)
            return false;
        points << dir;
        return true;
    }
};

// Skips (with the reason) where the X tools are missing; `import` only where the screen is looked at.
#define SKIP_WITHOUT_X_TOOLS(...)                                                                                   \
    do {                                                                                                            \
        for (const char* tool : {"Xvfb", "xdotool" __VA_OPT__(, ) __VA_ARGS__})                                                 \
            if (findTool(QString::fromLatin1(tool)).isEmpty())                                                      \
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps: xvfb, xdotool, imagemagick)";     \
    } while (false)

#if defined(__SANITIZE_THREAD__)
// libxcb and Mesa's software renderer are not instrumented: their own locks and threads report
// under the thread sanitizer.
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "the X client libraries are not built with the thread sanitizer"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

tarvo::AppSettings settingsFor(const QStringList& destinations)
{
    tarvo::AppSettings st;
    st.destRoots = destinations;
    st.autoDestinations = false;
    st.analyzeClips = false;
    st.proxy.enabled = false;
    return st;
}

// A card folder of `files` clips of `size` bytes each under `parent`.
QString makeCard(const QString& parent, const QString& name, int files, qint64 size)
{
    const QString dir = parent + QLatin1Char('/') + name;
    for (int i = 1; i <= files; ++i)
        tarvotest::writeFile(dir + "/DCIM/" + clip(i), tarvotest::randomBytes(size, quint64(i) + 11));
    return dir;
}

// Clicks "From folder…", types the card's path into the picker and presses Return; true when
// the picker took the path and closed.
bool addCardThroughPicker(const Desk& desk, const QString& main, QPoint link, const QString& card)
{
    if (!desk.click(main, link)) return false;
    const QString picker = waitForOtherWindow(desk, main);
    if (picker.isEmpty()) return false;
    if (!pollUntil([&] { return desk.focus() == picker; }, windowWait)) return false;
    if (!desk.type(card) || !desk.key(QStringLiteral("Return"))) return false;
    return waitUntilGone(desk, picker);
}

// After a dialog closed, the main window has the keyboard again, by itself.
bool keyboardBack(const Desk& desk, const QString& main)
{
    return pollUntil([&] { return desk.focus() == main; }, windowWait);
}

} // namespace

TEST(JobsEndToEndProgram, NothingRunningCtrlQOrSigtermEndsTheProgramWithCodeZero)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS();
    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start or was not reached: " << x.refused().toStdString();
    Desk desk(x.display());

    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "Ctrl+Q");
        tarvotest::TempDir tmp;
        Program program(tmp.path());
        ASSERT_TRUE(program.start(x.display()));
        const QString main = waitForMainWindow(desk, program);
        ASSERT_FALSE(main.isEmpty()) << "no main window with the keyboard" << program.endedNote().toStdString() << "\n"
                                     << program.output().toStdString();
        if (bySignal) ::kill(pid_t(program.pid()), SIGTERM);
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
// `stalled` reads its first megabyte and then waits for as long as `hold` exists. Goes away
// (hold dropped, unmounted, its process ended) with the object.
class StallingCard : public tarvotest::GateCard {
public:
    StallingCard(const QString& backing, const QString& mountPoint, const QString& hold, const QString& stalled)
        : GateCard(backing, mountPoint, hold, Stall::reads, stalled, 1024 * 1024)
    {
    }
};

// One pixel of the screen where the window shows its plain background; a modal question dims
// the whole window under it.
std::optional<QRgb> backgroundPixel(const Desk& desk, QPoint at)
{
    const QImage shot = desk.screen();
    if (shot.isNull() || !shot.rect().contains(at)) return std::nullopt;
    return shot.pixel(at);
}

// The program copying a card of four clips to two disks, held in the read of the last clip: the
// clips before it are finished on both disks while the copy waits. Each step asserts; a caller
// returns when start() failed or skipped.
struct StalledCopy {
    static constexpr int files = 4;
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
        constexpr qint64 size = 16 * 1024 * 1024;
        makeCard(backing, "R001", files, size);
        // The last clip stalls: the ones before it are finished on both disks while the copy waits.
        gate.emplace(backing, tmp.file("card"), tmp.file("hold"), clip(files));
        ASSERT_TRUE(pollUntil([&] { return QFile::exists(tmp.file("card/R001/DCIM/") + clip(files)); }, windowWait))
            << "the FUSE card did not mount\n" << gate->log().toStdString();
        const QString card = tmp.file("card/R001");

        x.emplace();
        ASSERT_FALSE(x->display().isEmpty()) << "Xvfb did not start or was not reached: " << x->refused().toStdString();
        desk.emplace(x->display());
        program.emplace(tmp.file("program"));
        program->writeSettings(settingsFor({d1, d2}));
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

TEST(JobsEndToEndProgram, CtrlQDuringACopyKeepRunningKeepsItQuitEndsItWithCodeZeroKeepingFinishedFiles)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS("import");
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    StalledCopy run;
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

// A logout or a shutdown sends SIGTERM and nobody is there to answer a question: the signal is
// the answer "Quit". The running copy is cancelled and cleans up, and the program ends by itself
// with code 0, the clips finished before whole and no half-written file left.
TEST(JobsEndToEndProgram, SigtermDuringACopyCancelsItAndEndsWithCodeZeroLeavingNoPartFile)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS();
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    StalledCopy run;
    run.start();
    if (IsSkipped() || HasFatalFailure()) return;
    constexpr int files = StalledCopy::files;
    const QString &backing = run.backing, &d1 = run.d1, &d2 = run.d2;
    Program& program = *run.program;
    StallingCard& gate = *run.gate;

    ::kill(pid_t(program.pid()), SIGTERM);
    // The cancelled copy is still inside a read of the card; once the card answers, the copy
    // ends, cleans up, and so does the program, with no one pressing anything.
    gate.release();
    ASSERT_TRUE(program.waitForExit(exitWait)) << "SIGTERM during a copy did not end the program\n"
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

// A destination that stops answering altogether (a FUSE disk whose daemon hangs, a disk whose USB
// bridge froze): every stat of it waits for good, and a process with a thread in such a wait
// cannot end. A quit still ends the program, with code 0, while the disk still does not answer,
// and the log says why the destination was left.
TEST(JobsEndToEndProgram, SigtermWhileADestinationNeverAnswersStatEndsTheProgram)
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
    program.writeSettings(settingsFor({good, tmp.file("dead")}));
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
    EXPECT_TRUE(log.contains(QStringLiteral("did not answer within")) || log.contains(QStringLiteral("Queue app.dest left running")))
        << log.toStdString();
    EXPECT_TRUE(dead.running()) << "the disk answered before the program ended\n" << dead.log().toStdString();
}
