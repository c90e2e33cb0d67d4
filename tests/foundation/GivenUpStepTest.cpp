// A step on a disk whose job gave that disk up makes and writes nothing more: inside a call of the
// disk's door once the ticket gave the disk up, and on a thread that said so (a copy's writer once
// its disk is given up). Every way of making something below a destination stops before it asks
// the disk, with ECANCELED; elsewhere nothing changes.

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "platform/DiskDoor.h"
#include "platform/DoorStep.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace tarvo;
using tarvotest::TempDir;

namespace {

// Each way of making something below a destination, on the root `root` with its card folder.
struct Make {
    const char* name;
    std::function<void(const QString& root, const CardFolder& card)> make;
    QString made; // relative to the root
};

const std::vector<Make>& makes()
{
    static const std::vector<Make> all = {
        {"mkdirs by path", [](const QString& root, const CardFolder&) { IO::mkdirs(root + "/new/deeper"); }, "new"},
        {"mkdirs below a base", [](const QString& root, const CardFolder&) { IO::mkdirsBelow(root, root + "/below"); },
         "below"},
        {"a folder below the card folder", [](const QString&, const CardFolder& card) { IO::mkdirs(card, "_REPORT"); },
         "CARD/_REPORT"},
        {"a file below the card folder",
         [](const QString&, const CardFolder& card) { IO::writeFileDurably(card, "report.json", "{}"); },
         "CARD/report.json"},
        {"a file by path", [](const QString& root, const CardFolder&) { IO::writeFileDurably(root + "/day.json", "{}"); },
         "day.json"},
        {"a card folder claimed", [](const QString&, const CardFolder& card) { CardFolder::claim(card, "B001"); },
         "CARD/B001"},
        {"a card folder opened", [](const QString& root, const CardFolder&) { CardFolder::open(root, root + "/C001", true); },
         "C001"},
    };
    return all;
}

void expectStopped(const Make& m, const QString& root, const CardFolder& card)
{
    try {
        m.make(root, card);
        ADD_FAILURE() << m.name << ": made";
    } catch (const IOError& e) {
        EXPECT_EQ(e.code, ECANCELED) << m.name << ": " << e.description().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(root + "/" + m.made)) << m.name;
}

} // namespace

TEST(GivenUpStep, InADoorsCallOfAJobThatGaveTheDiskUpNothingIsMade)
{
    TempDir tmp;
    const QString root = tmp.file("dest");
    QDir().mkpath(root + "/CARD");
    const CardFolder card = CardFolder::open(root, root + "/CARD");
    for (const Make& m : makes()) {
        SCOPED_TRACE(m.name);
        const DiskTicket ticket;
        const auto door = DiskDoor::of(root);
        const DiskDoor::Outcome o = door->ask(
            [&] {
                ticket.giveUp(door->key());
                expectStopped(m, root, card);
            },
            60, ticket);
        EXPECT_TRUE(o.answered());
        // The same call of a job that still asks the disk makes it.
        EXPECT_TRUE(door->ask([&] { m.make(root, card); }, 60, DiskTicket()).answered());
        EXPECT_TRUE(QFileInfo::exists(root + "/" + m.made)) << m.name;
    }
}

TEST(GivenUpStep, OnAThreadThatGaveItsDiskUpNothingIsMade)
{
    TempDir tmp;
    const QString root = tmp.file("dest");
    QDir().mkpath(root + "/CARD");
    const CardFolder card = CardFolder::open(root, root + "/CARD");
    bool asked = false;
    const DoorStep::StillAskedWhile still([&] { return asked; });
    for (const Make& m : makes()) expectStopped(m, root, card);
    asked = true;
    for (const Make& m : makes()) {
        m.make(root, card);
        EXPECT_TRUE(QFileInfo::exists(root + "/" + m.made)) << m.name;
    }
}
