#include "backups/AppendPlanner.h"
#include "copy/Space.h"
#include "support/HeldFolder.h"

#include <gtest/gtest.h>

using namespace tarvo;

TEST(AppendPlan, CopyPlan)
{
    AppendPlan a;
    a.source = "/card";
    a.cardPaths = {"/A/2024-05-01/X", "/B/2024-05-01/X"};
    a.destRoots = {"/A", "/B"};
    a.date = "2024-05-01";
    a.cardName = "X";
    a.generation = 3;
    a.fullScan.skipped = {".DS_Store"};
    a.newFiles = {SourceFile("N.MOV", 5, 1, 0)};
    a.newDirs = {"D"};
    a.hashAlgorithms = {"xxh64", "MD5"};
    a.resuming = true;
    a.later = 4;
    const TarvoPlan p = a.copyPlan();
    EXPECT_EQ(p.mode, PlanMode::append);
    EXPECT_EQ(p.generation, 3);
    EXPECT_EQ(p.hashKinds, HashKinds::both);
    EXPECT_EQ(p.notInBackup, 4);
    EXPECT_EQ(p.cardPaths(), a.cardPaths);
    EXPECT_EQ(p.scan.root, "/card");
    EXPECT_EQ(p.scan.files, a.newFiles);
    EXPECT_EQ(p.scan.skipped, QStringList({".DS_Store"}));
    EXPECT_TRUE(p.resuming);
}

// The card bytes each destination still takes: an append writes every new file everywhere; a
// finish writes a file only where it is missing, nothing of a file it only hashes, and only the
// rest of a part file it continues.
TEST(AppendPlan, CardBytesPerDestinationCountOnlyWhatIsWritten)
{
    const auto reserve = [](int64_t bytes, int64_t files) { return SpaceEstimator::cardBytes(bytes, files); };
    AppendPlan a;
    a.cardPaths = {"/A/2024-05-01/X", "/B/2024-05-01/X"};
    a.disks = tarvotest::hereDisks(a.cardPaths);
    a.newFiles = {SourceFile("A.MOV", 1000, 1, 0), SourceFile("B.MOV", 300, 1, 0), SourceFile("C.MOV", 70, 1, 0),
                  SourceFile("D.MOV", 5, 1, 0)};
    EXPECT_EQ(a.cardBytesPerDestination(), (QList<int64_t>{reserve(1375, 4), reserve(1375, 4)}));

    PartCheckpoint part;
    part.blockSize = 100;
    part.blocks = {1, 2};
    a.write = QList<QList<bool>>{{true, true}, {false, true}, {true, true}, {false, false}};
    a.hashOnly = QList<bool>{false, false, true, false};
    a.resume = QList<std::optional<PartCheckpoint>>{part, std::nullopt, std::nullopt, std::nullopt};
    // A: 1000 less the 200 bytes both part files hold, on both; B on the second only; C hashed
    // only; D already whole on both.
    EXPECT_EQ(a.cardBytesPerDestination(), (QList<int64_t>{reserve(800, 1), reserve(1100, 2)}));
}

// A part file that holds every byte of its card file is still no copy: the finish writes nothing
// more of it, but it still finishes it under its name. Its disk takes no byte and one file; a disk
// that holds every file under its name takes none.
TEST(AppendPlan, APartFileHoldingEveryByteIsAFileStillToWrite)
{
    AppendPlan a;
    a.cardPaths = {"/A/2024-05-01/X", "/B/2024-05-01/X"};
    a.disks = tarvotest::hereDisks(a.cardPaths);
    a.newFiles = {SourceFile("A.MOV", 1000, 1, 0), SourceFile("B.MOV", 200, 1, 0)};
    PartCheckpoint whole;
    whole.blockSize = 100;
    whole.blocks = {1, 2};
    a.write = QList<QList<bool>>{{false, false}, {true, false}};
    a.hashOnly = QList<bool>{false, false};
    a.resume = QList<std::optional<PartCheckpoint>>{std::nullopt, whole};
    EXPECT_EQ(a.bytesToWrite(), (QList<int64_t>{0, 0}));
    EXPECT_EQ(a.filesToWrite(), (QList<int64_t>{1, 0}));
}
