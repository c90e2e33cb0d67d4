#include "copy/Space.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/ChildStat.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

using namespace tarvo;

// The card's files counted in the destination's own blocks. The card of 20,000 files of 4,285
// bytes (85.7 MB) was asked 64 KiB a file whatever the disk: "needs 1.5 GB" of a disk of 1 KiB
// blocks with 283 MB free, where the files take 102 MB.
TEST(SpaceEstimator, CardBytesInTheDestinationsBlocks)
{
    struct Case {
        const char* what;
        int64_t blockSize;
        int64_t card;
        const char* needText;  // with the reports' allowance, as the refusal says it
    };
    const int64_t bytes = 85700000, files = 20000;
    const Case cases[] = {
        {"block size not known: a large cluster a file", 0, 1463528864, "1.5 GB"},
        {"ext4 of 1 KiB blocks", 1024, 234728864, "268 MB"},
        {"ext4 of 4 KiB blocks", 4096, 296168864, "330 MB"},
        {"exFAT of 64 KiB clusters", 65536, 1524968864, "1.6 GB"},
        {"exFAT of 128 KiB clusters: more than a fixed 64 KiB", 131072, 2835688864, "2.9 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t card = SpaceEstimator::cardBytes(bytes, files, c.blockSize);
        EXPECT_EQ(card, c.card);
        EXPECT_EQ(formatBytesShort(card + SpaceEstimator::reportBytes(0)), QString(c.needText));
    }

    // Never less than the files take: each rounded up to whole blocks, whatever its size.
    const QList<int64_t> sizes = {0, 1, 1023, 1024, 1025, 4095, 4097, 4285, 65535, 65537, 131073, 1000000007};
    for (const int64_t block : {1024, 4096, 65536, 131072}) {
        int64_t taken = 0, sum = 0;
        for (const int64_t size : sizes) {
            taken += (size + block - 1) / block * block;
            sum += size;
        }
        EXPECT_GE(SpaceEstimator::cardBytes(sum, sizes.size(), block) - SpaceEstimator::reservePerCard, taken) << block;
    }
}

TEST(SpaceEstimator, Figures)
{
    EXPECT_EQ(SpaceEstimator::cardBytes(0, 0), 67108864);
    EXPECT_EQ(SpaceEstimator::cardBytes(1000000000, 100), 1073662464);
    EXPECT_EQ(SpaceEstimator::reportBytes(10), 44040192);
    for (auto [ch, k] : {std::pair{1, 128}, {2, 128}, {3, 192}, {8, 512}, {9, 512}})
        EXPECT_EQ(SpaceEstimator::aacKbps(ch), k);

    Clip mxf;
    mxf.path = "A/B.MXF";
    EXPECT_EQ(SpaceEstimator::sourceMbps(mxf), 100);
    Clip braw;
    braw.format = ClipFormat::braw;
    braw.path = "x.mxf";
    EXPECT_EQ(SpaceEstimator::sourceMbps(braw), 150);
}

TEST(SpaceEstimator, ProxyBytes)
{
    Clip clip;
    clip.path = "C.mov";
    clip.bytes = 100000000;
    ProxySettings s;
    s.enabled = true;
    s.codec = ProxyCodec::proresProxy;
    s.audio = false;
    auto all = [](const Clip&) { return true; };
    ClipInfo info;
    info.duration = 60;
    info.height = 1080;
    auto with = [&](ClipInfo i) { return [i](const Clip&) -> std::optional<ClipInfo> { return i; }; };
    EXPECT_EQ(SpaceEstimator::proxyBytes({clip}, s, all, with(info)), 337500000);
    s.audio = true;
    ClipInfo stereo = info;
    stereo.audioStreams = {2, 2};
    EXPECT_EQ(SpaceEstimator::proxyBytes({clip}, s, all, with(stereo)), 360540000);
    s.audio = false;
    s.height = 720;
    EXPECT_EQ(SpaceEstimator::proxyBytes({clip}, s, all, with(info)), 150000000);
    s.height = 1080;
    EXPECT_EQ(SpaceEstimator::proxyBytes({clip}, s, all), 90000000);
    s.audio = true;
    EXPECT_EQ(SpaceEstimator::proxyBytes({clip}, s, all), 93072000);
    s.codec = ProxyCodec::h264;
    s.audio = false;
    EXPECT_EQ(SpaceEstimator::proxyBytes({clip}, s, all, with(info)), 82500000);
    s.enabled = false;
    EXPECT_EQ(SpaceEstimator::proxyBytes({clip}, s, all, with(info)), 0);
}

TEST(SpacePlanner, ChecksPerVolume)
{
    const auto key = [](const char* k) { return QString(k); };
    QList<VolumeDemand> demands{{key("v1"), "Backup", {100000, 0, 0}}, {key("v2"), "backup", {0, 0, 0}},
                                {key("v3"), "Third", {100000, 0, 0}}};
    QHash<QString, int64_t> free{{"v1", 104999}, {"v2", 0}, {"v3", 99999}};
    const auto problems = SpacePlanner::check(demands, free);
    ASSERT_EQ(problems.size(), 2);
    EXPECT_EQ(problems[0].severity, SpaceSeverity::blocking);
    EXPECT_EQ(problems[0].label, "Third");
    EXPECT_EQ(problems[1].severity, SpaceSeverity::warning);
    EXPECT_TRUE(problems[1].text.startsWith("Only 5 KB will be left on Backup after")) << problems[1].text.toStdString();
    free["v1"] = 105000;
    EXPECT_EQ(SpacePlanner::check(demands, free).size(), 1);

    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("a"));
    QDir().mkpath(tmp.file("b"));
    SpaceExtra extra{500, 7, false, tmp.path()};
    const auto places = SpacePlanner::places({tmp.file("a"), tmp.file("b")}, extra, 1000,
                                             [](const QString& p) { return QFileInfo(p).isDir(); },
                                             [](const QString& p) { return p.section('/', -1); });
    ASSERT_EQ(places.size(), 3);
    EXPECT_EQ(places[0].need, (SpaceNeed{1000, 500, 7}));
    EXPECT_EQ(places[1].need, (SpaceNeed{1000, 0, 7}));
    EXPECT_EQ(places[2].need, (SpaceNeed{0, 500, 0}));
    int asked = 0;
    const auto [problems2, lines] = SpacePlanner::checkPlaces(places, [&](const QString&) -> std::optional<int64_t> {
        ++asked;
        return 0;
    });
    EXPECT_EQ(asked, 1) << "one volume, asked once";
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].need, (SpaceNeed{2000, 1000, 14}));
    ASSERT_EQ(problems2.size(), 1);
    EXPECT_EQ(problems2[0].severity, SpaceSeverity::blocking);
    // A path that cannot be asked keys by its name as written: folders whose names differ only
    // by case are two folders on a case-sensitive disk.
    EXPECT_EQ(SpacePlanner::volumeKey("/no/such/./path/"), SpacePlanner::volumeKey("/no/such/path"));
    EXPECT_NE(SpacePlanner::volumeKey("/no/Such/Path"), SpacePlanner::volumeKey("/no/such/path"));
    EXPECT_EQ((SpaceNeed{0, 5, 5}).partsText("cards"), "proxy ~5 B, report 5 B");
    EXPECT_EQ(SpaceNeed::none().partsText("cards"), "");
}

// A disk that does not answer the question for its free space has no free space known: the check
// says that the disk does not answer and blocks, once for the volume, and never words it as a full
// disk ("free 0 B") while the disk may have room to spare. One that could not be asked at all (no
// helper process could be started) blocks too, in words that say so and never blame the disk. The
// disks that answer are checked as ever.
TEST(SpacePlanner, ADiskNotHeardFromIsSaidNotToAnswerOrNotAskedNeverFull)
{
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("untold"));
    QDir().mkpath(tmp.file("untold/proxies"));
    // Another file system for the disk that answers (only its device number is read: the question
    // for its free space goes to the stand-in below).
    const QString other = QStringLiteral("/proc");
    SpaceExtra extra{500, 7, false, tmp.file("untold/proxies")};
    const QList<SpacePlace> places =
        SpacePlanner::places({tmp.file("untold"), other}, extra, 1000, [](const QString& p) { return QFileInfo(p).isDir(); },
                             [&](const QString& p) {
            return p.startsWith(tmp.path()) ? QStringLiteral("DEST_H") : QStringLiteral("DEST_A");
        });
    ASSERT_EQ(places.size(), 3);
    const QString untoldKey = SpacePlanner::volumeKey(tmp.file("untold"));
    const bool oneVolume = untoldKey == SpacePlanner::volumeKey(other);
    const struct {
        const char* name;
        FreeSpace untold;
        bool silent;
        std::function<QString(const QString&)> text;
    } cases[] = {
        {"silent", FreeSpace(std::nullopt), true,
         [](const QString& label) { return Msg::diskNotAnswering(label, ChildStat::answerLimit); }},
        {"unasked", FreeSpace::unasked(), false, [](const QString& label) { return Msg::folderNotAsked(label); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList asked;
        const auto [problems, lines] = SpacePlanner::checkPlaces(places, [&](const QString& path) {
            asked << path;
            if (SpacePlanner::volumeKey(path) == untoldKey) return c.untold;
            return FreeSpace(int64_t(1) << 40);
        });
        EXPECT_EQ(asked.size(), oneVolume ? 1 : 2) << asked.join(", ").toStdString() << ": each volume asked once";
        ASSERT_FALSE(problems.isEmpty());
        EXPECT_EQ(problems[0].severity, SpaceSeverity::blocking);
        EXPECT_EQ(problems[0].silent, c.silent);
        EXPECT_EQ(problems[0].unasked, !c.silent);
        EXPECT_TRUE(problems[0].label.startsWith("DEST_H")) << problems[0].label.toStdString();
        EXPECT_EQ(problems[0].text, c.text(problems[0].label));
        for (const SpaceProblem& p : problems) {
            EXPECT_FALSE(p.text.contains("free 0")) << p.text.toStdString();
            EXPECT_FALSE(p.text.startsWith("Not enough space")) << p.text.toStdString();
            if (!c.silent) EXPECT_FALSE(p.text.contains("does not answer")) << p.text.toStdString();
        }
        // Nothing is said of the untold volume's room; a volume that answered keeps its line.
        for (const SpaceLine& l : lines) EXPECT_FALSE(l.label.startsWith("DEST_H")) << l.label.toStdString();
        EXPECT_EQ(lines.size(), oneVolume ? 0 : 1);
    }
}

// The headroom warning's figure is what the disk keeps once the offload is written: the check asks
// for the allowances of each card folder and its reports as well, but they are not written and
// stay free. Two card folders on one volume keep two of each.
TEST(SpacePlanner, TheHeadroomWarningSaysWhatTheDiskKeeps)
{
    const SpaceNeed card{SpaceEstimator::cardBytes(500000000000, 1000, 4096), 0, SpaceEstimator::reportBytes(200)};
    struct Case {
        const char* name;
        QList<VolumeDemand> demands;
        const char* text;
    };
    const Case cases[] = {
        {"one card folder", {{"v", "Backup", card}},
         "Only 101 MB will be left on Backup after the offload \u2014 under 5% headroom, the proxy estimate is "
         "approximate."},
        {"two card folders on one volume", {{"v", "Backup", card}, {"v", "Backup", card}},
         "Only 202 MB will be left on Backup after the offload \u2014 under 5% headroom, the proxy estimate is "
         "approximate."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpaceNeed total;
        for (const VolumeDemand& d : c.demands) total = total + d.need;
        // 262,144 bytes beyond what the check asks for.
        const auto problems = SpacePlanner::check(c.demands, {{"v", total.total() + 262144}});
        ASSERT_EQ(problems.size(), 1);
        EXPECT_EQ(problems[0].severity, SpaceSeverity::warning);
        EXPECT_EQ(problems[0].text.toStdString(), c.text);
    }
}
