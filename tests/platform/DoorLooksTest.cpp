// The window's looks at a destination walk its path only when something the walk depends on may
// have changed: asked again, a path opens nothing on its disk, so a user's eject is never refused
// as busy because the window happened to look at that moment.
#include "platform/DiskDoor.h"
#include "platform/DoorPlaces.h"
#include "platform/Mounted.h"
#include "platform/MountChanges.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace tarvo;
using tarvotest::enc;
using tarvotest::Mounted;

namespace {

constexpr double day = 24 * 3600.0;

// What the doors' walk opens, told by its hook: counted, and on one thread (the window's looker)
// held inside the step while the descriptor is open on the disk under test, until that disk's
// unmount was tried.
struct Opens {
    std::atomic<int> count {0};
    std::mutex lock;
    std::condition_variable changed;
    pid_t held = 0;
    QByteArray disk;
    bool inside = false;
    bool tried = false;
};

Opens& opens()
{
    static Opens o;
    return o;
}

void onOpened(int fd)
{
    Opens& o = opens();
    o.count.fetch_add(1);
    std::unique_lock<std::mutex> g(o.lock);
    if (o.held == 0 || o.held != ::gettid() || o.tried) return;
    const QByteArray at = DoorPlaces::pathOfFd(fd);
    if (at != o.disk && !at.startsWith(o.disk + '/')) return;
    o.inside = true;
    o.changed.notify_all();
    o.changed.wait(g, [&] { return o.tried; });
}

struct CountOpens {
    CountOpens() { DoorPlaces::setOpenedHook(&onOpened); }
    ~CountOpens() { DoorPlaces::setOpenedHook(nullptr); }
    int made() const { return opens().count.load(); }
};

// Every question the window asks of a destination's disk, as it asks them every few seconds.
void lookAt(const QString& path)
{
    DiskDoor::heldAt(path);
    DiskDoor::keyOf(path);
    DiskDoor::lookOf<bool>(path, [] { return true; }, day);
    DiskDoor::answerWhenFree<bool>(path, [] { return true; }, day);
}

// The device a path leads to now, following its links: of its nearest folder that is there.
QString deviceOf(QString path)
{
    struct stat st {};
    while (::stat(enc(path).constData(), &st) != 0 && path != QStringLiteral("/")) path = QFileInfo(path).path();
    return QString::number(major(st.st_dev)) + ':' + QString::number(minor(st.st_dev));
}

QString rootDevice() { return deviceOf(QStringLiteral("/")); }

// The door of `path` is the disk it leads to now: that disk's door, or a folder's of the root file
// system; keyOf and heldAt say the same.
void expectDoorOfWhereItLeads(const QString& path, const char* when)
{
    const std::shared_ptr<DiskDoor> door = DiskDoor::of(path);
    const QString dev = deviceOf(path);
    if (dev == rootDevice())
        EXPECT_FALSE(door->key().startsWith(QStringLiteral("disk "))) << when << ": " << door->key().toStdString();
    else
        EXPECT_TRUE(door->key() == "disk " + dev || door->key().startsWith("disk " + dev + " #"))
            << when << ": " << path.toStdString() << " took the door " << door->key().toStdString() << ", not disk " << dev.toStdString();
    EXPECT_EQ(DiskDoor::keyOf(path), door->key()) << when;
    EXPECT_FALSE(DiskDoor::heldAt(path)) << when;
}

} // namespace

// A path asked again opens nothing while nothing it depends on changed; a mount made or removed
// at or above it is seen by the next look, and a path through a link of the user's (which can be
// pointed elsewhere with no mount changing) is walked each time and so follows the link anew.
TEST(DiskDoorLooks, APathIsWalkedAgainOnlyWhenWhatItDependsOnMayHaveChanged)
{
    tarvotest::TempDir tmp;
    // The folder's own name, links and all resolved: a path whose text leads where it says.
    const QString t = QFileInfo(tmp.path()).canonicalFilePath();
    Mounted d = Mounted::tmpfs(t + "/d");
    if (!d.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    Mounted e = Mounted::tmpfs(t + "/e");
    ASSERT_TRUE(e.ok);
    QDir().mkpath(t + "/d/DEST/sub");
    QDir().mkpath(t + "/e/DEST");
    QDir().mkpath(t + "/x/DEST");
    ASSERT_TRUE(QFile::link(t + "/d/DEST", t + "/link"));
    std::vector<Mounted> made;

    struct Case {
        const char* what;
        QString path;
        std::function<void()> change; // none: asked again as it is
        bool walkedEachTime = false;
    };
    const std::vector<Case> cases = {
        {"a folder on a disk", t + "/d/DEST", {}},
        {"a folder not made yet on a disk", t + "/d/DEST/2024-05-01/A001", {}},
        {"a folder of the root file system's side", t + "/x/DEST", {}},
        {"a disk mounted at the path", t + "/d/DEST/sub",
         [&] { made.push_back(Mounted::tmpfs(t + "/d/DEST/sub")); }},
        {"a disk mounted above the path", t + "/x/DEST",
         [&] {
             made.push_back(Mounted::tmpfs(t + "/x"));
             QDir().mkpath(t + "/x/DEST");
         }},
        {"the disk at the path unmounted", t + "/d/DEST/sub", [&] { made.at(0).unmount(); }},
        {"the disk above the path unmounted", t + "/x/DEST", [&] { made.at(1).unmount(); }},
        {"a path through a link", t + "/link/2024-05-01", {}, true},
        {"the link pointed at another disk", t + "/link/2024-05-01",
         [&] {
             QFile::remove(t + "/link");
             ASSERT_TRUE(QFile::link(t + "/e/DEST", t + "/link"));
         },
         true},
        {"a bind mount made of another disk above the path", t + "/d/DEST",
         [&] { made.push_back(Mounted::bind(t + "/e", t + "/d")); }},
    };
    const CountOpens counted;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Known before the change, as the window knew it.
        lookAt(c.path);
        if (c.change) c.change();
        const int before = counted.made();
        lookAt(c.path);
        expectDoorOfWhereItLeads(c.path, "at the first look after");
        const int walked = counted.made();
        if (c.change) EXPECT_GT(walked, before) << "the path was not walked again after what it depends on changed";
        lookAt(c.path);
        if (c.walkedEachTime) EXPECT_GT(counted.made(), walked) << "a path through a link was kept";
        else EXPECT_EQ(counted.made(), walked) << "a path asked again opened something";
        expectDoorOfWhereItLeads(c.path, "asked again");
    }
}

// A user's eject of a destination (a plain unmount, refused while anything of the disk is open)
// goes through while the window looks at it in a loop, every time. The look is held inside its
// walk's step whenever that step has the disk open: a look that walked would make the unmount
// fail at once, so the rounds do not depend on when the threads happen to run.
TEST(DiskDoorLooks, AUsersEjectGoesThroughWhileTheWindowLooksAtTheDisk)
{
    tarvotest::TempDir tmp;
    const QString t = QFileInfo(tmp.path()).canonicalFilePath();
    const QString at = t + "/disk";
    const QString dest = at + "/DEST";
    {
        Mounted probe = Mounted::tmpfs(at);
        if (!probe.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    const CountOpens counted;
    Opens& o = opens();
    // A mount made meanwhile by another program on the machine changes the table, and the next
    // look walks again, as it must: such a round tells nothing and is made again.
    int otherMounts = 0;
    int othersHeld = 0;
    for (int round = 0; round < 300; ++round) {
        Mounted disk = Mounted::tmpfs(at);
        ASSERT_TRUE(disk.ok);
        QDir().mkpath(dest);
        // The window saw the disk come, and looked once.
        lookAt(dest);
        const QString key = DiskDoor::keyOf(dest);
        ASSERT_TRUE(key.startsWith(QStringLiteral("disk "))) << key.toStdString();
        const quint64 table = MountChanges::now();
        ASSERT_NE(table, 0u) << "the mount table cannot be watched here";
        {
            std::lock_guard<std::mutex> g(o.lock);
            o.disk = enc(at);
            o.inside = false;
            o.tried = false;
        }
        std::atomic<bool> stop {false};
        std::atomic<int> looks {0};
        std::thread looker([&] {
            {
                std::lock_guard<std::mutex> g(o.lock);
                o.held = ::gettid();
            }
            while (!stop.load()) {
                lookAt(dest);
                looks.fetch_add(1);
                std::lock_guard<std::mutex> g(o.lock);
                o.changed.notify_all();
            }
        });
        int unmounted = -1;
        int why = 0;
        {
            std::unique_lock<std::mutex> g(o.lock);
            o.changed.wait(g, [&] { return o.inside || looks.load() >= 3; });
        }
        // Not under the hook's lock: a look that walked meanwhile is held in its step, the disk
        // open, and refuses the unmount as it would refuse a user's.
        unmounted = ::umount2(enc(at).constData(), 0);
        why = errno;
        bool lookWalked = false;
        {
            std::lock_guard<std::mutex> g(o.lock);
            lookWalked = o.inside;
            o.tried = true;
            o.changed.notify_all();
        }
        stop.store(true);
        looker.join();
        {
            std::lock_guard<std::mutex> g(o.lock);
            o.held = 0;
        }
        if (unmounted == 0) disk.ok = false;
        if (unmounted != 0 && MountChanges::now() != table && ++otherMounts < 1000) {
            --round;
            continue;
        }
        // The disk is mounted where every program sees it, and another program (a test beside
        // this one listing the machine's disks) may have it open for a moment. The window had
        // nothing of it open then (its look was not held in a step on the disk), so the round
        // tells nothing and is made again.
        if (unmounted != 0 && why == EBUSY && !lookWalked && ++othersHeld < 1000) {
            --round;
            continue;
        }
        ASSERT_EQ(unmounted, 0) << "round " << round << ": the eject was refused while the window looked: "
                                << ::strerror(why);
        // The next look sees the disk gone.
        EXPECT_NE(DiskDoor::keyOf(dest), key) << "round " << round;
    }
}
