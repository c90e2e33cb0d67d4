// Where the file and folder pickers open: the folder left last time, the removable-media folder
// for a card, the home folder; never the program's working folder.
#include "model/PickerStart.h"

#include <QSet>
#include <gtest/gtest.h>

using tarvoapp::PickerKind;
namespace PickerStart = tarvoapp::PickerStart;

// Each row describes a pretend disk as two sets of paths, and the rule is given two callables that
// answer from them, so the result does not depend on the folders of the machine running the test.
TEST(PickerStart, TheRuleAsATable)
{
    const QString home = QStringLiteral("/home/dit");
    // Order matters, as the first base that holds something wins. The bases end in a slash while
    // the sets and expected paths do not, so a base has to lose its slash before it is looked up.
    const QStringList bases = {QStringLiteral("/media/dit/"), QStringLiteral("/run/media/dit/"), QStringLiteral("/media/"),
                               QStringLiteral("/mnt/")};
    struct Case {
        const char* what;
        // Both no value and a present but empty text must count as nothing chosen.
        std::optional<QString> last;
        bool preferMedia;
        QSet<QString> folders;  // what is a folder on the disk
        // Only media folders need to be in here: a last folder is taken even when it is empty, as
        // the third row shows.
        QSet<QString> holding;  // the folders among them that hold something
        QString expected;
    };
    const QString shoot = QStringLiteral("/srv/shoot/day1");
    // Example: with "/media/dit" and "/mnt" both present but only "/mnt" holding something, the
    // card picker passes over the first and opens in "/mnt".
    const Case cases[] = {
        {"nothing chosen yet: home", std::nullopt, false, {home}, {home}, home},
        {"last folder still there", shoot, false, {home, shoot}, {home}, shoot},
        {"an empty last folder is still a place", shoot, false, {home, shoot}, {}, shoot},
        {"last folder gone: home", shoot, false, {home}, {home}, home},
        {"an empty last text is nothing chosen", QString(), false, {home}, {home}, home},
        {"card picker: the media folder with a card in it", std::nullopt, true,
         {home, "/media/dit", "/mnt"}, {"/media/dit"}, "/media/dit"},
        {"card picker: the other desktops' media folder", std::nullopt, true,
         {home, "/run/media/dit", "/mnt"}, {"/run/media/dit"}, "/run/media/dit"},
        {"card picker: the engine's order decides", std::nullopt, true,
         {home, "/media/dit", "/run/media/dit"}, {"/media/dit", "/run/media/dit"}, "/media/dit"},
        {"card picker: an empty media folder is skipped", std::nullopt, true,
         {home, "/media/dit", "/mnt"}, {"/mnt"}, "/mnt"},
        {"card picker: no media folder: home", std::nullopt, true, {home, "/mnt"}, {}, home},
        {"card picker: the last folder comes first", shoot, true, {home, shoot, "/media/dit"}, {"/media/dit"}, shoot},
        {"card picker: last folder gone: media folder", shoot, true, {home, "/media/dit"}, {"/media/dit"}, "/media/dit"},
        {"other pickers never start in the media folder", std::nullopt, false, {home, "/media/dit"}, {"/media/dit"}, home},
    };
    for (const Case& c : cases) {
        const auto isFolder = [&](const QString& p) { return c.folders.contains(p); };
        // A path listed as holding something still counts for nothing unless it is also a folder.
        const auto holds = [&](const QString& p) { return c.folders.contains(p) && c.holding.contains(p); };
        // A mismatch does not stop the loop, so one run reports each failing row by its text.
        EXPECT_EQ(PickerStart::folder(c.last, c.preferMedia, bases, home, isFolder, holds), c.expected) << c.what;
    }
}

TEST(PickerStart, OnlyTheCardPickerPrefersMedia)
{
    // A kind added later is not covered until it is listed here.
    for (PickerKind k : {PickerKind::destination, PickerKind::verifyBackup, PickerKind::summaryReport, PickerKind::dayReport,
                         PickerKind::proxyFolder, PickerKind::lut, PickerKind::tool})
        EXPECT_FALSE(PickerStart::prefersMedia(k)) << int(k);
    EXPECT_TRUE(PickerStart::prefersMedia(PickerKind::source));
}

TEST(PickerStart, APickedFileIsRememberedByItsFolder)
{
    // The flag says the path is a file, so its last part is dropped.
    EXPECT_EQ(PickerStart::rememberedFolder(QStringLiteral("/opt/luts/LogC.cube"), true), QStringLiteral("/opt/luts"));
    // A picked folder is kept whole, not cut back to "/srv/shoot".
    EXPECT_EQ(PickerStart::rememberedFolder(QStringLiteral("/srv/shoot/day1"), false), QStringLiteral("/srv/shoot/day1"));
}
