#include "cards/CardFingerprint.h"
#include "cards/FileListStore.h"
#include "cards/Gzip.h"
#include "copy/Scanner.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tarvo;
using tarvotest::TempDir;

namespace {

constexpr int64_t kAnySize = int64_t(1) << 30;

QList<SourceFile> someFiles()
{
    return {SourceFile("CLIPS/A001C001.MOV", 1000, 1700000000, 123456700),
            SourceFile("CLIPS/A001C002.MOV", 0, 1700000100, 0),
            SourceFile("MISC/Ünïcode name.xml", 42, 0, 200),
            SourceFile("old.bin", 7, -1, 999999900)};
}

// Sets a file's modification time to whole seconds plus nanoseconds.
void touch(const QString& path, int64_t sec, int64_t nsec)
{
    const timespec times[2] = {{sec, long(nsec)}, {sec, long(nsec)}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

TEST(CardFingerprint, KnownValuesAndOrder)
{
    const QString emptyDigest = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(CardFingerprint::compute({}), (CardDigests{emptyDigest, emptyDigest}));

    const SourceFile epoch("a", 1, 0, 0);
    EXPECT_EQ(epoch.ticks(), 621355968000000000LL);
    EXPECT_EQ(SourceFile("a", 1, 1, 250).ticks(), 621355968010000002LL);

    QList<SourceFile> files = someFiles();
    const CardDigests d = CardFingerprint::compute(files);
    std::reverse(files.begin(), files.end());
    EXPECT_EQ(CardFingerprint::compute(files), d);

    QList<SourceFile> timeMoved = someFiles();
    timeMoved[0].mtimeSec += 1;
    EXPECT_NE(CardFingerprint::compute(timeMoved).fingerprint, d.fingerprint);
    EXPECT_EQ(CardFingerprint::compute(timeMoved).shape, d.shape);
    QList<SourceFile> resized = someFiles();
    resized[1].size = 1;
    EXPECT_NE(CardFingerprint::compute(resized).fingerprint, d.fingerprint);
    EXPECT_NE(CardFingerprint::compute(resized).shape, d.shape);

    // "B" (0x42) before "a" (0x61); a character above U+FFFF by its surrogates: after U+D7FF,
    // before U+E000.
    const QString shapeBa = QString::fromLatin1(
        QCryptographicHash::hash("B\t1\na\t1\n", QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(CardFingerprint::compute({SourceFile("a", 1, 0, 0), SourceFile("B", 1, 0, 0)}).shape, shapeBa);
    const QString high = QString::fromUcs4(U"\U0001F600"), below = QString(QChar(0xD7FF)), above = QString(QChar(0xE000));
    EXPECT_TRUE(CardFingerprint::utf16Less(below, high));
    EXPECT_TRUE(CardFingerprint::utf16Less(high, above));
}

// The fingerprint of a real folder equals the one made by find -printf and sha256sum.
TEST(CardFingerprint, MatchesFindAndSha256sum)
{
    SKIP_WITHOUT_TOOL("find");
    SKIP_WITHOUT_TOOL("sha256sum");
    SKIP_WITHOUT_TOOL("sort");
    TempDir tmp;
    const QString card = tmp.file("card");
    const QList<std::tuple<QString, int, int64_t, int64_t>> files = {
        {"DCIM/100CANON/IMG_0001.CR3", 1234, 1700000000, 123456789},
        {"DCIM/100CANON/img_0002.cr3", 0, 1600000000, 0},
        {"PRIVATE/M4ROOT/CLIP/C0001.MP4", 4096, 1500000000, 999999999},
        {"Zebra.txt", 3, 1400000000, 100},
        {"a b.txt", 10, 946684800, 50}};
    for (const auto& [rel, size, sec, nsec] : files) {
        tarvotest::writeFile(card + "/" + rel, QByteArray(size, 'x'));
        touch(card + "/" + rel, sec, nsec);
    }
    const SourceScan scan = Scanner::scan(card);
    const CardDigests ours = CardFingerprint::compute(scan.files);

    // find prints the time as seconds.fraction (ten digits); ticks are seconds*1e7 + the first
    // seven digits of the fraction, plus the tick of 1970. awk would round large numbers, so the
    // ticks are assembled as text.
    const QString script = QStringLiteral(
        "cd '%1' && export LC_ALL=C && find . -type f -printf '%P\\t%s\\t%T@\\n' | sort | "
        "while IFS=\"$(printf '\\t')\" read -r p s t; do sec=${t%%.*}; frac=${t#*.}; frac=$(printf '%s' \"${frac}0000000\" | cut -c1-7); "
        "printf '%s\\t%s\\t%s\\n' \"$p\" \"$s\" \"$(( sec * 10000000 + 10#$frac + 621355968000000000 ))\"; done > ../lines.txt && "
        "sha256sum < ../lines.txt | cut -c1-64 && cut -f1,2 ../lines.txt | sha256sum | cut -c1-64").arg(card);
    const auto r = tarvotest::run("/bin/bash", {"-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList out = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(out.size(), 2) << r.out.toStdString();
    EXPECT_EQ(ours.fingerprint, out[0]);
    EXPECT_EQ(ours.shape, out[1]);
}

TEST(Gzip, EmptyListIsExactBytes)
{
    const QByteArray expected = QByteArray::fromHex("1f8b08000000000000ff030000000000000000000000");
    EXPECT_EQ(Gzip::compress({}), expected.left(20));
    EXPECT_EQ(Gzip::compress({}).size(), 20);
    TempDir tmp;
    FileListStore::write(tmp.file("h/history/x.files.gz"), {});
    EXPECT_EQ(tarvotest::readFile(tmp.file("h/history/x.files.gz")), expected.left(20));
    const auto back = FileListStore::read(tmp.file("h/history/x.files.gz"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEmpty());
}

TEST(Gzip, CrcAndRoundTrip)
{
    EXPECT_EQ(Gzip::crc32({}), 0u);
    EXPECT_EQ(Gzip::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(Gzip::le32(0x01020304), QByteArray::fromHex("04030201"));
    const QByteArray data = tarvotest::randomBytes(300000, 7) + QByteArray(100000, 'a');
    EXPECT_EQ(Gzip::decompress(Gzip::compress(data), kAnySize), data);
}

TEST(Gzip, RejectsDamagedMembersAndReadsForeignOnes)
{
    const QByteArray good = Gzip::compress("hello hello hello\n");
    EXPECT_FALSE(Gzip::decompress(good.left(17), kAnySize));
    EXPECT_FALSE(Gzip::decompress(good + "garbage", kAnySize));
    EXPECT_FALSE(Gzip::decompress(good + good, kAnySize));
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 8] = char(badCrc[badCrc.size() - 8] ^ 1);
    EXPECT_FALSE(Gzip::decompress(badCrc, kAnySize));
    QByteArray badSize = good;
    badSize[badSize.size() - 4] = char(badSize[badSize.size() - 4] + 1);
    EXPECT_FALSE(Gzip::decompress(badSize, kAnySize));
    QByteArray badMagic = good;
    badMagic[1] = 0;
    EXPECT_FALSE(Gzip::decompress(badMagic, kAnySize));

    SKIP_WITHOUT_TOOL("gzip");
    TempDir tmp;
    tarvotest::writeFile(tmp.file("named.txt"), "line one\nline two\n");
    // gzip stores the file name (FNAME); a header CRC (FHCRC) is added by hand.
    ASSERT_EQ(tarvotest::run("gzip", {"-k", "-N", tmp.file("named.txt")}).exitCode, 0);
    QByteArray foreign = tarvotest::readFile(tmp.file("named.txt.gz"));
    ASSERT_TRUE(foreign[3] & 8);
    EXPECT_EQ(Gzip::decompress(foreign, kAnySize), QByteArray("line one\nline two\n"));
    const qsizetype headerEnd = foreign.indexOf('\0', 10) + 1;
    QByteArray withHcrc = foreign.left(headerEnd) + QByteArray(2, '\x55') + foreign.mid(headerEnd);
    withHcrc[3] = char(withHcrc[3] | 2);
    EXPECT_EQ(Gzip::decompress(withHcrc, kAnySize), QByteArray("line one\nline two\n"));
}

// Deflates `bytes` as one piece of a raw stream: a full flush at the end (byte-aligned, history
// reset), or the final block.
static QByteArray deflatePiece(const QByteArray& bytes, bool last)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    QByteArray out;
    char buffer[65536];
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
    deflateEnd(&z);
    return out;
}

// A raw DEFLATE stream of `size` zero bytes, a few hundred bytes per megabyte: one fully flushed
// megabyte is the same bits every time, so it is made once and repeated.
static QByteArray deflatedZeros(int64_t size)
{
    const int64_t mib = 1 << 20;
    const QByteArray megabyte = deflatePiece(QByteArray(mib, '\0'), false);
    QByteArray out;
    for (int64_t i = 0; i < size / mib; ++i) out += megabyte;
    return out + deflatePiece(QByteArray(size % mib, '\0'), true);
}

static QByteArray member(const QByteArray& stream, uint32_t crc, uint32_t storedSize)
{
    return QByteArray::fromHex("1f8b08000000000000ff") + stream + Gzip::le32(crc) + Gzip::le32(storedSize);
}

// A small member that inflates to far more than its limit is refused without inflating past the
// limit, whatever its trailer says.
TEST(Gzip, InflatingStopsAtTheLimit)
{
    const int64_t limit = 1 << 20;
    const QByteArray atLimit(limit, '\0');
    const QByteArray bomb = deflatedZeros(64 << 20);
    ASSERT_LT(bomb.size(), 200000);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"exactly the limit", Gzip::compress(atLimit), true},
        {"one byte more", Gzip::compress(atLimit + 'x'), false},
        {"trailer tells the truth", member(bomb, Gzip::crc32(QByteArray(64 << 20, '\0')), 64u << 20), false},
        {"trailer says small", member(bomb, 0, 100), false},
        // 4 GiB and more wrap the 4-byte size to small numbers, 0 included.
        {"trailer says nothing", member(bomb, 0, 0), false},
        {"stored 0 over a stream that is not empty", member(deflatedZeros(5), 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Gzip::decompress(c.bytes, limit).has_value(), c.accepted);
    }
    EXPECT_EQ(Gzip::decompress(Gzip::compress(""), 0), QByteArray());
}

// A stored list within the size limit of the history that inflates past it is damaged, like any
// other damaged list.
TEST(FileListStore, AListThatInflatesPastTheSizeLimitIsRefused)
{
    TempDir tmp;
    const QString path = tmp.file("bomb.files.gz");
    tarvotest::writeFile(path, member(deflatedZeros((int64_t(256) << 20) + 1), 0, 1));
    EXPECT_FALSE(FileListStore::read(path));
}

TEST(FileListStore, WrittenListPassesGzipAndReadsBack)
{
    TempDir tmp;
    const QString path = tmp.file("history/a.files.gz");
    const QList<SourceFile> files = someFiles();
    FileListStore::write(path, files);
    EXPECT_EQ(FileListStore::read(path), files);
    // Times keep their 100 ns ticks: digits below are dropped.
    QList<SourceFile> fine = {SourceFile("x", 1, 5, 123456789)};
    FileListStore::write(path, fine);
    EXPECT_EQ(FileListStore::read(path)->at(0).mtimeNsec, 123456700);

    SKIP_WITHOUT_TOOL("gzip");
    FileListStore::write(path, files);
    EXPECT_EQ(tarvotest::run("gzip", {"-t", path}).exitCode, 0);
    const auto r = tarvotest::run("gzip", {"-dc", path});
    EXPECT_EQ(r.out, FileListStore::text(files));
    FileListStore::write(path, {});
    EXPECT_EQ(tarvotest::run("gzip", {"-t", path}).exitCode, 0);
}

TEST(FileListStore, ReadsWholeOrNothing)
{
    TempDir tmp;
    const QString path = tmp.file("l.gz");
    auto readText = [&](const QByteArray& text) {
        tarvotest::writeFile(path, Gzip::compress(text));
        return FileListStore::read(path);
    };
    EXPECT_EQ(readText("a\t1\t621355968000000000\r\n\r\n\nb\t+12\t621355967999999999\n"),
              (QList<SourceFile>{SourceFile("a", 1, 0, 0), SourceFile("b", 12, -1, 999999900)}));
    const char* bad[] = {"a\t1\n", "a\t1\t2\t3\n", "a\t12.0\t1\n", "a\t\t1\n", "a\t1\t99999999999999999999\n",
                         "a\t1\t-9223372036854775808\n", "ok\t1\t621355968000000000\nbad\n"};
    for (const char* text : bad) EXPECT_FALSE(readText(text)) << text;
    // A path holding a TAB is written as is and makes the whole list unreadable.
    FileListStore::write(path, {SourceFile("a\tb", 1, 0, 0)});
    EXPECT_FALSE(FileListStore::read(path));
    EXPECT_FALSE(FileListStore::read(tmp.file("missing.gz")));
    QDir().mkpath(tmp.file("folder.gz"));
    EXPECT_FALSE(FileListStore::read(tmp.file("folder.gz")));
}
