// The window's space check on a destination of 1 KiB blocks: a card of many small files is
// counted in that disk's blocks, so it fits, and a card larger than the disk is still refused;
// and a disk the check refuses is shown short on its tile.

#include "JobsHarness.h"

#include "model/AppModel.h"

#include "copy/Space.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/Mounts.h"
#include "support/LoopDisk.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

// `files` files of `size` bytes, 1000 to a folder as a camera does; sparse: the window only
// lists them.
QString sparseCard(const QString& card, int files, int64_t size)
{
    for (int i = 0; i < files; ++i) {
        const QString dir = card + QStringLiteral("/DCIM/%1MEDIA").arg(100 + i / 1000);
        if (i % 1000 == 0) QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/F%1.DAT").arg(i, 5, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) return QString();
    }
    return card;
}

void addSource(JobsHarness& h, const QString& card)
{
    h.pickers->folders.push_back(card);
    h.model->addManualSource();
    ASSERT_TRUE(waitFor([&] { return h.model->insights().contains(card) && !h.model->isInspecting(card); }));
}

} // namespace

TEST(ModelSpaceCheck, ADiskOfSmallBlocksIsAskedForTheCardInItsOwnBlocks)
{
    tarvotest::LoopDisk disk(320 << 20, {"-b", "1024"});
    if (!disk.ok()) GTEST_SKIP() << disk.reason().toStdString();
    const auto space = tarvo::Mounts::space(disk.mountPoint());
    ASSERT_TRUE(space);
    ASSERT_EQ(space->blockSize, 1024);

    JobsHarness h;
    AppModel& m = h.make();
    // 20,000 files of 4,285 bytes: 85.7 MB, once "needs 1.5 GB" of this disk's 283 MB.
    const QString many = sparseCard(h.tmp.file("many"), 20000, 4285);
    ASSERT_FALSE(many.isEmpty());
    addSource(h, many);
    tarvo::AppSettings st = m.settings();
    st.destRoots = {disk.mountPoint()};
    m.setSettings(st);
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
    const QList<tarvo::TargetDemand> demands = m.demands(many);
    ASSERT_EQ(demands.size(), 1);
    EXPECT_EQ(demands.first().first.need.card, tarvo::SpaceEstimator::cardBytes(85700000, 20000, 1024));
    {
        QStringList why;
        for (const auto& p : m.spaceProblems()) why << p.text;
        EXPECT_TRUE(why.isEmpty()) << why.join("; ").toStdString();
        EXPECT_TRUE(m.canStart()) << m.startProblemText().toStdString();
    }

    // 290 MB in 29 files does not fit in 283 MB: refused, with the need in the disk's blocks.
    const QString big = sparseCard(h.tmp.file("big"), 29, 10000000);
    ASSERT_FALSE(big.isEmpty());
    m.setTicked(many, false);
    addSource(h, big);
    const QList<tarvo::SpaceProblem> problems = m.spaceProblems();
    ASSERT_EQ(problems.size(), 1);
    const tarvo::SpaceProblem& p = problems.first();
    EXPECT_EQ(p.severity, tarvo::SpaceSeverity::blocking);
    const int64_t card = tarvo::SpaceEstimator::cardBytes(290000000, 29, 1024);
    EXPECT_EQ(p.need.card, card);
    EXPECT_EQ(p.text, tarvo::Msg::noSpace(p.label, card + p.need.report, p.need.partsText("card folders"), p.free));
    EXPECT_EQ(p.text, "Not enough space on " + p.label + ": needs 391 MB (card folders 357 MB, report 34 MB), free "
                          + tarvo::formatBytesShort(p.free) + ".");
    EXPECT_FALSE(m.canStart());
}

// A card whose bytes alone fit on a destination, but not with what a backup takes beside them
// (the room kept for the reports and the records): the start refuses that disk, and its tile
// says so too, rather than "Less than 5 % stays free" beside the refusal.
TEST(ModelSpaceCheck, TheDiskTileAgreesWithTheSpaceCheckThatRefusesIt)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString dest = h.tmp.file("dest");
    QDir().mkpath(dest);
    const auto space = tarvo::Mounts::space(dest);
    ASSERT_TRUE(space);
    const QString card = sparseCard(h.tmp.file("card"), 1, space->free - (16 << 20));
    ASSERT_FALSE(card.isEmpty());
    addSource(h, card);
    tarvo::AppSettings st = m.settings();
    st.destRoots = {dest};
    m.setSettings(st);
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
    bool refused = false;
    for (const auto& p : m.spaceProblems()) refused = refused || p.severity == tarvo::SpaceSeverity::blocking;
    ASSERT_TRUE(refused) << "the case needs a card that fits by its bytes only";
    EXPECT_FALSE(m.canStart());
    const QModelIndex tile = m.destinations()->index(0);
    EXPECT_EQ(m.destinations()->data(tile, DestinationListModel::SpaceStateRole).toString(), QStringLiteral("short"));
    EXPECT_TRUE(m.destinations()->data(tile, DestinationListModel::SpaceLineRole).toString().startsWith("Not enough space"));
    // One need of the same cards on the screen: the tile says what the refusal under Start says,
    // with the same figures rounded the same way, the report's room counted in both and named.
    QString refusal;
    for (const auto& p : m.spaceProblems())
        if (p.severity == tarvo::SpaceSeverity::blocking) refusal = p.text;
    EXPECT_EQ(m.destinations()->data(tile, DestinationListModel::SpaceLineRole).toString(), refusal);
    QStringList underStart;
    for (const QVariant& p : m.spaceProblemList()) underStart << p.toMap().value("text").toString();
    EXPECT_TRUE(underStart.contains(refusal)) << underStart.join(" | ").toStdString();
    EXPECT_TRUE(refusal.contains(", report ")) << refusal.toStdString();
    // The card part is not the cards' own size (the start bar's figure) but what their folders take.
    EXPECT_TRUE(refusal.contains("(card folders ")) << refusal.toStdString();
}
