#include "records/IgnorePatterns.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tarvo;

TEST(IgnorePatterns, WildcardTranslation)
{
    EXPECT_EQ(IgnorePatterns::wildcard(""), "");
    EXPECT_EQ(IgnorePatterns::wildcard("**/x"), "(.*/)?x");
    EXPECT_EQ(IgnorePatterns::wildcard("a/**"), "a/.*");
    EXPECT_EQ(IgnorePatterns::wildcard("*.mov"), "[^/]*\\.mov");
    EXPECT_EQ(IgnorePatterns::wildcard("a?c"), "a[^/]c");
    // Regular-expression characters are literals; the result is always a valid expression.
    for (const QString p : {"a+b(c)[d]{1}|$^\\", "é😀*", "***", "**/**/"}) {
        const QRegularExpression re("^" + IgnorePatterns::wildcard(p) + "$");
        EXPECT_TRUE(re.isValid()) << p.toStdString();
    }
    EXPECT_TRUE(QRegularExpression("^" + IgnorePatterns::wildcard("a+b(c)") + "$")
                    .match("a+b(c)").hasMatch());
    EXPECT_TRUE(QRegularExpression("^" + IgnorePatterns::wildcard("é😀*") + "$")
                    .match("é😀xyz").hasMatch());
}

TEST(IgnorePatterns, Cases)
{
    struct Case {
        const char* path;
        QStringList patterns;
        bool ignored;
    };
    const Case cases[] = {
        {".DS_Store", {".DS_Store"}, true},
        {"A/B/.DS_Store", {".DS_Store"}, true},
        {"_REPORT/x", {"_REPORT/"}, true},
        {"A/_REPORT/x", {"_REPORT/"}, true},
        {"_REPORT", {"_REPORT/"}, false},
        {"_REPORT/x", {"/_REPORT/"}, true},
        {"A/_REPORT/x", {"/_REPORT/"}, false},
        {"a.tmp", {"**/*.tmp"}, true},
        {"x/y/a.tmp", {"**/*.tmp"}, true},
        {"CLIP.MOV", {"*.MOV"}, true},
        // Letter case counts, as the verifying tool matches: beside A.MOV, a.mov is another name.
        {"clip.mov", {"*.MOV"}, false},
        {"a.mov", {"A.MOV"}, false},
        {"A.MOV", {"A.MOV"}, true},
        {"anything", {}, false},
        {"anything", {"/"}, false},
        {"anything", {""}, false},
        {"_REPORT/x", {"_report"}, false},
        {"clips/a", {"clips/**"}, true},
        {"clips/a/b", {"clips/**"}, true},
        {"clips", {"clips/**"}, false},
        {"clips/a/b", {"clips/**/"}, true},
        {"clips/a", {"clips/**/"}, false},
        {"ascmhl/0001_x.mhl", {".DS_Store", "ascmhl", "ascmhl/"}, true},
        {"Clips/A001.mov", {".DS_Store", "ascmhl", "ascmhl/", "_REPORT", "_PROXY"}, false},
        {"a/b.txt", {"a/b.txt"}, true},
        {"a/b.txt/c", {"a/b.txt"}, true},
        {"a/bxtxt", {"a/b.txt"}, false},
        {"tmp/x", {"/tmp"}, true},
        {"x/tmp/y", {"/tmp"}, false},
        {"A/B.DS_Store", {"*.DS_Store"}, true},
        {"ab", {"a?"}, true},
        {"a/b", {"a?b"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IgnorePatterns::ignored(c.path, c.patterns), c.ignored)
            << c.path << " with " << c.patterns.join(" | ").toStdString();
    }
}

// Sets, escapes and anchors as the format's tools read them, and the pattern written for an entry
// the backup left out.
TEST(IgnorePatterns, SetsEscapesAndExactPatterns)
{
    struct Case {
        const char* path;
        const char* pattern;
        bool ignored;
    };
    const Case cases[] = {
        {"a/x.mov", "a/[xy].mov", true},
        {"a/z.mov", "a/[xy].mov", false},
        {"a/z.mov", "a/[!xy].mov", true},
        {"a/b.mov", "a/[a-c].mov", true},
        {"a/d.mov", "a/[a-c].mov", false},
        {"a/[x].mov", "a/\\[x].mov", true},
        {"a/x.mov", "a/\\[x].mov", false},
        {"a/[x.mov", "a/[x.mov", true},       // an unclosed "[" stands for itself
        {"a/b", "a[/]b", false},                // no wildcard matches "/"
        {"a/*", "a/\\*", true},
        {"a/b", "a/\\*", false},
        {"x/tmp", "/tmp", false},
        {"tmp/x", "/tmp", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IgnorePatterns::ignored(c.path, {c.pattern}), c.ignored) << c.path << " with " << c.pattern;

    // Older histories anchored the entries a backup left out; they still read with that meaning.
    EXPECT_TRUE(IgnorePatterns::ignored("a/b\\ ", {"/a/b\\\\\\ "}));
    EXPECT_EQ(IgnorePatterns::trimmed("  /a/b\\  \n"), "/a/b\\ ");
    EXPECT_EQ(IgnorePatterns::trimmed("/a/b\\\\ "), "/a/b\\\\");
}

namespace {

const QString kCardFolder = "/media/disk/2025-06-01/A001/";
const QStringList kNamed = {".DS_Store", "ascmhl", "ascmhl/"};
const QStringList kWork = kNamed + QStringList{"**/_REPORT", "**/_PROXY"};

struct Measured {
    QString path; // from the card folder
    QStringList patterns;
    bool ignored;
};

} // namespace

// The rule that post houses' verifying tool applies: it matches every pattern against the whole
// absolute path of each entry under the card folder (here below kCardFolder), the last pattern
// that matches decides, and it never enters a folder it leaves out. Each row was measured with that
// tool; our matcher, given the path from the card folder, must say the same for every form we write.
TEST(IgnorePatterns, AsTheVerifyingToolMatchesWholePaths)
{
    const Measured rows[] = {
        {"_REPORT/A001_report.pdf", kWork, true},
        {"_PROXY/DCIM/C1.mov", kWork, true},
        {"ascmhl/0001_A001.mhl", kWork, true},
        {"DCIM/.DS_Store", kWork, true},
        {"DCIM/100/C0001.MP4", kWork, false},
        {"DCIM/_REPORT/R.MOV", kWork, true},
        {"DCIM/_REPORT/R.MOV", kWork + QStringList{"!**/DCIM/_REPORT"}, false},
        {"DCIM/_PROXY/P.MOV", kWork + QStringList{"!**/DCIM/_PROXY"}, false},
        {"_REPORT/A001_report.pdf", kWork + QStringList{"!**/DCIM/_REPORT"}, true},
        {"DCIM/_REPORT/R.MOV", kNamed + QStringList{"_REPORT", "_PROXY"}, true},
        {"_REPORT/A001_report.pdf", kNamed + QStringList{"_REPORT", "_PROXY"}, true},
        {"_REPORT/A001_report.pdf", {"_REPORT", "!**/DCIM/_REPORT"}, true},
        {"DCIM/_REPORT/S.MOV", {"**/_REPORT", "!**/DCIM/_REPORT", "**/DCIM/_REPORT/S.MOV"}, true},
        {"DCIM/_REPORT/R.MOV", {"**/_REPORT", "!**/DCIM/_REPORT", "**/DCIM/_REPORT/S.MOV"}, false},
        {"CLIP.MOV", {"**/CLIP.MOV", "!**/B/CLIP.MOV"}, true},
        {"B/CLIP.MOV", {"**/CLIP.MOV", "!**/B/CLIP.MOV"}, false},
        {"C/CLIP.MOV", {"**/CLIP.MOV", "!**/B/CLIP.MOV"}, true},
        {".Trashes/501/x", {"**/.Trashes"}, true},
        {"DCIM/100/._C0001.MP4", {"**/DCIM/100/._C0001.MP4"}, true},
        {"X/DCIM/100/._C0001.MP4", {"**/DCIM/100/._C0001.MP4"}, true},
        {"DCIM/100/._C0002.MP4", {"**/DCIM/100/._C0001.MP4"}, false},
        {"a*b.mov", {"**/a\\*b.mov"}, true},
        {"axb.mov", {"**/a\\*b.mov"}, false},
        {"a[1].mov", {"**/a\\[1].mov"}, true},
        {"a1.mov", {"**/a\\[1].mov"}, false},
        {"a?.mov", {"**/a\\?.mov"}, true},
        {"ab.mov", {"**/a\\?.mov"}, false},
        {"a\\b.mov", {"**/a\\\\b.mov"}, true},
        {"end ", {"**/end[ ]"}, true},
        {"end", {"**/end[ ]"}, false},
        {"#x", {"**/#x"}, true},
        {"#x", {"#x"}, false}, // a comment
        {"!x", {"**/!x"}, true},
        {"a\nb.mov", {"**/a\nb.mov"}, true},
        {"a\rb.mov", {"**/a\rb.mov"}, true},
        {"ascmhl", {"ascmhl/"}, false},
        {"ascmhl/x", {"ascmhl/"}, true},
        {"x/ascmhl/y", {"ascmhl/"}, true},
        {"_PROXY/DCIM/_REPORT/R.mov", {"**/_REPORT", "**/_PROXY", "!**/DCIM/_REPORT"}, true},
        {"DCIM/_REPORT/.DS_Store", QStringList{"**/_REPORT", "!**/DCIM/_REPORT"} + kNamed, true},
        {"DCIM/_REPORT/.DS_Store", kNamed + QStringList{"**/_REPORT", "!**/DCIM/_REPORT"}, false},
        {"DCIM/_REPORT/ascmhl/x", QStringList{"**/_REPORT", "!**/DCIM/_REPORT"} + kNamed, true},
        {"DCIM/_REPORT/R.MOV", QStringList{"**/_REPORT", "!**/DCIM/_REPORT"} + kNamed, false},
    };
    for (const Measured& row : rows) {
        EXPECT_EQ(IgnorePatterns::ignored(row.path, row.patterns), row.ignored)
            << (kCardFolder + row.path).toStdString() << " with " << row.patterns.join(" | ").toStdString();
    }
}

// Patterns anchored at the card folder ("/_REPORT", "DCIM/100/x") never match for that tool, which
// sees absolute paths; histories written with them keep the meaning our verification gave them.
TEST(IgnorePatterns, OlderAnchoredPatternsKeepTheirMeaning)
{
    const Measured rows[] = {
        {"_REPORT/A001_report.pdf", kNamed + QStringList{"/_REPORT", "/_PROXY"}, true},
        {"DCIM/_REPORT/R.MOV", kNamed + QStringList{"/_REPORT", "/_PROXY"}, false},
        {"DCIM/100/._C0001.MP4", {"DCIM/100/._C0001.MP4"}, true},
        {"X/DCIM/100/._C0001.MP4", {"DCIM/100/._C0001.MP4"}, false},
    };
    for (const Measured& row : rows)
        EXPECT_EQ(IgnorePatterns::ignored(row.path, row.patterns), row.ignored) << row.path.toStdString();
}

TEST(IgnorePatterns, ExactPatternsAndTheirPaths)
{
    struct Case {
        QString path;
        QString pattern;
    };
    const Case cases[] = {
        {"_REPORT", "**/_REPORT"},
        {"a/b*c?[d]\\e", "**/a/b\\*c\\?\\[d]\\\\e"},
        {"a/b  ", "**/a/b[ ][ ]"},
        {"#x", "**/#x"},
        {"!x", "**/!x"},
        {"a\nb\r", "**/a\nb[\r]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IgnorePatterns::exactPattern(c.path), c.pattern) << c.path.toStdString();
        EXPECT_EQ(IgnorePatterns::exactPath(c.pattern), c.path) << c.pattern.toStdString();
        EXPECT_TRUE(IgnorePatterns::ignored(c.path, {c.pattern})) << c.pattern.toStdString();
        EXPECT_TRUE(IgnorePatterns::ignored("deeper/" + c.path + "/x", {c.pattern})) << c.pattern.toStdString();
    }
    EXPECT_EQ(IgnorePatterns::exactPattern(QString("a/b") + QChar(1)), "**/a/b?");
    // Older anchored ones name their path too; patterns with wildcards name none.
    EXPECT_EQ(IgnorePatterns::exactPath("/a/b\\ "), "a/b ");
    EXPECT_EQ(IgnorePatterns::exactPath("/_REPORT"), "_REPORT");
    for (const QString p : {"_REPORT", "*.tmp", "**/a/*", "/a?", "**/", "/", "a/b", "**/[ab]"})
        EXPECT_FALSE(IgnorePatterns::exactPath(p).has_value()) << p.toStdString();
}

// The patterns of a history leave out exactly the entries asked for: the card folder's work
// folders and each skipped entry, and nothing else of the card, whatever its names.
TEST(IgnorePatterns, LeavingOutExactlyTheEntries)
{
    const QStringList card = {"DCIM/100/C0001.MP4", "DCIM/_REPORT/R.MOV", "DCIM/_PROXY/P.MOV", "B/CLIP.MOV",
                              "X/_REPORT/_REPORT/Y.MOV", "DCIM/100/C0002.MP4"};
    const QStringList skipped = {"CLIP.MOV", "DCIM/_REPORT/._R.MOV", ".Trashes", "DCIM/100/._C0001.MP4"};
    const QStringList patterns =
        IgnorePatterns::leavingOut(kNamed, QStringList{"_REPORT", "_PROXY"} + skipped, card);
    EXPECT_EQ(patterns, QStringList({"**/_REPORT", "**/_PROXY", "**/CLIP.MOV", "**/.Trashes", "!**/DCIM/_REPORT",
                                     "!**/DCIM/_PROXY", "!**/B/CLIP.MOV", "!**/X/_REPORT",
                                     "**/DCIM/_REPORT/._R.MOV", "**/DCIM/100/._C0001.MP4"})
                            + kNamed)
        << patterns.join(" | ").toStdString();
    for (const QString& path : card)
        EXPECT_FALSE(IgnorePatterns::ignored(path, patterns)) << path.toStdString();
    // Also what the kept patterns leave out inside a folder taken back in.
    for (const QString& path : skipped + QStringList{"_REPORT/A001.pdf", "_PROXY/DCIM/_REPORT/R.mov", ".Trashes/501/x",
                                                     "DCIM/_REPORT/.DS_Store", "B/CLIP.MOV/.DS_Store"})
        EXPECT_TRUE(IgnorePatterns::ignored(path, patterns)) << path.toStdString();

    // What the kept patterns leave out stays out; an entry they already cover gets no pattern.
    const QStringList kept = IgnorePatterns::leavingOut(kNamed + QStringList{"*.tmp"}, {"_REPORT", "a.tmp"},
                                                        {"DCIM/x.tmp", "DCIM/ascmhl/y"});
    EXPECT_EQ(kept, QStringList({"**/_REPORT"}) + kNamed + QStringList({"*.tmp"}));

    // A case-sensitive card: the .DS_Store left out and a .ds_store copied beside it, an entry
    // left out beside a card file whose name differs only by case. The copied ones stay in.
    const QStringList cased = IgnorePatterns::leavingOut(kNamed, {".DS_Store", "DCIM/x.MOV"},
                                                         {".ds_store", "DCIM/X.MOV", "DCIM/x.mov"});
    for (const QString& path : {".ds_store", "DCIM/X.MOV", "DCIM/x.mov"})
        EXPECT_FALSE(IgnorePatterns::ignored(path, cased)) << path.toStdString() << ": " << cased.join(" | ").toStdString();
    for (const QString& path : {".DS_Store", "DCIM/x.MOV"})
        EXPECT_TRUE(IgnorePatterns::ignored(path, cased)) << path.toStdString() << ": " << cased.join(" | ").toStdString();
}
