// The top bar's texts and the shortcuts they name.
#include "texts/Shortcuts.h"
#include "texts/WindowText.h"

#include <QKeySequence>
#include <gtest/gtest.h>

using tarvoapp::WindowText;

// The first non-zero count decides how the text opens: "Running" if anything runs, otherwise
// "Paused:", otherwise just the queued number. Counts that are zero or negative add nothing, so
// {0, -1, 2} reads "2 queued" and {-1, -3, 0} is empty.
TEST(UiTopBarText, PillText)
{
    struct Case {
        int running, paused, waiting;
        const char* text;
    } cases[] = {
        {0, 0, 0, ""},
        {1, 0, 0, "Running 1 offload"},
        {2, 1, 3, "Running 2 offloads · 1 paused · 3 queued"},
        {0, 1, 0, "Paused: 1 offload"},
        {0, 2, 4, "Paused: 2 offloads · 4 queued"},
        {0, 0, 5, "5 queued"},
        {1, 1, 0, "Running 1 offload · 1 paused"},
        {-1, -3, 0, ""},
        {0, -1, 2, "2 queued"},
        {1000, 0, 1000, "Running 1000 offloads · 1000 queued"},
    };
    // The expected texts hold a middle dot, so they are read as UTF-8.
    for (const auto& c : cases)
        EXPECT_EQ(WindowText::pillText(c.running, c.paused, c.waiting), QString::fromUtf8(c.text))
            << c.running << "," << c.paused << "," << c.waiting;
}

// The key names are written out here and not taken from the constants, so changing a shortcut
// shows up as a changed tooltip.
TEST(UiTopBarText, ToolTipsNameTheShortcutsInUse)
{
    EXPECT_EQ(WindowText::verifyTip(),
              QStringLiteral("Verify backup… (Ctrl+Shift+O) — check a backup on a destination against its ASC MHL, without the card"));
    EXPECT_EQ(WindowText::settingsTip(), QStringLiteral("Settings (Ctrl+,)"));
    // With the first argument false the second is dropped; with true it is put in front of the
    // usual tip.
    EXPECT_EQ(WindowText::hardwareTip(false, QStringLiteral("ignored")), QStringLiteral("Check USB ports and disks (Ctrl+U)"));
    EXPECT_EQ(WindowText::hardwareTip(true, QStringLiteral("3 warnings")),
              QStringLiteral("3 warnings — Check USB ports and disks (Ctrl+U)"));
    EXPECT_EQ(WindowText::productName(), QStringLiteral("Kestrix"));
}

TEST(UiTopBarText, AHeadingSwitchIsLabelledWithItsState)
{
    struct Case {
        bool on;
        const char* label;
    } cases[] = {{true, "On"}, {false, "Off"}};
    for (const auto& c : cases) EXPECT_EQ(WindowText::switchLabel(c.on), QString::fromUtf8(c.label)) << c.on;
}

// Guards the spelling of the constants, which are both bound as shortcuts and shown to the user.
TEST(UiTopBarText, ShortcutConstantsAreKeySequencesQtReadsBack)
{
    for (const QString& s : {tarvoapp::Shortcuts::settings, tarvoapp::Shortcuts::hardware, tarvoapp::Shortcuts::verifyBackup,
                             tarvoapp::Shortcuts::start, tarvoapp::Shortcuts::startReturn, tarvoapp::Shortcuts::quit}) {
        // A count of 1 means one key press, not a series of them. That matters for "Ctrl+,", as Qt
        // also separates the presses of a series with a comma. The way back to text must give the
        // same string, so the constant is in Qt's own spelling.
        const QKeySequence seq(s, QKeySequence::PortableText);
        EXPECT_EQ(seq.count(), 1) << s.toStdString();
        EXPECT_EQ(seq.toString(QKeySequence::PortableText), s);
    }
}

// The quit's question and note name every disk a call still waits on: the program cannot end
// before it answers.
TEST(UiTopBarText, TheQuitNamesTheDisksThatHoldACall)
{
    namespace Q = tarvoapp::QuitText;
    // The number of disks changes the grammar: none adds no sentence, one takes the singular, and
    // two or more take the plural. Names are joined with commas and a final "and", so A, B and C
    // become "A, B and C".
    const struct {
        QStringList held;
        const char* note;
        const char* quitting;
    } cases[] = {
        {{}, "Files in progress are deleted; finished files stay.",
         "Quitting — waiting for the cancelled jobs to clean up."},
        {{"DEST_H"},
         "Files in progress are deleted; finished files stay. Disk DEST_H has not answered a call: Kestrix cannot end "
         "until it answers — check the disk and its cable.",
         "Quitting — waiting for the cancelled jobs to clean up. Disk DEST_H has not answered a call: Kestrix cannot "
         "end until it answers — check the disk and its cable."},
        {{"DEST_H", "RAID_B"},
         "Files in progress are deleted; finished files stay. Disks DEST_H and RAID_B have not answered calls: Kestrix "
         "cannot end until they answer — check the disks and their cables.",
         "Quitting — waiting for the cancelled jobs to clean up. Disks DEST_H and RAID_B have not answered calls: "
         "Kestrix cannot end until they answer — check the disks and their cables."},
        {{"A", "B", "C"},
         "Files in progress are deleted; finished files stay. Disks A, B and C have not answered calls: Kestrix cannot "
         "end until they answer — check the disks and their cables.",
         "Quitting — waiting for the cancelled jobs to clean up. Disks A, B and C have not answered calls: Kestrix "
         "cannot end until they answer — check the disks and their cables."},
    };
    EXPECT_EQ(Q::question(), QStringLiteral("An offload is running. Quit anyway?"));
    for (const auto& c : cases) {
        // Both texts end with the same sentence about the disks and differ in how they open, so a
        // change of that wording touches both columns of the table.
        EXPECT_EQ(Q::note(c.held), QString::fromUtf8(c.note));
        EXPECT_EQ(Q::quitting(c.held), QString::fromUtf8(c.quitting));
    }
}
