#pragma once
// The real program, started the way a person starts it, on an X server of its own without a
// window manager, and driven from outside through X's own keyboard and pointer (xdotool): the
// pieces the tests of the running program share.

#include "JobsHarness.h"
#include "UiHarness.h"

#include "backups/ResumePlanner.h"

#include "foundation/Product.h"
#include "model/AppModel.h"
#include "records/Report.h"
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

namespace programtest {

using namespace tarvoapp;
using namespace modeltest;

using tarvotest::pollUntil;

inline constexpr int windowWait = 60000;   // safety nets only: every wait ends on the event itself
inline constexpr int exitWait = 120000;

inline QString findTool(const QString& name) { return QStandardPaths::findExecutable(name); }

// Whether a client reaches `display`: one round trip to the server.
inline bool answers(const QString& display)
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
// started. The server never resets: by default it does once its last client has gone, and the
// program connecting just after the check above has closed its connection would meet a server in
// the middle of its reset and end the same way.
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
                          QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                          QStringLiteral("-noreset")},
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
    // Every window that carries a name, shown or hidden: a program's hidden windows stay until it
    // destroys them or its display connection closes.
    QStringList namedWindows() const
    {
        const QString out = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral(".")});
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
inline QString xdotoolKeys(const QString& shortcut)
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

// The program with a home of its own, its output in a file there (a second start in the same
// home: a file of another name).
class Program {
public:
    explicit Program(const QString& root, const QString& logName = QStringLiteral("program.log"))
        : root_(root), logName_(logName)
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

    // The settings record as the program last saved it.
    tarvo::AppSettings readSettings() const
    {
        QSettings file(root_ + QStringLiteral("/home/.config/Kestrix/Kestrix.conf"), QSettings::IniFormat);
        const QVariant value = file.value(tarvo::SettingsStore::defaultsKey);
        const tarvo::LutCatalog luts;
        return tarvo::SettingsStore::decode(value.isValid() ? std::optional(value.toString().toUtf8()) : std::nullopt,
                                            luts);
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
    QString log() const { return root_ + QLatin1Char('/') + logName_; }
    QString output() const { return QString::fromUtf8(tarvotest::readFile(log())); }

private:
    QString root_;
    QString logName_;
    tarvotest::Child proc_;
};

// The program's main window, once it has the keyboard (it asks for it when shown); empty at once
// when the program has ended instead.
inline QString waitForMainWindow(const Desk& desk, const Program& program)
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
inline QString waitForOtherWindow(const Desk& desk, const QString& main)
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

inline bool waitUntilGone(const Desk& desk, const QString& window)
{
    return pollUntil([&] { return !desk.windows().contains(window); }, windowWait);
}

// Where "From folder…" is drawn in a window of the program's size: the same window over a model
// of the test's own, laid out offscreen, where a screen reader finds the link.
inline std::optional<QPoint> fromFolderLink()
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
inline QStringList filesNamed(const QString& root, const QString& name)
{
    QStringList out;
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

inline QString clip(int i) { return QStringLiteral("C") + QString::number(i).rightJustified(4, QLatin1Char('0')) + ".MP4"; }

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

inline tarvo::AppSettings settingsFor(const QStringList& destinations)
{
    tarvo::AppSettings st;
    st.destRoots = destinations;
    st.autoDestinations = false;
    st.analyzeClips = false;
    st.proxy.enabled = false;
    return st;
}

// The program's own defaults (clip analysis on, automatic destinations on, …) with these
// destinations; proxies rendered when asked.
inline tarvo::AppSettings defaultSettingsFor(const QStringList& destinations, bool proxies)
{
    tarvo::AppSettings st;
    st.destRoots = destinations;
    st.proxy.enabled = proxies;
    return st;
}

// The report the job wrote into a card folder, when it reads.
inline std::optional<tarvo::TarvoReport> reportIn(const QString& cardPath)
{
    try {
        return tarvo::TarvoReport::read(tarvo::ResumePlanner::reportPath(cardPath, 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A card folder of `files` clips of `size` bytes each under `parent`.
inline QString makeCard(const QString& parent, const QString& name, int files, qint64 size)
{
    const QString dir = parent + QLatin1Char('/') + name;
    for (int i = 1; i <= files; ++i)
        tarvotest::writeFile(dir + "/DCIM/" + clip(i), tarvotest::randomBytes(size, quint64(i) + 11));
    return dir;
}

// The card of a row: real clips made with ffmpeg when the row runs with the program's defaults
// (its clip analysis reads them), else `files` made-up clips of 16 MB; empty when ffmpeg made no
// clip.
inline QString makeRowCard(const QString& parent, const QString& name, int files, bool realClips)
{
    if (!realClips) return makeCard(parent, name, files, 16 * 1024 * 1024);
    const QString dir = parent + QLatin1Char('/') + name;
    for (int i = 1; i <= files; ++i)
        if (!tarvotest::makeClip(dir + QStringLiteral("/DCIM/") + clip(i))) return {};
    return dir;
}

// Clicks "From folder…", types the card's path into the picker and presses Return; true when
// the picker took the path and closed.
inline bool addCardThroughPicker(const Desk& desk, const QString& main, QPoint link, const QString& card)
{
    if (!desk.click(main, link)) return false;
    const QString picker = waitForOtherWindow(desk, main);
    if (picker.isEmpty()) return false;
    if (!pollUntil([&] { return desk.focus() == picker; }, windowWait)) return false;
    if (!desk.type(card) || !desk.key(QStringLiteral("Return"))) return false;
    return waitUntilGone(desk, picker);
}

// One pixel of the screen where the window shows its plain background; a modal question dims
// the whole window under it.
inline std::optional<QRgb> backgroundPixel(const Desk& desk, QPoint at)
{
    const QImage shot = desk.screen();
    if (shot.isNull() || !shot.rect().contains(at)) return std::nullopt;
    return shot.pixel(at);
}

// After a dialog closed, the main window has the keyboard again, by itself.
inline bool keyboardBack(const Desk& desk, const QString& main)
{
    return pollUntil([&] { return desk.focus() == main; }, windowWait);
}

} // namespace programtest
