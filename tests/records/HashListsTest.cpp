#include "ReportFixtures.h"

#include "foundation/HashAlgo.h"
#include "foundation/IO.h"
#include "records/MHL.h"
#include "support/TestSupport.h"
#include "support/HeldFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <iostream>

using namespace tarvo;
using namespace tarvotest;
using reportfixtures::utc;

namespace {

TarvoReport::FileEntry entry(const QString& path, std::optional<QString> xxh64,
                             std::optional<QString> md5 = std::nullopt)
{
    return TarvoReport::FileEntry(path, 1, utc("2024-04-30T08:00:00Z"), xxh64, std::nullopt, md5,
                                  std::nullopt, {"verified"}, {std::nullopt}, std::nullopt);
}

struct Card {
    TempDir dir;
    QString path = dir.file("2024-05-01/A001");
    Card() { IO::mkdirs(path + "/_REPORT"); }
    QString list(const char* ext = "xxh64") const { return path + "/_REPORT/A001." + ext; }

    TarvoReport report(const QList<TarvoReport::FileEntry>& files, int generation = 1) const
    {
        TarvoReport r = reportfixtures::plainReport();
        r.destinations[0].cardPath = path;
        r.files = files;
        r.totalFiles = int(files.size());
        if (generation > 1) r.generation = generation;
        return r;
    }
};

const QString h1 = "1111111111111111", h2 = "2222222222222222", h3 = "3333333333333333";

} // namespace

TEST(HashListsTest, WhichListsAReportWrites)
{
    Card c;
    TarvoReport r = c.report({entry("a.mov", h1), entry("b.mov", std::nullopt)});
    r.writeHashLists(tarvotest::heldFolder(c.path), false);
    EXPECT_EQ(readFile(c.list()), "1111111111111111  a.mov\n");
    EXPECT_FALSE(QFileInfo::exists(c.list("md5")));

    r.hashAlgorithms = QStringList{"md5", "xxh64", "xxh128"};
    r.writeHashLists(tarvotest::heldFolder(c.path), false);
    EXPECT_TRUE(QFileInfo::exists(c.list("md5")));
    EXPECT_EQ(QFileInfo(c.list("md5")).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(c.list("xxh128")));
    EXPECT_EQ(r.hashList("md5"), "");
    EXPECT_EQ(r.hashList(), r.hashList("xxh64"));

    // A first generation written again without merging replaces the list, even with fewer files.
    writeFile(c.list(), "junk\n");
    c.report({entry("z.mov", h2)}).writeHashLists(tarvotest::heldFolder(c.path), false);
    EXPECT_EQ(readFile(c.list()), "2222222222222222  z.mov\n");
}

TEST(HashListsTest, MergingOnlyEverAddsLines)
{
    Card c;
    c.report({entry("a.mov", h1), entry("b.mov", h2)}).writeHashLists(tarvotest::heldFolder(c.path), false);
    const QByteArray before = readFile(c.list());

    // A changed hash: the old line stays and the new one follows.
    c.report({entry("a.mov", h3), entry("b.mov", h2)}).writeHashLists(tarvotest::heldFolder(c.path), true);
    EXPECT_EQ(readFile(c.list()), before + "3333333333333333  a.mov\n");

    // A later generation merges even when merging is off; a line differing only in case is new.
    c.report({entry("B.MOV", h2)}, 2).writeHashLists(tarvotest::heldFolder(c.path), false);
    EXPECT_TRUE(readFile(c.list()).endsWith("3333333333333333  a.mov\n2222222222222222  B.MOV\n"));

    // Nothing to add: the file is not touched at all.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile f(c.list());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const QByteArray full = readFile(c.list());
    c.report({entry("a.mov", h1)}, 2).writeHashLists(tarvotest::heldFolder(c.path), true);
    EXPECT_EQ(readFile(c.list()), full);
    EXPECT_EQ(QFileInfo(c.list()).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
}

TEST(HashListsTest, ForeignLineEndingsAreKeptAndClosed)
{
    Card c;
    writeFile(c.list(), "1111111111111111  a.mov");      // no closing line feed
    c.report({entry("b.mov", h2)}, 2).writeHashLists(tarvotest::heldFolder(c.path), false);
    EXPECT_EQ(readFile(c.list()), "1111111111111111  a.mov\n2222222222222222  b.mov\n");

    writeFile(c.list(), "1111111111111111  a.mov\r\nabc\r\n");
    c.report({entry("a.mov", h1), entry("b.mov", h2)}, 2).writeHashLists(tarvotest::heldFolder(c.path), false);
    EXPECT_EQ(readFile(c.list()), "1111111111111111  a.mov\r\nabc\r\n2222222222222222  b.mov\n");

    EXPECT_EQ(TarvoReport::listLines("a\r\n\n\nb\r\r\nc"), (QStringList{"a", "b\r", "c"}));
    EXPECT_EQ(TarvoReport::listLines("x\xff\n"), QStringList{QString("x") + QChar(0xFFFD)});
    EXPECT_EQ(TarvoReport::notIn("a  x\n", "a  x\nA  X\nb  y\nb  y\n"), "A  X\nb  y\nb  y\n");
}

TEST(HashListsTest, HealingAddsWhatTheHistoryHasAndTheListLacks)
{
    Card c;
    EXPECT_FALSE(TarvoReport::healHashList(tarvotest::heldFolder(c.path), "A001"));
    EXPECT_FALSE(QFileInfo::exists(c.list()));

    // An ASC MHL history of three files, and a list that lost them.
    TarvoReport r = c.report({entry("b.mov", h2), entry("A.mov", h1), entry("c/d.mov", h3)});
    MHL::write(r, tarvotest::heldFolder(c.path), utc("2024-05-01T10:00:10Z"), "host");
    writeFile(c.list(), "abc\n");
    EXPECT_TRUE(TarvoReport::healHashList(tarvotest::heldFolder(c.path), "A001"));
    EXPECT_EQ(readFile(c.list()),
              "abc\n1111111111111111  A.mov\n2222222222222222  b.mov\n3333333333333333  c/d.mov\n");
    EXPECT_FALSE(QFileInfo::exists(c.list("md5")));   // the history holds no MD5
    EXPECT_FALSE(TarvoReport::healHashList(tarvotest::heldFolder(c.path), "A001"));

    // A path is listed as written: one that differs only in letter case names another file (a
    // case-sensitive card holds both), and the history's file is still missed.
    writeFile(c.list(), "0000000000000000  a.MOV\n");
    auto [bytes, missed] = TarvoReport::listAndMissed(tarvotest::heldFolder(c.path), "_REPORT/A001.xxh64", {"C/D.mov"}, "xxh64");
    EXPECT_EQ(bytes, "0000000000000000  a.MOV\n");
    EXPECT_EQ(missed, "1111111111111111  A.mov\n2222222222222222  b.mov\n3333333333333333  c/d.mov\n");
    writeFile(c.list(), "0000000000000000  A.mov\n");
    std::tie(bytes, missed) = TarvoReport::listAndMissed(tarvotest::heldFolder(c.path), "_REPORT/A001.xxh64", {"c/d.mov"}, "xxh64");
    EXPECT_EQ(missed, "2222222222222222  b.mov\n");

    // A merge puts the history's missing lines before the report's new ones.
    writeFile(c.list(), "");
    c.report({entry("e.mov", h1)}, 2).writeHashLists(tarvotest::heldFolder(c.path), false);
    EXPECT_EQ(readFile(c.list()),
              "1111111111111111  A.mov\n2222222222222222  b.mov\n3333333333333333  c/d.mov\n"
              "1111111111111111  e.mov\n");
}

// The MD5 list is checkable with md5sum from inside the card folder, like the XXH64 list is with
// xxhsum; both after a merge too.
TEST(HashListsTest, Md5ListPassesMd5sum)
{
    SKIP_WITHOUT_TOOL("md5sum");
    Card c;
    auto md5 = [](const QByteArray& b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
    };
    const QByteArray a = randomBytes(4000, 7), b = randomBytes(10, 8);
    writeFile(c.path + "/DCIM/a file.mov", a);
    writeFile(c.path + "/DCIM/b.mov", b);
    TarvoReport r = c.report({entry("DCIM/a file.mov", h1, md5(a))});
    r.hashAlgorithms = QStringList{"xxh64", "md5"};
    r.writeHashLists(tarvotest::heldFolder(c.path), false);
    TarvoReport later = c.report({entry("DCIM/b.mov", h2, md5(b))}, 2);
    later.hashAlgorithms = r.hashAlgorithms;
    later.writeHashLists(tarvotest::heldFolder(c.path), false);
    EXPECT_EQ(TarvoReport::listLines(readFile(c.list("md5"))).size(), 2);
    const RunResult check = run("md5sum", {"-c", "_REPORT/A001.md5"}, c.path);
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
}

// A list that is there but cannot be read is never replaced by one without its lines.
TEST(HashListsTest, UnreadableListIsAnErrorAndStaysAsItWas)
{
    Card c;
    ASSERT_TRUE(QFile::link(c.list(), c.list()));            // a link to itself: ELOOP on open
    try {
        c.report({entry("b.mov", h2)}, 2).writeHashLists(tarvotest::heldFolder(c.path), false);
        FAIL() << "an unreadable list was merged";
    } catch (const IOError& e) {
        EXPECT_TRUE(e.description().contains("symbolic link")) << e.description().toStdString();
    }
    EXPECT_TRUE(QFileInfo(c.list()).isSymLink());
    EXPECT_THROW(TarvoReport::listAndMissed(tarvotest::heldFolder(c.path), "_REPORT/A001.xxh64", {}, "xxh64"), IOError);
    // Missing is still empty.
    EXPECT_EQ(TarvoReport::listAndMissed(tarvotest::heldFolder(c.path), "_REPORT/A001.md5", {}, "md5").first, QByteArray());
}

namespace {

QString xxh64Of(const QByteArray& bytes)
{
    HashAlgo::X64 h;
    h.update(bytes.constData(), bytes.size());
    return h.value();
}

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Whether this xxhsum reads the escaped lines of the GNU checksum tools (xxhsum 0.8.1, Debian 12's,
// reads none; it has no way at all to list a name with a line feed).
bool xxhsumReadsEscapedLines(const QString& folder)
{
    writeFile(folder + "/probe\\x", "p");
    writeFile(folder + "/probe.xxh64", ("\\" + xxh64Of("p") + "  probe\\\\x\n").toUtf8());
    const RunResult r = run("xxhsum", {"--strict", "-c", "probe.xxh64"}, folder);
    QFile::remove(folder + "/probe\\x");
    QFile::remove(folder + "/probe.xxh64");
    return r.exitCode == 0 && r.out.contains("OK");
}

} // namespace

// Every name that a file on a card can have is listed so that xxhsum -c and md5sum -c, run in the
// card folder, check it; and our own readers of the lists get the same name back.
TEST(HashListsTest, EveryNameIsCheckedByTheChecksumTools)
{
    struct Name {
        const char* what;
        QString name;
        bool plainForXxhsum; // a line xxhsum 0.8.1 reads
    };
    const Name names[] = {
        {"plain", "plain.mov", true},
        {"a space", "with space.mov", true},
        {"a backslash", "back\\slash.mov", true},
        {"a line feed", "new\nline.mov", false},
        {"a carriage return", "car\rret.mov", true},
        {"a carriage return at the end", "end\r", false},
        {"a leading backslash", "\\lead.mov", true},
        {"a leading star", "*star.mov", true},
        {"a backslash and a line feed", "both\\\nx", false},
    };
    Card c;
    QList<TarvoReport::FileEntry> files;
    for (const Name& n : names) {
        const QByteArray bytes = randomBytes(100, quint64(files.size() + 1));
        writeFile(c.path + "/DCIM/" + n.name, bytes);
        files.append(entry("DCIM/" + n.name, xxh64Of(bytes), md5Of(bytes)));
    }
    TarvoReport r = c.report(files);
    r.hashAlgorithms = QStringList{"xxh64", "md5"};
    r.writeHashLists(tarvotest::heldFolder(c.path), false);

    // Read back by our own reader: one entry per file, the same name and value.
    for (const char* ext : {"xxh64", "md5"}) {
        const QStringList lines = TarvoReport::listLines(readFile(c.list(ext)));
        ASSERT_EQ(lines.size(), files.size()) << ext;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const auto parsed = TarvoReport::listEntry(lines[i]);
            ASSERT_TRUE(parsed) << ext << " " << names[i].what;
            EXPECT_EQ(parsed->second, files[i].path) << ext << " " << names[i].what;
            EXPECT_EQ(parsed->first, QString(ext) == "md5" ? *files[i].md5 : *files[i].xxh64) << names[i].what;
        }
    }
    // Merging again adds nothing: every escaped name counts as listed.
    const QByteArray before = readFile(c.list());
    c.report(files, 2).writeHashLists(tarvotest::heldFolder(c.path), false);
    EXPECT_EQ(readFile(c.list()), before);

    if (hasTool("md5sum")) {
        const RunResult check = run("md5sum", {"--strict", "-c", "_REPORT/A001.md5"}, c.path);
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        EXPECT_EQ(check.out.count(": OK\n"), qsizetype(std::size(names))) << check.out.toStdString();
    } else {
        std::cout << "md5sum is not installed: its check is skipped\n";
    }
    if (!hasTool("xxhsum")) GTEST_SKIP() << "xxhsum is not installed";
    const bool escapes = xxhsumReadsEscapedLines(c.path);
    qsizetype readable = 0;
    for (const Name& n : names) readable += (escapes || n.plainForXxhsum) ? 1 : 0;
    if (!escapes) {
        // Only the lines this xxhsum can read: the others are checked by the md5sum run above.
        QString lines;
        for (const QString& line : TarvoReport::listLines(readFile(c.list())))
            if (!line.startsWith(u'\\')) lines += line + u'\n';
        writeFile(c.path + "/_REPORT/plain.xxh64", lines.toUtf8());
        EXPECT_EQ(lines.count(u'\n'), readable) << "a name this xxhsum reads was escaped";
    }
    const RunResult check =
        run("xxhsum", {"--strict", "-c", escapes ? "_REPORT/A001.xxh64" : "_REPORT/plain.xxh64"}, c.path);
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    EXPECT_EQ(check.out.count(": OK\n"), readable) << check.out.toStdString();
}
