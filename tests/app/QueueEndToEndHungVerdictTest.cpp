// The real program with its own default settings (clip analysis on, proxies on) backs up a card
// of real clips to two disks, and one of them stops answering in the middle of the copy (a FUSE
// pass-through that holds every call once the third clip's write is under way, as a dying USB
// bridge does). While that disk still holds every call:
// - the card gets its verdict once the disk is given up: its record in the card history (the
//   Today row and the card's history line are read from it), its clip pass (thumbnails, proxies)
//   and its PDF on the good disk;
// - the dead disk is removed from the destinations with its ×, and a second card backed up to the
//   good disk alone gets its thumbnails, its proxies and "safe to format";
// - the program is quit (it stays in the process table, held by the disk) and a new start lists
//   the cards mounted beside the dead disk: the two backed up already come up unticked, as the
//   history knows them, and a new card put in meanwhile comes up ticked: Start backs it up to the
//   good disk.
// The disks and cards are mounted where the desktop mounts them (/media), in a mount namespace of
// the test's own, so that nothing of it is seen outside the test. The screen is kept at each step
// (PNGs in the test's folder, KESTRIX_KEEP_SHOTS keeps them) for a person to look at; a watchdog
// lets the disk answer after a long while, and the test tells whether anything had to wait for it.

#include "ProgramHarness.h"

#include "backups/ResumePlanner.h"
#include "cards/HistoryStore.h"
#include "copy/Engine.h"
#include "records/Report.h"
#include "support/DeadDisk.h"
#include "texts/SetupTexts.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace programtest;

namespace {

// /media of the test's own: the calling thread (and every child it starts from then on) moves to
// a mount namespace of its own, where /media is an empty tmpfs. Mounts made there are seen by the
// program and the disks the test starts, and by nobody else; they go with the namespace. The
// thread goes back to the namespace it came from at the end: the launchers of this test program
// were made before and stay there, so a later test's mounts must be made where they look.
class PrivateMedia {
public:
    PrivateMedia()
    {
        // /proc/self (the mount table the helpers read) is the main thread's view.
        if (::syscall(SYS_gettid) != ::getpid()) why_ = QStringLiteral("the test does not run on the main thread");
        else if (!QFileInfo(QStringLiteral("/media")).isDir()) why_ = QStringLiteral("there is no /media here");
        else if ((before_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)) < 0)
            why_ = QStringLiteral("the mount namespace cannot be kept to come back to");
        else if (::unshare(CLONE_NEWNS) != 0) why_ = QStringLiteral("a mount namespace of its own is refused here");
        else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why_ = QStringLiteral("the mounts cannot be made private here");
        else if (::mount("media", "/media", "tmpfs", 0, "size=16m") != 0)
            why_ = QStringLiteral("mounting a tmpfs on /media is refused here");
    }
    ~PrivateMedia()
    {
        if (before_ < 0) return;
        if (::setns(before_, CLONE_NEWNS) != 0) ADD_FAILURE() << "the test's thread did not come back to its mount namespace";
        ::close(before_);
    }
    PrivateMedia(const PrivateMedia&) = delete;
    PrivateMedia& operator=(const PrivateMedia&) = delete;
    QString why() const { return why_; }

private:
    int before_ = -1;
    QString why_;
};

// The source the mount table names for a mount point ("/dev/loop3"); empty when it is not listed.
QString sourceOf(const QString& mountPoint)
{
    for (const QByteArray& line : tarvotest::readFile(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() > 4 && QString::fromUtf8(fields.at(4)) == mountPoint && dash > 0 && dash + 2 < fields.size())
            return QString::fromUtf8(fields.at(dash + 2));
    }
    return {};
}

// An ext4 disk image holding the files of `content`, attached through a loop device and mounted
// at `point`, as a card in a USB reader is; empty when it could not be made, else its device.
QString loopDisk(Mounts& mounts, const QString& image, const QString& content, const QString& label,
                 const QString& point, int megabytes = 64)
{
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(megabytes) << 20)) return {};
    f.close();
    if (tarvotest::run(QStringLiteral("mkfs.ext4"),
                       {"-q", "-F", "-L", label, "-d", content, image})
            .exitCode
        != 0)
        return {};
    QDir().mkpath(point);
    if (tarvotest::run(QStringLiteral("mount"), {"-o", "loop", image, point}).exitCode != 0) return {};
    mounts.points << point;
    QDir(point + QStringLiteral("/lost+found")).removeRecursively();
    return sourceOf(point);
}

// A card of `files` real clips (1 s, MPEG-4 part 2: heavier than a proxy, which an H.264 clip this
// small would not be) in DCIM, made in `content`.
bool makeClips(const QString& content, int files)
{
    for (int i = 1; i <= files; ++i)
        if (!tarvotest::makeClip(content + QStringLiteral("/DCIM/") + clip(i), {"-c:v", "mpeg4", "-q:v", "2"}))
            return false;
    return true;
}

// The finished record of the card backed up from `source`, once its job has ended.
std::optional<tarvo::HistoryEntry> finishedRecord(const QString& supportFolder, const QString& source)
{
    for (const tarvo::HistoryEntry& e : tarvo::HistoryStore(supportFolder, 5, 5000).peek())
        if (!e.unfinished && e.source == source) return e;
    return std::nullopt;
}

// Where the window of the program's size draws the × of the destination at `index`, with the
// card `card` listed, not ticked, and the card history of `support`: the same window over a model
// of the test's own in that state, laid out offscreen, where a screen reader finds the buttons.
std::optional<QPoint> removeButtonOf(int index, const QStringList& roots, const QString& card, const QString& support)
{
    JobsHarness h;
    const QString history = h.tmp.file(QStringLiteral("support"));
    QDirIterator files(support, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString to = history + from.mid(support.size());
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::copy(from, to);
    }
    h.volumes->set({volume(card, QFileInfo(card).fileName(), true)});
    AppModel& m = h.make();
    tarvo::AppSettings st = m.settings();
    st.destRoots = roots;
    m.setSettings(st);
    m.refreshDestinations();
    if (!waitFor([&] { return !m.probing() && m.insights().contains(card); }, 60000)) return std::nullopt;
    m.setTicked(card, false);
    uitest::WindowHarness w(&m, [] { return true; });
    QString error;
    if (!w.load(&error)) return std::nullopt;
    std::optional<QPoint> at;
    waitFor([&] {
        w.settle();
        std::vector<QRect> found;
        for (const auto& n : w.accessibleNodes())
            if (n.name == DestinationTile::removeTip && !n.rect.isEmpty()) found.push_back(n.rect);
        std::sort(found.begin(), found.end(), [](const QRect& a, const QRect& b) { return a.y() < b.y(); });
        if (int(found.size()) == roots.size()) at = found[size_t(index)].center();
        return at.has_value();
    });
    return at;
}

} // namespace

TEST(JobsEndToEndHungVerdict, CardsGetTheirVerdictsAndAreListedWhileAGivenUpDiskStillHangs)
{
    SKIP_UNDER_TSAN();
    SKIP_WITHOUT_X_TOOLS("import");
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    if (!tarvotest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    for (const char* tool : {"mkfs.ext4", "losetup"})
        if (findTool(QString::fromLatin1(tool)).isEmpty() && !QFile::exists(QStringLiteral("/usr/sbin/") + tool)
            && !QFile::exists(QStringLiteral("/sbin/") + tool))
            GTEST_SKIP() << tool << " is not installed (e2fsprogs, util-linux)";
    const std::optional<QPoint> link = fromFolderLink();
    ASSERT_TRUE(link) << "no From folder link in the window";

    tarvotest::TempDir tmp;
    const QString shots = qEnvironmentVariable("KESTRIX_KEEP_SHOTS", tmp.file("shots"));
    QDir().mkpath(shots);
    PrivateMedia media;
    if (!media.why().isEmpty()) GTEST_SKIP() << media.why().toStdString();
    Mounts mounts;

    // The cards: real clips on disks of their own, where the desktop mounts them.
    const QString cardA = QStringLiteral("/media/CARD_A"), cardB = QStringLiteral("/media/CARD_B");
    ASSERT_TRUE(makeClips(tmp.file("content-a"), 4) && makeClips(tmp.file("content-b"), 3)) << "ffmpeg made no clips";
    if (loopDisk(mounts, tmp.file("card-a.img"), tmp.file("content-a"), QStringLiteral("CARD_A"), cardA).isEmpty())
        GTEST_SKIP() << "a disk image cannot be mounted through a loop device here";
    // The good disk, and the dead one: a pass-through of a disk of its own (an ext4 image on a
    // loop device) that names that device as its source, as exfat-fuse does.
    const QString good = QStringLiteral("/media/DEST_A"), deadRoot = QStringLiteral("/media/DEST_H");
    ASSERT_TRUE(mounts.tmpfs(good, "512m"));
    QDir().mkpath(tmp.file("empty"));
    const QString deadDevice =
        loopDisk(mounts, tmp.file("dead.img"), tmp.file("empty"), QStringLiteral("DEST_H"), tmp.file("dead-files"), 512);
    ASSERT_FALSE(deadDevice.isEmpty()) << "the dead disk's image was not mounted";

    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start or was not reached: " << x.refused().toStdString();
    Desk desk(x.display());
    const auto shoot = [&](const QString& name) {
        const QImage shot = desk.screen();
        EXPECT_FALSE(shot.isNull()) << "no screenshot for " << name.toStdString();
        if (!shot.isNull()) shot.save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
    };

    // The programs go after the disk (declared first): a program that cannot end ends once the
    // disk answers again, which the disk's own end makes it do.
    Program program(tmp.file("program"));
    Program second(tmp.file("program"), QStringLiteral("program-2.log"));
    tarvotest::GateCard dead(tmp.file("dead-files"), deadRoot, tmp.file("hold"), tarvotest::GateCard::Stall::writes,
                             clip(3), 0, true, deadDevice);
    ASSERT_TRUE(dead.waitMounted(windowWait)) << "the FUSE disk did not mount\n" << dead.log().toStdString();
    // A safety net only: far beyond the stall time and the clip passes on a busy machine, and
    // within the test's own time limit so that a test that waits on the disk fails, and says so.
    deaddisk::Watchdog watchdog(dead, 9 * 60000);

    program.writeSettings(defaultSettingsFor({good, deadRoot}, true));
    ASSERT_TRUE(program.start(x.display()));
    const QString main = waitForMainWindow(desk, program);
    ASSERT_FALSE(main.isEmpty()) << "no main window with the keyboard" << program.endedNote().toStdString() << "\n"
                                 << program.output().toStdString();
    const QString support = tmp.file("program") + QStringLiteral("/home/.local/share/Kestrix");

    // The card's finished record once its job has ended, or none once the watchdog let the disk go.
    const auto verdictOf = [&](const QString& card) {
        std::optional<tarvo::HistoryEntry> record;
        pollUntil(
            [&] {
                record = finishedRecord(support, card);
                return record.has_value() || watchdog.fired();
            },
            10 * 60000);
        return record;
    };
    // Start, again until the card is listed (and so ticked): its copy then begins.
    const auto startUntil = [&](const std::function<bool()>& begun) {
        return pollUntil(
            [&] {
                if (begun() || watchdog.fired()) return true;
                desk.key(xdotoolKeys(Shortcuts::start));
                return pollUntil(begun, 5000);
            },
            10 * 60000)
            && !watchdog.fired();
    };
    ASSERT_TRUE(startUntil([&] { return dead.waitStalled(0); })) << "the copy never reached the disk's third clip\n"
                                                                  << program.output().toStdString();
    shoot(QStringLiteral("1-disk-stopped-answering"));

    // 1. The first card's verdict, while the disk still holds every call.
    const std::optional<tarvo::HistoryEntry> recordA = verdictOf(cardA);
    ASSERT_FALSE(watchdog.fired()) << "the first card's verdict waited for the dead disk to answer again\n"
                                   << program.output().toStdString();
    ASSERT_TRUE(recordA) << "the first card's job never ended\n" << program.output().toStdString();
    pollUntil([] { return false; }, 3000);  // for the picture only: a moment for the window to show it
    shoot(QStringLiteral("2-verdict-while-the-disk-hangs"));
    ASSERT_EQ(recordA->destinations.size(), 2);
    EXPECT_FALSE(recordA->destinations[0].failure) << recordA->destinations[0].failure.value_or(QString()).toStdString();
    ASSERT_TRUE(recordA->destinations[1].failure);
    EXPECT_EQ(recordA->destinations[1].failure->toStdString(), tarvo::TarvoEngine::diskHungDuringCopy.toStdString());
    const QString cardOnGood = recordA->destinations[0].cardPath;
    EXPECT_FALSE(filesNamed(cardOnGood + QStringLiteral("/_REPORT"), QStringLiteral("*.pdf")).isEmpty())
        << "no PDF on the good disk";
    if (const std::optional<tarvo::TarvoReport> report = reportIn(cardOnGood)) {
        EXPECT_EQ(report->clips.size(), 4);
        for (const tarvo::ClipEntry& c : report->clips) {
            EXPECT_TRUE(c.info && c.info->width == 320) << c.clip.name.toStdString();
            EXPECT_EQ(c.proxyStatus, tarvo::ProxyStatus::done) << c.clip.name.toStdString();
        }
    } else {
        ADD_FAILURE() << "no report on the good disk";
    }
    EXPECT_TRUE(dead.waitStalled(0));

    // 2. The dead disk is removed with its × (its tile is the second one); the second card comes
    // in and goes to the good disk alone.
    // The test's own model is not to ask the dead disk: a missing folder of the same name shows
    // the same "Disk not connected" tile.
    const std::optional<QPoint> removeDead =
        removeButtonOf(1, {good, tmp.file(QStringLiteral("gone/DEST_H"))}, cardA, support);
    ASSERT_TRUE(removeDead) << "no × on the destinations in the window";
    // A click the window did not take yet (its tiles still being laid out under load) is made
    // again at the same place while the dead disk is still in the settings: once it is gone the
    // place is clicked no more.
    const auto removed = [&] { return program.readSettings().destRoots == QStringList{good}; };
    bool taken = false;
    for (int attempt = 0; attempt < 4 && !taken; ++attempt) {
        ASSERT_TRUE(desk.click(main, *removeDead));
        taken = pollUntil(removed, windowWait / 4);
        if (!taken) shoot(QStringLiteral("2-remove-not-taken-") + QString::number(attempt));
    }
    if (!taken) {
        // The × was found in a window of the test's own in the same state: the picture shows
        // where the program's own window had it instead.
        shoot(QStringLiteral("2-remove-not-taken"));
        FAIL() << "the × at " << removeDead->x() << "," << removeDead->y()
               << " did not remove the dead disk (2-remove-not-taken.png in KESTRIX_KEEP_SHOTS shows it)\n"
               << program.output().toStdString();
    }
    ASSERT_FALSE(loopDisk(mounts, tmp.file("card-b.img"), tmp.file("content-b"), QStringLiteral("CARD_B"), cardB).isEmpty());
    ASSERT_TRUE(startUntil([&] { return filesNamed(good, clip(1)).size() == 2; }))
        << "the second card's copy never began\n" << program.output().toStdString();
    const std::optional<tarvo::HistoryEntry> recordB = verdictOf(cardB);
    ASSERT_FALSE(watchdog.fired()) << "the second card waited for the dead disk to answer again\n"
                                   << program.output().toStdString();
    ASSERT_TRUE(recordB) << "the second card's job never ended\n" << program.output().toStdString();
    pollUntil([] { return false; }, 3000);
    shoot(QStringLiteral("3-second-card-safe-to-format"));
    ASSERT_EQ(recordB->destinations.size(), 1);
    EXPECT_TRUE(recordB->success && recordB->verified);
    const QString cardBOnGood = recordB->destinations[0].cardPath;
    if (const std::optional<tarvo::TarvoReport> report = reportIn(cardBOnGood)) {
        EXPECT_TRUE(report->safeToFormat());
        EXPECT_EQ(report->clips.size(), 3);
        for (const tarvo::ClipEntry& c : report->clips) {
            EXPECT_EQ(c.proxyStatus, tarvo::ProxyStatus::done) << c.clip.name.toStdString();
            if (!c.proxyPath) continue;
            // The proxy is a film ffprobe reads.
            const tarvotest::RunResult probe = tarvotest::run(
                QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                                            cardBOnGood + QLatin1Char('/') + *c.proxyPath});
            EXPECT_TRUE(probe.exitCode == 0 && probe.out.contains("video")) << c.proxyPath->toStdString();
        }
    } else {
        ADD_FAILURE() << "no report of the second card on the good disk";
    }
    QStringList html = filesNamed(cardBOnGood + QStringLiteral("/_REPORT"), QStringLiteral("*.html"));
    EXPECT_TRUE(!html.isEmpty() && tarvotest::readFile(html.first()).contains("class=\"thumb\""))
        << "the second card's report shows no thumbnails";
    EXPECT_TRUE(dead.waitStalled(0));

    // 3. The program is quit: it leaves the screen, held in the process table by the disk.
    ::kill(program.pid(), SIGTERM);
    ASSERT_TRUE(waitUntilGone(desk, main)) << "the window stayed after the quit";
    shoot(QStringLiteral("4-first-program-quit"));
    // A third card is put in while the program is away. The new start lists the cards mounted
    // beside the dead disk: the two backed up already come up unticked (their history lines show
    // in the picture), the new one ticked, and Start (again until it is listed) backs it up to the
    // good disk beside the first ones.
    const QString cardC = QStringLiteral("/media/CARD_C");
    ASSERT_TRUE(makeClips(tmp.file("content-c"), 2)) << "ffmpeg made no clips";
    ASSERT_FALSE(loopDisk(mounts, tmp.file("card-c.img"), tmp.file("content-c"), QStringLiteral("CARD_C"), cardC).isEmpty());
    ASSERT_TRUE(second.start(x.display()));
    const QString main2 = waitForMainWindow(desk, second);
    ASSERT_FALSE(main2.isEmpty()) << "the new start opened no window" << second.endedNote().toStdString() << "\n"
                                  << second.output().toStdString();
    EXPECT_TRUE(startUntil([&] { return filesNamed(good, clip(1)).size() == 3; }))
        << "the new start never listed the new card\n" << second.output().toStdString();
    const std::optional<tarvo::HistoryEntry> recordC = verdictOf(cardC);
    EXPECT_TRUE(recordC && recordC->success && recordC->verified) << "the new card's backup did not end verified\n"
                                                                   << second.output().toStdString();
    EXPECT_EQ(filesNamed(good, clip(1)).size(), 3u) << "a card the history knows was copied again";
    pollUntil([] { return false; }, 3000);
    shoot(QStringLiteral("5-new-start-lists-the-cards"));
    EXPECT_TRUE(dead.waitStalled(0));

    // The disk answers again: the first program ends, and the second one goes on without offering
    // the removed destination as a card.
    watchdog.stop();
    dead.release();
    EXPECT_TRUE(program.waitForExit(exitWait)) << "the first program did not end once the disk answered";
    pollUntil([] { return false; }, 10000);
    shoot(QStringLiteral("6-disk-answers-again"));
    ::kill(second.pid(), SIGTERM);
    EXPECT_TRUE(second.waitForExit(exitWait)) << second.output().toStdString();
}
