// A destination root kept for a backup that no longer is the folder it was when the backup was
// planned (its disk unmounted, the mount point left behind on the disk underneath) gets nothing:
// no folder, no file, no claimed card folder. The same root as it was still takes everything, and
// nothing is checked once the keeping handle is gone or no longer in force.

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/RootDisks.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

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
    {"a card folder", [](const QString& r) { Layout::makeCardFolder(r, r + "/2024-05-01/CARD01"); }},
    {"a claimed card folder", [](const QString& r) { Layout::claimCardFolder({r}, "2024-05-01", "CARD01"); }},
    {"a new file", [](const QString& r) { IO::writeFileNew(r + "/report.json", "{}"); }},
    {"a replacing write", [](const QString& r) { IO::writeFileDurably(r + "/report.json", "{}"); }},
    {"folders made with every parent (a proxy folder)", [](const QString& r) { IO::mkdirs(r + "/2024-05-01/CARD01/_PROXY/CLIPS"); }},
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
        const FileCalls::FileId seen = *RootDisks::of(root);
        {
            const auto hold = RootDisks::expect(root, seen);
            EXPECT_EQ(failure([&] { w.write(root); }), QString());
        }
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        // Another identity kept, but the handle is gone, or its job is over.
        const FileCalls::FileId now = *RootDisks::of(root);
        const FileCalls::FileId other{now.device, now.inode + 1};
        { const auto gone = RootDisks::expect(root, other); }
        const auto over = RootDisks::expect(root, other, [] { return false; });
        EXPECT_EQ(failure([&] { w.write(root); }), QString());
        EXPECT_FALSE(everythingBelow(root).isEmpty());
    }
}

// A root that is not there at all (its mount point removed with the disk) is not made again by a
// writer that makes every missing parent: that would put the folders on the disk underneath.
TEST(RootDisks, AGoneRootIsNotMadeAgainBelowIt)
{
    TempDir tmp;
    const QString root = tmp.file("media/DEST_B");
    QDir().mkpath(root);
    const auto hold = RootDisks::expect(root, *RootDisks::of(root));
    ASSERT_EQ(std::rename(QFile::encodeName(root).constData(), QFile::encodeName(tmp.file("gone")).constData()), 0);

    const QString error = failure([&] { IO::mkdirs(root + "/2024-05-01/CARD01/_PROXY"); });
    EXPECT_TRUE(error.contains(root + notThatDisk)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root));
}
