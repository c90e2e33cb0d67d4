// What the setup window says an append or a finish needs on each disk, and what the job then asks
// of each disk before it copies anything, are one count: a finish that looks as if it fits must
// not be refused by the job, nor the other way round. And the plan of either carries the disks the
// roots stood on when it was made, so that a disk unmounted before the copy starts is noticed.

#include "BackupFixture.h"

#include "cards/SpaceCheck.h"
#include "copy/CopyFaults.h"
#include "copy/Manifest.h"
#include "foundation/RootDisks.h"
#include "support/HeldFolder.h"

using namespace tarvo;
using namespace backuptest;

namespace {

enum class Shape { appendNewClips, finishMostOnDisk, finishPartFile };

// A first backup that ends normally, then two new clips on the card.
void appendNewClips(Earlier& s)
{
    standardCard(s);
    const TarvoReport r = s.backup();
    ASSERT_TRUE(r.success());
    s.addFile("DCIM/100/A003.MOV", 5 * kChunk + 3, 11);
    s.addFile("DCIM/100/A004.MOV", 700, 12);
}

// A first backup killed at the start of its last file (whose part file holds at most a block): the
// two large files are complete on both disks with their records.
void finishMostOnDisk(Earlier& s)
{
    s.addFile("A.MOV", 20 * kChunk + 7, 1);
    s.addFile("B.MOV", 12 * kChunk + 5, 2);
    s.addFile("C.MOV", 2 * kChunk, 3);
    TarvoEngine engine(copytest::smallOptions());
    auto faults = std::make_shared<copytest::Faults>();
    faults->crashAfter = [](int file, int64_t block) { return file == 2 && block == 0; };
    engine.setFaults(faults);
    EXPECT_THROW(engine.run(TarvoPlan(s.card, Scanner::scan(s.card), s.date, s.name, s.roots)), SimulatedCrash);
    for (const QString& cp : s.cardPaths()) {
        const auto files = ManifestFile::files(ManifestFile::read(cp), 1);
        ASSERT_TRUE(files.contains("A.MOV") && files.contains("B.MOV")) << cp.toStdString();
    }
}

// A first backup killed inside its large file: a part file with a checkpoint on both disks, the
// file before it complete, the one after it never reached.
void finishPartFile(Earlier& s)
{
    s.addFile("A.MOV", 10 * kChunk + 7, 1);
    s.addFile("B.MOV", 40 * kChunk + 5, 2);
    s.addFile("C.MOV", 2 * kChunk, 3);
    TarvoEngine engine(copytest::smallOptions());
    auto faults = std::make_shared<copytest::Faults>();
    faults->crashAfter = [](int file, int64_t block) { return file == 1 && block == 21; };
    engine.setFaults(faults);
    EXPECT_THROW(engine.run(TarvoPlan(s.card, Scanner::scan(s.card), s.date, s.name, s.roots)), SimulatedCrash);
    for (const QString& cp : s.cardPaths())
        ASSERT_GE(ManifestFile::parts(ManifestFile::read(cp), 1).value("B.MOV").blocks.size(), 16u)
            << cp.toStdString();
}

void make(Earlier& s, Shape shape)
{
    switch (shape) {
    case Shape::appendNewClips: appendNewClips(s); break;
    case Shape::finishMostOnDisk: finishMostOnDisk(s); break;
    case Shape::finishPartFile: finishPartFile(s); break;
    }
}

// The card as the window matches it with its history entry: an append's new files, or, for a
// finish, the very card the interrupted entry listed at its start (nothing new).
HistoryMatch matchOf(const Earlier& s, Shape shape)
{
    HistoryMatch m;
    m.entry.unfinished = shape != Shape::appendNewClips;
    for (int d = 0; d < s.roots.size(); ++d) m.entry.destinations.append(HistoryDestination(s.roots[d], s.cardPath(d)));
    m.kind = m.entry.unfinished ? HistoryMatchKind::identical : HistoryMatchKind::newFiles;
    if (shape == Shape::appendNewClips) {
        for (const SourceFile& f : Scanner::scan(s.card).files) {
            if (!f.relPath.startsWith("DCIM/100/A003") && !f.relPath.startsWith("DCIM/100/A004")) continue;
            m.newFiles.append(f);
            m.newBytes += f.size;
        }
    }
    return m;
}

struct Row {
    const char* name;
    Shape shape;
};

const Row rows[] = {
    {"append new clips", Shape::appendNewClips},
    {"finish with most of the card on the disks", Shape::finishMostOnDisk},
    {"finish continuing a part file", Shape::finishPartFile},
};

} // namespace

TEST(AppendSpace, TheWindowAsksEachDiskForWhatTheJobChecks)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Earlier s;
        make(s, row.shape);
        if (HasFatalFailure()) return;

        const QList<int64_t> job = s.plan().cardBytesPerDestination();
        ASSERT_EQ(job.size(), 2);
        QList<SpaceTarget> targets;
        for (int d = 0; d < s.roots.size(); ++d)
            targets.append(SpaceTarget{s.roots[d], QStringLiteral("volume %1").arg(d), QStringLiteral("disk %1").arg(d)});
        const QList<int64_t> estimate = AppendPlanner::cardBytesPerDestination(s.card, tarvotest::hereDisks(s.cardPaths()), kChunk);
        const QList<TargetDemand> window =
            SpaceCheck::forAppend(matchOf(s, row.shape), ProxySettings(), ExternalTools(), targets, std::nullopt, estimate);

        ASSERT_EQ(window.size(), 2);
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(window[d].second, std::optional<int>(d));
            EXPECT_EQ(window[d].first.need.card, job[d]) << "destination " << d;
        }
    }
}

TEST(AppendSpace, ThePlanCarriesTheDisksOfItsRoots)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Earlier s;
        make(s, row.shape);
        if (HasFatalFailure()) return;

        const TarvoPlan plan = s.plan().copyPlan();
        ASSERT_EQ(plan.destRoots.size(), 2);
        ASSERT_EQ(plan.rootDisks.size(), 2);
        for (int d = 0; d < 2; ++d) {
            const auto seen = RootDisks::of(plan.destRoots[d]);
            ASSERT_TRUE(seen.has_value());
            EXPECT_EQ(plan.rootDisks[d], seen) << "destination " << d;
        }
    }
}

// The count goes to the destination it was made for: by the entry's order, whatever the order of
// the targets, and a destination that is not among them takes nothing. A count that does not
// cover every destination of the entry is not the job's: the new files are counted instead.
TEST(AppendSpace, EachDiskGetsItsOwnCount)
{
    HistoryMatch m;
    m.entry.unfinished = true;
    m.entry.destinations = {HistoryDestination("/media/a", "/media/a/d/c"), HistoryDestination("/gone", "/gone/d/c"),
                            HistoryDestination("/media/c", "/media/c/d/c")};
    const QList<SpaceTarget> targets{{"/media/c/", "vc", "C"}, {"/media/a", "va", "A"}};
    const auto cards = [&](const std::optional<QList<int64_t>>& count) {
        QList<std::pair<int, int64_t>> out;
        for (const TargetDemand& d : SpaceCheck::forAppend(m, ProxySettings(), ExternalTools(), targets, std::nullopt,
                                                           count))
            out.append({d.second.value_or(-1), d.first.need.card});
        return out;
    };
    const int64_t nothingNew = SpaceEstimator::cardBytes(0, 0);
    EXPECT_EQ(cards(QList<int64_t>{100, 200, 300}), (QList<std::pair<int, int64_t>>{{0, 100}, {2, 300}}));
    EXPECT_EQ(cards(QList<int64_t>{100, 200}), (QList<std::pair<int, int64_t>>{{0, nothingNew}, {2, nothingNew}}));
}
