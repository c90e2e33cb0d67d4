// The disk and hash speed tests: what they read and write, their errors, that the write test
// leaves nothing behind and never touches what it did not create, and that a loop-mounted ext4
// disk gives figures in the range of dd's direct I/O on the same disk.

#include "hardware/Printers.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "hardware/Bench.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/mount.h>
#include <unistd.h>

using namespace tarvo;

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * 1024;

QStringList leftovers(const QString& dir)
{
    return QDir(dir).entryList({".tarvo-bench-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

} // namespace

TEST(Bench, LabelsAndRates)
{
    EXPECT_EQ(Bench::blockLabel(16'777'216), "16 MB");
    EXPECT_EQ(Bench::blockLabel(65'536), "64 KB");
    EXPECT_EQ(Bench::blockLabel(1'048'575), "1023 KB");
    EXPECT_EQ(Bench::blockLabel(1'500'000), "1 MB");
    EXPECT_EQ((Bench::Line{"x", 100, 0}.rate()), "-");
    EXPECT_EQ((Bench::Line{"x", 0, 1}.rate()), "0 MB/s");
    EXPECT_EQ((Bench::Line{"x", 150'000'000, 1}.rate()), "150 MB/s");
    const Bench::Line h = Bench::hash(1 * MiB);
    EXPECT_EQ(h.label, "xxh64 in RAM");
    EXPECT_EQ(h.bytes, 8 * MiB);
}

TEST(Bench, ReadsLargestFilesFirstUpToTheLimit)
{
    tarvotest::TempDir card;
    tarvotest::writeFile(card.file("DCIM/A001.MOV"), tarvotest::randomBytes(100 * KiB, 1));
    tarvotest::writeFile(card.file("DCIM/A002.MOV"), tarvotest::randomBytes(40 * KiB, 2));
    tarvotest::writeFile(card.file("DCIM/A003.MOV"), tarvotest::randomBytes(10 * KiB, 3));
    const auto never = [] { return false; };
    // A limit below one block still reads one block of the largest file.
    auto lines = Bench::read(card.path(), 1, {64 * KiB}, never);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].bytes, 64 * KiB);
    EXPECT_EQ(lines[0].label, "read  64 KB");
    // A largest file shorter than a block: reading goes on with the next file.
    lines = Bench::read(card.path(), 120 * KiB, {128 * KiB}, never);
    EXPECT_EQ(lines[0].bytes, 140 * KiB);
    // Less than the limit in all: everything once. Two block sizes: two lines.
    lines = Bench::read(card.path(), 1 * MiB, {4 * KiB, 1 * MiB}, never);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].bytes, 150 * KiB);
    EXPECT_EQ(lines[1].bytes, 150 * KiB);
    EXPECT_EQ(lines[1].label, "read  1 MB");
    // A single file alone, up to the limit; an unaligned block size still reads every byte.
    EXPECT_EQ(Bench::read(card.file("DCIM/A002.MOV"), 1 * MiB, {1'500'000}, never)[0].bytes, 40 * KiB);
}

TEST(Bench, ReadErrors)
{
    tarvotest::TempDir tmp;
    try {
        Bench::read(tmp.file("missing"), 1, {4096}, {});
        FAIL() << "no error";
    } catch (const IOError& e) {
        EXPECT_EQ(e.op, "open");
        EXPECT_EQ(e.code, ENOENT);
    }
    QDir().mkpath(tmp.file("empty"));
    try {
        Bench::read(tmp.file("empty"), 1, {4096}, {});
        FAIL() << "no error";
    } catch (const TarvoError& e) {
        EXPECT_EQ(e.code(), PreflightCode::noFilesToRead);
        EXPECT_EQ(e.message(), "No files to read in " + tmp.file("empty") + ".");
    }
    tarvotest::writeFile(tmp.file("zeros/a"), {});
    tarvotest::writeFile(tmp.file("zeros/b"), {});
    const auto lines = Bench::read(tmp.file("zeros"), 1 * MiB, {4096}, {});
    EXPECT_EQ(lines[0].bytes, 0);
    EXPECT_NE(lines[0].rate(), "-");
    tarvotest::writeFile(tmp.file("one/a"), QByteArray(64 * KiB, 'x'));
    int calls = 0;
    EXPECT_THROW(Bench::read(tmp.file("one"), 1 * MiB, {4096}, [&] { return ++calls > 3; }), CancelledError);
}

TEST(Bench, WriteLeavesNothingBehind)
{
    tarvotest::TempDir dest;
    const auto never = [] { return false; };
    // Whole blocks and an unaligned tail.
    auto lines = Bench::write(dest.path(), 5 * MiB + 1000, 1 * MiB, never);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].label, "write 1 MB");
    EXPECT_EQ(lines[0].bytes, 5 * MiB + 1000);
    EXPECT_EQ(lines[1].label, "read  1 MB + xxh64");
    EXPECT_EQ(lines[1].bytes, 5 * MiB + 1000);
    EXPECT_TRUE(leftovers(dest.path()).isEmpty());
    lines = Bench::write(dest.path(), 0, 1 * MiB, never);
    EXPECT_EQ(lines[0].bytes, 0);
    EXPECT_EQ(lines[1].bytes, 0);
    EXPECT_TRUE(leftovers(dest.path()).isEmpty());
    // Cancelled before it starts: nothing is made; in the middle: nothing is left.
    EXPECT_THROW(Bench::write(dest.path(), 4 * MiB, 1 * MiB, [] { return true; }), CancelledError);
    EXPECT_TRUE(leftovers(dest.path()).isEmpty());
    int calls = 0;
    EXPECT_THROW(Bench::write(dest.path(), 8 * MiB, 1 * MiB, [&] { return ++calls > 4; }), CancelledError);
    EXPECT_TRUE(leftovers(dest.path()).isEmpty());
    calls = 0;
    EXPECT_THROW(Bench::write(dest.path(), 2 * MiB, 1 * MiB, [&] { return ++calls > 4; }), CancelledError);
    EXPECT_TRUE(leftovers(dest.path()).isEmpty());
}

TEST(Bench, WriteNeverFollowsOrRemovesWhatItDidNotCreate)
{
    tarvotest::TempDir dest;
    tarvotest::writeFile(dest.file("victim"), "keep me");
    const QString benchFile = Bench::benchFilePath(dest.path());
    ASSERT_EQ(::symlink("victim", QFile::encodeName(benchFile).constData()), 0);
    try {
        Bench::write(dest.path(), 1 * MiB, 1 * MiB, {});
        FAIL() << "no error";
    } catch (const IOError& e) {
        EXPECT_EQ(e.op, "open");
        EXPECT_EQ(e.path, benchFile);
        EXPECT_EQ(e.code, EEXIST);
    }
    EXPECT_TRUE(QFileInfo(benchFile).isSymLink());
    EXPECT_EQ(tarvotest::readFile(dest.file("victim")), "keep me");
    QFile::remove(benchFile);
    try {
        Bench::write(dest.file("no-such-folder"), 1 * MiB, 1 * MiB, {});
        FAIL() << "no error";
    } catch (const IOError& e) {
        EXPECT_EQ(e.op, "open");
        EXPECT_EQ(e.path, Bench::benchFilePath(dest.file("no-such-folder")));
    }
}

TEST(Bench, FullDiskFailsAndCleansUp)
{
    tarvotest::TempDir tmp;
    const QString mnt = tmp.file("small");
    QDir().mkpath(mnt);
    if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    bool threw = false;
    try {
        Bench::write(mnt, 8 * MiB, 1 * MiB, {});
    } catch (const IOError& e) {
        threw = true;
        EXPECT_EQ(e.op, "write");
        EXPECT_EQ(e.code, ENOSPC);
    }
    EXPECT_TRUE(threw);
    EXPECT_TRUE(leftovers(mnt).isEmpty());
    ::umount2(QFile::encodeName(mnt).constData(), MNT_DETACH);
}

namespace {

// A loop-mounted ext4 image in a temporary folder, unmounted and detached at the end.
class LoopDisk {
public:
    explicit LoopDisk(const QString& dir) : image_(dir + "/disk.img"), mount_(dir + "/mnt") {}
    ~LoopDisk()
    {
        if (mounted_) ::umount2(QFile::encodeName(mount_).constData(), 0);
        if (!device_.isEmpty()) tarvotest::run("losetup", {"-d", device_});
    }
    QString setUp(int64_t bytes)
    {
        for (const char* tool : {"mkfs.ext4", "losetup", "dd"})
            if (!tarvotest::hasTool(tool)) return QString(tool) + " is not installed";
        QFile f(image_);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(bytes)) return "cannot make the image";
        f.close();
        if (tarvotest::run("mkfs.ext4", {"-q", "-F", image_}).exitCode != 0) return "mkfs.ext4 failed";
        auto r = tarvotest::run("losetup", {"-f", "--show", "--direct-io=on", image_});
        if (r.exitCode != 0) r = tarvotest::run("losetup", {"-f", "--show", image_});
        if (r.exitCode != 0) return "losetup is not permitted: " + QString::fromUtf8(r.err).trimmed();
        device_ = QString::fromUtf8(r.out).trimmed();
        QDir().mkpath(mount_);
        if (::mount(QFile::encodeName(device_).constData(), QFile::encodeName(mount_).constData(), "ext4", 0, nullptr) != 0)
            return QString("mounting is not permitted: ") + strerror(errno);
        mounted_ = true;
        return {};
    }
    QString mountPoint() const { return mount_; }

private:
    QString image_, mount_, device_;
    bool mounted_ = false;
};

// MB/s of a dd run from its own summary line ("67108864 bytes (67 MB, 64 MiB) copied, 0.07 s, …").
double ddRate(const QStringList& args)
{
    const auto r = tarvotest::run("dd", args);
    static const QRegularExpression re(QStringLiteral("(\\d+) bytes .* copied, ([0-9.,e-]+) s"));
    const auto m = re.match(QString::fromUtf8(r.err));
    if (r.exitCode != 0 || !m.hasMatch()) return -1;
    return m.captured(1).toDouble() / m.captured(2).replace(',', '.').toDouble() / 1e6;
}

} // namespace

TEST(Bench, LoopDiskFiguresAreInTheRangeOfDirectDd)
{
    tarvotest::TempDir tmp;
    LoopDisk disk(tmp.path());
    const QString why = disk.setUp(400 * MiB);
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const QString mnt = disk.mountPoint();
    const int64_t size = 96 * MiB;
    const QString block = "bs=16M";
    const QString count = "count=6";

    // The card test reads a file that sits in the page cache: its figure must still be the disk's.
    tarvotest::writeFile(mnt + "/card/clip.mov", tarvotest::randomBytes(size, 9));
    // Best of three rounds, dd and the test alternating, so that a moment of load from other
    // tests on the shared disk does not decide the figures.
    double ddWrite = 0, ddRead = 0, benchWrite = 0, benchReadBack = 0, benchRead = 0;
    for (int round = 0; round < 3; ++round) {
        const QString ddFile = mnt + "/dd" + QString::number(round) + ".bin";
        ddWrite = std::max(ddWrite, ddRate({"if=/dev/zero", "of=" + ddFile, block, count, "oflag=direct", "conv=fsync"}));
        const auto lines = Bench::write(mnt, size, 16 * MiB, {});
        benchWrite = std::max(benchWrite, double(lines[0].bytes) / lines[0].seconds / 1e6);
        benchReadBack = std::max(benchReadBack, double(lines[1].bytes) / lines[1].seconds / 1e6);
        ddRead = std::max(ddRead, ddRate({"if=" + ddFile, "of=/dev/null", block, "iflag=direct"}));
        (void)tarvotest::readFile(mnt + "/card/clip.mov");
        const auto read = Bench::read(mnt + "/card", size, {16 * MiB}, {});
        EXPECT_EQ(read[0].bytes, size);
        benchRead = std::max(benchRead, double(read[0].bytes) / read[0].seconds / 1e6);
        QFile::remove(ddFile);
    }
    ASSERT_GT(ddWrite, 0);
    ASSERT_GT(ddRead, 0);
    RecordProperty("write_ratio", QString::number(benchWrite / ddWrite, 'f', 2).toStdString());
    RecordProperty("read_ratio", QString::number(benchRead / ddRead, 'f', 2).toStdString());
    // Broad ratios only: the disk and the processors are shared with every other test running
    // now, and the read-back hashes as it reads. Reads served from the page cache come out well
    // above 2.5 times dd's direct reads on these machines.
    EXPECT_GT(benchWrite / ddWrite, 0.2) << benchWrite << " vs dd " << ddWrite;
    EXPECT_LT(benchWrite / ddWrite, 4.0) << benchWrite << " vs dd " << ddWrite;
    EXPECT_GT(benchReadBack / ddRead, 0.15) << benchReadBack << " vs dd " << ddRead;
    EXPECT_LT(benchReadBack / ddRead, 2.5) << benchReadBack << " vs dd " << ddRead;
    EXPECT_GT(benchRead / ddRead, 0.2) << benchRead << " vs dd " << ddRead;
    EXPECT_LT(benchRead / ddRead, 2.5) << benchRead << " vs dd " << ddRead;
    EXPECT_TRUE(leftovers(mnt).isEmpty());
}

// A check killed in the middle leaves its test file behind. One of ours (a regular file of this
// user, named for this process or for one that is gone) is removed before the next write test,
// which would otherwise fail on its name; anything else stays.
TEST(Bench, AStaleTestFileOfOursIsRemovedFirst)
{
    tarvotest::TempDir dest;
    struct Case {
        QString name;
        bool removed;
    };
    const Case cases[] = {
        {QFileInfo(Bench::benchFilePath(dest.path())).fileName(), true},   // this pid, come round again
        {".tarvo-bench-999999999", true},                                  // a process that is gone
        {".tarvo-bench-1", false},                                         // a process that runs
        {".tarvo-bench-0999999999", false},
        {".tarvo-bench-12x", false},
        {".tarvo-bench-", false},
    };
    for (const Case& c : cases) tarvotest::writeFile(dest.file(c.name), "left behind");
    const auto lines = Bench::write(dest.path(), 1 * MiB, 1 * MiB, {});
    EXPECT_EQ(lines.size(), 2u);
    for (const Case& c : cases) EXPECT_NE(QFile::exists(dest.file(c.name)), c.removed) << c.name.toStdString();

    // Someone else's file of that name is not ours to remove: the test fails on it.
    const QString benchFile = Bench::benchFilePath(dest.path());
    tarvotest::writeFile(benchFile, "not ours");
    if (::chown(QFile::encodeName(benchFile).constData(), 4321, 4321) != 0) GTEST_SKIP() << "cannot chown here";
    try {
        Bench::write(dest.path(), 1 * MiB, 1 * MiB, {});
        FAIL() << "no error";
    } catch (const IOError& e) {
        EXPECT_EQ(e.code, EEXIST);
    }
    EXPECT_EQ(tarvotest::readFile(benchFile), "not ours");
}
