#include "cards/Volumes.h"
#include "platform/CardVolume.h"
#include "platform/VolumeFacts.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"

#include "platform/FakeVolumes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tarvo;
using tarvotest::TempDir;

namespace {

// Paths of the form /Volumes/<name>/…: a mount base list of that one folder.
SystemRoots volumesBase()
{
    SystemRoots r;
    r.mountBases = {"/Volumes/"};
    return r;
}

VolumeItem item(const QString& name, bool card = false, bool writable = true, std::optional<QString> identity = std::nullopt)
{
    VolumeItem v;
    v.name = name;
    v.path = "/Volumes/" + name;
    v.looksLikeCard = card;
    v.isWritable = writable;
    v.identity = identity;
    return v;
}

// Links a fake mount's device number to a disk in the fake sysfs under the given bus path.
void fakeDisk(const tarvotest::FakeVolumes& f, const QString& dev, const QString& busPath, const QString& disk,
              const QString& part, bool removable)
{
    const QString diskDir = f.roots.sys + "/devices/" + busPath + "/block/" + disk;
    QDir().mkpath(diskDir + "/" + part);
    tarvotest::writeFile(diskDir + "/removable", removable ? "1\n" : "0\n");
    tarvotest::writeFile(diskDir + "/" + part + "/partition", "1\n");
    QDir().mkpath(f.roots.sys + "/dev/block");
    QFile::link(diskDir + "/" + part, f.roots.sys + "/dev/block/" + dev);
}

} // namespace

TEST(Volumes, CameraCardTest)
{
    struct Case { QStringList files; QStringList dirs; bool card; };
    const QList<Case> cases = {
        {{}, {"dcim"}, true},
        {{"A001C002.R3D"}, {}, true},
        {{}, {"CLIPS001.RDM"}, true},
        {{"._A001.MOV"}, {}, true},
        {{"notes.txt"}, {"Photos"}, false},
        {{".hidden/A001.MOV"}, {}, false},
        {{"a/b/A001.MOV"}, {}, false},
        {{"clips/A001.mxf"}, {}, true},
    };
    for (const Case& c : cases) {
        TempDir t;
        for (const QString& f : c.files) tarvotest::writeFile(t.file(f), "x");
        for (const QString& d : c.dirs) QDir().mkpath(t.file(d));
        EXPECT_EQ(Volumes::looksLikeCameraCard(t.path()), c.card) << c.files.join(",").toStdString() << c.dirs.join(",").toStdString();
    }
    EXPECT_FALSE(Volumes::looksLikeCameraCard("/nonexistent/folder"));
}

TEST(Volumes, SelectionAfterRefresh)
{
    const VolumeItem card = item("CARD", true);
    VolumeItem dest = item("T7", true);
    dest.isDestination = true;
    // Seen for the first time: ticked.
    EXPECT_EQ(Volumes::selectionAfterRefresh({}, {card}, {}, {}), QSet<QString>{card.path});
    // Already listed and unticked by the user: stays unticked.
    EXPECT_TRUE(Volumes::selectionAfterRefresh({card.path}, {card}, {}, {}).isEmpty());
    // Unplugged: its tick goes; a folder added by hand keeps its tick.
    EXPECT_EQ(Volumes::selectionAfterRefresh({card.path}, {}, {card.path, "/home/me/card"}, {"/home/me/card"}),
              QSet<QString>{"/home/me/card"});
    // A ticked volume that became a destination loses its tick.
    EXPECT_TRUE(Volumes::selectionAfterRefresh({dest.path}, {dest}, {dest.path}, {}).isEmpty());
}

TEST(Volumes, ACardUntickedBeforeItLeftComesBackUnticked)
{
    const VolumeItem known = item("CARD", true, true, QStringLiteral("uuid:AAAA-0001"));
    VolumeItem keyed = item("CARD", true);
    keyed.diskKey = QStringLiteral("partuuid:1234");
    const VolumeItem bare = item("CARD", true);
    VolumeItem other = known;
    other.identity = QStringLiteral("uuid:BBBB-0002"); // another card, same label and mount point
    const struct {
        const char* what;
        VolumeItem card;
        QSet<QString> unticked;
        bool ticked;
    } cases[] = {
        {"unticked, by identity", known, {QStringLiteral("uuid:AAAA-0001")}, false},
        {"unticked, by disk key", keyed, {QStringLiteral("partuuid:1234")}, false},
        {"unticked, nothing identifies it: by its mount point", bare, {bare.path}, false},
        {"another card at the same place is new", other, {QStringLiteral("uuid:AAAA-0001")}, true},
        {"never unticked", known, {}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Volumes::selectionAfterRefresh({}, {c.card}, {}, {}, c.unticked).contains(c.card.path), c.ticked)
            << c.what;
        // The key the window remembers an untick by is the one the rule reads.
        if (!c.unticked.isEmpty() && !c.ticked) EXPECT_TRUE(c.unticked.contains(Volumes::cardKey(c.card))) << c.what;
    }
}

TEST(Volumes, AutomaticDestinations)
{
    const SystemRoots r = volumesBase();
    const QSet<QString> mountedA{"/Volumes/A", "/Volumes/B"};
    EXPECT_EQ(Volumes::autoDestinations({"/Volumes/A/Backup/Day1"}, {item("B")}, mountedA, {}, {}, r),
              (QStringList{"/Volumes/A/Backup/Day1", "/Volumes/B/Backup/Day1"}));
    EXPECT_EQ(Volumes::autoDestinations({"/Volumes/A/Backup/Day1"}, {item("B")}, {"/Volumes/B"}, {}, {}, r),
              (QStringList{"/Volumes/B"}));
    EXPECT_EQ(Volumes::autoDestinations({"/Volumes/A/x", "/Volumes/C/y"}, {item("B")}, {"/Volumes/A", "/Volumes/B", "/Volumes/C"}, {}, {}, r),
              (QStringList{"/Volumes/A/x", "/Volumes/C/y", "/Volumes/B"}));
    const QList<VolumeItem> none = {item("Named"), item("Known", false, true, QString("uuid:K")), item("Card", true),
                                    item("RO", false, false), item("Source")};
    EXPECT_EQ(Volumes::autoDestinations({"/home/me/out"}, none, {}, {"Named", "uuid:K"}, {"/Volumes/Source"}, r),
              QStringList{"/home/me/out"});
    EXPECT_EQ(Volumes::autoDestinations({}, {item("B"), item("B")}, {}, {}, {}, r), QStringList{"/Volumes/B"});
    EXPECT_EQ(Volumes::volumeKey(item("N", false, true, QString("uuid:X"))), "uuid:X");
    EXPECT_EQ(Volumes::volumeKey(item("N")), "N");
    // Items and card keys go into hashed sets.
    EXPECT_EQ((QSet<VolumeItem>{item("A"), item("A"), item("B")}).size(), 2);
    EXPECT_EQ((QSet<CardKey>{CardKey{"1A2B3C4D", 64}, CardKey{"1A2B3C4D", 64}, CardKey{"1A2B3C4D", 65}}).size(), 2);
    EXPECT_EQ(Volumes::volumeRoot("/Volumes/T7/Backups", r), std::optional<QString>("/Volumes/T7"));
    EXPECT_FALSE(Volumes::volumeRoot("/volumes/T7", r));
    EXPECT_FALSE(Volumes::volumeRoot("/Users/me", r));
}

TEST(Volumes, ScanOfAFakeMachine)
{
    tarvotest::FakeVolumes f;
    fakeDisk(f, "259:901", "pci0000:00/0000:00:14.0/usb2/2-1/host0/target0:0:0/0:0:0:0", "sdz", "sdz1", true);
    fakeDisk(f, "259:902", "pci0000:00/0000:00:14.0/usb2/2-2/host1/target1:0:0/1:0:0:0", "sdy", "sdy1", false);
    fakeDisk(f, "259:903", "pci0000:00/0000:00:17.0/ata1/host2/target2:0:0/2:0:0:0", "sdx", "sdx1", false);
    QDir().mkpath(f.card + "/DCIM");
    QDir().mkpath(f.t7 + "/DCIM");
    // A card and a destination disk on USB; an internal disk mounted under the base is left out.
    const auto items = Volumes::scan({f.t7 + "/Backups"}, f.roots);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].name, "CARD ONE");
    EXPECT_EQ(items[0].path, f.card);
    EXPECT_EQ(items[0].format, "vfat");
    EXPECT_TRUE(items[0].looksLikeCard);
    EXPECT_FALSE(items[0].isDestination);
    EXPECT_EQ(items[0].identity, std::optional<QString>("uuid:1A2B-3C4D"));
    EXPECT_FALSE(items[0].ejectProblem);
    EXPECT_EQ(items[1].name, "T7");
    EXPECT_TRUE(items[1].isDestination);
    EXPECT_FALSE(items[1].looksLikeCard);   // a destination is never taken for a card, DCIM or not
    EXPECT_TRUE(items[1].total > 0);

    // A network share under a base is listed, but not offered for ejecting.
    QDir().mkpath(f.base + "share");
    f.addMount(7, "0:77", f.base + "share", "cifs", "//server/share");
    bool listed = false;
    for (const auto& v : Volumes::scan({}, f.roots)) {
        if (v.path != f.base + "share") continue;
        listed = true;
        EXPECT_EQ(v.ejectProblem, std::optional<QString>("a network folder is not ejected"));
    }
    EXPECT_TRUE(listed);
}

TEST(Volumes, NaturalOrderOfNames)
{
    tarvotest::FakeVolumes f;
    int id = 10;
    for (const QString name : {"CARD10", "card9", "Alpha"}) {
        QDir().mkpath(f.base + name);
        f.addMount(id++, "0:9" + QString::number(id), f.base + name, "cifs", "//s/" + name);
    }
    QStringList names;
    for (const auto& v : Volumes::scan({}, f.roots)) names.append(v.name);
    EXPECT_EQ(names, (QStringList{"Alpha", "card9", "CARD10"}));
}

// A removed destination is remembered by what identifies its disk, read from the mount table and
// udev's records without asking the disk (so a disk that hangs has it too), never by a label.
TEST(Volumes, ADiskIsKnownByWhatIdentifiesItNeverByItsLabel)
{
    tarvotest::FakeVolumes f;
    const QString noFsUuid = f.base + "NOUUID", labelOnly = f.base + "FLOWC", share = f.base + "share";
    for (const QString& d : {noFsUuid, labelOnly, share}) QDir().mkpath(d);
    f.addMount(5, "259:904", noFsUuid, "exfat", "/dev/sdw1");
    f.udev("259:904", "E:ID_PART_ENTRY_UUID=5e1f0c2a-01\nE:ID_FS_LABEL=NOUUID\nE:ID_SERIAL=Reader_123\n");
    f.addMount(6, "259:905", labelOnly, "exfat", "/dev/sdv1");
    f.udev("259:905", "E:ID_FS_LABEL=FLOWC\nE:ID_SERIAL=Reader_123\n");
    f.addMount(7, "0:77", share, "cifs", "//server/share");
    struct Case {
        QString root;
        std::optional<QString> key;
    };
    const Case cases[] = {
        {f.card, QString("uuid:1A2B-3C4D")},              // the same text as the identity
        {noFsUuid, QString("partuuid:5e1f0c2a-01")},      // no file-system UUID: the partition's
        {labelOnly, std::nullopt},                         // a label and a reader's serial identify no disk
        {share, QString("share://server/share")},
        {f.base + "gone", std::nullopt},                   // nothing mounted there
    };
    for (const Case& c : cases) EXPECT_EQ(Volumes::deviceKeyAt(c.root, f.roots), c.key) << c.root.toStdString();
    for (const VolumeItem& v : Volumes::scan({}, f.roots))
        if (v.path == f.card) {
            EXPECT_EQ(v.diskKey, std::optional<QString>("uuid:1A2B-3C4D"));
        }

    // Only what identifies a disk marks it as removed; a name entry marks no card.
    VolumeItem card = item("FLOWC", true);
    EXPECT_FALSE(Volumes::isRemovedDisk(card, {"FLOWC"}));
    card.identity = "uuid:CARD";
    EXPECT_FALSE(Volumes::isRemovedDisk(card, {"FLOWC", "uuid:DISK"}));
    EXPECT_TRUE(Volumes::isRemovedDisk(card, {"uuid:CARD"}));
    VolumeItem hung = item("DEST_H");
    hung.diskKey = "partuuid:1";
    EXPECT_TRUE(Volumes::isRemovedDisk(hung, {"partuuid:1"}));
    EXPECT_EQ(Volumes::volumeKey(hung), "partuuid:1");
    // A name entry still keeps a disk of that name from being added back as a destination.
    EXPECT_TRUE(Volumes::autoDestinations({}, {item("OLD")}, {}, {"OLD"}, {}, volumesBase()).isEmpty());
    EXPECT_TRUE(Volumes::autoDestinations({}, {hung}, {}, {"partuuid:1"}, {}, volumesBase()).isEmpty());
}

// Without udev's record a disk is known by the UUID its identity read from its device: its key
// is that UUID, as the identity is (a disk image's too, never its file once the UUID is known),
// and the key, which asks no disk, reads the same when the disk stops answering. Before the
// identity was ever read, the image's file is all that names it.
TEST(Volumes, ADiskKeyReadsTheSameWithoutUdevAndWhenTheDiskStopsAnswering)
{
    tarvotest::FakeVolumes f;
    struct Disk {
        const char* name;
        QString dev;
        QString type;
        QByteArray device; // what its first sectors hold
        QString uuid;      // as udev would give it
    };
    QByteArray ext(4096, '\0');
    ext[1024 + 0x38] = char(0x53);
    ext[1024 + 0x39] = char(0xEF);
    const QByteArray extUuid = QByteArray::fromHex("0b6e3d4c111142228333444455556666");
    ext.replace(1024 + 0x68, 16, extUuid);
    const Disk disks[] = {
        {"DEST_H", "7:12", "exfat", tarvotest::bootSector("exFAT", 0x5E1F0C2A), "5E1F-0C2A"},
        {"DEST_E", "7:13", "ext4", ext, "0b6e3d4c-1111-4222-8333-444455556666"},
    };
    int id = 20;
    for (const Disk& d : disks) {
        SCOPED_TRACE(d.name);
        const QString root = f.base + d.name;
        const QString loop = QString("loop%1").arg(d.dev.section(':', 1));
        QDir().mkpath(root);
        f.addMount(id++, d.dev, root, d.type, "/dev/" + loop);
        f.device("/dev/" + loop, d.device);
        // A loop device of the fake sysfs, attached to an image file; no udev record at all.
        const QString block = f.roots.sys + "/devices/virtual/block/" + loop;
        tarvotest::writeFile(block + "/loop/backing_file", ("/srv/images/" + QString(d.name) + ".img\n").toUtf8());
        tarvotest::writeFile(block + "/removable", "0\n");
        QDir().mkpath(f.roots.sys + "/dev/block");
        ASSERT_TRUE(QFile::link(block, f.roots.sys + "/dev/block/" + d.dev));

        // Never read yet: the image's file.
        EXPECT_EQ(Volumes::deviceKeyAt(root, f.roots).value_or(""), "image:/srv/images/" + QString(d.name) + ".img");

        // Listed while it answers: its key is its identity, the UUID read from the device.
        const QString uuid = "uuid:" + d.uuid;
        bool listed = false;
        for (const VolumeItem& v : Volumes::scan({root}, f.roots)) {
            if (v.path != root) continue;
            listed = true;
            EXPECT_EQ(v.identity.value_or(""), uuid);
            EXPECT_EQ(v.diskKey.value_or(""), uuid);
        }
        EXPECT_TRUE(listed);

        // Its device stops answering: the key, asked of no disk, is the same, and the disk removed
        // as a destination is still known as removed.
        f.device("/dev/" + loop, QByteArray());
        EXPECT_EQ(Volumes::deviceKeyAt(root, f.roots).value_or(""), uuid);
        for (const VolumeItem& v : Volumes::scan({root}, f.roots)) {
            if (v.path != root) continue;
            EXPECT_FALSE(v.identity) << v.identity->toStdString();
            EXPECT_EQ(v.diskKey.value_or(""), uuid);
        }
        VolumeItem hung;
        hung.name = d.name;
        hung.path = root;
        hung.diskKey = Volumes::deviceKeyAt(root, f.roots);
        EXPECT_TRUE(Volumes::isRemovedDisk(hung, {uuid}));
    }
}
