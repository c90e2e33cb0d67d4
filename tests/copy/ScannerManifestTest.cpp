// The source scan and the copy manifest on their own.

#include "CopyFixture.h"
#include "support/HeldFolder.h"

#include "copy/Manifest.h"
#include "copy/Plan.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "platform/Mounts.h"
#include "platform/Unanswering.h"

#include <QDirIterator>
#include <QJsonDocument>

#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo;
using tarvotest::TempDir;

// The tree mixes names that look like system junk with ones that only resemble it. What is dropped
// depends on both the name and whether it is a file or a folder, so a change to the skip rules
// shows up here as a missing or extra path.
TEST(Scanner, OrdersFilesAndSkipsJunk)
{
    TempDir tmp;
    const QString root = tmp.file("card");
    // Eleven files of one byte each. Two are dropped, the one under .Spotlight-V100 and
    // ._IMG_0001.MOV, so nine stay and target/deep/t makes ten, which is also the total of bytes
    // checked at the end.
    for (const char* f : {"a.MOV", "B.MOV", "A/x", "DCIM/100/x", "DCIM/100-1/x", "DCIM/100A/x", ".Trashes",
                          ".ds_store", "sub/.Spotlight-V100/y", "._IMG_0001.MOV", ".DS_Store/inner"})
        tarvotest::writeFile(root + "/" + f, "x");
    // A folder may start with "._" and still be kept; the same prefix on a file, as in
    // ._IMG_0001.MOV, gets it skipped.
    QDir().mkpath(root + "/._x");
    QDir().mkpath(root + "/target/deep");
    tarvotest::writeFile(root + "/target/deep/t", "t");
    // The link points at a folder inside the card. It has to be skipped and not followed, or
    // target/deep/t would be listed a second time under link/.
    QFile::link(root + "/target", root + "/link");

    const SourceScan scan = Scanner::scan(root);
    QStringList rel;
    for (const SourceFile& f : scan.files) rel.append(f.relPath);
    // The order is that of the characters' codes over the whole path, not of folder by folder or
    // of a language. "-" (45) comes before "/" (47) and "/" before "A" (65), hence 100-1/x, 100/x,
    // 100A/x; capitals come before small letters, hence B.MOV before a.MOV.
    EXPECT_EQ(rel, QStringList({".DS_Store/inner", ".Trashes", ".ds_store", "A/x", "B.MOV", "DCIM/100-1/x",
                                "DCIM/100/x", "DCIM/100A/x", "a.MOV", "target/deep/t"}));
    EXPECT_TRUE(scan.dirs.contains("._x"));
    EXPECT_TRUE(scan.dirs.contains(".DS_Store"));
    EXPECT_TRUE(scan.skipped.contains("sub/.Spotlight-V100"));
    EXPECT_TRUE(scan.skipped.contains("._IMG_0001.MOV"));
    EXPECT_TRUE(scan.skipped.contains("link"));
    // A skipped folder is reported once, by its own path; the file y inside it gets no entry.
    EXPECT_EQ(scan.skipped.filter("Spotlight").size(), 1);
    EXPECT_EQ(scan.totalBytes(), 10);
}

TEST(Scanner, TimesAndTicks)
{
    SourceFile f("x", 1, 0, 100);
    // Ticks are 100 ns long and count from the year 1, so 621355968000000000 is the start of 1970
    // and the file's 100 ns add exactly one.
    EXPECT_EQ(f.ticks(), 621355968000000001LL);
    // The fraction is 999,999,999.6 ns, which rounds up to a whole second. It must carry into the
    // seconds, giving 3 and 0, and not leave a nanosecond field of 1,000,000,000.
    const SourceFile g = SourceFile::fromModified("x", 1, 2.9999999996);
    EXPECT_EQ(g.mtimeSec, 3);
    EXPECT_EQ(g.mtimeNsec, 0);
}

TEST(Scanner, AFolderThatCannotBeListedFailsTheScanNamingIt)
{
    // As root every folder can be listed; the scan runs in a child that gives up root.
    TempDir tmp;
    const QString root = tmp.file("card");
    tarvotest::writeFile(root + "/DCIM/locked/IMG.CR3", "x");
    tarvotest::writeFile(root + "/DCIM/open.CR3", "x");
    for (QString p = root; p.size() > 1; p = QFileInfo(p).path()) ::chmod(QFile::encodeName(p).constData(), 0755);
    ::chmod(QFile::encodeName(root + "/DCIM/locked").constData(), 0000);
    // The child cannot report through the test's own checks, as their results would stay in its
    // copy of the process. It sends the error text through this pipe and the parent compares it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The group is given up first, because after setuid the process no longer has the right to
        // change it. Exit code 3 tells the parent that root could not be given up, which it turns
        // into a skipped test.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        QByteArray msg;
        try {
            Scanner::scan(root);
            msg = "no error";
        } catch (const IOError& e) {
            msg = e.description().toUtf8();
        } catch (const std::exception& e) {
            msg = QByteArray("other: ") + e.what();
        }
        (void)!write(fds[1], msg.constData(), size_t(msg.size()));
        // _exit ends the child on the spot, with no destructors and no exit handlers, so it
        // neither runs on into the parent's half of the test nor cleans up what the parent still
        // uses.
        _exit(0);
    }
    // The parent has to close its own copy of the write end before reading. While any copy is
    // open, read never reports the end of the data and the loop below would not finish.
    close(fds[1]);
    QByteArray got;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ::chmod(QFile::encodeName(root + "/DCIM/locked").constData(), 0755);
    // The skip comes only after the child is reaped and the locked folder has its permissions
    // back, so leaving early here leaves neither behind.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(QString::fromUtf8(got), "opendir " + root + "/DCIM/locked: Permission denied (errno 13)");
}

TEST(Scanner, AnUnreadableRootIsARefusalAndAMissingOneAnError)
{
    TempDir tmp;
    try {
        Scanner::scan(tmp.file("missing"));
        FAIL();
    } catch (const IOError& e) {
        // A missing root is reported under "scan" with code 2 (ENOENT), not under "opendir" as the
        // locked folder inside a card is.
        EXPECT_EQ(e.op, "scan");
        EXPECT_EQ(e.code, 2);
    }
}

TEST(Scanner, CancelIsAskedEveryThousandEntries)
{
    TempDir tmp;
    // With 999 entries the scan ends one short of the first question, so even a callback that
    // would cancel is not called. The file added below is the thousandth and brings exactly one
    // call, whose true ends the scan with CancelledError.
    for (int i = 0; i < 999; ++i) tarvotest::writeFile(tmp.file(QString("c/f%1").arg(i)), "");
    int asked = 0;
    Scanner::scan(tmp.file("c"), [&] { ++asked; return true; });
    EXPECT_EQ(asked, 0);
    tarvotest::writeFile(tmp.file("c/last"), "");
    EXPECT_THROW(Scanner::scan(tmp.file("c"), [&] { ++asked; return true; }), CancelledError);
    EXPECT_EQ(asked, 1);
}

TEST(Manifest, RecordsRoundTripAndTornLinesAreSkipped)
{
    TempDir tmp;
    const QString cardPath = tmp.file("card");
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1714558830700, Qt::UTC);
    const ManifestRecord a = ManifestRecord::make("file", 1, "A/B.MOV", 10, t, QString("00000000000000ff"),
                                                  std::nullopt, std::nullopt, 65536, 0, {"0000000000000001"});
    // The time given ends in 700 ms; the record holds the whole second below it, cut off and not
    // rounded up to 1714558831.
    EXPECT_EQ(a.modified.toSecsSinceEpoch(), 1714558830);
    // The key is left out of this record's line, so reading has to fill in the same value by
    // itself for the record to compare equal further down.
    EXPECT_FALSE(ManifestFile::line(a).contains("\"first\""));
    EXPECT_TRUE(ManifestFile::line(a).contains("\"path\":\"A/B.MOV\""));
    QDir().mkpath(cardPath);   // the card folder is claimed before anything is recorded in it
    ManifestFile::append(tarvotest::heldFolder(cardPath), {a});
    // A torn line, then more records.
    QFile f(ManifestFile::path(cardPath));
    ASSERT_TRUE(f.open(QIODevice::Append));
    // The line stops in the middle of a value and has no newline, as when a write was cut short.
    f.write("{\"v\":1,\"kind\":\"fi");
    f.write("");
    f.close();
    // This append finds the file ending in the middle of a line. It must begin a new line first:
    // joined to the torn text, the record would be unreadable too and only one would come back.
    ManifestFile::append(tarvotest::heldFolder(cardPath), {a});
    tarvotest::writeFile(ManifestFile::path(cardPath) + ".x", "");
    QFile g(ManifestFile::path(cardPath));
    ASSERT_TRUE(g.open(QIODevice::Append));
    // Three well-formed JSON lines that must still be passed over: a version that is not 1, no
    // version at all, and an empty path.
    g.write("{\"v\":2,\"path\":\"x\"}\n{\"path\":\"y\"}\n{\"v\":1,\"path\":\"\"}\n");
    g.close();
    const auto records = ManifestFile::read(cardPath);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0], a);
    EXPECT_EQ(records[1], a);
    // The hash is kept as 16 hexadecimal digits, so "00000000000000ff" reads back as 255.
    EXPECT_EQ(*a.xxh64Value(), 255u);
}

TEST(Manifest, WhetherAGenerationIsClosedIsToldAsTheWholeRecordsTellIt)
{
    // The close's own look reads only the lines that can be an "end" record: every manifest here
    // must get the answer the records read whole give.
    const QByteArray file = R"({"v":1,"kind":"file","gen":1,"path":"A/end.JPG","size":5})";
    struct Case {
        const char* what;
        QByteArray text;
        int generation;
        bool closed;
    };
    const Case cases[] = {
        {"files only", file + "\n" + file + "\n", 1, false},
        {"its end", file + "\n" + R"({"v":1,"kind":"end","gen":1,"path":"_REPORT/r.json","size":0})" + "\n", 1, true},
        {"another generation's end", R"({"v":1,"kind":"end","gen":2,"path":"r","size":0})" "\n", 1, false},
        {"an end written with spaces", R"({ "v" : 1, "kind" : "end", "gen" : 3, "path" : "r" })" "\n", 3, true},
        {"an end whose kind is escaped", R"({"v":1,"kind":"\u0065nd","gen":1,"path":"r"})" "\n", 1, true},
        {"an end as the last line without its newline", file + "\n" + R"({"v":1,"kind":"end","gen":1,"path":"r"})", 1, true},
        {"a torn end", file + "\n" + R"({"v":1,"kind":"end","gen":1,"pa)" "\n", 1, false},
        {"an end of an unknown version", R"({"v":2,"kind":"end","gen":1,"path":"r"})" "\n", 1, false},
        {"a file line naming the word", R"({"v":1,"kind":"file","gen":1,"path":"\"end\"","size":1})" "\n", 1, false},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const QString cardPath = tmp.file("card");
        QDir().mkpath(cardPath + "/_REPORT");
        tarvotest::writeFile(ManifestFile::path(cardPath), c.text);
        const CardFolder held = tarvotest::heldFolder(cardPath);
        // Both forms of closes are held to the same expected value: this one judges records
        // already read whole, the next looks into the folder's manifest itself.
        EXPECT_EQ(ManifestFile::closes(ManifestFile::read(held), c.generation), c.closed) << c.what;
        EXPECT_EQ(ManifestFile::closes(held, c.generation), c.closed) << c.what;
    }
    TempDir none;
    QDir().mkpath(none.file("card"));
    // A card folder with no manifest in it counts as not closed, and asking is not an error.
    EXPECT_FALSE(ManifestFile::closes(tarvotest::heldFolder(none.file("card")), 1));
}

TEST(Manifest, NumbersThatDoNotFitTheirFieldAreRefused)
{
    // 2^32 + 1 would wrap round to a version 1 (and a generation 1) if it were narrowed.
    struct Case {
        const char* line;
        bool kept;
    };
    // -4294967295 is 1 - 2^32, so it too would turn into generation 1 if cut to 32 bits.
    // 2147483647 is the largest 32-bit signed value and still fits, and 1.5 is refused, not cut to
    // 1.
    const Case cases[] = {
        {R"({"v":1,"gen":2,"path":"a","size":5})", true},
        {R"({"v":4294967297,"gen":1,"path":"a"})", false},
        {R"({"v":1,"gen":4294967297,"path":"a"})", false},
        {R"({"v":1,"gen":-4294967295,"path":"a"})", false},
        {R"({"v":1,"gen":2147483647,"path":"a"})", true},
        {R"({"v":1,"gen":1.5,"path":"a"})", false},
    };
    for (const Case& c : cases) {
        const auto record = ManifestRecord::fromJson(QJsonDocument::fromJson(c.line).object());
        EXPECT_EQ(record.has_value(), c.kept) << c.line;
    }
}

TEST(Manifest, CheckpointsAddUpOnlyInOrder)
{
    // Makes a checkpoint for blocks first to first + n - 1, each block's value being its own
    // number. The default size is 100 MiB, which is 1600 blocks of 65536, so none of these
    // checkpoints completes the file.
    auto part = [](int64_t first, int n, int64_t size = 100 << 20) {
        std::vector<uint64_t> blocks;
        for (int i = 0; i < n; ++i) blocks.push_back(uint64_t(first + i));
        return ManifestRecord::make("part", 1, "Clip/A.MOV", size, 1000, std::nullopt, 65536, first,
                                    ManifestRecord::hex(blocks));
    };
    // Each checkpoint starts where the one before ended, at 64 and then 128, so all of them count:
    // 64 + 64 + 10 = 138.
    EXPECT_EQ(ManifestFile::parts({part(0, 64), part(64, 64), part(128, 10)}, 1).value("Clip/A.MOV").blocks.size(), 138u);
    // Blocks 64 to 127 are absent. The checkpoint at 128 cannot be joined on, and only the first
    // 64 blocks stand.
    EXPECT_EQ(ManifestFile::parts({part(0, 64), part(128, 10)}, 1).value("Clip/A.MOV").blocks.size(), 64u);
    // The second checkpoint starts at the right block but gives the file's size as 5, so it speaks
    // of a different file and adds nothing.
    EXPECT_EQ(ManifestFile::parts({part(0, 64), part(64, 64, 5)}, 1).value("Clip/A.MOV").blocks.size(), 64u);
    // A checkpoint at block 0 starts the file over: its 3 blocks replace the 64 gathered before
    // and are not added to them.
    EXPECT_EQ(ManifestFile::parts({part(0, 64), part(0, 3)}, 1).value("Clip/A.MOV").blocks.size(), 3u);
    // Keyed by the path as written: a name that differs only by case is another file's.
    EXPECT_FALSE(ManifestFile::parts({part(0, 64)}, 1).contains("clip/a.mov"));
    // Checkpoints count only for the generation asked for; those of generation 1 give generation 2
    // nothing.
    EXPECT_TRUE(ManifestFile::parts({part(0, 64)}, 2).isEmpty());
    ManifestRecord bad = part(0, 2);
    // One value that is not a full hash spoils the whole record: blockValues gives nothing, and
    // parts drops the record along with its good first block.
    bad.blocks[1] = "abc";
    EXPECT_FALSE(bad.blockValues());
    EXPECT_TRUE(ManifestFile::parts({bad}, 1).isEmpty());
    // The number of blocks must match the size: an empty file has none, so one block is refused,
    // while a single byte needs one however large the block is.
    EXPECT_FALSE(BlockManifest::make(0, 65536, {1}));
    EXPECT_TRUE(BlockManifest::make(1, 16 << 20, {1}));
    // Sizes read from a manifest may be anything: the block count must not wrap around.
    constexpr int64_t huge = std::numeric_limits<int64_t>::max();
    // Rounding up by adding block size - 1 before dividing would overflow 64 bits here. The true
    // count is 1, which is why the next line, offering no blocks, is refused.
    EXPECT_EQ(BlockManifest::countFor(huge, huge), 1);
    EXPECT_FALSE(BlockManifest::make(huge, huge, {}));
}

TEST(Plan, CardPathsAndRawValues)
{
    TarvoPlan plan("/src", {}, "2024-05-01", "A001", {"/Volumes/A", "/Volumes/B/"});
    // Each path is root, date and card name joined by "/". The root is used as it was given, so
    // its trailing slash shows up as a double one.
    EXPECT_EQ(plan.cardPaths(), QStringList({"/Volumes/A/2024-05-01/A001", "/Volumes/B//2024-05-01/A001"}));
    // A list that is set but empty still takes the place of the computed paths; it does not fall
    // back to the roots.
    plan.fixedCardPaths = QStringList();
    EXPECT_TRUE(plan.cardPaths().isEmpty());
    EXPECT_FALSE(fileStateFromRawValue("Written"));
    EXPECT_EQ(fileStateFromRawValue("written"), FileState::written);
    EXPECT_FALSE(phaseFromRawValue(""));
    TarvoEngine engine;
    EXPECT_EQ(engine.snapshot().totalFiles, 0);
    EXPECT_TRUE(engine.blocks(-1).empty());
}

TEST(Preflight, RefusesInItsFixedOrder)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    tarvotest::writeFile(card + "/A.MOV", "x");
    QDir().mkpath(tmp.file("d1"));
    QDir().mkpath(tmp.file("d2"));
    // Runs prepare on a new engine, so no case inherits state from another, and gives back the
    // refusal's code, or nothing if prepare accepts. An empty source stands for the good card, and
    // an exception of any other type fails the test.
    auto code = [&](TarvoOptions o, QStringList roots, std::optional<QString> date = std::nullopt,
                    QString source = QString()) -> std::optional<PreflightCode> {
        TarvoEngine e(o);
        try {
            e.prepare(source.isEmpty() ? card : source, roots, std::nullopt, date);
        } catch (const TarvoError& err) {
            return err.code();
        }
        return std::nullopt;
    };
    TarvoOptions ok = copytest::smallOptions();
    TarvoOptions o = ok;
    o.chunkSize = 6144;
    EXPECT_EQ(code(o, {tmp.file("d1")}), PreflightCode::chunkSize);
    o = ok;
    o.bufferCount = 1;
    EXPECT_EQ(code(o, {tmp.file("d1")}), PreflightCode::bufferCount);
    // The month lacks its leading zero. The date becomes a folder name, so it must have the exact
    // form and not merely be understandable.
    EXPECT_EQ(code(ok, {tmp.file("d1")}, QString("2024-1-05")), PreflightCode::date);
    EXPECT_EQ(code(ok, {tmp.file("d1")}, std::nullopt, tmp.file("nope")), PreflightCode::sourceNotFound);
    EXPECT_EQ(code(ok, {}), PreflightCode::noDestination);
    // The same folder with a trailing slash is still the same destination; comparing the texts
    // alone would let it through.
    EXPECT_EQ(code(ok, {tmp.file("d1"), tmp.file("d1") + "/"}), PreflightCode::duplicateDestination);
    EXPECT_EQ(code(ok, {tmp.file("d1"), tmp.file("nope")}), PreflightCode::destinationNotFound);
    o = ok;
    o.allowSameDevice = false;
    // d1 and d2 lie in one temporary folder and so on one volume, as does the card, which the
    // sameVolumeAsSource case relies on.
    EXPECT_EQ(code(o, {tmp.file("d1"), tmp.file("d2")}), PreflightCode::sharedVolume);
    o = ok;
    o.allowSourceVolume = false;
    EXPECT_EQ(code(o, {tmp.file("d1")}), PreflightCode::sameVolumeAsSource);
    EXPECT_EQ(code(ok, {tmp.file("d1")}), std::nullopt);
    // This case comes last because the folder stays on the card from here on. Its name is in small
    // letters, unlike the _REPORT used elsewhere, and must be recognised all the same.
    QDir().mkpath(card + "/_report");
    EXPECT_EQ(code(ok, {tmp.file("d1")}), PreflightCode::sourceIsTarvo);
    // Nothing was written by any of them.
    EXPECT_TRUE(QDir(tmp.file("d1")).isEmpty());
}

TEST(Preflight, SpaceCheckRefusesAShortVolume)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    tarvotest::writeFile(card + "/A.MOV", "x");
    QDir().mkpath(tmp.file("d1"));
    TarvoEngine e(copytest::smallOptions());
    auto eFaults = std::make_shared<copytest::Faults>();
    e.setFaults(eFaults);
    // The destination is made to report 1000 free bytes, far below the margin of 67108864 that the
    // need includes even for a one-byte card.
    eFaults->freeBytes = [](const QString&) -> std::optional<int64_t> { return 1000; };
    try {
        e.prepare(card, {tmp.file("d1")});
        FAIL();
    } catch (const TarvoError& err) {
        EXPECT_EQ(err.code(), PreflightCode::noSpace);
        EXPECT_TRUE(err.description().startsWith("Not enough space on "));
    }
    // The space lines can still be read after prepare has thrown, so the numbers behind a refusal
    // can be shown.
    EXPECT_EQ(e.spaceLines().size(), 1);
    // The one-byte file in a block of the destination's, its records and the card's margin.
    const auto space = Mounts::space(tmp.file("d1"));
    ASSERT_TRUE(space);
    ASSERT_GT(space->blockSize, 0);
    // With blocks of 4096, for example, this is 1 + 4096 + recordsPerFile + 67108864. The block
    // size is read from the real volume, since it differs between machines.
    EXPECT_EQ(e.spaceLines()[0].need.card, 1 + space->blockSize + SpaceEstimator::recordsPerFile + 67108864);
}

// A destination that an earlier copy gave up as not answering (held in Unanswering) and that
// answers again by the time the next card's backup starts: its free space is asked again, not
// taken as none. Before, the held disk's space was never asked and the backup was refused with
// "Not enough space on … free 0 B" on a disk with room to spare.
TEST(Preflight, ADestinationGivenUpBeforeThatAnswersAgainHasItsSpaceRead)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    tarvotest::writeFile(card + "/A.MOV", "x");
    QDir().mkpath(tmp.file("d1"));
    TarvoEngine e(copytest::smallOptions());
    // Only the mark is set; the folder itself is sound and answers as soon as it is asked.
    Unanswering::mark(tmp.file("d1"));
    ASSERT_TRUE(Unanswering::holds(tmp.file("d1")));
    try {
        e.prepare(card, {tmp.file("d1")});
    } catch (const TarvoError& err) {
        FAIL() << err.description().toStdString();
    }
    ASSERT_EQ(e.spaceLines().size(), 1);
    // No fault replaces the free space in this test, so a value above zero can only come from
    // asking the disk.
    EXPECT_GT(e.spaceLines()[0].free, 0);
    EXPECT_FALSE(Unanswering::holds(tmp.file("d1"))) << "the disk answered: its mark is gone";
}

TEST(Scanner, ANameThatIsNotUtf8FailsTheScan)
{
    TempDir tmp;
    QDir().mkpath(tmp.file("card/DCIM"));
    // The path is put together as bytes and opened with the system call, because 0xFF never occurs
    // in UTF-8 and the name could not pass through a QString unchanged.
    const QByteArray bad = QFile::encodeName(tmp.file("card/DCIM")) + "/A\xff.MOV";
    const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // A file system that refuses such names stops the test here, before the scan could be blamed
    // for it.
    ASSERT_GE(fd, 0);
    ::close(fd);
    try {
        Scanner::scan(tmp.file("card"));
        FAIL() << "the scan should refuse the name";
    } catch (const IOError& e) {
        // A sentence a user can act on: the folder, the name with its bad byte shown escaped.
        EXPECT_EQ(e.description(), "The folder \"" + tmp.file("card/DCIM")
                                       + "\" on the card holds a name that is not valid UTF-8 (\"A\\xFF.MOV\"), so the "
                                         "card cannot be backed up. Rename that file or folder on the card, then add the "
                                         "card again.");
    }
}
