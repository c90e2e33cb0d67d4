// A destination whose disk goes away during a run (its mount point removed with it) is never
// built again on the disk underneath: nothing of the backup is written where the disk was, that
// destination fails with a text that says the folder is gone, and the other destination
// completes with its reports, hash lists and ASC MHL history.

#include "CopyFixture.h"

#include "copy/Engine.h"
#include "copy/Manifest.h"
#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/Messages.h"
#include "records/MHL.h"
#include "records/Report.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace copytest;

namespace {

QString errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const IOError& e) {
        return e.description();
    } catch (const TarvoError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

TEST(VanishedDestination, AGoneRootIsNotMadeAgainAndTheOtherDiskCompletes)
{
    tarvotest::TempDir tmp;
    const QString card = tmp.file("card");
    makeCard(card);
    const QStringList roots{tmp.file("media/DEST_A"), tmp.file("media/DEST_B")};
    for (const QString& r : roots) QDir().mkpath(r);

    TarvoEngine engine(smallOptions());
    std::shared_ptr<Faults> holder;
    bool removed = false;
    // The disk of DEST_B goes after the first files are written: its mount point goes with it.
    faultsOf(engine, holder).beforeFile = [&](int file) {
        // The writer may still be making a file in it: the removal is tried until the folder is gone.
        for (int attempt = 0; file == 3 && !removed && attempt < 100; ++attempt)
            removed = QDir(roots[1]).removeRecursively();
    };
    const QString error = errorOf([&] { engine.run(planFor(card, roots)); });
    ASSERT_TRUE(removed);

    EXPECT_FALSE(QFileInfo::exists(roots[1])) << "the vanished root was made again";
    EXPECT_TRUE(error.contains(Msg::rootOnAnotherDisk(roots[1]))) << error.toStdString();

    const QString a = roots[0] + "/2024-05-01/CARD01";
    EXPECT_TRUE(QFileInfo::exists(a + "/_REPORT/" + TarvoReport::jsonName(1)));
    EXPECT_FALSE(QDir(a + "/ascmhl").entryList({"*.mhl"}, QDir::Files).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(a + "/_REPORT/CARD01.xxh64"));
}

// The disk of a destination is unmounted during the run and its mount point stays behind, an empty
// folder on the disk underneath: nothing of the backup appears there, every file of that
// destination fails with a text that says so, and the other destination verifies with its records.
TEST(VanishedDestination, AnUnmountedDiskLeavesItsMountPointEmpty)
{
    tarvotest::TempDir tmp;
    const QString card = tmp.file("card");
    makeCard(card);
    const QStringList roots{tmp.file("media/DEST_A"), tmp.file("media/DEST_B")};
    QDir().mkpath(roots[0]);
    TmpfsMount disk(roots[1], "size=16m");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";

    TarvoEngine engine(smallOptions());
    std::shared_ptr<Faults> holder;
    bool unmounted = false;
    // Lazily, as a disk pulled out: the writer's open folder stays usable, the path does not.
    faultsOf(engine, holder).beforeFile = [&](int file) {
        if (file == 3 && !unmounted) unmounted = ::umount2(QFile::encodeName(roots[1]).constData(), MNT_DETACH) == 0;
    };
    const QString error = errorOf([&] { engine.run(planFor(card, roots)); });
    ASSERT_TRUE(unmounted);

    const QString notThatDisk = roots[1] + " is no longer the disk the backup started on";
    const QStringList left =
        QDir(roots[1]).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << "written on the disk underneath: " << left.join(", ").toStdString();
    EXPECT_TRUE(error.contains(notThatDisk)) << error.toStdString();

    const QString a = roots[0] + "/2024-05-01/CARD01";
    const TarvoReport report = TarvoReport::fromJson(
        QJsonDocument::fromJson(tarvotest::readFile(a + "/_REPORT/" + TarvoReport::jsonName(1))).object());
    ASSERT_FALSE(report.files.isEmpty());
    for (const auto& entry : report.files) {
        SCOPED_TRACE(entry.path.toStdString());
        EXPECT_EQ(entry.destinations.value(0), "verified");
        EXPECT_EQ(entry.destinations.value(1), "failed");
        const QString why = entry.errors.value(1).value_or(QString());
        EXPECT_TRUE(why.contains(notThatDisk)) << why.toStdString();
    }
    EXPECT_FALSE(QDir(a + "/ascmhl").entryList({"*.mhl"}, QDir::Files).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(a + "/_REPORT/CARD01.xxh64"));
}

// Each writer that makes a folder of the card folder (the report folder, the ASC MHL folder, the
// copy manifest's folder), given the card folder held whose destination is gone since: it fails in
// the words of a folder that is no longer the copy and makes nothing by the path.
TEST(VanishedDestination, NoRecordWriterMakesAGoneCardFolder)
{
    tarvotest::TempDir tmp;
    const QString root = tmp.file("media/DEST_B");
    const QString cardPath = root + "/2024-05-01/CARD01";
    TarvoReport report;
    report.cardName = "CARD01";
    report.date = "2024-05-01";
    report.destinations << TarvoReport::Destination(root, cardPath, "ext4", 0, 0);

    struct Case {
        const char* name;
        std::function<void(const CardFolder&)> write;
    };
    const Case cases[] = {
        {"reports", [&](const CardFolder& held) { report.writeReports(held, true); }},
        {"ASC MHL", [&](const CardFolder& held) { MHL::write(report, held, QDateTime::currentDateTimeUtc(), "host"); }},
        {"manifest", [&](const CardFolder& held) { ManifestFile::append(held, {ManifestRecord()}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(cardPath));
        const CardFolder held = CardFolder::open(root, cardPath);
        ASSERT_TRUE(QDir(tmp.file("media")).removeRecursively());
        const QString error = errorOf([&] { c.write(held); });
        EXPECT_EQ(error, Msg::folderNoLongerTheCopy(cardPath));
        EXPECT_FALSE(QFileInfo::exists(root));
    }
}

// The disk of a destination is unmounted after every file was written to it, before it is read
// back: its files were written, so the reason each of them failed is the read-back, not the
// write, and the text does not say that nothing was written to that disk.
TEST(VanishedDestination, ADiskUnmountedBeforeItsReadBackFailsTheReadBack)
{
    tarvotest::TempDir tmp;
    const QString card = tmp.file("card");
    makeCard(card);
    const QStringList roots{tmp.file("media/DEST_A"), tmp.file("media/DEST_B")};
    QDir().mkpath(roots[0]);
    TmpfsMount disk(roots[1], "size=16m");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";

    TarvoEngine engine(smallOptions());
    std::shared_ptr<Faults> holder;
    bool unmounted = false;
    faultsOf(engine, holder).beforeRead = [&] {
        unmounted = ::umount2(QFile::encodeName(roots[1]).constData(), MNT_DETACH) == 0;
    };
    errorOf([&] { engine.run(planFor(card, roots)); });
    ASSERT_TRUE(unmounted);

    const QStringList left =
        QDir(roots[1]).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << "written on the disk underneath: " << left.join(", ").toStdString();

    const QString a = roots[0] + "/2024-05-01/CARD01";
    const TarvoReport report = TarvoReport::fromJson(
        QJsonDocument::fromJson(tarvotest::readFile(a + "/_REPORT/" + TarvoReport::jsonName(1))).object());
    ASSERT_FALSE(report.files.isEmpty());
    for (const auto& entry : report.files) {
        SCOPED_TRACE(entry.path.toStdString());
        EXPECT_EQ(entry.destinations.value(0), "verified");
        EXPECT_EQ(entry.destinations.value(1), "failed");
        const QString why = entry.errors.value(1).value_or(QString());
        EXPECT_TRUE(why.startsWith("verify: ")) << why.toStdString();
        EXPECT_TRUE(why.contains(roots[1] + " is no longer the disk the backup started on")) << why.toStdString();
        EXPECT_FALSE(why.contains("nothing was written there")) << why.toStdString();
    }
}
