// What the model hands to the engine when a backup starts, and what it does with the queue: the
// whole job configuration of a new backup and of an append, the disks a finish that leaves one
// out goes to as the start bar counts them, one copy at a time on the work queue
// (a later backup and a verify-backup job wait behind a copy that is under way), a running job's
// share of the space check, and the eject of a card that is a volume of its own.

#include "JobsHarness.h"
#include "UiHarness.h"

#include "model/AppModel.h"

#include "backups/VerifyJob.h"
#include "cards/HistoryStore.h"
#include "foundation/Messages.h"
#include "platform/CardIdentity.h"
#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarvoapp;
using namespace modeltest;
using Phase = tarvo::JobStatus::Phase;

namespace {

// Adds a folder as a source and waits until its inspection is in.
void addSource(JobsHarness& h, const QString& card)
{
    h.pickers->folders.push_back(card);
    h.model->addManualSource();
    ASSERT_TRUE(waitFor([&] { return h.model->insights().contains(card) && !h.model->isInspecting(card); }));
}

bool finishes(JobsHarness& h, const std::shared_ptr<JobItem>& item)
{
    return h.until([&] { return item->isFinished() && !h.model->anyBusy(); });
}

// Writes into the card history of `support` that the disk `index` of its only backup refused the
// card for letter case, as a disk whose file system ignores case does.
void refuseForCase(const QString& support, int index)
{
    const tarvo::HistoryStore store(support, 5, 5000);
    const QList<tarvo::HistoryEntry> stored = store.load();
    ASSERT_EQ(stored.size(), 1);
    ASSERT_EQ(stored[0].destinations.size(), 2);
    const auto refused = store.update(stored[0].id, std::nullopt, [index](const std::optional<tarvo::HistoryEntry>& e) {
        std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>> out;
        if (!e) return out;
        tarvo::HistoryEntry changed = *e;
        changed.destinations[index].failure = tarvo::Msg::namesDifferOnlyByCase("DCIM/c0001.MP4", "DCIM/C0001.MP4");
        out.emplace(changed, std::nullopt);
        return out;
    });
    ASSERT_EQ(refused, tarvo::HistoryWrite::written);
    ASSERT_TRUE(store.load().value(0).destinations.value(index).refusedForCase());
}

// A card that is a volume of its own: an exFAT image on a loop device, mounted through FUSE under
// the media folder of the harness, as a card in a reader is. Unmounted and detached with the
// object; `why` says why there is none here.
struct VolumeCard {
    QString path;
    QString loop;
    std::optional<QString> identity;
    QString why;

    VolumeCard(const tarvotest::TempDir& tmp, const QString& label)
    {
        if (::geteuid() != 0) {
            why = "mounting a card image needs root";
            return;
        }
        for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "umount"})
            if (!tarvotest::hasTool(tool)) {
                why = QString::fromLatin1(tool) + " is not installed";
                return;
            }
        if (!QFile::exists("/dev/fuse")) {
            why = "no /dev/fuse here";
            return;
        }
        const QString image = tmp.file(label + ".img");
        {
            QFile f(image);
            if (!f.open(QIODevice::WriteOnly) || !f.resize(64 * 1024 * 1024)) {
                why = "no room for the card image";
                return;
            }
        }
        if (tarvotest::run("mkfs.exfat", {"-n", label, image}).exitCode != 0) {
            why = "mkfs.exfat failed";
            return;
        }
        const tarvotest::RunResult attached = tarvotest::run("losetup", {"-f", "--show", image});
        if (attached.exitCode != 0) {
            why = "no loop device could be attached: " + QString::fromUtf8(attached.err);
            return;
        }
        loop = QString::fromUtf8(attached.out).trimmed();
        const QString point = tmp.file("media/" + label);
        QDir().mkpath(point);
        const tarvotest::RunResult mounted = tarvotest::run("mount.exfat-fuse", {loop, point});
        if (mounted.exitCode != 0) {
            why = "FUSE is not available: " + QString::fromUtf8(mounted.err);
            return;
        }
        path = point;
        identity = tarvo::CardIdentity::of(point);
    }
    ~VolumeCard()
    {
        if (!path.isEmpty()) tarvotest::run("umount", {"-l", path});
        if (!loop.isEmpty()) tarvotest::run("losetup", {"-d", loop});
    }
    bool mounted() const
    {
        return QString::fromUtf8(tarvotest::readFile("/proc/self/mountinfo")).contains(" " + path + " ");
    }
    tarvo::VolumeItem item() const { return volume(path, QFileInfo(path).fileName(), true, 64 * 1024 * 1024, 32 * 1024 * 1024, identity); }
};

// The bytes the job has written to the destination at `index` so far.
int64_t writtenTo(const JobItem& item, int index)
{
    const auto& copy = item.status().copy;
    return copy && index < copy->writtenBytes.size() ? copy->writtenBytes[index] : 0;
}

} // namespace

// Every field of the configuration of a new backup comes from the settings and the card: a
// typed name becomes the card folder name, a card without one leaves the name to the engine.
TEST(ModelStartConfig, ANewBackupTakesEveryFieldFromTheSettingsAndTheCard)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString named = h.card("A001", 1, 4096), plain = h.card("B001", 1, 4096);
    if (named.isEmpty() || plain.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");

    tarvo::AppSettings st = m.settings();
    st.verify = false;
    st.verifyInProxy = false;
    st.verifyPrimary = QStringLiteral("first");
    st.outputs.dayReport = false;
    st.tools.ffprobe = QStringLiteral("/opt/tools/ffprobe");
    st.proxy.height = 720;
    st.proxy.bitrateMbps = 25;
    st.proxy.burnTimecode = false;
    m.setSettings(st);
    m.setCustomDate(QDateTime(QDate(2024, 5, 1), QTime(12, 0)));
    m.setUseCustomDate(true);
    addSource(h, named);
    addSource(h, plain);
    h.ready(named, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.setCardName(named, QStringLiteral("HeroCam"));

    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 2u; }));
    const struct {
        QString source;
        std::optional<QString> cardName;
        QString shownAs;
    } cases[] = {
        {named, QStringLiteral("HeroCam"), QStringLiteral("HeroCam")},
        {plain, std::nullopt, m.defaultName(plain)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        std::shared_ptr<JobItem> item;
        for (const auto& j : m.jobItems())
            if (j->job->config().source == c.source) item = j;
        ASSERT_TRUE(item);
        tarvo::JobConfig expected(c.source, {d1, d2});
        expected.cardName = c.cardName;
        expected.date = QStringLiteral("2024-05-01");
        expected.verify = false;
        expected.analyzeClips = false;
        expected.proxy = st.proxy;
        expected.tools = st.tools;
        expected.verifyInProxy = false;
        expected.verifyPrimary = QStringLiteral("first");
        expected.dayReport = false;
        // The history the window reads is the one the job writes.
        expected.historyFolder = h.tmp.file("support");
        const tarvo::JobConfig got = item->job->config();
        EXPECT_EQ(got.cardName, expected.cardName);
        EXPECT_EQ(got.destRoots, expected.destRoots);
        EXPECT_EQ(got.date, expected.date);
        EXPECT_EQ(got.appendInto, std::nullopt);
        EXPECT_EQ(got.project, std::nullopt);
        EXPECT_TRUE(got == expected) << "some other field of the configuration differs";
        EXPECT_EQ(item->sourceName, c.shownAs);
        EXPECT_FALSE(item->canEject) << "a folder added by hand is never ejected";
    }
    for (const auto& j : m.jobItems()) ASSERT_TRUE(finishes(h, j));
}

// An append goes into the earlier backup's folders on the earlier backup's disks, whatever the
// destinations are now, under the earlier card name and project.
TEST(ModelStartConfig, AnAppendWritesIntoTheEarlierBackupOnItsDisks)
{
    JobsHarness h;
    VolumeCard card(h.tmp, "A001CARD");
    if (card.path.isEmpty()) GTEST_SKIP() << card.why.toStdString();
    ASSERT_TRUE(card.identity) << "the card image has no volume identity";
    for (int i = 1; i <= 2; ++i)
        tarvotest::writeFile(card.path + "/DCIM/" + clipName(i), tarvotest::randomBytes(64 * 1024, quint64(i)));
    h.volumes->set({card.item()});
    AppModel& m = h.make();
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2"), d3 = h.dest("disk3");
    tarvo::AppSettings st = m.settings();
    st.destRoots = {d1, d2};
    m.setSettings(st);
    m.refreshVolumes();
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] {
        return m.rescansPending() == 0 && !m.probing() && m.insights().contains(card.path) && !m.isInspecting(card.path);
    }));
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();
    const auto first = startAndFind(h, card.path);
    ASSERT_TRUE(first);
    ASSERT_TRUE(finishes(h, first));
    ASSERT_EQ(m.cardState(*first).kind, JobCardState::Kind::done) << m.cardState(*first).text.toStdString();
    const QStringList earlierFolders = first->job->plan()->cardPaths();
    ASSERT_EQ(earlierFolders.size(), 2);

    // The camera shot one more clip; the destinations have changed since.
    tarvotest::writeFile(card.path + "/DCIM/" + clipName(3), tarvotest::randomBytes(64 * 1024, 99));
    st = m.settings();
    st.destRoots = {d3};
    m.setSettings(st);
    m.refreshDestinations();
    m.inspect(card.path);
    ASSERT_TRUE(waitFor([&] {
        const auto it = m.insights().constFind(card.path);
        return !m.probing() && !m.isInspecting(card.path) && it != m.insights().constEnd() && it->match
            && tarvo::AppendRules::offer(*it);
    })) << "no append offered";
    const tarvo::HistoryEntry entry = m.insights().value(card.path).match->entry;
    m.setTicked(card.path, true);
    m.setAppend(card.path, true);
    ASSERT_TRUE(m.appendChosen(card.path));
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();

    const auto append = startAndFind(h, card.path);
    ASSERT_TRUE(append);
    EXPECT_TRUE(h.alerts->asked.isEmpty()) << "an append is never asked about";
    const tarvo::JobConfig got = append->job->config();
    EXPECT_EQ(got.destRoots, QStringList({d1, d2})) << "the earlier backup's disks, not the current ones";
    EXPECT_EQ(got.appendInto, std::optional<QStringList>(earlierFolders));
    EXPECT_EQ(got.cardName, std::nullopt);
    EXPECT_EQ(got.project, entry.project);
    EXPECT_EQ(got.verify, st.verify);
    EXPECT_EQ(got.date, std::optional<QString>(m.dateString()));
    EXPECT_EQ(append->sourceName, entry.cardName);
    EXPECT_FALSE(m.appendSelected().contains(card.path)) << "a started card's append tick is cleared";
    ASSERT_TRUE(finishes(h, append));
    for (const QString& folder : earlierFolders)
        EXPECT_EQ(tarvotest::readFile(folder + "/DCIM/" + clipName(3)), tarvotest::readFile(card.path + "/DCIM/" + clipName(3)))
            << folder.toStdString();
    EXPECT_TRUE(QDir(d3).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) << "nothing was written to the new disk";

    // Each card's Report opens the report of its own run: the append's lists the clip it added,
    // the first backup's the clips it copied.
    m.openReport(append);
    ASSERT_TRUE(waitFor([&] { return h.files->opened.size() == 1; }));
    m.openReport(first);
    ASSERT_TRUE(waitFor([&] { return h.files->opened.size() == 2; }));
    const QString appended = tarvotest::readFile(h.files->opened[0]);
    const QString earlier = tarvotest::readFile(h.files->opened[1]);
    EXPECT_TRUE(h.files->opened[0].startsWith(earlierFolders[0] + "/")) << h.files->opened[0].toStdString();
    EXPECT_TRUE(appended.contains(clipName(3))) << h.files->opened[0].toStdString();
    EXPECT_FALSE(appended.contains(clipName(1))) << "the append copied only the new clip";
    EXPECT_TRUE(earlier.contains(clipName(1)));
    EXPECT_FALSE(earlier.contains(clipName(3))) << h.files->opened[1].toStdString();
}

// A finish of a backup one of whose two disks was refused for letter case goes to the other disk
// alone: the start bar and the empty queue count that one disk, not the backup's two nor the three
// destinations of today; beside a new backup they count the disks of both once.
TEST(ModelStartConfig, AFinishThatLeavesADiskOutCountsTheDisksItGoesTo)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.card("U001", 3, 3 * 1024 * 1024);
    if (card.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    const QString other = h.card("B001", 1, 4096);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2"), d3 = h.dest("disk3");
    const QString date = m.dateString();
    const QString support = h.tmp.file("support");
    interruptedBackup(card, "U001", date, {d1, d2}, support);
    if (::testing::Test::HasFatalFailure()) return;
    // The second disk refused the card for letter case: the backup's record says so.
    refuseForCase(support, 1);
    if (::testing::Test::HasFatalFailure()) return;
    m.loadHistory();
    ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));

    h.ready(card, {d1, d2, d3});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return !m.isInspecting(card) && m.appendIsResume(card); })) << "no Finish offered";
    const tarvo::HistoryEntry entry = m.insights().value(card).match->entry;
    ASSERT_EQ(entry.destinations.size(), 2);
    ASSERT_TRUE(entry.destinations[1].refusedForCase());
    m.setAppend(card, true);
    ASSERT_TRUE(m.appendChosen(card));
    EXPECT_EQ(m.startCounts().toStdString(), "1 card \u2192 1 disk");
    // A new backup beside it goes to today's three destinations, the finish's disk among them.
    h.pickers->folders.push_back(other);
    m.addManualSource();
    ASSERT_TRUE(waitFor([&] { return m.insights().contains(other) && !m.isInspecting(other); }));
    ASSERT_EQ(m.selectedInOrder(), QStringList({card, other}));
    EXPECT_EQ(m.startCounts().toStdString(), "2 cards \u2192 3 disks");
    EXPECT_EQ(m.emptyQueueMap().value("title").toString().toStdString(), "Ready \u2014 2 cards to 3 disks");
    m.setTicked(other, false);
    EXPECT_EQ(m.startCounts().toStdString(), "1 card \u2192 1 disk");
    {
        // The start bar of the window says it.
        uitest::WindowHarness w(&m);
        QString error;
        ASSERT_TRUE(w.load(&error)) << error.toStdString();
        w.window()->resize(1400, 900);
        w.settle();
        // The start bar and the empty queue beside it say it, and follow the Finish as it is
        // chosen and not.
        const auto says = [&](const char* item) {
            QQuickItem* i = w.item(QString::fromLatin1(item));
            return i ? i->property("text").toString().toStdString() : std::string("<none>");
        };
        EXPECT_EQ(says("startCounts"), "1 card \u2192 1 disk");
        EXPECT_EQ(says("emptyQueueTitle"), "Ready \u2014 U001 to 1 disk");
        m.setAppend(card, false);
        w.settle();
        EXPECT_EQ(says("startCounts"), "1 card \u2192 3 disks");
        EXPECT_EQ(says("emptyQueueTitle"), "Ready \u2014 U001 to 3 disks");
        m.setAppend(card, true);
        w.settle();
        EXPECT_EQ(says("startCounts"), "1 card \u2192 1 disk");
        EXPECT_EQ(says("emptyQueueTitle"), "Ready \u2014 U001 to 1 disk");
        if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
            w.grab().save(QString::fromLocal8Bit(dir) + "/start-bar-finish-one-disk.png");
    }

    // The finish itself writes to that one disk.
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();
    const auto finish = startAndFind(h, card);
    ASSERT_TRUE(finish);
    ASSERT_TRUE(h.until([&] { return finish->isFinished() && !m.anyBusy(); }));
    const auto plan = finish->job->plan();
    ASSERT_TRUE(plan) << finish->status().error.value_or("").toStdString();
    EXPECT_EQ(plan->cardPaths(), QStringList({d1 + "/" + date + "/U001"}));
}

// One copy at a time: a backup and a verify-backup job queued while a copy is under way wait for
// it, and run after it in the order they were queued.
TEST(ModelQueueOrder, ABackupAndAVerifyQueuedDuringACopyWaitForIt)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString earlier = h.card("V001", 1, 64 * 1024), later = h.card("C001", 2, 64 * 1024);
    if (earlier.isEmpty() || later.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    GatedCard gated(h.tmp, "A001", 3, 2 * 1024 * 1024);
    if (!gated.gate && !gated.why.isEmpty()) GTEST_SKIP() << gated.why.toStdString();
    ASSERT_TRUE(gated.why.isEmpty()) << gated.why.toStdString();
    const QString d1 = h.dest("disk1");

    // An earlier backup to verify later.
    h.ready(earlier, {d1});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    const auto done = startAndFind(h, earlier);
    ASSERT_TRUE(done && finishes(h, done));
    const QString backup = done->job->plan()->cardPaths().first();

    // The copy that holds the queue: it waits inside a read of the card.
    addSource(h, gated.path);
    const auto holding = startAndFind(h, gated.path);
    ASSERT_TRUE(holding);
    ASSERT_TRUE(h.until([&] { return holding->status().phase == Phase::copying && writtenTo(*holding, 0) > 0; }))
        << "the gated copy never started";

    addSource(h, later);
    const auto waiting = startAndFind(h, later);
    ASSERT_TRUE(waiting);
    auto verify = std::make_shared<VerifyItem>(std::make_shared<tarvo::VerifyJob>(backup, false));
    m.enqueueVerify(verify);
    // The card above answers only once released: neither can have run meanwhile.
    ASSERT_TRUE(h.until([&] { return writtenTo(*holding, 0) >= 2 * 2 * 1024 * 1024; }));
    m.tick();
    EXPECT_EQ(waiting->status().phase, Phase::waiting);
    EXPECT_EQ(verify->status.state, tarvo::VerifyJob::State::waiting);
    EXPECT_EQ(m.queueCounts(), (AppModel::QueueCounts {1, 0, 2}));
    EXPECT_TRUE(m.startQueues()) << "a new start would wait too";

    gated.gate->release();
    ASSERT_TRUE(h.until([&] { return holding->isFinished() && waiting->isFinished() && verify->isFinished() && !m.anyBusy(); }));
    EXPECT_EQ(m.cardState(*holding).kind, JobCardState::Kind::done) << m.cardState(*holding).text.toStdString();
    EXPECT_EQ(m.cardState(*waiting).kind, JobCardState::Kind::done) << m.cardState(*waiting).text.toStdString();
    EXPECT_EQ(verify->status.state, tarvo::VerifyJob::State::done);
    ASSERT_TRUE(holding->finishedAt && waiting->startedAt);
    EXPECT_LE(*holding->finishedAt, *waiting->startedAt) << "the later backup started before the earlier one ended";
}

// A card ticked while a backup to the same disk runs: the space check counts what the
// running job still has to write (its demand less what it has written, which the free space
// measured now already lacks), beside the new card's whole demand.
TEST(ModelSpaceCheck, ARunningJobCountsWhatItStillHasToWrite)
{
    JobsHarness h;
    AppModel& m = h.make();
    constexpr qint64 clip = 8 * 1024 * 1024;
    GatedCard gated(h.tmp, "A001", 3, clip);
    if (!gated.gate && !gated.why.isEmpty()) GTEST_SKIP() << gated.why.toStdString();
    ASSERT_TRUE(gated.why.isEmpty()) << gated.why.toStdString();
    const QString next = h.card("B001", 3, clip);
    if (next.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    // What each card asks of a disk, measured against a roomy one.
    const QString roomy = h.dest("roomy");
    addSource(h, gated.path);
    addSource(h, next);
    tarvo::AppSettings st = m.settings();
    st.destRoots = {roomy};
    m.setSettings(st);
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
    ASSERT_EQ(m.demands(gated.path).size(), 1);
    ASSERT_EQ(m.demands(next).size(), 1);
    const int64_t first = m.demands(gated.path).first().first.need.total();
    const int64_t second = m.demands(next).first().first.need.total();
    // A disk with room for either card alone, not for both.
    const QString disk = h.tmp.file("small");
    QDir().mkpath(disk);
    const int64_t size = std::max(first, second) + std::min(first, second) / 2;
    if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=" + QString::number(size / 1024 + 1) + "k", "tmpfs", disk}).exitCode != 0)
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    h.mounts << disk;
    st.destRoots = {disk};
    m.setSettings(st);
    m.setTicked(next, false);
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
    {
        QStringList why;
        for (const auto& p : m.spaceProblems()) why << p.text;
        ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString() << " | " << why.join("; ").toStdString();
    }
    const auto running = startAndFind(h, gated.path);
    ASSERT_TRUE(running);
    ASSERT_EQ(running->spaceDemands.size(), 1);
    ASSERT_EQ(running->spaceDemands.first().second, std::optional<int>(0));
    // The first two clips are written; the third waits inside a read of the card.
    ASSERT_TRUE(h.until([&] { return writtenTo(*running, 0) >= 2 * clip; })) << "the gated copy never started";
    const int64_t written = writtenTo(*running, 0);
    EXPECT_GT(written, 0);

    m.setTicked(next, true);
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
    const QList<tarvo::TargetDemand> nextDemand = m.demands(next);
    ASSERT_EQ(nextDemand.size(), 1);
    const tarvo::SpaceNeed runningNeed = running->spaceDemands.first().first.need;
    const int64_t expectedCard = nextDemand.first().first.need.card + std::max<int64_t>(0, runningNeed.card - written);

    const QList<tarvo::SpaceProblem> problems = m.spaceProblems();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems.first().severity, tarvo::SpaceSeverity::blocking);
    EXPECT_EQ(problems.first().need.card, expectedCard) << "written so far: " << written;
    EXPECT_EQ(problems.first().need.report, nextDemand.first().first.need.report + runningNeed.report);
    EXPECT_FALSE(m.canStart());

    // Unticking the new card leaves the running job alone on the disk, which fits.
    m.setTicked(next, false);
    EXPECT_TRUE(m.spaceProblems().isEmpty());
    gated.gate->release();
    ASSERT_TRUE(finishes(h, running));
}

// A card that is a volume of its own (an exFAT card in a reader): once safe to eject, the eject
// button unmounts it through the system, and the card is marked ejected.
TEST(ModelEject, AVolumeCardIsUnmountedByTheEjectButton)
{
    JobsHarness h;
    VolumeCard card(h.tmp, "A001CARD");
    if (card.path.isEmpty()) GTEST_SKIP() << card.why.toStdString();
    for (int i = 1; i <= 2; ++i)
        tarvotest::writeFile(card.path + "/DCIM/" + clipName(i), tarvotest::randomBytes(128 * 1024, quint64(i)));
    ASSERT_TRUE(card.identity) << "the card image has no volume identity";

    h.volumes->set({card.item()});
    AppModel& m = h.make();
    const QString d1 = h.dest("disk1");
    m.refreshVolumes();
    ASSERT_TRUE(waitFor([&] { return m.rescansPending() == 0 && m.allSources().contains(card.path); }));
    ASSERT_TRUE(m.selectedSources().contains(card.path)) << "a new card is ticked";
    tarvo::AppSettings st = m.settings();
    st.destRoots = {d1};
    m.setSettings(st);
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing() && m.insights().contains(card.path) && !m.isInspecting(card.path); }));
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();
    const auto item = startAndFind(h, card.path);
    ASSERT_TRUE(item);
    ASSERT_TRUE(finishes(h, item));
    ASSERT_EQ(m.cardState(*item).kind, JobCardState::Kind::done) << m.cardState(*item).text.toStdString();
    EXPECT_TRUE(item->canEject);
    EXPECT_EQ(item->copied(), card.identity);
    ASSERT_TRUE(m.canShowEject(*item));

    m.ejectJob(item->id.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(waitFor([&] { return !item->ejecting; }));
    EXPECT_TRUE(item->ejected) << m.messageText().toStdString();
    EXPECT_FALSE(m.hasMessage()) << m.messageText().toStdString();
    EXPECT_FALSE(card.mounted()) << "the card is still mounted";
    EXPECT_FALSE(m.canShowEject(*item)) << "an ejected card shows no eject button";
}

// A job waiting its turn in the queue says on its card how many disks it will write to, as the
// start bar said before it was started: an append or a finish of a backup one of whose two disks
// was refused for letter case goes to the other disk alone, whichever of the two was refused; a
// new backup goes to the three destinations of today. The row of the backup it goes on with in
// Today names that disk alone. The job then writes to that many.
TEST(ModelStartConfig, AQueuedJobsCardCountsTheDisksItGoesTo)
{
    enum class Start { fresh, append, finish };
    const struct {
        const char* what;
        Start start;
        int refused;  // the earlier backup's disk refused for letter case, -1: none
        int disks;
        const char* counted;
        const char* todayDisks;  // the disks Today's row names; none for a new backup, which has no row yet
    } cases[] = {
        {"a finish whose second disk was refused", Start::finish, 1, 1, "1 disk", "disk1"},
        {"a finish whose first disk was refused", Start::finish, 0, 1, "1 disk", "disk2"},
        {"an append whose first disk was refused", Start::append, 0, 1, "1 disk", "disk2"},
        {"an append whose second disk was refused", Start::append, 1, 1, "1 disk", "disk1"},
        {"a new backup", Start::fresh, -1, 3, "3 disks", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobsHarness h;
        AppModel& m = h.make();
        const QString d1 = h.dest("disk1"), d2 = h.dest("disk2"), d3 = h.dest("disk3");
        const QString support = h.tmp.file("support");
        const auto destinations = [&](const QStringList& roots) {
            tarvo::AppSettings st = m.settings();
            st.destRoots = roots;
            m.setSettings(st);
            m.refreshDestinations();
            ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
        };
        // New clips are appended only from a card volume; a finish and a new backup take a folder.
        std::unique_ptr<VolumeCard> volume;
        QString card;
        if (c.start == Start::append) {
            volume = std::make_unique<VolumeCard>(h.tmp, "U001");
            if (volume->path.isEmpty()) GTEST_SKIP() << volume->why.toStdString();
            ASSERT_TRUE(volume->identity) << "the card image has no volume identity";
            card = volume->path;
            for (int i = 1; i <= 2; ++i)
                tarvotest::writeFile(card + "/DCIM/" + clipName(i), tarvotest::randomBytes(64 * 1024, quint64(i)));
            // The earlier backup, to two disks, through the window as a person starts it.
            h.volumes->set({volume->item()});
            m.refreshVolumes();
            destinations({d1, d2});
            if (::testing::Test::HasFatalFailure()) return;
            ASSERT_TRUE(waitFor([&] {
                return m.rescansPending() == 0 && m.insights().contains(card) && !m.isInspecting(card);
            }));
            ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();
            const auto earlier = startAndFind(h, card);
            ASSERT_TRUE(earlier);
            ASSERT_TRUE(finishes(h, earlier));
            ASSERT_EQ(m.cardState(*earlier).kind, JobCardState::Kind::done) << m.cardState(*earlier).text.toStdString();
            // The camera shot one more clip since.
            tarvotest::writeFile(card + "/DCIM/" + clipName(3), tarvotest::randomBytes(64 * 1024, 3));
        } else {
            card = h.card("U001", 2, 64 * 1024);
            if (card.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
            if (c.start == Start::finish) interruptedBackup(card, "U001", m.dateString(), {d1, d2}, support);
        }
        if (::testing::Test::HasFatalFailure()) return;
        if (c.refused >= 0) {
            refuseForCase(support, c.refused);
            if (::testing::Test::HasFatalFailure()) return;
            m.loadHistory();
            ASSERT_TRUE(waitFor([&] {
                return m.history() && !m.history()->isEmpty() && m.history()->first().destinations.value(c.refused).refusedForCase();
            }));
        }

        // The copy under way that keeps the job in the queue.
        auto holding = h.gatedCard("G001", 2, 2 * 1024 * 1024);
        if (!holding) return;
        addSource(h, holding->path);
        if (::testing::Test::HasFatalFailure()) return;
        destinations({d1, d2, d3});
        if (::testing::Test::HasFatalFailure()) return;
        const auto first = startAndFind(h, holding->path);
        ASSERT_TRUE(first);
        ASSERT_TRUE(h.until([&] { return first->status().phase == Phase::copying; })) << "the gated copy never started";

        if (c.start == Start::append) {
            m.inspect(card);
            m.setTicked(card, true);
        } else {
            addSource(h, card);
        }
        if (::testing::Test::HasFatalFailure()) return;
        if (c.start != Start::fresh) {
            ASSERT_TRUE(waitFor([&] {
                const auto it = m.insights().constFind(card);
                return !m.isInspecting(card) && it != m.insights().constEnd() && it->match &&
                       tarvo::AppendRules::offer(*it) && m.appendIsResume(card) == (c.start == Start::finish);
            })) << "no append or finish offered";
            m.setAppend(card, true);
            ASSERT_TRUE(m.appendChosen(card));
        }
        ASSERT_EQ(m.selectedInOrder(), QStringList({card}));
        ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();
        const QString counted = QString::fromUtf8(c.counted);
        EXPECT_EQ(m.startCounts(), QString::fromUtf8("1 card \u2192 ") + counted);

        const auto waiting = startAndFind(h, card);
        ASSERT_TRUE(waiting);
        m.tick();
        ASSERT_EQ(waiting->status().phase, Phase::waiting);
        const JobCardState state = m.cardState(*waiting);
        ASSERT_EQ(state.kind, JobCardState::Kind::waiting);
        EXPECT_TRUE(state.sub.endsWith(QString::fromUtf8(" \u00b7 ") + counted)) << state.sub.toStdString();
        if (c.todayDisks) {
            // Today lists the earlier backup as waiting in the queue, with the disk it goes to.
            const auto todayRow = [&] {
                const QVariantList rows = m.todayDayMap().value(QStringLiteral("rows")).toList();
                for (const QVariant& r : rows)
                    if (r.toMap().value(QStringLiteral("status")).toString() == RunningBackup::waitingStatus) return r.toMap();
                return QVariantMap();
            };
            ASSERT_TRUE(waitFor([&] { return !todayRow().isEmpty(); })) << "Today has no row waiting in the queue";
            const QVariantMap row = todayRow();
            EXPECT_EQ(row.value(QStringLiteral("cardName")).toString(), QStringLiteral("U001"));
            const QStringList detail = row.value(QStringLiteral("detail")).toString().split(QString::fromUtf8(" \u00b7 "));
            EXPECT_TRUE(detail.contains(QString::fromUtf8(c.todayDisks))) << detail.join('|').toStdString();
            EXPECT_EQ(detail.filter(QStringLiteral("disk")).size(), 1) << detail.join('|').toStdString();
        }
        if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty()) {
            uitest::WindowHarness w(&m);
            QString error;
            ASSERT_TRUE(w.load(&error)) << error.toStdString();
            w.window()->resize(1400, 900);
            w.settle();
            w.grab().save(QString::fromLocal8Bit(dir) + "/queued-card-" + QString::fromLatin1(c.what).replace(' ', '-') +
                          ".png");
        }

        // Its turn comes: it writes to that many disks.
        holding->release();
        ASSERT_TRUE(h.until([&] { return waiting->isFinished() && first->isFinished() && !m.anyBusy(); }));
        const auto plan = waiting->job->plan();
        ASSERT_TRUE(plan) << waiting->status().error.value_or("").toStdString();
        EXPECT_EQ(plan->cardPaths().size(), c.disks);
    }
}
