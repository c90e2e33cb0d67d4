// Cards of many small files: each destination writes several of them at once, and still settles
// them, records them and fails them one file at a time, in file order.

#include "CopyFixture.h"

#include "copy/DestWriter.h"
#include "copy/Manifest.h"
#include "platform/Unanswering.h"

#include <QFileInfo>

#include <xxhash.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

using namespace tarvo;
using namespace copytest;
using tarvotest::TempDir;
using namespace std::chrono_literals;

namespace {

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

// A card of `count` files of at most one chunk, of sizes that differ (empty, a byte, a tail past
// the device block, a whole chunk), spread over two folders.
struct SmallCard {
    TempDir tmp;
    QString card = tmp.file("card");
    QStringList roots;
    QMap<QString, QByteArray> files;

    explicit SmallCard(int count, int dests = 2)
    {
        const int64_t sizes[] = {kChunk, 4096, 0, 1, 12345, kChunk - 1, 8192, 40000};
        for (int i = 0; i < count; ++i) {
            const QString rel = QString("DCIM/%1/F%2.DNG").arg(100 + i / 50).arg(i, 5, 10, QChar('0'));
            const QByteArray bytes = tarvotest::randomBytes(sizes[i % 8], uint64_t(i) + 11);
            tarvotest::writeFile(card + "/" + rel, bytes);
            files.insert(rel, bytes);
        }
        for (int d = 0; d < dests; ++d) {
            roots.append(tmp.file("d" + QString::number(d)));
            QDir().mkpath(roots.back());
        }
    }
    QString cardPath(int d) const { return roots[d] + "/2024-05-01/CARD01"; }

    // The paths of the "file" records of a destination, in the manifest's order, a line each.
    std::string recordedPaths(int d) const
    {
        QStringList paths;
        for (const ManifestRecord& r : ManifestFile::read(cardPath(d)))
            if (r.isFile()) paths.append(r.path);
        return lines(paths);
    }
    static std::string lines(const QStringList& paths) { return paths.join('\n').toStdString(); }
};

} // namespace

TEST(SmallFiles, EachDestinationWritesSeveralAtOnce)
{
    SmallCard s(40, 1);
    TarvoEngine engine(smallOptions());
    auto faults = noReports(engine);
    // The first write holds on until a second write of the same destination is under way; one
    // file at a time, it would wait out its whole limit.
    std::atomic<int> inside{0}, most{0};
    std::atomic<bool> first{true};
    faults->beforeWriteOf = [&](int, int) {
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (first.exchange(false)) waitFor([&] { return most.load() >= 2; }, 10s);
        --inside;
    };
    const TarvoReport report = engine.run(planFor(s.card, s.roots));
    EXPECT_GE(most.load(), 2);
    EXPECT_TRUE(report.verified);
    for (const auto& entry : report.files) EXPECT_EQ(entry.destinations.value(0), "verified");
}

TEST(SmallFiles, RecordsAndResultsComeOutInFileOrder)
{
    SmallCard s(150);
    TarvoOptions options = smallOptions();
    TarvoEngine engine(options);
    auto faults = noReports(engine);
    // Every third write is slow, so that the lanes finish their files out of order.
    faults->beforeWriteOf = [](int d, int i) {
        if ((i + d) % 3 == 0) std::this_thread::sleep_for(2ms);
    };
    const TarvoPlan plan = planFor(s.card, s.roots);
    const TarvoReport report = engine.run(plan);
    ASSERT_TRUE(report.verified);
    QStringList inOrder;
    for (const SourceFile& f : plan.scan.files) inOrder.append(f.relPath);
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(s.recordedPaths(d), SmallCard::lines(inOrder));
        // Each record holds the hash of each block of its own file.
        for (const ManifestRecord& r : ManifestFile::read(s.cardPath(d))) {
            if (!r.isFile()) continue;
            const QByteArray bytes = s.files.value(r.path);
            ASSERT_EQ(r.size, bytes.size()) << r.path.toStdString();
            const QStringList expected =
                bytes.isEmpty() ? QStringList{} : ManifestRecord::hex({XXH3_64bits(bytes.constData(), size_t(bytes.size()))});
            EXPECT_EQ(r.blocks, expected) << r.path.toStdString();
        }
        for (auto it = s.files.begin(); it != s.files.end(); ++it)
            EXPECT_EQ(tarvotest::readFile(s.cardPath(d) + "/" + it.key()), it.value()) << it.key().toStdString();
        EXPECT_TRUE(partFilesUnder(s.roots[d]).isEmpty());
    }
    for (const auto& entry : report.files)
        for (const QString& st : entry.destinations) EXPECT_EQ(st, "verified") << entry.path.toStdString();
    EXPECT_EQ(engine.fileBlocks().size(), size_t(plan.scan.files.size()));
}

TEST(SmallFiles, AFailingWriteAmongManyFailsExactlyThatFile)
{
    SmallCard s(120);
    TarvoEngine engine(smallOptions());
    auto faults = noReports(engine);
    const TarvoPlan plan = planFor(s.card, s.roots);
    // A file in the middle that has bytes to write (an empty file has no data write).
    int bad = 60;
    while (plan.scan.files[bad].size == 0) ++bad;
    faults->writeErrorOf = [&](int d, int i) { return d == 1 && i == bad ? EIO : 0; };
    const TarvoReport report = engine.run(plan);
    EXPECT_EQ(engine.snapshot().errors, 0);
    for (int i = 0; i < report.files.size(); ++i) {
        const auto& entry = report.files[i];
        EXPECT_EQ(entry.destinations.value(0), "verified") << i;
        if (i == bad) {
            EXPECT_EQ(entry.destinations.value(1), "failed");
            const QString error = entry.errors.value(1).value_or("");
            EXPECT_TRUE(error.contains("write")) << error.toStdString();
            EXPECT_TRUE(error.contains(DestWriter::partName(plan.scan.files[bad].relPath))) << error.toStdString();
        } else {
            EXPECT_EQ(entry.destinations.value(1), "verified") << i;
        }
    }
    EXPECT_FALSE(QFileInfo::exists(s.cardPath(1) + "/" + plan.scan.files[bad].relPath));
    EXPECT_TRUE(partFilesUnder(s.tmp.path()).isEmpty());
    QStringList inOrder;
    for (const SourceFile& f : plan.scan.files) inOrder.append(f.relPath);
    EXPECT_EQ(s.recordedPaths(0), SmallCard::lines(inOrder));
    inOrder.removeAt(bad);
    EXPECT_EQ(s.recordedPaths(1), SmallCard::lines(inOrder));
}

TEST(SmallFiles, CancelMidwayLeavesNoPartFileAndSettlesNothingAfter)
{
    SmallCard s(200);
    TarvoEngine engine(smallOptions());
    auto faults = noReports(engine);
    const TarvoPlan plan = planFor(s.card, s.roots);
    const int at = 89;
    ASSERT_GT(plan.scan.files[at].size, 0); // its chunk is read, and the cancel comes after it
    // Slow writes keep several files in the lanes when the cancel comes.
    faults->beforeWriteOf = [](int, int) { std::this_thread::sleep_for(1ms); };
    faults->afterChunk = [&](int i) {
        if (i == at) engine.cancel();
    };
    const TarvoReport report = engine.run(plan);
    EXPECT_FALSE(report.verified);
    EXPECT_EQ(engine.snapshot().errors, 1);
    QStringList written;
    for (int i = 0; i < report.files.size(); ++i) {
        const auto& entry = report.files[i];
        const QString rel = plan.scan.files[i].relPath;
        for (int d = 0; d < 2; ++d) {
            if (i < at) {
                EXPECT_EQ(entry.destinations.value(d), "written") << i;
                EXPECT_EQ(tarvotest::readFile(s.cardPath(d) + "/" + rel), s.files.value(rel)) << i;
            } else {
                EXPECT_FALSE(QFileInfo::exists(s.cardPath(d) + "/" + rel)) << i;
                EXPECT_EQ(entry.destinations.value(d).toStdString(), i == at ? "failed" : "pending") << i;
            }
        }
        EXPECT_EQ(entry.sourceError.has_value(), i >= at) << i;
        if (i < at) written.append(rel);
    }
    EXPECT_EQ(report.files[at].errors.value(0).value_or("").toStdString(), "source: cancelled");
    EXPECT_TRUE(partFilesUnder(s.tmp.path()).isEmpty());
    // The files written before the cancel are recorded, in order, and nothing after them.
    EXPECT_EQ(s.recordedPaths(0), SmallCard::lines(written));
    EXPECT_EQ(s.recordedPaths(1), SmallCard::lines(written));
}

TEST(SmallFiles, ASmallFileWriteThatNeverReturnsIsGivenUpAtCancel)
{
    SmallCard s(60);
    TarvoOptions options = smallOptions();
    options.stallTimeout = 3600; // only the cancel may end the wait here
    TarvoEngine engine(options);
    auto faults = noReports(engine);
    const TarvoPlan plan = planFor(s.card, s.roots);
    int hungFile = 20;
    while (plan.scan.files[hungFile].size == 0) ++hungFile;
    struct State {
        std::atomic<bool> entered{false}, release{false}, returned{false};
    };
    auto state = std::make_shared<State>();
    faults->beforeWriteOf = [state, hungFile](int d, int i) {
        if (d != 1 || i != hungFile) return;
        state->entered = true;
        while (!state->release) std::this_thread::sleep_for(1ms);
        state->returned = true;
    };
    auto result = std::async(std::launch::async, [&] { return engine.run(plan); });
    ASSERT_TRUE(waitFor([&] { return state->entered.load(); }));
    engine.cancel();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(state->returned.load());
    const TarvoReport report = result.get();
    // Every file fails on the hung destination; the file the reader had in hand at the cancel
    // (the lanes let it run ahead of the hung write) keeps its own reason.
    int inHand = 0;
    for (int i = 0; i < report.files.size(); ++i) {
        EXPECT_EQ(report.files[i].destinations.value(1), "failed") << i;
        const QString error = report.files[i].errors.value(1).value_or("");
        if (error == "source: cancelled") ++inHand;
        else EXPECT_EQ(error.toStdString(), TarvoEngine::diskHungAtCancel.toStdString()) << i;
    }
    EXPECT_LE(inHand, 1);
    EXPECT_EQ(engine.pauses()->busyCount(), 0);
    state->release = true;
    waitFor([&] { return state->returned.load(); });
    // The sound destination holds no part file.
    EXPECT_TRUE(partFilesUnder(s.roots[0]).isEmpty());
}

TEST(SmallFiles, AHungSmallFileWriteIsGivenUpAndTheOtherDestinationFinishes)
{
    // The write held by the gate stands for a disk that stopped answering an hour ago: its stall
    // clock runs ahead while the gate holds it. The run keeps the product's stall limit, which the
    // sound destination's writes never reach, however busy the machine.
    SmallCard s(60);
    TarvoOptions options = smallOptions();
    options.stallTimeout = TarvoOptions().stallTimeout;
    TarvoEngine engine(options);
    auto faults = noReports(engine);
    const TarvoPlan plan = planFor(s.card, s.roots);
    int hungFile = 30;
    while (plan.scan.files[hungFile].size == 0) ++hungFile;
    struct State {
        std::atomic<bool> entered{false}, release{false}, returned{false};
    };
    auto state = std::make_shared<State>();
    int slowFile = int(plan.scan.files.size()) - 1;
    while (plan.scan.files[slowFile].size == 0) --slowFile;
    faults->beforeWriteOf = [state, hungFile, slowFile](int d, int i) {
        // The sound disk is slow now and then, as a busy machine's disks are: its last write,
        // which the run waits for, takes a second; slow is not hung.
        if (d == 0 && i == slowFile) std::this_thread::sleep_for(1s);
        if (d != 1 || i != hungFile) return;
        state->entered = true;
        while (!state->release) std::this_thread::sleep_for(1ms);
        state->returned = true;
    };
    faults->stallAheadOf = [state](int d) { return d == 1 && state->entered && !state->release ? 3600.0 : 0.0; };
    const TarvoReport report = engine.run(plan);
    EXPECT_TRUE(state->entered.load());
    EXPECT_TRUE(report.verified);
    for (const auto& entry : report.files) {
        EXPECT_EQ(entry.destinations.value(0), "verified") << entry.path.toStdString();
        EXPECT_EQ(entry.destinations.value(1), "failed") << entry.path.toStdString();
        EXPECT_EQ(entry.errors.value(1).value_or("").toStdString(), TarvoEngine::diskHungDuringCopy.toStdString());
    }
    // The process knows the disk given up as one that does not answer (the window names it from
    // its path from now on); the sound one is asked as before.
    EXPECT_TRUE(Unanswering::holds(s.roots[1] + "/2024-05-01"));
    EXPECT_FALSE(Unanswering::holds(s.roots[0]));
    state->release = true;
    waitFor([&] { return state->returned.load(); });
    EXPECT_TRUE(partFilesUnder(s.roots[0]).isEmpty());
}

TEST(SmallFiles, FilesThatChangeBeforeTheirTurnFailAsIfReadInTurn)
{
    // Files that the run reads ahead of their turn change on the card just before: each fails as
    // it would have read in its turn, and the others are copied.
    SmallCard s(40);
    TarvoEngine engine(smallOptions());
    auto faults = noReports(engine);
    const TarvoPlan plan = planFor(s.card, s.roots);
    const int grows = 4, shrinks = 5, vanishes = 6;
    for (int i : {grows, shrinks, vanishes}) ASSERT_GT(plan.scan.files[i].size, 1) << i;
    const auto path = [&](int i) { return s.card + "/" + plan.scan.files[i].relPath; };
    faults->beforeFile = [&](int i) {
        if (i != 0) return;
        tarvotest::writeFile(path(grows), s.files.value(plan.scan.files[grows].relPath) + QByteArray(100, 'x'));
        tarvotest::writeFile(path(shrinks), s.files.value(plan.scan.files[shrinks].relPath).left(1));
        QFile::remove(path(vanishes));
    };
    const TarvoReport report = engine.run(plan);
    EXPECT_EQ(engine.snapshot().errors, 3);
    const auto sizeChanged = [&](int i, int64_t now) {
        return QString("source size changed during copy (%1 != %2)").arg(now).arg(plan.scan.files[i].size).toStdString();
    };
    EXPECT_EQ(report.files[grows].sourceError.value_or("").toStdString(), sizeChanged(grows, plan.scan.files[grows].size + 100));
    EXPECT_EQ(report.files[shrinks].sourceError.value_or("").toStdString(), sizeChanged(shrinks, 1));
    EXPECT_EQ(report.files[vanishes].sourceError.value_or("").toStdString(),
              ("open " + path(vanishes) + ": No such file or directory (errno 2)").toStdString());
    for (int i = 0; i < report.files.size(); ++i) {
        const bool failed = i == grows || i == shrinks || i == vanishes;
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(report.files[i].destinations.value(d).toStdString(), failed ? "failed" : "verified") << i;
            EXPECT_EQ(QFileInfo::exists(s.cardPath(d) + "/" + plan.scan.files[i].relPath), !failed) << i;
        }
    }
    EXPECT_TRUE(partFilesUnder(s.tmp.path()).isEmpty());
}

namespace {

// The threads of this process whose names start with prefix (as the writer names its lanes).
int threadsNamed(const QString& prefix)
{
    int n = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).startsWith(prefix)) ++n;
    }
    return n;
}

} // namespace

// A job's threads grow with its disks: the write lanes of each disk end with the copy, and the
// read-back's lanes are not started beside them.
TEST(SmallFiles, TheWriteLanesEndBeforeTheReadBack)
{
    if (!QFileInfo::exists("/proc/self/task")) GTEST_SKIP() << "no /proc/self/task to count threads in";
    SmallCard s(60, 2);
    TarvoEngine engine(smallOptions());
    auto faults = noReports(engine);
    std::atomic<int> whileWriting{0}, whileReading{-1};
    faults->beforeWriteOf = [&](int d, int) {
        if (d == 0) whileWriting = std::max(whileWriting.load(), threadsNamed("tarvo.dest0.w."));
    };
    faults->afterVerify = [&](int d) {
        if (d == 0) whileReading = std::max(whileReading.load(), threadsNamed("tarvo.dest0.w."));
    };
    const TarvoReport report = engine.run(planFor(s.card, s.roots));
    ASSERT_TRUE(report.verified);
    EXPECT_GT(whileWriting.load(), 0) << "the lanes were not seen while writing";
    EXPECT_EQ(whileReading.load(), 0) << "write lanes still there during the read-back";
}

// The card folder is not asked again before each file, but a card folder removed in the middle of
// a card of many files still fails every file of that disk in words, and the other disk verifies.
TEST(SmallFiles, ACardFolderRemovedAmongManyFilesFailsTheRestOfThatDisk)
{
    SmallCard s(200, 2);
    TarvoEngine engine(smallOptions());
    auto faults = noReports(engine);
    std::atomic<bool> removed{false};
    // The writers of a disk may be dozens of files behind the card's reads (each file read ahead
    // waits in a small buffer of its own until every disk has written it): while the folder is
    // removed they may still make files in it, and one made after a folder was listed keeps that
    // folder from going. Removed again until it is gone, as the user would: the writers have at
    // most the files before this one to make, so that ends.
    faults->beforeFile = [&](int file) {
        if (file != 100 || removed.exchange(true)) return;
        for (int tries = 0; tries < 1000 && QFileInfo::exists(s.cardPath(0)); ++tries)
            QDir(s.cardPath(0)).removeRecursively();
        ASSERT_FALSE(QFileInfo::exists(s.cardPath(0)));
    };
    const TarvoReport report = engine.run(planFor(s.card, s.roots));
    ASSERT_TRUE(removed.load());
    ASSERT_EQ(report.files.size(), 200);
    for (const auto& entry : report.files) {
        EXPECT_NE(entry.destinations.value(0), "verified") << entry.path.toStdString();
        EXPECT_EQ(entry.destinations.value(1), "verified") << entry.path.toStdString();
    }
    EXPECT_TRUE(partFilesUnder(s.roots[1]).isEmpty());
}
