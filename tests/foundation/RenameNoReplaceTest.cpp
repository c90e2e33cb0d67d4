/*
 * Exercises a rename that gives a file its new name only while that name is free. A taken name
 * must come back as FileExists and the other failures tried here as an IOError, so callers can
 * tell the two apart. The tests work on real files in a temporary folder, going from a single move
 * through refused and failing ones to threads competing for one name.
 */
#include "foundation/IO.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

using namespace tarvo;
using tarvotest::TempDir;

TEST(RenameNoReplace, MovesToAFreeName)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("_PROXY/.A001.mov.part"), "proxy");
    IO::renameNoReplace(tmp.file("_PROXY/.A001.mov.part"), tmp.file("_PROXY/A001.mov"));
    EXPECT_EQ(tarvotest::readFile(tmp.file("_PROXY/A001.mov")), QByteArray("proxy"));
    EXPECT_FALSE(QFileInfo::exists(tmp.file("_PROXY/.A001.mov.part")));
}

TEST(RenameNoReplace, TakenNameIsNeverReplaced)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("new"), "new");
    tarvotest::writeFile(tmp.file("old"), "old");
    QDir().mkpath(tmp.file("folder"));
    // Both passes use the same source, so a refused rename has to leave it in place; the second
    // pass shows that a folder blocks a name just as a file does.
    for (const char* target : {"old", "folder"}) {
        try {
            IO::renameNoReplace(tmp.file("new"), tmp.file(target));
            ADD_FAILURE() << "no FileExists for " << target;
        } catch (const FileExists& e) {
            EXPECT_EQ(e.path, tmp.file(target));
            EXPECT_EQ(e.description(), "file exists: " + tmp.file(target));
        }
    }
    EXPECT_EQ(tarvotest::readFile(tmp.file("new")), QByteArray("new"));
    EXPECT_EQ(tarvotest::readFile(tmp.file("old")), QByteArray("old"));
}

TEST(RenameNoReplace, OtherFailuresAreRenameErrorsOfTheTarget)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("src"), "x");
    struct Case {
        QString source;
        QString target;
        int code;
    };
    const Case cases[] = {
        {tmp.file("missing"), tmp.file("t"), ENOENT},
        {tmp.file("src"), tmp.file("no/folder/t"), ENOENT},
    };
    for (const Case& c : cases) {
        try {
            IO::renameNoReplace(c.source, c.target);
            ADD_FAILURE() << "no IOError";
        } catch (const IOError& e) {
            EXPECT_EQ(e.op, QStringLiteral("rename"));
            // The error carries the target even when it is the source that is missing, and ENOENT
            // alone does not tell the two cases apart.
            EXPECT_EQ(e.path, c.target);
            EXPECT_EQ(e.code, c.code);
        }
    }
}

// Several files racing for one name: exactly one gets it, the others are told it is taken.
TEST(RenameNoReplace, OneWinnerAmongConcurrentRenames)
{
    TempDir tmp;
    constexpr int racers = 8;
    for (int i = 0; i < racers; ++i) tarvotest::writeFile(tmp.file(QStringLiteral(".part%1").arg(i)), QByteArray::number(i));
    std::atomic<int> won{0}, taken{0};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run; the rest may
    // be references since all threads are joined before those variables go.
    for (int i = 0; i < racers; ++i)
        threads.emplace_back([&, i] {
            try {
                IO::renameNoReplace(tmp.file(QStringLiteral(".part%1").arg(i)), tmp.file("C0001.mov"));
                ++won;
            } catch (const FileExists&) {
                ++taken;
            }
        });
    for (auto& t : threads) t.join();
    // The two counts add up to 8, so no racer ended without an answer.
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(taken.load(), racers - 1);
}
