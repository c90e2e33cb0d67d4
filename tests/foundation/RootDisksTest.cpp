// A destination root kept for a backup that no longer is the folder it was when the backup was
// planned (its disk unmounted, the mount point left behind on the disk underneath) gets nothing:
// no folder, no file, no claimed card folder. The same root as it was still takes everything, and
// nothing is checked once the keeping handle is gone or no longer in force.

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "foundation/RootDisks.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tarvo;
using tarvotest::TempDir;

namespace {

const QString notThatDisk = QStringLiteral(" is no longer the disk the backup started on (it was unmounted?)");

QString failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const IOError& e) {
        return e.description();
    }
    return {};
}

QStringList everythingBelow(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

struct Writer {
    const char* name;
    std::function<void(const QString& root)> write;
};

const Writer writers[] = {
    {"folders below the root", [](const QString& r) { IO::mkdirsBelow(r, r + "/2024-05-01/CARD01/_REPORT"); }},
    {"a card folder", [](const QString& r) { CardFolder::open(r, r + "/2024-05-01/CARD01", true); }},
    {"a claimed card folder",
     [](const QString& r) { CardFolder::claim(CardFolder::open(r, r + "/2024-05-01", true), "CARD01"); }},
};

} // namespace

TEST(RootDisks, NothingIsWrittenOnARootThatIsNoLongerItsDisk)
{
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        TempDir tmp;
        const QString root = tmp.file("media/DEST_B");
        QDir().mkpath(root);
        const auto seen = RootDisks::of(root);
        ASSERT_TRUE(seen);
        const auto hold = RootDisks::expect(root + "/", *seen);
        // The disk goes; a folder of the same name, on the disk underneath, stands in its place.
        ASSERT_EQ(std::rename(QFile::encodeName(root).constData(), QFile::encodeName(tmp.file("gone")).constData()), 0);
        QDir().mkpath(root);

        const QString error = failure([&] { w.write(root); });
        EXPECT_TRUE(error.contains(root + notThatDisk)) << error.toStdString();
        EXPECT_TRUE(everythingBelow(root).isEmpty()) << everythingBelow(root).join(", ").toStdString();
    }
}

TEST(RootDisks, TheRootAsItWasTakesEverythingAndAnEndedHoldChecksNothing)
{
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        TempDir tmp;
        const QString root = tmp.file("media/DEST_B");
        QDir().mkpath(root);
        const RootDisks::Disk seen = *RootDisks::of(root);
        {
            const auto hold = RootDisks::expect(root, seen);
            EXPECT_EQ(failure([&] { w.write(root); }), QString());
        }
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        // Another identity kept, but the handle is gone, or its job is over.
        const RootDisks::Disk now = *RootDisks::of(root);
        RootDisks::Disk other = now;
        other.file.inode += 1;
        { const auto gone = RootDisks::expect(root, other); }
        const auto over = RootDisks::expect(root, other, [] { return false; });
        EXPECT_EQ(failure([&] { w.write(root); }), QString());
        EXPECT_FALSE(everythingBelow(root).isEmpty());
    }
}

namespace {

bool mountTmpfs(const QString& at)
{
    return tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=16m", "tmpfs", at}).exitCode == 0;
}

// Lazily unmounts what the test mounted, whatever happens.
struct Mounted {
    QString at;
    int count = 0;
    ~Mounted()
    {
        for (; count > 0; --count)
            tarvotest::run("umount", {"-l", at});
    }
};

} // namespace

// A disk lazily unmounted (umount -l) and another one mounted at the same place: a fresh tmpfs
// takes the device number and the root inode the one before it freed, once nothing holds that one.
// The kept root is held, so the new disk cannot take them, and it is another mount anyway: nothing
// is written on it, and a part file of ours is removed from the disk it was written to, never one
// of that name on the new disk. Once the keeping ends the disk is no longer held: it unmounts.
TEST(RootDisks, ADiskMountedWhereTheKeptOneWasIsAnotherDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        TempDir tmp;
        const QString root = tmp.file("media/DEST_B");
        QDir().mkpath(root);
        Mounted mounted{root};
        if (!mountTmpfs(root))
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        mounted.count = 1;
        const auto seen = RootDisks::of(root);
        ASSERT_TRUE(seen);
        auto hold = RootDisks::expect(root, *seen);
        tarvotest::writeFile(root + "/A001/clip.mov.part", "ours");

        ASSERT_EQ(tarvotest::run("umount", {"-l", root}).exitCode, 0);
        mounted.count = 0;
        ASSERT_TRUE(mountTmpfs(root));
        mounted.count = 1;
        tarvotest::writeFile(root + "/A001/clip.mov.part", "the new disk's");
        const QStringList before = everythingBelow(root);

        const auto now = RootDisks::of(root);
        ASSERT_TRUE(now);
        EXPECT_NE(now->file.device, seen->file.device) << "the disk that went gave its device number away";
        EXPECT_NE(now->mount, seen->mount);
        const QString error = failure([&] { w.write(root); });
        EXPECT_TRUE(error.contains(root + notThatDisk)) << error.toStdString();
        EXPECT_EQ(everythingBelow(root), before);
        EXPECT_EQ(RootDisks::moved(root, *seen), std::optional<QString>(Msg::rootOnAnotherDisk(root)));

        EXPECT_EQ(RootDisks::removeFile(root + "/A001/clip.mov.part"), 0);
        EXPECT_EQ(tarvotest::readFile(root + "/A001/clip.mov.part"), "the new disk's");
        EXPECT_NE(RootDisks::removeFile(root + "/A001/clip.mov.part"), 0) << "removed twice from the disk that went";

        // The keeping ends: the disk is let go, and the one there now unmounts plainly.
        hold.reset();
        EXPECT_EQ(RootDisks::removeFile(root + "/A001/clip.mov.part"), 0);
        EXPECT_FALSE(QFileInfo::exists(root + "/A001/clip.mov.part"));
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        const auto again = RootDisks::of(root);
        ASSERT_TRUE(again);
        auto held = RootDisks::expect(root, *again);
        EXPECT_NE(tarvotest::run("umount", {root}).exitCode, 0) << "a kept disk is held";
        held.reset();
        EXPECT_EQ(tarvotest::run("umount", {root}).exitCode, 0) << "a disk no longer kept is still held";
        mounted.count = 0;
    }
}

// A root kept while it shows another disk than the one kept is not held, and a part file below a
// kept root that shows another disk, not held, is left where it is.
TEST(RootDisks, APartFileIsRemovedOnlyFromTheDiskItWasWrittenTo)
{
    TempDir tmp;
    const QString root = tmp.file("media/DEST_B");
    QDir().mkpath(root);
    const RootDisks::Disk now = *RootDisks::of(root);
    RootDisks::Disk other = now;
    other.file.inode += 1;
    tarvotest::writeFile(root + "/x.part", "x");
    {
        const auto hold = RootDisks::expect(root, other);
        EXPECT_EQ(RootDisks::removeFile(root + "/x.part"), ENODEV);
        EXPECT_TRUE(QFileInfo::exists(root + "/x.part"));
    }
    const auto hold = RootDisks::expect(root, now);
    EXPECT_EQ(RootDisks::removeFile(root + "/x.part"), 0);
    EXPECT_FALSE(QFileInfo::exists(root + "/x.part"));
    // Outside every kept root: by its path.
    tarvotest::writeFile(tmp.file("elsewhere.part"), "x");
    EXPECT_EQ(RootDisks::removeFile(tmp.file("elsewhere.part")), 0);
    EXPECT_FALSE(QFileInfo::exists(tmp.file("elsewhere.part")));
}
