/*
 * Checks how a path is turned into facts about the card it lies on. FakeVolumes supplies a made-up
 * mount table through its roots, while capacity comes from the real file system under the
 * temporary folder. Volume facts are given for a mount point alone, whereas the identity is found
 * from a folder below it too.
 */
#include "platform/CardVolume.h"

#include "platform/CardIdentity.h"
#include "platform/FakeVolumes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <sys/statvfs.h>

using namespace tarvo;
using tarvotest::FakeVolumes;

TEST(CardKey, Json)
{
    // 2^53 + 1, the first whole number a double cannot hold: a capacity passed through a double
    // would come back as 9007199254740992.
    const CardKey k{"1A2B3C4D", 9007199254740993LL};
    EXPECT_EQ(QJsonDocument(k.toJson()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"capacity":9007199254740993,"fsSerial":"1A2B3C4D"})"));
    EXPECT_EQ(CardKey::fromJson(k.toJson()), k);
    EXPECT_EQ(CardKey::fromJson(QJsonDocument::fromJson(R"({"fsSerial":"x"})").object()), std::nullopt);
    EXPECT_EQ(CardKey::fromJson(QJsonDocument::fromJson(R"({"fsSerial":"x","capacity":1.5})").object()),
              std::nullopt);
    EXPECT_EQ(CardKey::fromJson(QJsonDocument::fromJson(R"({"fsSerial":1,"capacity":1})").object()),
              std::nullopt);
}

TEST(CardVolume, OnlyAVolumeRootHasFacts)
{
    FakeVolumes f;
    QDir().mkpath(f.card + "/DCIM");
    const auto v = CardVolume::of(f.card + "/", f.roots);
    ASSERT_TRUE(v);
    struct statvfs sv {};
    ASSERT_EQ(::statvfs(QFile::encodeName(f.card).constData(), &sv), 0);
    EXPECT_EQ(v->fsSerial, "1A2B3C4D");
    // statvfs counts f_blocks in units of f_frsize, not f_bsize; widening both first keeps the
    // product in 64 bits.
    EXPECT_EQ(v->capacity, int64_t(sv.f_blocks) * int64_t(sv.f_frsize));
    EXPECT_EQ(v->label, QString("CARD ONE"));
    EXPECT_EQ(v->filesystem, "FAT32");
    EXPECT_EQ(v->identity, QString("uuid:1A2B-3C4D"));
    // The extra parentheses keep the macro from splitting the braced key at its comma.
    EXPECT_EQ(v->key(), (CardKey{"1A2B3C4D", v->capacity}));

    EXPECT_EQ(CardVolume::of(f.card + "/DCIM", f.roots), std::nullopt);
    EXPECT_EQ(CardVolume::of(f.plain, f.roots), std::nullopt);   // not a mount point
    EXPECT_EQ(CardVolume::of(f.tmp.file("gone"), f.roots), std::nullopt);
    // A volume with neither boot serial nor UUID has no card facts.
    f.addMount(8, "259:904", f.plain, "ext4", "/dev/sdw1");
    // The folder is a mount point now, so the reason it was refused above no longer applies.
    EXPECT_EQ(CardVolume::of(f.plain, f.roots), std::nullopt);
}

TEST(CardIdentity, TheVolumesUUIDForAnyPathOnIt)
{
    FakeVolumes f;
    QDir().mkpath(f.card + "/DCIM");
    EXPECT_EQ(CardIdentity::of(f.card + "/DCIM", f.roots), QString("uuid:1A2B-3C4D"));
    EXPECT_EQ(CardIdentity::of(f.tmp.file("gone"), f.roots), std::nullopt);
    EXPECT_EQ(CardIdentity::of("/no/such/path"), std::nullopt);
}
