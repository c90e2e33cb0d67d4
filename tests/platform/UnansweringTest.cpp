// The process-wide list of disks that do not answer: a marked folder holds itself and every path
// below it, compared as cleaned text, and nothing beside it.
#include "platform/Unanswering.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvo;

TEST(Unanswering, AMarkedFolderHoldsItselfAndWhatLiesBelowIt)
{
    tarvotest::TempDir tmp;
    const QString dead = tmp.file("media/DEST_H");
    EXPECT_FALSE(Unanswering::holds(dead));
    Unanswering::mark(dead + "/");
    const QList<QPair<QString, bool>> cases = {
        {dead, true},
        {dead + "/", true},
        {dead + "/2024-05-01/A001", true},
        {tmp.file("media/./DEST_H/x/../A001"), true},
        {tmp.file("media/DEST_H2"), false},
        {tmp.file("media/DEST_HX/A001"), false},
        {tmp.file("media"), false},
        {tmp.file("media/DEST_A"), false},
        {"", false},
    };
    for (const auto& [path, held] : cases) EXPECT_EQ(Unanswering::holds(path), held) << path.toStdString();
    // Forgotten only by a path it holds: the disk answered a question about it.
    Unanswering::forget(tmp.file("media"));
    EXPECT_TRUE(Unanswering::holds(dead));
    Unanswering::forget(dead + "/2024-05-01");
    EXPECT_FALSE(Unanswering::holds(dead));
}
