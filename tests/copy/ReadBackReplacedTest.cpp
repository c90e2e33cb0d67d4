// The read-back proves the copy it wrote: a copy replaced between the copy and its read-back by a
// link (to the card's file or to another destination's copy), by a hard link to another
// destination's copy on the same disk, by a folder, or a card folder
// replaced by another one holding the same bytes, fails on that destination, and only there.

#include "CopyFixture.h"
#include "support/CopyTampering.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <cstdio>
#include <unistd.h>

using namespace tarvo;
using namespace copytest;
using tarvotest::TempDir;

using tarvotest::hardLinkInPlace;
using tarvotest::linkInPlace;
using tarvotest::replaceCardFolder;

namespace {

const QString notTheCopy = QStringLiteral("is no longer the copy that was written");

struct Where {
    QString card;          // the card
    QString mine;          // the card folder of destination 1 (tampered)
    QString other;         // the card folder of destination 2
};

} // namespace

TEST(ReadBackReplaced, OnlyTheCopyWrittenIsVerified)
{
    struct Case {
        const char* name;
        std::function<void(const Where&, const QString& rel)> tamper;
        bool wholeFolder; // every copy on destination 1 is gone from its place
    };
    const std::vector<Case> cases{
        {"link to the card's file",
         [](const Where& w, const QString& rel) { linkInPlace(w.mine + "/" + rel, w.card + "/" + rel); }, false},
        {"link to the other destination's copy",
         [](const Where& w, const QString& rel) { linkInPlace(w.mine + "/" + rel, w.other + "/" + rel); }, false},
        {"hard link to the other destination's copy",
         [](const Where& w, const QString& rel) { hardLinkInPlace(w.mine + "/" + rel, w.other + "/" + rel); }, false},
        {"folder in place of the copy",
         [](const Where& w, const QString& rel) {
             ASSERT_TRUE(QFile::remove(w.mine + "/" + rel));
             ASSERT_TRUE(QDir().mkpath(w.mine + "/" + rel));
         },
         false},
        {"card folder replaced by a link", [](const Where& w, const QString&) { replaceCardFolder(w.mine, true); },
         true},
        {"card folder replaced by a folder of the same bytes",
         [](const Where& w, const QString&) { replaceCardFolder(w.mine, false); }, true},
    };
    // A copy read in large chunks and one that a single read takes in whole (read on a lane).
    const QStringList victims{"DCIM/100CANON/IMG_0003.CR3", "PRIVATE/M4ROOT/CLIP/C0002.MP4"};
    for (const Case& c : cases) {
        for (const QString& victim : victims) {
            SCOPED_TRACE(std::string(c.name) + " / " + victim.toStdString());
            TempDir tmp;
            const QString card = tmp.file("card");
            makeCard(card);
            const QStringList roots{tmp.file("d1"), tmp.file("d2")};
            for (const QString& r : roots) QDir().mkpath(r);
            TarvoEngine engine(smallOptions());
            auto faults = noReports(engine);
            const Where where{card, roots[0] + "/2024-05-01/CARD01", roots[1] + "/2024-05-01/CARD01"};
            faults->beforeRead = [&] { c.tamper(where, victim); };

            const TarvoReport report = engine.run(planFor(card, roots));

            EXPECT_FALSE(report.safeToFormat());
            for (const auto& entry : report.files) {
                SCOPED_TRACE(entry.path.toStdString());
                EXPECT_EQ(entry.destinations.value(1), "verified");
                if (c.wholeFolder || entry.path == victim) {
                    EXPECT_EQ(entry.destinations.value(0), "failed");
                    const QString err = entry.errors.value(0).value_or(QString());
                    // A card folder replaced as a whole is named as no longer the folder copied into.
                    EXPECT_TRUE(err.contains(notTheCopy) ||
                                (c.wholeFolder && err.contains(" is no longer the folder the card was copied into")))
                        << err.toStdString();
                } else {
                    EXPECT_EQ(entry.destinations.value(0), "verified");
                }
            }
        }
    }
}
