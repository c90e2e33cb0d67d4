// The copies carry the card files' dates, on a FUSE exFAT disk too, and a disk that does not keep
// them is named once in the report instead of going unseen.

#include "CopyFixture.h"

#include "foundation/Texts.h"
#include "platform/ExfatFuseVolume.h"
#include "platform/FileTimes.h"
#include "records/HTMLReport.h"

#include <QFile>

#include <sys/stat.h>

using namespace tarvo;
using namespace copytest;
using tarvotest::TempDir;

namespace {

// Gives every card file a date long before the test, an odd second with a fraction, each its own:
// a copy that carries the time it was written shows at once.
QMap<QString, timespec> dateCard(const QString& card, const QMap<QString, QByteArray>& files)
{
    QMap<QString, timespec> dates;
    int i = 0;
    for (auto it = files.cbegin(); it != files.cend(); ++it, ++i) {
        const timespec when{1714558831 + 2 * i, 123456789 + i * 1000};
        const timespec both[2] = {when, when};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(card + "/" + it.key()).constData(), both, 0), 0);
        dates.insert(it.key(), when);
    }
    return dates;
}

timespec dateOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mtim;
}

// A disk that takes every date without keeping it.
struct DatesIgnored : Faults {
    int dest = -1;
    bool datesIgnored(int d) override { return d == dest; }
};

} // namespace

TEST(CopyDates, AFuseExfatCopyKeepsTheCardsDate)
{
    tarvotest::ExfatFuseVolume vol;
    if (!vol.ready()) GTEST_SKIP() << vol.why().toStdString();
    TempDir tmp;
    const QString card = tmp.file("card");
    const auto files = makeCard(card);
    const QMap<QString, timespec> dates = dateCard(card, files);
    const QString root = vol.file("BACKUP");
    QDir().mkpath(root);

    TarvoEngine engine(smallOptions());
    const TarvoReport report = engine.run(planFor(card, {root}));
    ASSERT_TRUE(report.verified);

    const int64_t step = FileTimes::resolutionAt(root);
    const QString cardPath = root + "/2024-05-01/CARD01";
    for (auto it = dates.cbegin(); it != dates.cend(); ++it) {
        const timespec copy = dateOf(cardPath + "/" + it.key());
        EXPECT_TRUE(FileTimes::kept(FileTimes::ticks(copy), FileTimes::ticks(it.value()), step, false))
            << it.key().toStdString() << ": " << copy.tv_sec << " for " << it.value().tv_sec;
    }
    ASSERT_EQ(report.destinations.size(), 1);
    EXPECT_EQ(report.destinations[0].keepsDates, std::nullopt);
}

TEST(CopyDates, ADiskThatKeepsNoDatesIsNamedOnceInTheReport)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    const auto files = makeCard(card);
    const QMap<QString, timespec> dates = dateCard(card, files);
    const QStringList roots{tmp.file("DEST_A"), tmp.file("DEST_B")};
    for (const QString& r : roots) QDir().mkpath(r);

    TarvoEngine engine(smallOptions());
    auto faults = std::make_shared<DatesIgnored>();
    faults->dest = 1;
    engine.setFaults(faults);
    const TarvoReport report = engine.run(planFor(card, roots));

    // A date not kept fails nothing: every copy is proven by its read-back.
    ASSERT_TRUE(report.verified);
    for (const auto& entry : report.files) {
        EXPECT_EQ(entry.destinations.value(0), "verified") << entry.path.toStdString();
        EXPECT_EQ(entry.destinations.value(1), "verified") << entry.path.toStdString();
    }
    ASSERT_EQ(report.destinations.size(), 2);
    EXPECT_EQ(report.destinations[0].keepsDates, std::nullopt);
    EXPECT_EQ(report.destinations[1].keepsDates, false);

    // The disk that keeps dates has them to the nanosecond; the other carries the time of the copy.
    const QString a = roots[0] + "/2024-05-01/CARD01/";
    const QString b = roots[1] + "/2024-05-01/CARD01/";
    for (auto it = dates.cbegin(); it != dates.cend(); ++it) {
        const timespec onA = dateOf(a + it.key());
        EXPECT_EQ(onA.tv_sec, it.value().tv_sec) << it.key().toStdString();
        EXPECT_EQ(onA.tv_nsec, it.value().tv_nsec) << it.key().toStdString();
        EXPECT_NE(dateOf(b + it.key()).tv_sec, it.value().tv_sec) << it.key().toStdString();
    }

    // Once per disk, in every rendering, and kept in the report that later work reads back.
    const QString note = TarvoReport::Destination::datesNotKeptNote();
    EXPECT_EQ(report.summary().count("DEST_B " + note), 1) << report.summary().toStdString();
    EXPECT_EQ(report.summary().count(note), 1);
    EXPECT_EQ(HTMLReport::render(report, false).count(HTMLReport::esc(note)), 1);
    for (const QString& cardPath : {a, b}) {
        const TarvoReport stored = TarvoReport::read(cardPath + "_REPORT/" + TarvoReport::jsonName(1));
        ASSERT_EQ(stored.destinations.size(), 2);
        EXPECT_EQ(stored.destinations[0].keepsDates, std::nullopt);
        EXPECT_EQ(stored.destinations[1].keepsDates, false);
        EXPECT_EQ(tarvotest::readFile(cardPath + "_REPORT/" + TarvoReport::textName(1)).count(note.toUtf8()), 1);
    }
}
