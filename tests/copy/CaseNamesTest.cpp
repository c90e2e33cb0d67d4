// Which names of a card one disk that ignores letter case would take for one, and the question to
// a disk whether it does.

#include "copy/CaseNames.h"
#include "platform/ExfatFuseVolume.h"
#include "platform/FileCalls.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace tarvo;

TEST(CaseNames, TheFirstTwoNamesThatDifferOnlyInCase)
{
    const struct {
        const char* what;
        QStringList files;
        QStringList dirs;
        std::optional<std::pair<QString, QString>> pair;
    } cases[] = {
        {"names that differ in more than case", {"CLIPS/A.MOV", "CLIPS/B.MOV", "A.MOV"}, {"CLIPS"}, std::nullopt},
        {"one folder: the first as listed first", {"CLIPS/A.MOV", "CLIPS/B.MOV", "CLIPS/a.mov"}, {"CLIPS"},
         std::pair<QString, QString>("CLIPS/A.MOV", "CLIPS/a.mov")},
        {"folders alike hold other names: the folders are the pair", {"CLIPS/A.MOV", "clips/B.MOV"}, {"CLIPS", "clips"},
         std::pair<QString, QString>("CLIPS", "clips")},
        {"a folder deeper down", {"DCIM/100CANON/X.CR3", "DCIM/100canon/Y.CR3"}, {},
         std::pair<QString, QString>("DCIM/100CANON", "DCIM/100canon")},
        {"a file and a folder", {"CLIP", "clip/A.MOV"}, {"clip"}, std::pair<QString, QString>("CLIP", "clip")},
        {"an empty folder and a file", {"NOTES"}, {"notes"}, std::pair<QString, QString>("NOTES", "notes")},
        {"letters beyond ASCII", {"CLIPS/\u00C9T\u00C9.MOV", "CLIPS/\u00E9t\u00E9.MOV"}, {},
         std::pair<QString, QString>("CLIPS/\u00C9T\u00C9.MOV", "CLIPS/\u00E9t\u00E9.MOV")},
        {"a folder that the files name again is no pair", {"A/B/C.MOV", "A/B/D.MOV", "A/E.MOV"}, {"A", "A/B"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QList<SourceFile> files;
        for (const QString& f : c.files) files.append(SourceFile(f, 1, 0, 0));
        EXPECT_EQ(CaseNames::firstPair(files, c.dirs), c.pair);
    }
}

// The probe's answer on a disk that keeps case and on one that ignores it, without a trace left;
// no answer where no file can be made.
TEST(CaseNames, TheDiskIsAskedWhetherItFoldsCase)
{
    tarvotest::TempDir tmp;
    EXPECT_EQ(FileCalls::foldsCase(tmp.path()), std::optional<bool>(false));
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(FileCalls::foldsCase(tmp.file("missing")), std::nullopt);

    tarvotest::ExfatFuseVolume exfat;
    if (!exfat.ready())
        GTEST_SKIP() << exfat.why().toStdString();
    const QString folder = exfat.file("DEST");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(FileCalls::foldsCase(folder), std::optional<bool>(true));
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}
