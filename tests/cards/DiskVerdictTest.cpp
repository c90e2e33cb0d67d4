// The per-disk verdict of a backup names the file a disk failed on in plain words: a copy whose
// read-back found other bytes or another size "does not match the card", never a pair of hashes.

#include "cards/DiskVerdict.h"
#include "foundation/Messages.h"

#include <gtest/gtest.h>

using namespace tarvo;

TEST(DiskVerdict, ACopyThatDoesNotMatchTheCardIsNamedByItsFile)
{
    const struct {
        const char* what;
        std::optional<QString> error;
        QString failure;
    } cases[] = {
        {"read back in the copy run", QString("HASH MISMATCH: dest 5d83a1b2c3d4e5f6 != source 630d0a1b2c3d4e5f"),
         Msg::copyDoesNotMatch("CLIP/C0002.MP4")},
        {"read back by blocks", QString("HASH MISMATCH: block 3 dest 5d83a1b2c3d4e5f6 != source 630d0a1b2c3d4e5f"),
         Msg::copyDoesNotMatch("CLIP/C0002.MP4")},
        {"another size", QString("size mismatch: 12 != 40"), Msg::copyOtherSize("CLIP/C0002.MP4", 12, 40)},
        {"a write error stands as it is", QString("write: No space left on device"), "write: No space left on device"},
        {"no error", std::nullopt, "CLIP/C0002.MP4 was not copied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TarvoReport report;
        report.verified = true;
        TarvoReport::Destination a, b;
        a.root = "/media/A";
        a.cardPath = "/media/A/2024-05-01/A001";
        b.root = "/media/B";
        b.cardPath = "/media/B/2024-05-01/A001";
        report.destinations = {a, b};
        TarvoReport::FileEntry f;
        f.path = "CLIP/C0002.MP4";
        f.size = 40;
        f.destinations = {"verified", "failed"};
        f.errors = {std::nullopt, c.error};
        report.files = {f};
        const QList<DiskResult> disks = DiskVerdict::of(report, {"A", "B"});
        ASSERT_EQ(disks.size(), 2);
        EXPECT_TRUE(disks[0].holdsCopy);
        EXPECT_FALSE(disks[1].holdsCopy);
        EXPECT_EQ(disks[1].failure.value_or(""), c.failure);
        const QString text = DiskVerdict::text(disks, true).value_or("");
        EXPECT_EQ(text, "Verified on A; B failed: " + c.failure);
        EXPECT_FALSE(text.contains("MISMATCH")) << text.toStdString();
    }
}

// A disk the run found failed at its end is that disk's verdict when the report is read back from
// another disk, with the run's reason, whatever its files' states written before say.
TEST(DiskVerdict, TheFailureARunRecordedAtItsEndOutweighsTheFileStates)
{
    const QString gone = Msg::folderNoLongerTheCopy("/media/B/2024-05-01/A001");
    for (const QString state : {"verified", "failed"}) {
        SCOPED_TRACE(state.toStdString());
        TarvoReport report;
        report.verified = true;
        TarvoReport::Destination a, b;
        a.root = "/media/A";
        a.cardPath = "/media/A/2024-05-01/A001";
        b.root = "/media/B";
        b.cardPath = "/media/B/2024-05-01/A001";
        b.failure = gone;
        report.destinations = {a, b};
        TarvoReport::FileEntry f;
        f.path = "CLIP/C0002.MP4";
        f.size = 40;
        f.destinations = {"verified", state};
        f.errors = {std::nullopt, state == "failed" ? std::optional<QString>("write: No space left on device") : std::nullopt};
        report.files = {f};
        const QList<DiskResult> disks = DiskVerdict::of(report, {"A", "B"});
        ASSERT_EQ(disks.size(), 2);
        EXPECT_TRUE(disks[0].holdsCopy);
        EXPECT_FALSE(disks[1].holdsCopy);
        EXPECT_EQ(disks[1].failure.value_or(""), gone);
        EXPECT_EQ(DiskVerdict::text(disks, true).value_or(""), Msg::disksVerdict({"A"}, {{"B", gone}}, true));
    }
}
