// A cancelled backup keeps the files it finished: its card says how many, how large and where
// they stay, and the tile of that card says that its next backup goes to a new folder beside them.

#include "texts/CardTexts.h"
#include "texts/JobCardState.h"

#include <gtest/gtest.h>

using namespace tarvoapp;
using Phase = tarvo::JobStatus::Phase;

namespace {

// Builds a report with one file per entry of states; the inner list gives that file's state on
// each destination in order, so its length must match dests. Each file gets the same size, and
// report fields not set here keep their defaults.
tarvo::TarvoReport reportWith(const QList<QStringList>& states, int64_t size, int dests)
{
    tarvo::TarvoReport r;
    r.cardName = "A001";
    r.date = "2026-12-13";
    // The roots differ only in their number, so the folders share the tail 2026-12-13/A001. That
    // lets a text for two disks shorten them to one path with an ellipsis, while a single disk is
    // named by its full path.
    for (int d = 0; d < dests; ++d)
        r.destinations << tarvo::TarvoReport::Destination("/media/u/RAID" + QString::number(d),
                                                          "/media/u/RAID" + QString::number(d) + "/2026-12-13/A001",
                                                          "ext4", 0, 0);
    for (int i = 0; i < states.size(); ++i) {
        tarvo::TarvoReport::FileEntry f;
        f.path = "C" + QString::number(i) + ".MOV";
        f.size = size;
        f.destinations = states[i];
        r.files << f;
    }
    return r;
}

} // namespace

TEST(JobsCancelledText, WhatACancelledBackupLeaves)
{
    // Ends the expected text of each case that keeps files, whatever form its first part takes.
    const QString again = ". Copy the card again in full: the next backup goes to a new folder beside this one.";
    struct Case {
        const char* what;
        tarvo::TarvoReport report;
        // Empty when no disk holds a finished file; the headline then uses its short sentence
        // without a folder.
        std::optional<QString> text;
    };
    // Both "verified" and "written" count as finished, "pending" and "failed" do not. In the first
    // case two of three files count, and a file's size counts once however many disks hold it: 2 ×
    // 1700000000 bytes is 3.40 GB.
    const QStringList both{"verified", "verified"};
    const QStringList written{"written", "written"};
    const QList<Case> cases{
        {"two finished, one cut short", reportWith({both, written, {"pending", "pending"}}, 1700000000, 2),
         "2 finished files (3.40 GB) stay in \u2026/2026-12-13/A001 on each disk" + again},
        {"one finished on one disk", reportWith({{"written"}, {"pending"}}, 1000, 1),
         "1 finished file (1.00 KB) stays in /media/u/RAID0/2026-12-13/A001 on the disk" + again},
        // A disk given up holds fewer files than the other: each disk is named with what it holds.
        {"finished on one disk only", reportWith({{"verified", "pending"}, {"written", "pending"}}, 1000, 2),
         "the disks hold 2 finished files (2.00 KB) in /media/u/RAID0/2026-12-13/A001, none in "
         "/media/u/RAID1/2026-12-13/A001" + again},
        {"a failed copy is not kept", reportWith({{"failed", "written"}}, 1000, 2),
         "the disks hold none in /media/u/RAID0/2026-12-13/A001, 1 finished file (1.00 KB) in "
         "/media/u/RAID1/2026-12-13/A001" + again},
        {"nothing finished", reportWith({{"pending", "pending"}}, 1000, 2), std::nullopt},
        {"no files", reportWith({}, 1000, 2), std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Compares optionals, so a case without text passes only if keptText returns nullopt, not
        // an empty string.
        EXPECT_EQ(JobCardState::keptText(k.report), k.text);
        tarvo::JobStatus s;
        s.phase = Phase::cancelled;
        // No destination names are passed, so the folders in the text can come only from the
        // report.
        const auto [title, text] = JobCardState::headline(JobCardState::Kind::cancelled, "A001", s, k.report, {});
        EXPECT_EQ(title, "A001 \u2014 cancelled");
        EXPECT_EQ(text, k.text ? "The card isn't fully backed up \u2014 " + *k.text
                               : QString("The card isn't fully backed up \u2014 copy it again in full."));
    }
    EXPECT_EQ(CardTexts::partialFolderNote(2, 3400000000, "\u2026/2026-12-13/A001"),
              "A cancelled backup of this card left 2 finished files (3.40 GB) in \u2026/2026-12-13/A001 \u2014 this "
              "backup goes to a new folder beside it.");
    // The singular form, with a size below 1 KB shown in whole bytes.
    EXPECT_EQ(CardTexts::partialFolderNote(1, 10, "/d/2026-12-13/A001"),
              "A cancelled backup of this card left 1 finished file (10 B) in /d/2026-12-13/A001 \u2014 this backup "
              "goes to a new folder beside it.");
}
