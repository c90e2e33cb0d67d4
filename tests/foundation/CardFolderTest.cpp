// A card folder held as a value: opened from its destination root without following a link or
// stepping onto another mount, known by an identity that a copy of the folder, another folder or a
// link does not share, and written below only through the folder held open. Once its path leads
// elsewhere (a link or another folder put in its place, another folder mounted on it), the writes
// that take the value make and write nothing where the path leads, and say so.

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "support/GateCard.h"
#include "foundation/RootDisks.h"
#include "support/HeldFolder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tarvo;
using tarvotest::TempDir;

namespace {

QString failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const IOError& e) {
        return e.description();
    } catch (const FileExists& e) {
        return e.description();
    }
    return {};
}

using tarvotest::contentsBelow;

bool putAside(const QString& path)
{
    return std::rename(QFile::encodeName(path).constData(), QFile::encodeName(path + ".aside").constData()) == 0;
}

struct Write {
    const char* name;
    std::function<void(const CardFolder&)> write;
};

const Write writes[] = {
    {"folders", [](const CardFolder& f) { IO::mkdirs(f, "_REPORT/ascmhl/x"); }},
    {"a new file", [](const CardFolder& f) { IO::writeFileNew(f, "_REPORT/A001.json", "{}"); }},
    {"a replacing write", [](const CardFolder& f) { IO::writeFileDurably(f, "_REPORT/A001.json", "{}"); }},
    {"a file a tool writes",
     [](const CardFolder& f) { IO::openForWriting(f, "_REPORT/A001.pdf", O_WRONLY | O_CREAT); }},
    {"a rename", [](const CardFolder& f) { IO::renameNoReplace(f, "_REPORT/.x.part", "_REPORT/x"); }},
    {"a replacing rename", [](const CardFolder& f) { IO::renameReplacing(f, "_REPORT/.x.part", "_REPORT/x"); }},
};

// A destination root with a card folder, and another folder with the same tree (a copy of the card
// folder, another disk's), both with a part file in their report folder.
struct TwoFolders {
    TempDir tmp;
    QString root = tmp.file("DEST_B");
    QString card = root + "/2024-05-01/A001";
    QString other = tmp.file("other/A001");

    TwoFolders()
    {
        QDir().mkpath(card + "/_REPORT");
        tarvotest::writeFile(card + "/_REPORT/.x.part", "ours");
        QDir().mkpath(other + "/_REPORT");
        tarvotest::writeFile(other + "/_REPORT/.x.part", "the other folder's");
    }
};

} // namespace

// The folder swapped between opening the value and the write: for a link to the other folder, or
// the other folder mounted on it, nothing of the write lands in the other folder, and the write
// names the card folder as no longer the one the card was copied into.
TEST(CardFolder, AWriteAfterTheFolderWasSwappedLandsNowhereElse)
{
    enum class Swap { link, dayLink, bindMount };
    const struct {
        const char* name;
        Swap how;
    } swaps[] = {
        {"the card folder a link to another folder", Swap::link},
        {"the day folder a link to another one", Swap::dayLink},
        {"another folder mounted on the card folder", Swap::bindMount},
    };
    for (const auto& swap : swaps) {
        for (const Write& w : writes) {
            SCOPED_TRACE(std::string(swap.name) + ", " + w.name);
            if (swap.how == Swap::bindMount && ::geteuid() != 0) {
                std::cout << "[   NOTE   ] a bind mount needs root" << std::endl;
                continue;
            }
            TwoFolders s;
            const CardFolder folder = CardFolder::open(s.root, s.card);
            EXPECT_EQ(folder.replaced(), std::nullopt);
            bool mounted = false;
            switch (swap.how) {
            case Swap::link:
                ASSERT_TRUE(putAside(s.card));
                ASSERT_TRUE(QFile::link(s.other, s.card));
                break;
            case Swap::dayLink:
                QDir().mkpath(s.tmp.file("otherday"));
                ASSERT_TRUE(QFile::link(s.other, s.tmp.file("otherday/A001")));
                ASSERT_TRUE(putAside(s.root + "/2024-05-01"));
                ASSERT_TRUE(QFile::link(s.tmp.file("otherday"), s.root + "/2024-05-01"));
                break;
            case Swap::bindMount: {
                const auto out = tarvotest::run("mount", {"--bind", s.other, s.card});
                ASSERT_EQ(out.exitCode, 0) << out.err.toStdString();
                mounted = true;
                break;
            }
            }
            const QStringList before = contentsBelow(s.other);
            const QString error = failure([&] { w.write(folder); });
            const QStringList after = contentsBelow(s.other);
            const std::optional<QString> replaced = folder.replaced();
            if (mounted)
                tarvotest::run("umount", {"-l", s.card});
            EXPECT_EQ(error, Msg::folderNoLongerTheCopy(s.card));
            EXPECT_EQ(after, before);
            EXPECT_EQ(replaced, std::optional<QString>(Msg::folderNoLongerTheCopy(s.card)));
        }
    }
}

// The folder as it was takes every write, into the folder held; the identity read again from the
// folder is the one it had.
TEST(CardFolder, TheFolderAsItWasTakesEveryWrite)
{
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        TwoFolders s;
        const CardFolder folder = CardFolder::open(s.root, s.card);
        EXPECT_EQ(failure([&] { w.write(folder); }), QString());
        EXPECT_NE(contentsBelow(s.card), (QStringList{"_REPORT", "_REPORT/.x.part=ours"}));
        EXPECT_EQ(CardFolder::open(s.root, s.card).identity(), folder.identity());
    }
    // What was written is where it was asked for, and nothing is replaced by a new file.
    TwoFolders s;
    const CardFolder folder = CardFolder::open(s.root, s.card);
    IO::writeFileNew(folder, "_REPORT/A001.json", "first");
    EXPECT_FALSE(failure([&] { IO::writeFileNew(folder, "_REPORT/A001.json", "second"); }).isEmpty());
    EXPECT_EQ(tarvotest::readFile(s.card + "/_REPORT/A001.json"), "first");
    IO::writeFileDurably(folder, "_REPORT/A001.json", "second");
    EXPECT_EQ(tarvotest::readFile(s.card + "/_REPORT/A001.json"), "second");
    // A path that climbs out of the folder is refused.
    EXPECT_FALSE(failure([&] { IO::writeFileDurably(folder, "../A002/x", "no"); }).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(s.root + "/2024-05-01/A002/x"));
}

// A card folder is opened only as the folder its root holds: a link on the way, or another folder
// mounted on it, is refused in words; what it is known by tells it from a copy of it and from a
// link to it.
TEST(CardFolder, OpensOnlyTheFolderTheRootHoldsAndKnowsItFromACopy)
{
    TwoFolders s;
    const CardFolder folder = CardFolder::open(s.root, s.card);
    const std::optional<FolderIdentity> read = FolderIdentity::fromText(folder.identity().text());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, folder.identity());
    EXPECT_EQ(FolderIdentity::fromText("not an identity"), std::nullopt);

    // A copy of the folder made beside it is another folder.
    ASSERT_EQ(tarvotest::run("cp", {"-a", s.card, s.root + "/2024-05-01/A001_copy"}).exitCode, 0);
    EXPECT_NE(CardFolder::open(s.root, s.root + "/2024-05-01/A001_copy").identity(), folder.identity());

    // The folder put aside and a copy of it in its place: opened, but not the folder recorded.
    ASSERT_TRUE(putAside(s.card));
    ASSERT_EQ(tarvotest::run("cp", {"-a", s.card + ".aside", s.card}).exitCode, 0);
    EXPECT_NE(CardFolder::open(s.root, s.card).identity(), folder.identity());
    EXPECT_TRUE(folder.replaced());

    // A link in the folder's place is refused in words.
    ASSERT_TRUE(QDir(s.card).removeRecursively());
    ASSERT_TRUE(QFile::link(s.card + ".aside", s.card));
    EXPECT_EQ(failure([&] { CardFolder::open(s.root, s.card); }), Msg::folderNoLongerTheCopy(s.card));
    // A folder outside the root is no card folder of it.
    EXPECT_FALSE(failure([&] { CardFolder::open(s.root, s.other); }).isEmpty());
}

// What proves a folder is the one recorded: an identity that tells folders apart (the file
// system's id and the folder's birth time), alike in every value. The zeros a FUSE disk gives
// (exFAT, FAT and NTFS through their FUSE drivers) tell nothing and match nothing, not even alike
// zeros; nor does a volume without a birth time (an inode number is given again later).
TEST(FolderIdentity, ProvesAFolderOnlyWhereItTellsFoldersApart)
{
    const struct {
        const char* what;
        const char* text;
        bool tellsApart;
    } rows[] = {
        {"all three (ext4, btrfs, xfs)", "fsid:aee4b2d0a7459123/12/1797369713.123456789", true},
        {"no inode kept (exFAT, FAT in the kernel)", "fsid:0000080700000000/0/1797369713.120000000", true},
        {"a birth time within its first second", "fsid:aee4b2d0a7459123/12/0.5", true},
        {"a FUSE disk: nothing", "fsid:0000000000000000/0/0.0", false},
        {"no file-system id", "fsid:0000000000000000/12/1797369713.123456789", false},
        {"no birth time: an inode alone", "fsid:aee4b2d0a7459123/12/0.0", false},
        {"the volume alone", "fsid:aee4b2d0a7459123/0/0.0", false},
        {"a volume that is no file-system id", "disk/12/1797369713.123456789", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::optional<FolderIdentity> id = FolderIdentity::fromText(row.text);
        ASSERT_TRUE(id);
        EXPECT_EQ(id->tellsFoldersApart(), row.tellsApart);
        // Even against itself: alike values that tell nothing prove nothing.
        EXPECT_EQ(id->proves(*id), row.tellsApart);
    }

    // One value that differs is another folder.
    const FolderIdentity recorded = *FolderIdentity::fromText(rows[0].text);
    const std::function<void(FolderIdentity&)> changes[] = {
        [](FolderIdentity& i) { i.volume = QStringLiteral("fsid:aee4b2d0a7459124"); },
        [](FolderIdentity& i) { ++i.inode; },
        [](FolderIdentity& i) { ++i.bornSeconds; },
        [](FolderIdentity& i) { ++i.bornNanoseconds; },
    };
    for (const auto& change : changes) {
        FolderIdentity now = recorded;
        change(now);
        EXPECT_FALSE(now.proves(recorded)) << now.text().toStdString();
        EXPECT_FALSE(recorded.proves(now)) << now.text().toStdString();
    }
}

// Two folders of a FUSE disk (the gate the tests mount, a passthrough like the FUSE drivers of
// exFAT, FAT and NTFS) are known by alike values that tell them from nothing: neither proves the
// other.
TEST(FolderIdentity, TwoFoldersOfAFuseDiskProveNothing)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    TempDir tmp;
    QDir().mkpath(tmp.file("files/2024-05-01/A001"));
    QDir().mkpath(tmp.file("files/2024-05-01/A002"));
    tarvotest::GateCard disk(tmp.file("files"), tmp.file("disk"), tmp.file("hold"), tarvotest::GateCard::Stall::writes,
                             {}, 0, false);
    ASSERT_TRUE(disk.waitMounted(30000)) << disk.log().toStdString();
    const QString root = tmp.file("disk");
    const CardFolder one = CardFolder::open(root, root + "/2024-05-01/A001");
    const CardFolder two = CardFolder::open(root, root + "/2024-05-01/A002");
    EXPECT_FALSE(one.identity().tellsFoldersApart()) << one.identity().text().toStdString();
    EXPECT_FALSE(two.identity().proves(one.identity())) << two.identity().text().toStdString();
    EXPECT_FALSE(one.identity().proves(one.identity()));
}

// The forms of IO that take a path are for this program's own folders: they write where the path
// leads and ask no root kept for a backup, so that a call below a card folder that does not name
// the folder held (the value) shows itself. The destination root kept, then a link put in the card
// folder's place: the path form writes through the link, the form that takes the value writes
// nothing.
TEST(CardFolder, ThePathFormsAskNoFolderKeptForABackup)
{
    TwoFolders s;
    const CardFolder folder = CardFolder::open(s.root, s.card);
    const auto rootHold = RootDisks::expect(s.root, *RootDisks::of(s.root));
    ASSERT_TRUE(putAside(s.card));
    ASSERT_TRUE(QFile::link(s.other, s.card));

    EXPECT_EQ(failure([&] { IO::writeFileDurably(folder, "_REPORT/A001.json", "{}"); }), Msg::folderNoLongerTheCopy(s.card));
    EXPECT_FALSE(QFileInfo::exists(s.other + "/_REPORT/A001.json"));
    EXPECT_EQ(failure([&] { IO::writeFileDurably(s.card + "/_REPORT/A001.json", "{}"); }), QString());
    EXPECT_EQ(tarvotest::readFile(s.other + "/_REPORT/A001.json"), "{}");
}

// A card folder claimed in its date folder held open: made with an exclusive mkdir and opened from
// that same folder, so that the value is the folder made even where the date folder's path leads
// elsewhere by then; a name taken is no claim; a name that is no single folder name is refused.
TEST(CardFolder, AClaimIsTheFolderItMadeInTheFolderHeld)
{
    TwoFolders s;
    const QString day = s.root + "/2024-05-01";
    const CardFolder date = CardFolder::open(s.root, day);
    EXPECT_EQ(CardFolder::claim(date, "A001"), std::nullopt) << "a name taken is no claim";

    // The date folder put aside and a link to another one in its place: the claim is made in the
    // folder held, and nothing lands where the path leads.
    const QString elsewhere = s.tmp.file("elsewhere");
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(putAside(day));
    ASSERT_TRUE(QFile::link(elsewhere, day));
    const std::optional<CardFolder> claimed = CardFolder::claim(date, "A002");
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->path(), day + "/A002");
    EXPECT_TRUE(QFileInfo(day + ".aside/A002").isDir());
    EXPECT_TRUE(contentsBelow(elsewhere).isEmpty()) << contentsBelow(elsewhere).join(", ").toStdString();
    claimed->openBelow("x", true);
    EXPECT_TRUE(QFileInfo(day + ".aside/A002/x").isDir());
    EXPECT_TRUE(contentsBelow(elsewhere).isEmpty());
    EXPECT_EQ(claimed->replaced(), std::optional<QString>(Msg::folderNoLongerTheCopy(day + "/A002")));

    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(failure([&] { CardFolder::claim(date, bad); }).isEmpty()) << bad;
}

// A value let go holds its folder no more, in every copy of it; what it knows of the folder stays.
TEST(CardFolder, AValueLetGoHoldsNothing)
{
    TwoFolders s;
    const CardFolder folder = CardFolder::open(s.root, s.card);
    const CardFolder copy = folder;
    ASSERT_GE(copy.fd(), 0);
    folder.letGo();
    EXPECT_EQ(copy.fd(), -1);
    EXPECT_EQ(folder.replaced(), std::nullopt);
    EXPECT_FALSE(failure([&] { IO::writeFileNew(copy, "_REPORT/y", "late"); }).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(s.card + "/_REPORT/y"));
}
