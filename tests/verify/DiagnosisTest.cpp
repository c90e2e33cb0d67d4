/*
 * Checks the notes that Diagnosis::annotate writes after a verification, comparing them word for
 * word in most cases. A small fixture keeps one BlockVerifier per destination and file; tests feed
 * it copies from memory or let BlockReads::complete fill it from real files, and then ask for the
 * notes. The notes draw on the verifiers' mismatches and unstable blocks, the counts of cached
 * reads and, where a block is wrong on several destinations, a fresh hash of that block from the
 * card. Feeding order matters, because a later read of a block replaces its earlier result.
 */
#include "verify/Diagnosis.h"

#include "foundation/IO.h"
#include "verify/BlockReads.h"
#include "support/TestSupport.h"

#include "ReadFaultsFixture.h"

#include <QFile>

#include <xxhash.h>

using namespace tarvo;

namespace {

// Block size of every manifest below, so an offset such as 7 * kBlock + 5 reads as byte 5 of block
// 7.
constexpr int64_t kBlock = 4096;

// The last hash covers only what remains: 10 * kBlock + 77 bytes give 11 hashes, the last over 77
// bytes.
BlockManifest manifestOf(const QByteArray& bytes, int64_t blockSize)
{
    std::vector<uint64_t> blocks;
    for (int64_t at = 0; at < bytes.size(); at += blockSize)
        blocks.push_back(XXH3_64bits(bytes.constData() + at, size_t(std::min<int64_t>(blockSize, bytes.size() - at))));
    return *BlockManifest::make(bytes.size(), blockSize, blocks);
}

// Gives the hash manifestOf would store for this block, but for any bytes, so tests can also work
// out the hash of a damaged copy. The block must start inside the data, or the length would be
// negative before the cast.
uint64_t blockHash(const QByteArray& bytes, int64_t block)
{
    return XXH3_64bits(bytes.constData() + block * kBlock, size_t(std::min<int64_t>(kBlock, bytes.size() - block * kBlock)));
}

// Works on its own copy of the bytes. Any x other than zero changes the byte, and a second flip
// with the same x restores it.
QByteArray flipped(QByteArray bytes, int64_t at, char x)
{
    bytes[qsizetype(at)] = char(bytes[qsizetype(at)] ^ x);
    return bytes;
}

// Indexed by destination, which limits a Verification to three of them. The tests with real files
// also use the names as folders.
const QString disks[] = {"CARGO-A", "CARGO-B", "CARGO-C"};

// A finished verification of files on several destinations, each copy held in memory.
struct Verification {
    QStringList files;
    // Optional so that a test can take a file's manifest away after its verifiers were built.
    std::vector<std::optional<BlockManifest>> manifests;
    std::vector<std::vector<std::shared_ptr<BlockVerifier>>> verifiers; // [dest][file]
    std::vector<int64_t> cachedReads;
    // Stands for reading a block of a file from the card again: it returns the hash, or nothing if
    // the read fails. Left empty, there is no card reader at all.
    std::function<std::optional<uint64_t>(int64_t, int64_t)> cardBlock;
    int cardReads = 0;

    explicit Verification(int dests) : verifiers(size_t(dests)), cachedReads(size_t(dests), 0) {}

    // Gives the new file a verifier of its own on each destination, all built from the card's
    // bytes, and returns its index.
    int64_t addFile(const QString& path, const QByteArray& card)
    {
        files << path;
        manifests.push_back(manifestOf(card, kBlock));
        for (auto& perDest : verifiers) perDest.push_back(std::make_shared<BlockVerifier>(*manifests.back()));
        return files.size() - 1;
    }
    // Offers the whole copy in one call, so every block is decided at once. A second call for the
    // same file acts as a second read of the disk.
    void feed(int64_t dest, int64_t file, const QByteArray& copy)
    {
        verifiers[size_t(dest)][size_t(file)]->feed(0, copy.constData(), copy.size());
    }
    QStringList annotate()
    {
        Diagnosis::Input in;
        in.files = files;
        in.manifests = manifests;
        in.destinations = int64_t(verifiers.size());
        in.verifier = [this](int64_t d, int64_t f) -> std::shared_ptr<BlockVerifier> {
            // Files can be listed without having verifiers, as "y.mov" is further down; they get
            // null instead of an index past the end.
            if (f >= int64_t(verifiers[size_t(d)].size())) return nullptr;
            return verifiers[size_t(d)][size_t(f)];
        };
        in.cachedReads = cachedReads;
        in.diskName = [](int64_t d) { return disks[d]; };
        // Set only if the test supplies a reader, so that a missing reader stays distinct from one
        // that returns nothing. The wrapper counts the calls, which lets tests check how often the
        // card was read.
        if (cardBlock) {
            in.cardBlock = [this](int64_t f, int64_t b) {
                ++cardReads;
                return cardBlock(f, b);
            };
        }
        return Diagnosis::annotate(in);
    }
};

const QString em = QStringLiteral(" \u2014 ");

} // namespace

TEST(Diagnosis, OneChangedByteOnDisk)
{
    // Real copies on disk, read back past the cache: one byte changed in block 7 of the copy on
    // the second destination only.
    tarvotest::TempDir tmp;
    const QByteArray card = tarvotest::randomBytes(10 * kBlock + 77, 31);
    const QString rel = "DCIM/A001C003.mov";
    for (int d = 0; d < 2; ++d)
        tarvotest::writeFile(tmp.file(disks[d] + "/" + rel), d == 1 ? flipped(card, 7 * kBlock + 1234, 0x01) : card);

    Verification v(2);
    v.addFile(rel, card);
    std::vector<DestFileResult> results;
    for (int d = 0; d < 2; ++d) {
        // Reads the file into the verifier that the fixture holds, so the later annotate() sees
        // the same blocks as this result.
        const auto done = BlockReads::complete(tmp.file(disks[d] + "/" + rel), *v.verifiers[size_t(d)][0], nullptr,
                                               nullptr, nullptr);
        results.push_back(BlockReads::result(*v.verifiers[size_t(d)][0], done.outcome));
    }
    EXPECT_EQ(results[0], (DestFileResult{FileState::verified, std::nullopt}));
    EXPECT_EQ(results[1].state, FileState::failed);
    // The changed byte, 7 * 4096 + 1234 = 29906, lies in block 7, which spans 28672 to 32767. The
    // message gives the hash found on disk first and the card's second.
    EXPECT_EQ(results[1].error.value_or(""),
              "HASH MISMATCH: block 7 dest " + hex64(blockHash(flipped(card, 7 * kBlock + 1234, 0x01), 7))
                  + " != source " + hex64(blockHash(card, 7)));
    // A file wrong on one destination only needs no note: its result says it all.
    v.cardBlock = [&](int64_t, int64_t b) { return blockHash(card, b); };
    EXPECT_TRUE(v.annotate().isEmpty());
    // A reader was available but was not asked: with only one destination wrong there is nothing
    // to settle.
    EXPECT_EQ(v.cardReads, 0);
}

TEST(Diagnosis, SameBlockWrongOnSeveralDestinations)
{
    const QByteArray card = tarvotest::randomBytes(10 * kBlock, 32);
    // Both copies are wrong in block 7 but at neighbouring bytes, so the block number agrees while
    // the hashes differ.
    const QByteArray wrongA = flipped(card, 7 * kBlock + 5, 0x01);
    const QByteArray wrongB = flipped(card, 7 * kBlock + 6, 0x01);
    const QString file = "CLIPS/C0007.MXF";
    struct Case {
        const char* name;
        QByteArray dest0, dest1, dest2;
        std::optional<QByteArray> cardNow; // none: the card cannot be read again
        bool hasReader;
        QString disks;
        QString verdict;
    };
    // The verdict follows from comparing the card's present hash with the recorded one and with
    // those on the disks. In the fourth case the card equals CARGO-A but not CARGO-B, so it does
    // not count as giving the disks' data. A reader that fails and no reader at all lead to the
    // same words.
    const std::vector<Case> cases = {
        {"card gives the recording", wrongA, wrongA, card, card, true, "CARGO-A, CARGO-B",
         "the card now gives the recorded data: the defect arose while writing to the disks."},
        {"card gives the recording, disks differ", wrongA, card, wrongB, card, true, "CARGO-A, CARGO-C",
         "the card now gives the recorded data: the defect arose while writing to the disks."},
        {"card gives the disks' data", wrongA, wrongA, wrongA, wrongA, true, "CARGO-A, CARGO-B, CARGO-C",
         "the card now gives the same data as the disks: the card was probably misread during the copy."},
        {"card equal to one of two different disks", wrongA, wrongB, card, wrongA, true, "CARGO-A, CARGO-B",
         "the card now gives data different from the copy and from the disks: the card or the reader is probably faulty."},
        {"card gives something else", wrongA, wrongB, card, flipped(card, 7 * kBlock, 0x02), true, "CARGO-A, CARGO-B",
         "the card now gives data different from the copy and from the disks: the card or the reader is probably faulty."},
        {"card gone", wrongA, wrongA, card, std::nullopt, true, "CARGO-A, CARGO-B",
         "could not read the card again (no longer in the reader?) \u2014 insert it and start Copy again."},
        {"no card reader at all", wrongA, wrongA, card, card, false, "CARGO-A, CARGO-B",
         "could not read the card again (no longer in the reader?) \u2014 insert it and start Copy again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Verification v(3);
        v.addFile(file, card);
        v.feed(0, 0, c.dest0);
        v.feed(1, 0, c.dest1);
        v.feed(2, 0, c.dest2);
        if (c.hasReader) {
            v.cardBlock = [&](int64_t f, int64_t b) -> std::optional<uint64_t> {
                // Only the block that mismatches may be asked for, by its file and block number.
                EXPECT_EQ(f, 0);
                EXPECT_EQ(b, 7);
                if (!c.cardNow) return std::nullopt;
                return blockHash(*c.cardNow, b);
            };
        }
        // One note covers the block on all its destinations, even where the disks hold different
        // wrong data.
        EXPECT_EQ(v.annotate(),
                  QStringList{file + ": block 7 mismatches the same way on " + c.disks + em + c.verdict});
    }
}

TEST(Diagnosis, AtMostThreeBlocksPerFileAreReadAgain)
{
    const QByteArray card = tarvotest::randomBytes(8 * kBlock, 33);
    // With three blocks read again, 4 leaves one over and 5 leaves two, which covers both the
    // singular and the plural wording.
    for (const int wrongBlocks : {4, 5}) {
        SCOPED_TRACE(wrongBlocks);
        QByteArray wrong = card;
        // Changes the first byte of blocks 1 to wrongBlocks. Block 0 stays right, so the notes
        // must start at block 1.
        for (int b = 1; b <= wrongBlocks; ++b) wrong = flipped(wrong, b * kBlock, 0x08);
        Verification v(2);
        v.addFile("a.mov", card);
        v.feed(0, 0, wrong);
        v.feed(1, 0, wrong);
        v.cardBlock = [&](int64_t, int64_t b) { return blockHash(card, b); };
        const QStringList notes = v.annotate();
        // Three notes for the blocks read again and one that sums up the rest.
        ASSERT_EQ(notes.size(), 4);
        for (int b = 1; b <= 3; ++b)
            EXPECT_TRUE(notes[b - 1].startsWith("a.mov: block " + QString::number(b) + " mismatches the same way on CARGO-A, CARGO-B"));
        EXPECT_EQ(notes[3], wrongBlocks == 4
                                ? "a.mov: 1 more block mismatches the same way on several destinations (the card was not read again for it)."
                                : "a.mov: 2 more blocks mismatch the same way on several destinations (the card was not read again for them).");
        EXPECT_EQ(v.cardReads, 3);
    }
}

TEST(Diagnosis, UnstableReadsAndCacheNotesInOrder)
{
    const QByteArray one = tarvotest::randomBytes(6 * kBlock, 34);
    const QByteArray two = tarvotest::randomBytes(3 * kBlock, 35);
    Verification v(3);
    v.addFile("one.mov", one);
    v.addFile("two.mov", two);

    // one.mov: blocks 2 and 4 read wrong once on CARGO-B and right after.
    v.feed(1, 0, flipped(flipped(one, 2 * kBlock, 1), 4 * kBlock, 1));
    // Each block keeps the result of its last read, so blocks 2 and 4 end verified but are
    // remembered as unstable.
    v.feed(1, 0, one);
    // one.mov: block 5 read right, then wrong on CARGO-A: a mismatch, not an unstable read.
    v.feed(0, 0, one);
    v.feed(0, 0, flipped(one, 5 * kBlock, 1));
    // two.mov: block 0 wrong the same way on CARGO-A and CARGO-C, and unstable on CARGO-C before.
    v.feed(0, 1, flipped(two, 0, 4));
    v.feed(2, 1, two);
    v.feed(2, 1, flipped(two, 0, 4));
    // two.mov: block 2 wrong once, then right on CARGO-A (block 0 stays wrong the same way).
    v.feed(0, 1, flipped(flipped(two, 0, 4), 2 * kBlock, 4));
    // Block 0 has to stay wrong in this feed. With the undamaged bytes it would verify, and
    // CARGO-C alone would mismatch, leaving no note for several destinations.
    v.feed(0, 1, flipped(two, 0, 4));

    // One count per destination: 3 gives "3 files", 0 gives no note and 1 gives "1 file".
    v.cachedReads = {3, 0, 1};
    const QStringList notes = v.annotate();
    // Unstable reads come first, then blocks wrong on several destinations, then the cache notes.
    // No card reader was set, hence the advice to insert the card.
    const QStringList expected = {
        "Unstable read: one.mov on CARGO-B (block 2, 4) gave different data in one read" + em
            + "the next read matched the card.",
        "Unstable read: two.mov on CARGO-A (block 2) gave different data in one read" + em
            + "the next read matched the card.",
        "two.mov: block 0 mismatches the same way on CARGO-A, CARGO-C" + em
            + "could not read the card again (no longer in the reader?)" + em + "insert it and start Copy again.",
        "Verified by reading through the Linux page cache: CARGO-A, 3 files" + em
            + "the file stayed in memory and could not be evicted, so the data may have come from memory instead of the disk.",
        "Verified by reading through the Linux page cache: CARGO-C, 1 file" + em
            + "the file stayed in memory and could not be evicted, so the data may have come from memory instead of the disk.",
    };
    EXPECT_EQ(notes, expected);
}

TEST(Diagnosis, FilesWithoutVerifierOrManifest)
{
    const QByteArray card = tarvotest::randomBytes(2 * kBlock, 36);
    Verification v(2);
    v.addFile("x.mov", card);
    v.feed(0, 0, flipped(card, 0, 1));
    v.feed(1, 0, flipped(card, 0, 1));
    v.manifests[0].reset();        // no block hashes: no comparison across destinations
    v.verifiers[1][0].reset();     // never read on the second destination
    v.files << "y.mov";            // a file the session knows nothing more of
    EXPECT_TRUE(v.annotate().isEmpty());
}

TEST(Diagnosis, ABlockThatReadWrongOnceOnDisk)
{
    // The first read of block 2 gives other bytes (the hook changes the file before that read and
    // puts it back before the next); the second pass reads it right.
    tarvotest::TempDir tmp;
    const QByteArray card = tarvotest::randomBytes(4 * kBlock + 10, 37);
    const QString path = tmp.file("CARGO-B/A003.mov");
    tarvotest::writeFile(path, card);
    // Overwrites a single byte of block 2 in place. The file closes when the lambda returns, which
    // writes the byte out before the read that follows.
    auto setByte = [&](char value) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(2 * kBlock + 3);
        f.write(&value, 1);
    };
    int calls = 0;
    verifytest::TestReadFaults faults;
    // The file has five blocks, the last of 10 bytes. Calls 1 to 5 belong to the first pass, with
    // the byte wrong just for the third, which reads block 2; call 6 is the second read of that
    // block.
    faults.set(path, [&] {
        ++calls;
        if (calls == 3) setByte(char(card[qsizetype(2 * kBlock + 3)] ^ 0x20));
        if (calls == 4) setByte(card[qsizetype(2 * kBlock + 3)]);
    });
    Verification v(2);
    v.addFile("A003.mov", card);
    const auto done = BlockReads::complete(path, *v.verifiers[1][0], nullptr, nullptr, nullptr, &faults);
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(BlockReads::result(*v.verifiers[1][0], done.outcome), (DestFileResult{FileState::verified, std::nullopt}));
    // The copy was fed as destination 1, hence CARGO-B. Destination 0 was never read and adds no
    // note.
    EXPECT_EQ(v.annotate(), QStringList{"Unstable read: A003.mov on CARGO-B (block 2) gave different data in one read"
                                        + em + "the next read matched the card."});
}
