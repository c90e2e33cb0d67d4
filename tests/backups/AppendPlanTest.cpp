#include "backups/AppendPlanner.h"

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
