// The destination writer and its read-back on their own, the plan of an append, and the report
// writing at the end of a run.

#include "CopyFixture.h"

#include "copy/BufferPool.h"
#include "copy/DestWriter.h"
#include "copy/Manifest.h"
#include "copy/ReadBack.h"
#include "copy/SourceHasher.h"
#include "foundation/Hashing.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"

#include <QFileInfo>

#include <xxhash.h>

#include <atomic>
#include <limits>

using namespace tarvo;
using namespace copytest;
using tarvotest::TempDir;

namespace {

// Drives one writer through a whole file, chunk by chunk, as the run does.
struct WriterRig {
    TempDir tmp;
    QString cardPath = tmp.file("card");
    BufferPool pool{4, kChunk};
    TarvoOptions options = smallOptions();

    WriterRig() { QDir().mkpath(cardPath); }

    std::shared_ptr<Faults> faults = std::make_shared<Faults>();

    // Every file hashes to the same made-up value; only the records' shape matters here.
    struct FixedHashes : CardHashes {
        std::optional<uint64_t> hash(int) override { return 0x1234; }
        std::pair<std::optional<uint64_t>, std::vector<uint64_t>> result(int) override { return {0x1234, {}}; }
    };

    std::unique_ptr<DestWriter> writer(bool noReplace = false, int files = 4)
    {
        auto w = std::make_unique<DestWriter>(0, CardFolder::open(cardPath, cardPath), cardPath, options, noReplace, 1,
                                              files, faults);
        w->setHashes(std::make_shared<FixedHashes>());
        return w;
    }

    void write(DestWriter& w, int index, const SourceFile& f, const QByteArray& bytes)
    {
        w.begin(index, f);
        for (int64_t off = 0; off < bytes.size(); off += kChunk) {
            void* buf = pool.take();
            const int64_t n = std::min<int64_t>(kChunk, bytes.size() - off);
            memcpy(buf, bytes.constData() + off, size_t(n));
            w.write(std::make_shared<Chunk>(buf, n, off, 1, &pool));
        }
        w.finish(index, f);
        w.wait();
    }

    QList<ManifestRecord> records() const { return ManifestFile::read(cardPath); }
};

} // namespace

TEST(DestWriter, PartNames)
{
    EXPECT_EQ(DestWriter::partName("DCIM/100CANON/IMG_0001.CR3"), "DCIM/100CANON/.IMG_0001.CR3.tarvo-part");
    EXPECT_EQ(DestWriter::partName("A001.mov"), ".A001.mov.tarvo-part");
    // A name whose part name would pass the 255 bytes a file system takes gets a short one, the
    // same every time and different for every path; up to the limit the usual one stands.
    for (const int bytes : {243, 244, 250, 255}) {
        SCOPED_TRACE(bytes);
        const QString name = QString(bytes - 4, QLatin1Char('a')) + ".MOV";
        const QString part = DestWriter::partName("CLIP/" + name);
        EXPECT_TRUE(part.startsWith("CLIP/.")) << part.toStdString();
        EXPECT_TRUE(part.endsWith(".tarvo-part"));
        EXPECT_LE(QFile::encodeName(part.mid(5)).size(), 255);
        EXPECT_EQ(part, DestWriter::partName("CLIP/" + name));
        if (bytes <= 243)
            EXPECT_EQ(part, "CLIP/." + name + ".tarvo-part");
        else
            EXPECT_NE(part.mid(5), DestWriter::partName("OTHER/" + name).mid(6)) << "made from the whole path";
    }
    // Bytes, not characters: 128 two-byte characters are 256 bytes.
    const QString wide = QString(128, QChar(0xE9));
    EXPECT_LE(QFile::encodeName(DestWriter::partName(wide)).size(), 255);
}

TEST(DestWriter, CheckpointsEverySoManyBlocks)
{
    for (const int every : {0, 4}) {
        SCOPED_TRACE(every);
        WriterRig rig;
        rig.options.checkpointBlocks = every;
        rig.options.fullSyncThreshold = 1LL << 40;
        auto w = rig.writer();
        const int blocks = every == 0 ? 5 : 10;
        rig.write(*w, 0, SourceFile("A.MOV", blocks * kChunk, 1, 0), tarvotest::randomBytes(blocks * kChunk));
        QList<int64_t> firsts;
        for (const auto& r : rig.records()) {
            EXPECT_TRUE(r.isPart());
            firsts.append(r.first);
            EXPECT_EQ(r.blocks.size(), every == 0 ? 1 : 4);
        }
        EXPECT_EQ(firsts, every == 0 ? QList<int64_t>({0, 1, 2, 3, 4}) : QList<int64_t>({0, 4}));
        EXPECT_EQ(w->result(0).state, FileState::written);
    }
}

TEST(DestWriter, RecordsWaitForTheFlushUnlessTheFileHadItsOwnSync)
{
    WriterRig rig;
    rig.options.checkpointBlocks = 64;
    auto w = rig.writer();
    const int64_t threshold = rig.options.fullSyncThreshold;
    rig.write(*w, 0, SourceFile("EMPTY", 0, 1, 0), {});
    rig.write(*w, 1, SourceFile("SMALL", threshold - 1, 1, 0), tarvotest::randomBytes(threshold - 1));
    rig.write(*w, 2, SourceFile("LARGE", threshold, 1, 0), tarvotest::randomBytes(threshold));
    auto records = ManifestFile::files(rig.records(), 1);
    EXPECT_EQ(records.keys(), QStringList({"LARGE"}));
    w->flushDevice();
    EXPECT_TRUE(w->deviceFlushed());
    records = ManifestFile::files(rig.records(), 1);
    EXPECT_EQ(records.size(), 3);
    EXPECT_TRUE(records.contains("EMPTY"));
    EXPECT_TRUE(records.value("EMPTY").blocks.isEmpty());
    EXPECT_EQ(records.value("SMALL").xxh64.value_or(""), "0000000000001234");
}

TEST(DestWriter, NeverReplacesAFileInAppendMode)
{
    WriterRig rig;
    auto w = rig.writer(true);
    tarvotest::writeFile(rig.cardPath + "/CLIP/A.MOV", "earlier");
    rig.write(*w, 0, SourceFile("CLIP/A.MOV", 10, 1, 0), "0123456789");
    EXPECT_EQ(w->result(0), (DestFileResult{FileState::failed, QString("file appeared meanwhile: CLIP/A.MOV")}));
    EXPECT_EQ(tarvotest::readFile(rig.cardPath + "/CLIP/A.MOV"), "earlier");
    EXPECT_TRUE(partFilesUnder(rig.cardPath).isEmpty());
}

TEST(DestWriter, AbortsAndOpenFailures)
{
    WriterRig rig;
    auto w = rig.writer();
    // Larger than a chunk: its part file is opened at its begin (a file of one chunk gets its
    // part file only once it is finished).
    w->begin(0, SourceFile("A.MOV", 2 * kChunk, 1, 0));
    w->wait();
    EXPECT_TRUE(QFileInfo::exists(rig.cardPath + "/.A.MOV.tarvo-part"));
    w->abort(0, "source: x");
    w->wait();
    EXPECT_FALSE(QFileInfo::exists(rig.cardPath + "/.A.MOV.tarvo-part"));
    EXPECT_EQ(w->result(0), (DestFileResult{FileState::failed, QString("source: x")}));
    w->abortQuietly(1, "source: y");
    w->wait();
    EXPECT_EQ(w->result(1).error.value_or(""), "source: y");
    // A part file that cannot be opened gives the open text, not "write failed".
    w->begin(2, SourceFile("NO/SUCH/B.MOV", 10, 1, 0));
    w->finish(2, SourceFile("NO/SUCH/B.MOV", 10, 1, 0));
    w->wait();
    EXPECT_EQ(w->result(2).error.value_or(""),
              "open " + rig.cardPath + "/NO/SUCH/.B.MOV.tarvo-part: No such file or directory (errno 2)");
}

TEST(ReadBack, ReadsAskForWhatIsLeftAndUseTheCopysBuffers)
{
    // A request is what is left of the file, rounded up to the direct-I/O unit, at most a chunk.
    const int64_t chunk = 16 << 20;
    const std::pair<int64_t, int64_t> cases[] = {{0, 4096},      {1, 4096},           {4096, 4096},
                                                 {4097, 8192},   {65536, 65536},      {chunk - 1, chunk},
                                                 {chunk, chunk}, {std::numeric_limits<int64_t>::max(), chunk}};
    for (const auto& [left, ask] : cases) EXPECT_EQ(ReadBack::requestFor(left, chunk), ask) << left;

    // The read-back borrows two of the pool's buffers rather than allocating its own, and gives
    // them back.
    WriterRig rig;
    rig.options.chunkSize = kChunk;
    const QByteArray bytes = tarvotest::randomBytes(3 * kChunk + 5);
    tarvotest::writeFile(rig.cardPath + "/A.MOV", bytes);
    MultiHasher h(HashKinds::xxh64, kChunk);
    h.update(bytes);
    const QList<SourceFile> files{SourceFile("A.MOV", bytes.size(), 0, 0)};
    std::vector<int> freeDuring;
    rig.faults->afterVerify = [&](int) { freeDuring.push_back(rig.pool.freeCount()); };
    auto w = rig.writer(false, 1);
    w->adopt(0, files[0], false);
    w->wait();
    w->verify(files, {h.finish().hashes.xxh64}, nullptr, [] { return false; }, &rig.pool);
    EXPECT_EQ(w->result(0).state, FileState::verified);
    EXPECT_EQ(freeDuring, std::vector<int>(4, rig.pool.count() - 2));
    EXPECT_EQ(rig.pool.freeCount(), rig.pool.count());
}

TEST(ReadBack, FailuresOfOneCopyAndCancelling)
{
    WriterRig rig;
    auto w = rig.writer(false, 5);
    const QByteArray good = tarvotest::randomBytes(3 * kChunk + 7);
    MultiHasher h(HashKinds::xxh64, kChunk);
    h.update(good);
    const uint64_t goodHash = *h.finish().hashes.xxh64;
    MultiHasher e(HashKinds::xxh64, kChunk);
    const uint64_t emptyHash = *e.finish().hashes.xxh64;
    tarvotest::writeFile(rig.cardPath + "/empty", "");
    tarvotest::writeFile(rig.cardPath + "/short", QByteArray(1000, 'x'));
    tarvotest::writeFile(rig.cardPath + "/nohash", good);
    tarvotest::writeFile(rig.cardPath + "/good", good);
    const QList<SourceFile> files{SourceFile("empty", 0, 0, 0), SourceFile("short", 1024, 0, 0),
                                  SourceFile("nohash", good.size(), 0, 0), SourceFile("good", good.size(), 0, 0),
                                  SourceFile("gone", 5, 0, 0)};
    for (int i = 0; i < files.size(); ++i) w->adopt(i, files[i], false);
    w->wait();
    const std::vector<std::optional<uint64_t>> hashes{emptyHash, 1, std::nullopt, goodHash, 5};
    w->verify(files, hashes, nullptr, [] { return false; });
    EXPECT_EQ(w->result(0).state, FileState::verified);
    EXPECT_EQ(w->result(1).error.value_or(""), "size mismatch: 1000 != 1024");
    EXPECT_EQ(w->result(2).error.value_or(""), "HASH MISMATCH: dest " + hex64(goodHash) + " != source -");
    EXPECT_EQ(w->result(3).state, FileState::verified);
    EXPECT_EQ(w->result(4).error.value_or(""),
              "verify: open " + rig.cardPath + "/gone: No such file or directory (errno 2)");

    // Cancelled while the third of five files is read: the third and later stay written.
    auto c = rig.writer(false, 5);
    QList<SourceFile> five;
    std::vector<std::optional<uint64_t>> fiveHashes;
    for (int i = 0; i < 5; ++i) {
        tarvotest::writeFile(rig.cardPath + QString("/f%1").arg(i), good);
        five.append(SourceFile(QString("f%1").arg(i), good.size(), 0, 0));
        fiveHashes.push_back(goodHash);
        c->adopt(i, five[i], false);
    }
    c->wait();
    int chunks = 0;
    bool cancel = false;
    auto counting = std::make_shared<Faults>();
    counting->afterVerify = [&](int) {
        if (++chunks == 9) cancel = true;
    };
    auto d = std::make_unique<DestWriter>(0, CardFolder::open(rig.cardPath, rig.cardPath), rig.cardPath, rig.options,
                                          false, 1, 5, counting);
    for (int i = 0; i < 5; ++i) d->adopt(i, five[i], false);
    d->wait();
    d->verify(five, fiveHashes, nullptr, [&] { return cancel; });
    EXPECT_EQ(d->result(0).state, FileState::verified);
    EXPECT_EQ(d->result(1).state, FileState::verified);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(d->result(i).state, FileState::written) << i;
}

TEST(ReadBack, SmallCopiesReadSideBySide)
{
    // Copies that one read takes in whole are read several at a time; each still gets the result
    // of its own bytes, whatever order the reads end in. Larger copies go between them.
    WriterRig rig;
    const int64_t sizes[] = {0, 1, 4095, 4096, 4097, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 5, 777};
    QList<SourceFile> files;
    std::vector<std::optional<uint64_t>> hashes;
    std::vector<QString> expected;
    for (int i = 0; i < 60; ++i) {
        const int64_t size = sizes[i % 10];
        const QString name = QString("F%1").arg(i, 3, 10, QChar('0'));
        QByteArray bytes = tarvotest::randomBytes(size, uint64_t(i + 1));
        hashes.push_back(XXH64(bytes.constData(), size_t(bytes.size()), 0));
        files.append(SourceFile(name, size, 0, 0));
        expected.push_back("verified");
        if (i % 7 == 3 && size > 0) {
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
            expected.back() = "HASH MISMATCH";
        } else if (i % 11 == 5) {
            bytes.append('x');
            expected.back() = "size mismatch";
        } else if (i % 13 == 6) {
            expected.back() = "verify: open";
            continue;
        }
        tarvotest::writeFile(rig.cardPath + "/" + name, bytes);
    }
    auto w = rig.writer(false, int(files.size()));
    for (int i = 0; i < files.size(); ++i) w->adopt(i, files[i], false);
    w->wait();
    w->verify(files, hashes, nullptr, [] { return false; }, &rig.pool);
    int64_t readBytes = 0;
    for (int i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const DestFileResult r = w->result(i);
        if (expected[size_t(i)] == "verified") {
            EXPECT_EQ(r.state, FileState::verified) << r.error.value_or("").toStdString();
            readBytes += files[i].size;
        } else {
            EXPECT_EQ(r.state, FileState::failed);
            EXPECT_TRUE(r.error.value_or("").startsWith(expected[size_t(i)])) << r.error.value_or("").toStdString();
            if (expected[size_t(i)] == "HASH MISMATCH") readBytes += files[i].size;
        }
    }
    EXPECT_EQ(w->verified.value(), readBytes);
    EXPECT_EQ(rig.pool.freeCount(), rig.pool.count());
    EXPECT_FALSE(w->verifyingNow());
}

TEST(ReadBack, CancelStopsTheSmallCopiesInFlight)
{
    // A cancel leaves every copy not yet settled as written: none is failed, none is verified
    // after the cancel came.
    WriterRig rig;
    QList<SourceFile> files;
    std::vector<std::optional<uint64_t>> hashes;
    for (int i = 0; i < 80; ++i) {
        const QByteArray bytes = tarvotest::randomBytes(5000 + i, uint64_t(i + 1));
        const QString name = QString("S%1").arg(i);
        tarvotest::writeFile(rig.cardPath + "/" + name, bytes);
        files.append(SourceFile(name, bytes.size(), 0, 0));
        hashes.push_back(XXH64(bytes.constData(), size_t(bytes.size()), 0));
    }
    auto faults = std::make_shared<Faults>();
    std::atomic<bool> cancel{false};
    int reads = 0; // the faults are told one read at a time
    faults->afterVerify = [&](int) {
        if (++reads == 10) cancel = true;
    };
    DestWriter w(0, CardFolder::open(rig.cardPath, rig.cardPath), rig.cardPath, rig.options, false, 1,
                 int(files.size()), faults);
    for (int i = 0; i < files.size(); ++i) w.adopt(i, files[i], false);
    w.wait();
    w.verify(files, hashes, nullptr, [&] { return cancel.load(); });
    int verified = 0, written = 0;
    for (int i = 0; i < files.size(); ++i) {
        const FileState state = w.result(i).state;
        verified += state == FileState::verified;
        written += state == FileState::written;
    }
    EXPECT_LE(verified, 9);
    EXPECT_EQ(verified + written, files.size());
    EXPECT_LT(reads, 10 + 8);
}

TEST(RunReports, PendingVerificationWritesOnlyTheReports)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    makeCard(card);
    const QStringList roots{tmp.file("d1"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);
    TarvoOptions o = smallOptions();
    o.deferVerify = true;
    TarvoEngine engine(o);
    auto engineFaults = std::make_shared<Faults>();
    engine.setFaults(engineFaults);
    int called = 0;
    engineFaults->beforePending = [&] { ++called; };
    const TarvoReport report = engine.run(planFor(card, roots));
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(report.verifyPending.value_or(false));
    EXPECT_FALSE(report.verified);
    for (const QString& r : roots) {
        const QString cp = r + "/2024-05-01/CARD01";
        EXPECT_TRUE(QFileInfo::exists(cp + "/_REPORT/tarvo_report.json"));
        EXPECT_FALSE(QFileInfo::exists(cp + "/ascmhl"));
        EXPECT_FALSE(QFileInfo::exists(cp + "/_REPORT/CARD01.xxh64"));
    }
}

TEST(RunReports, AFailureOnOneCardFolderIsReportedAfterTheOthers)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    makeCard(card);
    const QStringList roots{tmp.file("d1"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);
    TarvoOptions o = smallOptions();
    o.verify = false;
    TarvoEngine engine(o);
    auto engineFaults = std::make_shared<Faults>();
    engine.setFaults(engineFaults);
    // A plain file where the second report folder belongs.
    engineFaults->beforeFile = [&](int i) {
        if (i == 0) tarvotest::writeFile(roots[1] + "/2024-05-01/CARD01/_REPORT", "in the way");
    };
    try {
        engine.run(planFor(card, roots));
        FAIL() << "the run should throw";
    } catch (const TarvoError& e) {
        EXPECT_TRUE(e.description().startsWith("Could not write the report: ")) << e.description().toStdString();
        EXPECT_FALSE(e.isPreflight());
    }
    EXPECT_EQ(engine.snapshot().phase, ProgressSnapshot::Phase::done);
    const QString first = roots[0] + "/2024-05-01/CARD01";
    EXPECT_TRUE(QFileInfo::exists(first + "/_REPORT/tarvo_report.json"));
    EXPECT_TRUE(QFileInfo::exists(first + "/_REPORT/CARD01.xxh64"));
    EXPECT_TRUE(QFileInfo::exists(first + "/ascmhl/ascmhl_chain.xml"));
}

TEST(DestWriter, AFailedCheckpointAppendIsRepeatedByTheNext)
{
    WriterRig rig;
    rig.options.fullSyncThreshold = 1LL << 40;
    auto w = rig.writer();
    // A folder where the manifest belongs makes the first append fail.
    QDir().mkpath(ManifestFile::path(rig.cardPath));
    rig.faults->beforeWriteOf = [&](int, int) {
        if (QFileInfo(ManifestFile::path(rig.cardPath)).isDir() && QDir(rig.cardPath + "/_REPORT").exists()
            && w->written.value() >= 4 * kChunk)
            QDir().rmdir(ManifestFile::path(rig.cardPath));
    };
    rig.write(*w, 0, SourceFile("A.MOV", 8 * kChunk, 1, 0), tarvotest::randomBytes(8 * kChunk));
    const auto records = rig.records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].first, 0);
    EXPECT_EQ(records[0].blocks.size(), 8);
}

TEST(CopyEngine, TwoBuffersAreEnough)
{
    TempDir tmp;
    const auto files = makeCard(tmp.file("card"));
    QDir().mkpath(tmp.file("d1"));
    TarvoOptions o = smallOptions();
    o.bufferCount = 2;
    TarvoEngine engine(o);
    auto engineFaults = noReports(engine);
    const TarvoReport report = engine.run(planFor(tmp.file("card"), {tmp.file("d1")}));
    for (const auto& entry : report.files) EXPECT_EQ(entry.destinations.value(0), "verified");
}

namespace {

// How the card folder's path stops leading to the folder the writer holds, and when.
enum class Gone { asideOtherInPlace, asideLinkInPlace, removed };
enum class When { betweenFiles, atOpen, atRename };

} // namespace

// The card folder moved, replaced or removed between two files, or between the writer's check and
// the part file's open or the copy's rename: each file goes into the folder held, never where the
// path leads now; a folder removed holds nothing anyone finds, and the file fails: between two
// files in the words of a folder that is no longer the copy's (asked of the folder held, not of its
// path).
TEST(DestWriter, AFileGoesIntoTheFolderHeldOrFailsInWords)
{
    const struct {
        const char* what;
        Gone how;
        When when;
    } cases[] = {
        {"put aside, another folder in its place, between files", Gone::asideOtherInPlace, When::betweenFiles},
        {"put aside, a link in its place, between files", Gone::asideLinkInPlace, When::betweenFiles},
        {"removed between files", Gone::removed, When::betweenFiles},
        {"put aside, another folder in its place, at the open", Gone::asideOtherInPlace, When::atOpen},
        {"put aside, a link in its place, at the rename", Gone::asideLinkInPlace, When::atRename},
        {"removed at the open", Gone::removed, When::atOpen},
        {"removed at the rename", Gone::removed, When::atRename},
    };
    for (const auto& c : cases) {
        for (const int64_t size : {int64_t(kChunk / 2), int64_t(3 * kChunk)}) {
            SCOPED_TRACE(std::string(c.what) + (size < kChunk ? ", a small file" : ", a large file"));
            WriterRig rig;
            rig.options.fullSyncThreshold = 1LL << 40;
            const QString other = rig.tmp.file("other");
            QDir().mkpath(other);
            auto w = rig.writer();
            rig.write(*w, 0, SourceFile("A.MOV", kChunk, 1, 0), tarvotest::randomBytes(kChunk, 1));
            ASSERT_EQ(w->result(0).state, FileState::written);
            bool gone = false;
            const auto away = [&] {
                if (gone)
                    return;
                gone = true;
                if (c.how == Gone::removed) {
                    ASSERT_TRUE(QDir(rig.cardPath).removeRecursively());
                    return;
                }
                ASSERT_EQ(std::rename(QFile::encodeName(rig.cardPath).constData(),
                                      QFile::encodeName(rig.cardPath + ".aside").constData()), 0);
                if (c.how == Gone::asideLinkInPlace)
                    ASSERT_TRUE(QFile::link(other, rig.cardPath));
                else
                    ASSERT_TRUE(QDir().mkpath(rig.cardPath));
            };
            if (c.when == When::betweenFiles)
                away();
            rig.faults->beforePartOpenOf = [&](int, const QString&) {
                if (c.when == When::atOpen)
                    away();
            };
            rig.faults->beforeRenameTo = [&](int, const QString&) {
                if (c.when == When::atRename)
                    away();
            };
            const QByteArray bytes = tarvotest::randomBytes(size, 2);
            rig.write(*w, 1, SourceFile("B.MOV", size, 1, 0), bytes);
            ASSERT_TRUE(gone);

            // Nothing where the path leads now.
            EXPECT_TRUE(QDir(other).isEmpty());
            if (c.how == Gone::asideOtherInPlace)
                EXPECT_TRUE(QDir(rig.cardPath).isEmpty()) << QDir(rig.cardPath).entryList().join(", ").toStdString();
            const DestFileResult result = w->result(1);
            if (c.how == Gone::removed) {
                EXPECT_EQ(result.state, FileState::failed);
                if (c.when == When::betweenFiles)
                    EXPECT_EQ(result.error.value_or("").toStdString(),
                              Msg::folderNoLongerTheCopy(rig.cardPath).toStdString());
                continue;
            }
            // The folder held, put aside, holds the copy.
            EXPECT_EQ(result.state, FileState::written) << result.error.value_or("").toStdString();
            EXPECT_EQ(tarvotest::readFile(rig.cardPath + ".aside/B.MOV"), bytes);
            EXPECT_FALSE(QFileInfo::exists(rig.cardPath + ".aside/.B.MOV.tarvo-part"));
        }
    }
}

// The pool's small buffers are their own: taken and given back apart from the chunks, page-aligned,
// and none at once when all are out.
TEST(BufferPool, SmallBuffersAreASetOfTheirOwn)
{
    BufferPool pool(2, kChunk, 3, 5000);
    EXPECT_EQ(pool.smallSize(), 8192); // whole pages
    std::vector<void*> small;
    for (int k = 0; k < 3; ++k) {
        void* b = pool.tryTakeSmall();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 4096, 0u);
        small.push_back(b);
    }
    EXPECT_EQ(pool.tryTakeSmall(), nullptr);
    EXPECT_EQ(pool.freeCount(), 2);
    void* large = pool.take();
    for (void* b : small) pool.give(b);
    EXPECT_EQ(pool.freeSmallCount(), 3);
    EXPECT_EQ(pool.freeCount(), 1);
    pool.give(large);
    EXPECT_EQ(pool.freeCount(), 2);
    EXPECT_EQ(pool.freeSmallCount(), 3);
}

// A file's begin and small first chunk wait for its next call: whatever the calls, every file's
// hash is that of its bytes, a file aborted stores nothing, and every buffer goes back.
TEST(SourceHasher, HeldFirstChunksChangeNoHashAndKeepNoBuffer)
{
    struct Case {
        const char* name;
        std::vector<int64_t> chunks; // the file's chunk lengths, in order
        bool abortFirst;             // an aborted attempt of the same file before it
        bool beginTwice;             // a begin and a chunk given up by another begin
    };
    const std::vector<Case> cases = {
        {"one small chunk", {3000}, false, false},
        {"several small chunks", {4096, 4096, 100}, false, false},
        {"after an aborted attempt", {5000}, true, false},
        {"after a begin given up", {2000}, false, true},
        {"an empty file", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferPool pool(4, 8192);
        SourceHasher hasher(2, 8192);
        QByteArray bytes;
        for (size_t k = 0; k < c.chunks.size(); ++k) bytes += QByteArray(int(c.chunks[k]), char('a' + k));
        const auto feed = [&](const QByteArray& data, const std::vector<int64_t>& lengths) {
            int64_t off = 0;
            for (const int64_t n : lengths) {
                void* buf = pool.take();
                memcpy(buf, data.constData() + off, size_t(n));
                hasher.update(std::make_shared<Chunk>(buf, n, off, 1, &pool));
                off += n;
            }
        };
        if (c.abortFirst) {
            hasher.begin();
            feed(QByteArray(100, 'x'), {100});
            hasher.abort();
        }
        if (c.beginTwice) {
            hasher.begin();
            feed(QByteArray(100, 'y'), {100});
        }
        hasher.begin();
        feed(bytes, c.chunks);
        hasher.finish(0);
        // The other file, aborted: nothing stored for it.
        hasher.begin();
        feed(QByteArray(10, 'z'), {10});
        hasher.abort();
        EXPECT_EQ(hasher.hash(0), XXH64(bytes.constData(), size_t(bytes.size()), 0));
        hasher.wait();
        EXPECT_EQ(hasher.hash(1), std::nullopt);
        EXPECT_EQ(hasher.allHashes()[0], XXH64(bytes.constData(), size_t(bytes.size()), 0));
        EXPECT_EQ(pool.freeCount(), 4);
    }
}
