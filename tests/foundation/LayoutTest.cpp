/*
 * Checks how folder names for a backup are built. Free text is turned into one usable path
 * component, an instant becomes a date in local time, and a card name gets a number when some
 * destination already uses it. The default card name comes from the chosen folder, or from the
 * volume label when that folder is a mount point. File system cases run in temporary folders, and
 * fake mount and udev data stand in for the system's own.
 */
#include "foundation/Layout.h"

#include "foundation/IO.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>
#include <thread>
#include <vector>

using namespace tarvo;
using tarvotest::TempDir;
using tarvotest::writeFile;

TEST(LayoutSanitize, EdgeCases)
{
    // Separators and NUL become underscores, then a name left empty or equal to one or two dots
    // falls back to CARD. Reserved names match in any letter case but as a whole: "_report" gains
    // an underscore, "_REPORTS" does not.
    const QList<QPair<QString, QString>> cases = {
        {"  A/B:C\\D E \n", "A_B_C_D E"},
        {"", "CARD"},
        {"   ", "CARD"},
        {"\t\n", "CARD"},
        {".", "CARD"},
        {"..", "CARD"},
        {" .. ", "CARD"},
        {"...", "..."},
        {"//", "__"},
        {"_REPORT", "_REPORT_"},
        {"_report", "_report_"},
        {"_Proxy", "_Proxy_"},
        {"ASCMHL", "ASCMHL_"},
        {" ascmhl ", "ascmhl_"},
        {"_REPORTS", "_REPORTS"},
        {"ascmhl2", "ascmhl2"},
        {QString::fromUtf8("A001\u00A0"), "A001"},                    // Unicode white space
        {QString::fromUtf8("Caf\u00E9 \u2014 1"), QString::fromUtf8("Caf\u00E9 \u2014 1")},
        // A slash with a combining mark on it still goes: it would split the path.
        {QString::fromUtf8("a/\u0308b"), QString::fromUtf8("a_\u0308b")},
        {QString("..") + QChar(0) + "x", QString("..") + "_x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Layout::sanitize(in), out) << in.toStdString();
}

TEST(LayoutDates, LocalDateOfAnInstant)
{
    const QByteArray oldTz = qgetenv("TZ");
    // An unset TZ and an empty one read alike through qgetenv, so the difference is kept apart for
    // the restore.
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    const QDateTime at = QDateTime::fromString("2024-01-01T11:00:00Z", Qt::ISODate);
    // POSIX zone strings count westwards, hence the minus: 11:00 UTC becomes 01:00 on 2 January.
    qputenv("TZ", "UTC-14");   // fourteen hours east of UTC
    EXPECT_EQ(Layout::dateName(at), "2024-01-02");
    // Twelve hours west of UTC, the same instant is 23:00 on 31 December.
    qputenv("TZ", "UTC+12");
    EXPECT_EQ(Layout::dateName(at), "2023-12-31");
    if (hadTz) qputenv("TZ", oldTz);
    else qunsetenv("TZ");
    EXPECT_EQ(Layout::today(), QDate::currentDate().toString("yyyy-MM-dd"));
}

TEST(LayoutUnique, FreeOnEveryRoot)
{
    TempDir tmp;
    const QString r1 = tmp.file("r1"), r2 = tmp.file("r2");
    // With no roots nothing can be taken, so the name comes back unchanged; roots that do not
    // exist yet count as free too.
    EXPECT_EQ(Layout::uniqueCardFolder({}, "2024-05-01", "A001"), "A001");
    EXPECT_EQ(Layout::uniqueCardFolder({r1, r2}, "2024-05-01", "A001"), "A001");
    QDir().mkpath(r2 + "/2024-05-01/A001");
    EXPECT_EQ(Layout::uniqueCardFolder({r1, r2}, "2024-05-01", "A001"), "A001_2");
    writeFile(r1 + "/2024-05-01/A001_2", "a plain file takes the name too");
    EXPECT_EQ(Layout::uniqueCardFolder({r1, r2}, "2024-05-01", "A001"), "A001_3");
    // A dangling link takes the name as well: nothing could be created there.
    ASSERT_TRUE(QFile::link(tmp.file("nowhere"), r2 + "/2024-05-01/A001_3"));
    EXPECT_EQ(Layout::uniqueCardFolder({r1, r2}, "2024-05-01", "A001"), "A001_4");
}

TEST(LayoutDefaultCardName, FolderChosenByHand)
{
    TempDir tmp;
    QDir().mkpath(tmp.file("My:Card"));
    EXPECT_EQ(Layout::defaultCardName(tmp.file("My:Card") + "/"), "My_Card");
    // The folder x does not exist, so the ".." has to be resolved on the text of the path.
    EXPECT_EQ(Layout::defaultCardName(tmp.file("My:Card/x/..")), "My_Card");
    EXPECT_EQ(Layout::defaultCardName(tmp.file("gone")), "gone");
}

TEST(LayoutDefaultCardName, VolumeRootTakesTheLabel)
{
    TempDir tmp;
    const QString vol = tmp.file("media/u/NO NAME"), blank = tmp.file("media/u/EMPTY");
    QDir().mkpath(vol);
    QDir().mkpath(blank);
    SystemRoots roots;
    roots.mountinfo = tmp.file("mountinfo");
    roots.udevData = tmp.file("udev");
    // The kernel writes a blank in a mount point as \040, so the lookup must undo that to match
    // "NO NAME".
    writeFile(roots.mountinfo, QString("1 0 259:900 / / rw - ext4 /dev/vdz rw\n"
                                       "2 1 259:901 / %1 rw - vfat /dev/sdz1 rw\n"
                                       "3 1 259:902 / %2 rw - vfat /dev/sdz2 rw\n")
                                   .arg(QString(vol).replace(" ", "\\040"), blank)
                                   .toUtf8());
    // The file is found by the device number 259:901 of the mount line. Its label decodes to
    // "A:001", which sanitizing turns into A_001.
    writeFile(tmp.file("udev/b259:901"), "E:ID_FS_LABEL_ENC=A\\x3a001\n");
    EXPECT_EQ(Layout::defaultCardName(vol, roots), "A_001");
    EXPECT_EQ(Layout::defaultCardName(vol + "/", roots), "A_001");
    // No label: the mount folder's own name.
    EXPECT_EQ(Layout::defaultCardName(blank, roots), "EMPTY");
    // A folder inside the volume is named after itself.
    QDir().mkpath(vol + "/DCIM");
    EXPECT_EQ(Layout::defaultCardName(vol + "/DCIM", roots), "DCIM");
}
