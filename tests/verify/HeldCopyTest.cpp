// A copy is read back through the card folder the run holds open: whatever the folder's path leads
// to by the time it is read (a link put in place of the card folder or of a folder above it, with
// another file of the same name behind it) is never what gets verified, nor what the tools read.

#include "verify/BlockReads.h"
#include "verify/CopyView.h"

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <xxhash.h>

#include <unistd.h>

using namespace tarvo;

namespace {

constexpr int64_t kBlock = 8192;

BlockManifest manifestOf(const QByteArray& bytes)
{
    std::vector<uint64_t> blocks;
    for (int64_t at = 0; at < bytes.size(); at += kBlock)
        blocks.push_back(XXH3_64bits(bytes.constData() + at, size_t(std::min<int64_t>(kBlock, bytes.size() - at))));
    return *BlockManifest::make(bytes.size(), kBlock, blocks);
}

QByteArray withOneByteChanged(QByteArray bytes)
{
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
    return bytes;
}

// <tmp>/root/2024-05-01/CARD01 written and held, and <tmp>/other/CARD01 beside it: the same
// names with other bytes, for a link to lead to.
struct Disk {
    tarvotest::TempDir tmp;
    QString root = tmp.file("root");
    QString day = root + "/2024-05-01";
    QString card = day + "/CARD01";
    QString other = tmp.file("other");

    Disk()
    {
        EXPECT_TRUE(QDir().mkpath(card));
        EXPECT_TRUE(QDir().mkpath(other + "/CARD01"));
    }

    // The link put where `at` stood (the card folder or the day folder), leading to the other tree.
    void replaceByLink(const QString& at)
    {
        ASSERT_EQ(::rename(QFile::encodeName(at).constData(), QFile::encodeName(at + ".moved").constData()), 0);
        const QString target = at == card ? other + "/CARD01" : other;
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    }
};

} // namespace

// The file a link leads to holds the card's bytes, the copy written does not: reading the link
// would verify a copy that is not there. The copy is neither read from there nor judged sound.
TEST(HeldCopy, AFileBehindALinkInPlaceOfTheFolderIsNeverVerified)
{
    const QByteArray source = tarvotest::randomBytes(3 * kBlock + 100, 7);
    struct Case {
        const char* name;
        bool cardFolderIsTheLink; // else the day folder above it
    };
    const Case cases[] = {{"a link at the card folder", true}, {"a link at the day folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk;
        tarvotest::writeFile(disk.card + "/A001.MOV", withOneByteChanged(source));
        tarvotest::writeFile(disk.other + "/CARD01/A001.MOV", source);
        const CardFolder held = CardFolder::open(disk.root, disk.card);
        const BlockReads::CopyPlace place = BlockReads::CopyPlace::in(held, "A001.MOV");
        ASSERT_TRUE(place.written);

        disk.replaceByLink(c.cardFolderIsTheLink ? disk.card : disk.day);

        BlockVerifier v(manifestOf(source));
        try {
            BlockReads::complete(place, v, nullptr, nullptr, nullptr);
            ADD_FAILURE() << "a copy was judged in a folder put in place of the one written";
        } catch (const IOError& e) {
            EXPECT_TRUE(e.description().contains("is no longer the copy that was written")) << e.description().toStdString();
            EXPECT_TRUE(e.description().contains(disk.card + "/A001.MOV")) << e.description().toStdString();
        }
        EXPECT_FALSE(v.finish().isVerified());
    }
}

// Without a folder replaced, the copy is read through the folder held and judged by its bytes.
TEST(HeldCopy, TheCopyInTheFolderHeldIsJudgedByItsBytes)
{
    const QByteArray source = tarvotest::randomBytes(2 * kBlock + 1, 9);
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "sound" : "damaged");
        Disk disk;
        tarvotest::writeFile(disk.card + "/A001.MOV", sound ? source : withOneByteChanged(source));
        const CardFolder held = CardFolder::open(disk.root, disk.card);
        BlockVerifier v(manifestOf(source));
        const auto done = BlockReads::complete(BlockReads::CopyPlace::in(held, "A001.MOV"), v, nullptr, nullptr, nullptr);
        EXPECT_EQ(done.outcome.isVerified(), sound);
        EXPECT_EQ(done.outcome.isMismatch(), !sound);
    }
}

TEST(HeldCopy, AFolderLetGoIsNeverReadAgainByItsPath)
{
    Disk disk;
    const QByteArray source = tarvotest::randomBytes(kBlock, 8);
    tarvotest::writeFile(disk.card + "/A001.MOV", source);
    const CardFolder held = CardFolder::open(disk.root, disk.card);
    const BlockReads::CopyPlace place = BlockReads::CopyPlace::in(held, "A001.MOV");
    held.letGo();
    BlockVerifier v(manifestOf(source));
    EXPECT_THROW(BlockReads::complete(place, v, nullptr, nullptr, nullptr), IOError);
    EXPECT_FALSE(v.finish().isVerified());
}

// A clip of more files than are held open is read by the tools by its names, below the card
// folder held (/proc/<pid>/fd/<n>): a link put in place of the card folder after its copies were
// checked does not lead them to other files. Their words name the card folder.
TEST(HeldCopy, ToolsReadALongClipInTheFolderHeld)
{
    Disk disk;
    QList<BlockReads::CopyPlace> frames;
    const CardFolder held = CardFolder::open(disk.root, disk.card);
    for (int n = 0; n <= CopyView::mostHeldOpen; ++n) {
        const QString name = QString("F%1.DPX").arg(n, 4, 10, QChar('0'));
        tarvotest::writeFile(disk.card + "/" + name, "written " + name.toUtf8());
        tarvotest::writeFile(disk.other + "/CARD01/" + name, "elsewhere " + name.toUtf8());
        frames.append(BlockReads::CopyPlace::in(held, name));
    }
    const CopyView view(QString(), frames);
    disk.replaceByLink(disk.card);

    QFile first(view.root() + "/F0000.DPX");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly)) << view.root().toStdString();
    EXPECT_EQ(first.readAll(), QByteArray("written F0000.DPX"));
    EXPECT_EQ(view.inCardFolder("cannot read " + view.root() + "/F0001.DPX"),
              "cannot read " + disk.card + "/F0001.DPX");
}
