// The copy run end to end: a generated card to three destinations, checked byte for byte and
// against xxhsum, and the failures on either side.

#include "CopyFixture.h"

#include "copy/DestWriter.h"
#include "copy/Manifest.h"
#include "foundation/IO.h"

#include <QDirIterator>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace tarvo;
using namespace copytest;
using tarvotest::TempDir;

namespace {

// "hex  name" lines of xxhsum -H64, or "XXH3 (name) = hex" lines of -H3 → name → hex.
QMap<QString, QString> xxhsum(const QString& algo, const QStringList& names, const QString& dir)
{
    // The names are passed as given and resolved against dir, so the keys of the map are the very
    // strings the caller asked for.
    QMap<QString, QString> out;
    const auto r = tarvotest::run("xxhsum", QStringList{algo} + names, dir);
    for (const QByteArray& raw : r.out.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) continue;
        // For "XXH3 (0) = ab" the closing mark is at 7, so the name is the 1 character from 6 and
        // the hash starts at 11. Searching from the end keeps a name whole that itself contains ")
        // = ".
        if (line.startsWith("XXH3 (")) {
            const int close = int(line.lastIndexOf(") = "));
            out.insert(line.mid(6, close - 6), line.mid(close + 4));
        } else {
            // The name is everything after the first double space, so further double spaces inside
            // it survive.
            out.insert(line.section("  ", 1), line.section("  ", 0, 0));
        }
    }
    return out;
}

} // namespace

TEST(CopyEngine, CopiesACardToThreeDestinationsOnceAndProvesIt)
{
    SKIP_WITHOUT_TOOL("xxhsum");
    TempDir tmp;
    const QString card = tmp.file("card");
    const auto files = makeCard(card);
    QStringList roots{tmp.file("d1"), tmp.file("d2"), tmp.file("d3")};
    for (const QString& r : roots) QDir().mkpath(r);

    TarvoOptions options = smallOptions();
    TarvoEngine engine(options);
    // Unlike most tests here this one keeps the reports switched on, because it looks for the JSON
    // report in each card folder further down.
    auto engineFaults = std::make_shared<Faults>();
    engine.setFaults(engineFaults);
    const TarvoPlan plan = planFor(card, roots);
    const int64_t cardBytes = plan.scan.totalBytes();

    // The reader never runs more than the pool (its chunks and its small buffers) ahead of the
    // slowest writer.
    std::atomic<int64_t> worstLead{0};
    // Runs during the copy, after a chunk is read. The lead is what was read less what one
    // destination has written, and the maximum over the destinations is the lead over the slowest.
    // It is checked against the limit once the run is over.
    engineFaults->afterChunk = [&](int) {
        const ProgressSnapshot s = engine.snapshot();
        for (int64_t w : s.writtenBytes) worstLead = std::max<int64_t>(worstLead, s.readBytes - w);
    };
    const TarvoReport report = engine.run(plan);

    const ProgressSnapshot done = engine.snapshot();
    EXPECT_EQ(done.phase, ProgressSnapshot::Phase::done);
    // One card's worth of bytes although there are three destinations; a separate read for each
    // would give three times as much.
    EXPECT_EQ(done.readBytes, cardBytes) << "the card is read exactly once";
    EXPECT_EQ(done.totalBytes, cardBytes);
    EXPECT_EQ(done.totalFiles, int(plan.scan.files.size()));
    EXPECT_EQ(done.errors, 0);
    EXPECT_LE(worstLead.load(), TarvoEngine::bytesInFlight(options));
    for (int64_t w : done.writtenBytes) EXPECT_EQ(w, cardBytes);
    for (int64_t v : done.verifiedBytes) EXPECT_EQ(v, cardBytes);

    EXPECT_TRUE(report.verified);
    // The count is compared with the files makeCard returned, which leave out the junk and the
    // link, so a scanner that kept one of those would fail here before the states are looked at.
    ASSERT_EQ(report.files.size(), files.size());
    for (const auto& entry : report.files)
        for (const QString& state : entry.destinations) EXPECT_EQ(state, "verified") << entry.path.toStdString();
    EXPECT_TRUE(report.skipped.contains(".DS_Store"));
    EXPECT_TRUE(report.skipped.contains("LINK.BIN"));
    EXPECT_TRUE(report.skipped.contains(".Spotlight-V100"));

    for (const QString& root : roots) {
        const QString cardPath = root + "/2024-05-01/CARD01";
        for (auto it = files.begin(); it != files.end(); ++it)
            EXPECT_EQ(tarvotest::readFile(cardPath + "/" + it.key()), it.value()) << it.key().toStdString();
        EXPECT_FALSE(QFileInfo::exists(cardPath + "/.DS_Store"));
        EXPECT_FALSE(QFileInfo::exists(cardPath + "/LINK.BIN"));
        EXPECT_FALSE(QFileInfo::exists(cardPath + "/.Spotlight-V100"));
        EXPECT_TRUE(partFilesUnder(root).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(cardPath + "/_REPORT/tarvo_report.json"));

        // The manifest's hashes agree with an independent tool.
        const auto records = ManifestFile::files(ManifestFile::read(cardPath), 1);
        ASSERT_EQ(records.size(), files.size());
        const auto whole = xxhsum("-H64", files.keys(), card);
        TempDir blocksDir;
        QStringList blockNames;
        QMap<QString, QStringList> expectedBlocks;
        // Cuts the original bytes into the blocks the manifest should describe. C0001.MP4 has 9 *
        // 65536 + 12345 = 602169 bytes and gives ten blocks, the last of 12345 bytes; EMPTY.BIN
        // never enters the inner loop and must have no block hashes at all.
        for (auto it = files.begin(); it != files.end(); ++it) {
            const ManifestRecord rec = records.value(it.key());
            EXPECT_EQ(rec.xxh64.value_or(""), whole.value(it.key())) << it.key().toStdString();
            EXPECT_EQ(rec.blockSize, kChunk);
            for (int64_t off = 0, b = 0; off < it.value().size(); off += kChunk, ++b) {
                // A running number names each block, so blocks of different files cannot collide
                // in the one flat folder, and a single xxhsum call can hash them together.
                const QString name = QString::number(blockNames.size());
                tarvotest::writeFile(blocksDir.file(name), it.value().mid(off, kChunk));
                blockNames.append(name);
                expectedBlocks[it.key()].append(name);
            }
        }
        const auto blockHashes = xxhsum("-H3", blockNames, blocksDir.path());
        for (auto it = files.begin(); it != files.end(); ++it) {
            // Puts the hashes back into the order of the blocks within the file; the manifest must
            // match in order and in number, not just in content.
            QStringList want;
            for (const QString& n : expectedBlocks.value(it.key())) want.append(blockHashes.value(n));
            EXPECT_EQ(records.value(it.key()).blocks, want) << it.key().toStdString();
        }
    }
}

TEST(CopyEngine, ReadingTheCardLeavesItsAccessTimesAlone)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    tarvotest::writeFile(card + "/CLIP/A.MOV", tarvotest::randomBytes(3 * kChunk + 5));
    // Access times older than the modification times make a relatime mount update them on read.
    const QStringList paths{card, card + "/CLIP", card + "/CLIP/A.MOV"};
    // The first entry sets the access time to a fixed second in the past, the second leaves the
    // modification time as the write above made it. The access time is therefore the older one,
    // and a plain read would move it.
    const timespec old[2] = {{946684800, 0}, {0, UTIME_OMIT}};
    for (const QString& p : paths) ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(p).constData(), old, 0), 0);
    QDir().mkpath(tmp.file("d1"));
    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    // Both prepare and run come after the times are set, so whatever either of them reads of the
    // card counts. The folders are checked as well as the file, since listing a folder can move
    // its access time too.
    engine.run(engine.prepare(card, {tmp.file("d1")}, QString("X"), QString("2024-05-01")));
    for (const QString& p : paths) {
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(p).constData(), &st), 0);
        EXPECT_EQ(st.st_atim.tv_sec, 946684800) << p.toStdString();
    }
}

TEST(CopyEngine, ADestinationThatFailsFailsOnlyThere)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    const auto files = makeCard(card);
    const QString good = tmp.file("good");
    QDir().mkpath(good);

    struct Case {
        const char* name;
        QString mountOptions;
        bool readOnly;
        QString expectedText;
    };
    // The card holds about 1.2 MiB, far more than 256k, so the first disk fills up partway. The 4m
    // disk has room for it, which leaves the read-only state as the sole reason for the second
    // case to fail.
    const QList<Case> cases{
        {"full", "size=256k", false, "No space left on device (errno 28)"},
        {"read-only", "size=4m", true, "Read-only file system (errno 30)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bad = tmp.file(QString("bad-") + c.name);
        TmpfsMount mount(bad, c.mountOptions);
        // Leaves the whole test, not just this case: without the right to mount, neither case can
        // run.
        if (!mount.ok()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        TarvoPlan plan = planFor(card, {good, bad});
        // One card folder per destination, in the order of the roots. The good side gets a folder
        // named after the case, so the second case does not meet the files of the first.
        plan.fixedCardPaths = QStringList{good + "/" + c.name, bad + "/CARD"};
        // The folders must be made after the mount, or they would lie hidden beneath it, and
        // before the remount, after which nothing can be created. With them in place it is the
        // files that run into the error.
        QDir().mkpath(bad + "/CARD");
        for (const QString& d : plan.scan.dirs) QDir().mkpath(bad + "/CARD/" + d);
        if (c.readOnly) {
            ASSERT_TRUE(mount.remountReadOnly());
        }

        TarvoEngine engine(smallOptions());
        auto engineFaults = noReports(engine);
        const TarvoReport report = engine.run(plan);
        // Failures of a destination do not count here; this number stays at 0 even when each file
        // fails on the bad disk.
        EXPECT_EQ(engine.snapshot().errors, 0);
        int failedOnBad = 0;
        for (const auto& entry : report.files) {
            EXPECT_EQ(entry.destinations.value(0), "verified") << entry.path.toStdString();
            if (entry.destinations.value(1) == "failed") {
                ++failedOnBad;
                EXPECT_TRUE(entry.errors.value(1).value_or("").contains(c.expectedText))
                    << entry.errors.value(1).value_or("").toStdString();
            }
        }
        EXPECT_GT(failedOnBad, 0);
        // On the full disk some small files may still fit, so the number of failures is left open
        // there. On the read-only one not even the empty file can be made, so the count must be
        // that of the whole card.
        if (c.readOnly) {
            EXPECT_EQ(failedOnBad, files.size());
        }
        EXPECT_TRUE(partFilesUnder(good).isEmpty());
        EXPECT_TRUE(partFilesUnder(bad).isEmpty());
        for (auto it = files.begin(); it != files.end(); ++it)
            EXPECT_EQ(tarvotest::readFile(good + "/" + c.name + "/" + it.key()), it.value());
    }
}

TEST(CopyEngine, ADestinationRemovedDuringTheCopyFailsOnlyThere)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    const auto files = makeCard(card);
    const QStringList roots{tmp.file("d1"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);
    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    std::atomic<bool> removed{false};
    // Pulls the second destination's date folder away at the first write there for a file with
    // index 4 or higher. The exchange makes it happen once, however often and from whichever
    // thread the hook is called.
    engineFaults->beforeWriteOf = [&](int d, int i) {
        if (d == 1 && i >= 4 && !removed.exchange(true)) QDir(roots[1] + "/2024-05-01").removeRecursively();
    };
    const TarvoReport report = engine.run(planFor(card, roots));
    // Without this the test could pass for the wrong reason, or fail obscurely, if the hook had
    // never fired.
    ASSERT_TRUE(removed);
    EXPECT_EQ(engine.snapshot().errors, 0);
    int failed = 0;
    for (const auto& entry : report.files) {
        EXPECT_EQ(entry.destinations.value(0), "verified");
        // Which files are lost depends on how far the writer had got, so the test fixes no number,
        // but a file must end as failed or verified and in no other state.
        if (entry.destinations.value(1) == "failed") ++failed;
        else EXPECT_EQ(entry.destinations.value(1), "verified") << entry.path.toStdString();
    }
    EXPECT_GT(failed, 0);
    EXPECT_TRUE(partFilesUnder(roots[0]).isEmpty());
    EXPECT_TRUE(partFilesUnder(roots[1]).isEmpty());
}

TEST(CopyEngine, SourceFailuresFailTheFileEverywhereAndTheRunGoesOn)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    const auto files = makeCard(card);
    const QStringList roots{tmp.file("d1"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);
    const TarvoPlan plan = planFor(card, roots);
    // This is index 0, the first file of the plan.
    const int vanishing = int(plan.scan.files.indexOf(plan.scan.files.value(0)));
    int growing = -1;
    // The file that grows is looked up by path, as its index depends on the scanner's order. It
    // spans ten chunks, so there is still data to read when it grows after the first.
    for (int i = 0; i < plan.scan.files.size(); ++i)
        if (plan.scan.files[i].relPath == "PRIVATE/M4ROOT/CLIP/C0001.MP4") growing = i;
    ASSERT_GE(growing, 0);

    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    // The plan was made while the file still existed, so the engine goes to open a path that has
    // just gone and gets errno 2.
    engineFaults->beforeFile = [&](int i) {
        if (i == vanishing) QFile::remove(card + "/" + plan.scan.files[i].relPath);
    };
    bool grown = false;
    engineFaults->afterChunk = [&](int i) {
        // The hook runs for each chunk; without the flag the file would grow by 100 bytes again
        // and again, and the size expected below would be wrong.
        if (i == growing && !grown) {
            grown = true;
            QFile f(card + "/" + plan.scan.files[i].relPath);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write(QByteArray(100, 'x'));
        }
    };
    const TarvoReport report = engine.run(plan);
    // One error per file that could not be read properly, not one per destination: two files
    // failing on two destinations make 2, not 4.
    EXPECT_EQ(engine.snapshot().errors, 2);

    const QString vanishedPath = card + "/" + plan.scan.files[vanishing].relPath;
    const auto& v = report.files[vanishing];
    EXPECT_EQ(v.sourceError.value_or(""), "open " + vanishedPath + ": No such file or directory (errno 2)");
    const auto& g = report.files[growing];
    const int64_t size = plan.scan.files[growing].size;
    // The size found comes first, the planned size second: 602269 != 602169.
    EXPECT_EQ(g.sourceError.value_or(""), QString("source size changed during copy (%1 != %2)").arg(size + 100).arg(size));
    for (int d = 0; d < 2; ++d) {
        EXPECT_EQ(v.destinations.value(d), "failed");
        // A destination repeats the error of the source behind a "source: " prefix, which tells it
        // apart from a failure of its own.
        EXPECT_EQ(v.errors.value(d).value_or(""), "source: " + *v.sourceError);
        EXPECT_EQ(g.destinations.value(d), "failed");
        EXPECT_EQ(g.errors.value(d).value_or(""), "source: " + *g.sourceError);
    }
    int verified = 0;
    for (const auto& entry : report.files)
        if (entry.destinations.value(0) == "verified" && entry.destinations.value(1) == "verified") ++verified;
    // Nine files on the card, less the two spoiled ones, leaves seven that must be verified on
    // both destinations.
    EXPECT_EQ(verified, files.size() - 2);
    EXPECT_TRUE(partFilesUnder(tmp.path()).isEmpty());
}

TEST(CopyEngine, BytesChangedBeforeTheReadBackFailThatCopyOnly)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    const auto files = makeCard(card);
    const QStringList roots{tmp.file("d1"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);
    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    const QString victim = roots[1] + "/2024-05-01/CARD01/DCIM/100CANON/IMG_0003.CR3";
    // Called between writing and reading back, when the file already has its final name. The copy
    // itself went well, so the damage can come to light only by reading the destination again.
    engineFaults->beforeRead = [&] {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(kChunk + 17);
        // Peeking leaves the position where it is, so the write lands on the same byte, the 18th
        // of the second block. XOR with a value other than zero is sure to change it, and the file
        // keeps its size, so a check of sizes would miss it.
        const char c = f.peek(1).at(0);
        f.write(QByteArray(1, char(c ^ 0x5a)));
        f.close();
    };
    const TarvoReport report = engine.run(planFor(card, roots));
    // The verified flag stays true even though a copy failed, so it cannot be taken to mean that
    // the files passed. The answer on formatting does turn to no.
    EXPECT_TRUE(report.verified);
    EXPECT_FALSE(report.safeToFormat());
    for (const auto& entry : report.files) {
        EXPECT_EQ(entry.destinations.value(0), "verified");
        if (entry.path == "DCIM/100CANON/IMG_0003.CR3") {
            EXPECT_EQ(entry.destinations.value(1), "failed");
            const QString err = entry.errors.value(1).value_or("");
            // The hash of the damaged copy is not pinned down, but the message must end with the
            // source hash that the report gives for the same file.
            EXPECT_TRUE(err.startsWith("HASH MISMATCH: dest ")) << err.toStdString();
            EXPECT_TRUE(err.endsWith(" != source " + entry.xxh64.value_or("?"))) << err.toStdString();
        } else {
            EXPECT_EQ(entry.destinations.value(1), "verified");
        }
    }
}

TEST(CopyEngine, AFailedDeviceFlushFailsTheFilesItWasToMakeDurable)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    makeCard(card);
    const QStringList roots{tmp.file("d1"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);
    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    // Fails the flush of the second destination alone, each time it is asked for. The writes
    // themselves succeed, so without heeding the flush the files would look fine.
    engineFaults->flushErrorOf = [](int d) { return d == 1 ? EIO : 0; };
    const TarvoPlan plan = planFor(card, roots);
    const TarvoReport report = engine.run(plan);
    const QString text = "syncfs " + roots[1] + "/2024-05-01/CARD01: Input/output error (errno 5)";
    // Read back from the disk after the run, so it shows what a later run would find recorded.
    const auto records = ManifestFile::files(ManifestFile::read(roots[1] + "/2024-05-01/CARD01"), 1);
    for (int i = 0; i < report.files.size(); ++i) {
        const auto& entry = report.files[i];
        EXPECT_EQ(entry.destinations.value(0), "verified");
        // Files with a sync of their own were durable before the flush.
        if (plan.scan.files[i].size >= engine.options.fullSyncThreshold) {
            // The limit is 4 * 65536 = 262144 bytes. C0001.MP4 with 602169 is the one file of this
            // card to reach it; the next largest has 196609.
            EXPECT_EQ(entry.destinations.value(1), "verified") << entry.path.toStdString();
            EXPECT_TRUE(records.contains(entry.path));
        } else {
            // The other eight files, the empty one included, relied on the device flush and carry
            // its error word for word.
            EXPECT_EQ(entry.destinations.value(1), "failed") << entry.path.toStdString();
            EXPECT_EQ(entry.errors.value(1).value_or(""), text);
            EXPECT_FALSE(records.contains(entry.path)) << "no record for a file that is not durable";
        }
    }
}

TEST(CopyEngine, TwoBackupsStartedAtOnceNeverShareACardFolder)
{
    TempDir tmp;
    const QString card1 = tmp.file("card1"), card2 = tmp.file("card2");
    makeCard(card1, 1);
    makeCard(card2, 2);
    const QStringList roots{tmp.file("d1"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);
    // Both prepared before either runs: both propose the same free name.
    TarvoEngine e1(smallOptions()), e2(smallOptions());
    auto e1Faults = noReports(e1);
    auto e2Faults = noReports(e2);
    // Preparing only proposes a name and reserves nothing, so the clash has to be settled while
    // the two runs are under way.
    const TarvoPlan p1 = e1.prepare(card1, roots, QString("SAME"), QString("2024-05-01"));
    const TarvoPlan p2 = e2.prepare(card2, roots, QString("SAME"), QString("2024-05-01"));
    ASSERT_EQ(p1.cardName, p2.cardName);
    TarvoReport r1, r2;
    // Each thread writes a report of its own, and both are joined before anything is read, so the
    // test needs no lock.
    std::thread t1([&] { r1 = e1.run(p1); });
    std::thread t2([&] { r2 = e2.run(p2); });
    t1.join();
    t2.join();
    // The plan is asked for again after the run, because the engine may have moved to another name
    // than the one in p1 or p2.
    const QString n1 = e1.plan()->cardName, n2 = e2.plan()->cardName;
    EXPECT_NE(n1, n2);
    // Either run may win the plain name, as the order of the threads is not fixed; the loser must
    // take the suffix _2.
    EXPECT_TRUE((n1 == "SAME" && n2 == "SAME_2") || (n1 == "SAME_2" && n2 == "SAME"));
    EXPECT_EQ(r1.cardName, n1);
    for (const auto& entry : r1.files) EXPECT_EQ(entry.destinations.value(0), "verified");
    for (const auto& entry : r2.files) EXPECT_EQ(entry.destinations.value(1), "verified");
    // Each folder is compared with its own card, so two runs that mixed their files under distinct
    // names would be noticed.
    EXPECT_EQ(tarvotest::readFile(roots[0] + "/2024-05-01/" + n1 + "/ONE.BIN"),
              tarvotest::readFile(card1 + "/ONE.BIN"));
    EXPECT_EQ(tarvotest::readFile(roots[0] + "/2024-05-01/" + n2 + "/ONE.BIN"),
              tarvotest::readFile(card2 + "/ONE.BIN"));
}
