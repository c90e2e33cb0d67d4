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
        {"clip.mov", {"*.MOV"}, true},
        {"anything", {}, false},
        {"anything", {"/"}, false},
        {"anything", {""}, false},
        {"_REPORT/x", {"_report"}, true},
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

    EXPECT_EQ(IgnorePatterns::exactPattern("a/b*c?[d]\\e"), "/a/b\\*c\\?\\[d]\\\\e");
    EXPECT_EQ(IgnorePatterns::exactPattern("a/b  "), "/a/b\\ \\ ");
    EXPECT_EQ(IgnorePatterns::exactPattern(QString("a/b") + QChar(1)), "/a/b?");
    EXPECT_EQ(IgnorePatterns::trimmed("  /a/b\\  \n"), "/a/b\\ ");
    EXPECT_EQ(IgnorePatterns::trimmed("/a/b\\\\ "), "/a/b\\\\");
}
