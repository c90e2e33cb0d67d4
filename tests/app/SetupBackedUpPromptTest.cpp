// The already-backed-up question when starting: it is asked, with the earlier backup's line and
// the new folder it would make, and the cards start as answered (skip the backed-up one, copy it
// again in full); a disk of the earlier backup that hangs holds up neither the window nor the
// question. Each case runs twice: over cards of made-up files with the clip pass off, and as a
// fresh user meets it, with the model's own defaults (clip analysis, the day report) over cards of
// real clips.

#include "JobsHarness.h"
#include "UiHarness.h"

#include "cards/CardRules.h"
#include "cards/HistoryRecorder.h"
#include "cards/HistoryStore.h"
#include "cards/HistoryText.h"
#include "cards/HistoryView.h"
#include "copy/Scanner.h"
#include "foundation/Messages.h"
#include "texts/SetupTexts.h"

#include <QDateTime>
#include <QQuickItem>
#include <QQuickWindow>
#include <QElapsedTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

// Records in the card history that the card at `source` was backed up today to `roots`, as it is
// now, so that its inspection matches it as identical.
void rememberBackup(const QString& supportFolder, const QString& source, const QString& cardName, const QString& date,
                    const QStringList& roots)
{
    const QDateTime finished = QDateTime::currentDateTimeUtc().addSecs(-600);
    tarvo::HistoryEntry e(tarvo::HistoryStore::newId(finished), source, cardName, date, finished);
    e.success = e.verified = true;
    for (const QString& root : roots) e.destinations << tarvo::HistoryDestination(root, root + "/" + date + "/" + cardName);
    auto [done, list] = tarvo::HistoryRecorder::withCard(e, std::nullopt, tarvo::Scanner::scan(source), std::nullopt);
    const tarvo::HistoryStore store(supportFolder, 5, 5000);
    ASSERT_EQ(store.update(done.id, std::nullopt,
                           [done = done, list = list](const auto&) {
                               return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                                   {done, list});
                           }),
              tarvo::HistoryWrite::written);
}

// A disk that stops answering: a FUSE file system whose server never replies, so that every
// stat of its folder blocks in the kernel. Released (every blocked call then fails) by release(),
// by the safety net after `limitMs`, or when it goes.
class HungDisk {
public:
    HungDisk(const QString& point, int limitMs) : point_(point)
    {
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return;
        const QByteArray options = "fd=" + QByteArray::number(fd_) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("kestrix-hung", QFile::encodeName(point).constData(), "fuse", 0, options.constData()) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        mounted_ = true;
        watchdog_ = std::thread([this, limitMs] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return released_; })) {
                lock.unlock();
                release();
            }
        });
    }
    ~HungDisk()
    {
        release();
        if (watchdog_.joinable()) watchdog_.join();
        if (mounted_) ::umount2(QFile::encodeName(point_).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool released() const
    {
        std::lock_guard lock(mutex_);
        return released_;
    }
    // Ends the connection: calls blocked on the disk fail with "not connected".
    void release()
    {
        std::lock_guard lock(mutex_);
        if (released_) return;
        released_ = true;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        done_.notify_all();
    }

private:
    QString point_;
    int fd_ = -1;
    bool mounted_ = false;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool released_ = false;
    std::thread watchdog_;
};

// The question the model is expected to ask for these cards, built by the same rules; `folders`
// are the folders their copies in full claim, one per card.
tarvo::BackedUpPromptModel expectedPrompt(const AppModel& m, const QStringList& cards, const QStringList& folders,
                                          const tarvo::BackedUpPrompt::DiskNamer& diskName = {})
{
    QList<std::pair<tarvo::HistoryMatch, QString>> pairs;
    for (int i = 0; i < cards.size(); ++i) {
        const auto insight = m.startInsight(cards[i]);
        EXPECT_TRUE(insight && insight->match) << cards[i].toStdString();
        if (insight && insight->match) pairs << std::make_pair(*insight->match, folders.value(i));
    }
    return tarvo::BackedUpPrompt::build(pairs, m.dateString(), {}, diskName);
}

QString detailOf(const tarvo::BackedUpPromptModel& p)
{
    QStringList lines;
    for (const QString& l : p.lines) lines << QString::fromUtf8("\u2022 ") + l;
    return lines.join('\n') + "\n\n" + p.question;
}

class JobsRunPrompt : public MadeUpOrDefaults {
protected:
    QString cardOf(JobsHarness& h, const QString& name, int files, int64_t size)
    {
        return h.card(GetParam(), name, files, size);
    }
};

} // namespace

TEST_P(JobsRunPrompt, ABackedUpCardIsAskedAboutAndStartsAsAnswered)
{
    JobsHarness h;
    AppModel& m = h.make(GetParam());
    const QString seen = cardOf(h, "P001", 2, 4000);
    // More files than P001 has, of other sizes where they are made up (their contents depend only
    // on the file's number).
    const QString fresh = cardOf(h, "Q001", 3, 5000);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    if (seen.isEmpty() || fresh.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    // The earlier backup of P001 sits in today's folder on the first disk.
    rememberBackup(h.tmp.file("support"), seen, "P001", m.dateString(), {d1});
    QDir().mkpath(d1 + "/" + m.dateString() + "/P001");
    m.loadHistory();
    ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));
    h.ready(seen, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    h.pickers->folders.push_back(fresh);
    m.addManualSource();
    ASSERT_TRUE(waitFor([&] {
        return m.insights().contains(fresh) && !m.isInspecting(seen) && m.insights().value(seen).match.has_value();
    }));
    ASSERT_EQ(m.selectedInOrder(), (QStringList {seen, fresh}));
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();

    // Skip backed-up: only the new card starts; the backed-up one stays ticked.
    h.alerts->answers = {1};
    m.start();
    ASSERT_TRUE(waitFor([&] { return h.alerts->asked.size() == 1 && !m.jobItems().empty(); }));
    const tarvo::BackedUpPromptModel one = expectedPrompt(m, {seen}, {"P001_2"});
    EXPECT_EQ(h.alerts->asked.first(), one.title);
    EXPECT_EQ(h.alerts->asked.first(), "Card already backed up");
    EXPECT_EQ(h.alerts->details.first(), detailOf(one));
    EXPECT_TRUE(one.question.contains("(e.g. " + m.dateString() + "/P001_2)")) << one.question.toStdString();
    EXPECT_EQ(h.alerts->buttons.first(), (QStringList {tarvo::BackedUpPrompt::copyAgainText, tarvo::BackedUpPrompt::skipText,
                                                       tarvo::BackedUpPrompt::cancelText}));
    ASSERT_EQ(m.jobItems().size(), 1u);
    EXPECT_EQ(m.jobItems().front()->job->config().source, fresh);
    EXPECT_TRUE(m.selectedSources().contains(seen));
    EXPECT_FALSE(m.selectedSources().contains(fresh));
    ASSERT_TRUE(h.until([&] { return m.jobItems().front()->isFinished() && !m.anyBusy(); }));

    // Copy again in full: the backed-up card gets a new folder beside the earlier one.
    ASSERT_TRUE(waitFor([&] { return !m.isInspecting(seen) && m.canStart(); }));
    h.alerts->answers = {0};
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 2u; }));
    EXPECT_EQ(h.alerts->asked.size(), 2);
    const auto again = m.jobItems().back();
    EXPECT_EQ(again->job->config().source, seen);
    EXPECT_FALSE(again->job->config().appendInto) << "copying again is a new backup, not an append";
    ASSERT_TRUE(h.until([&] { return again->isFinished() && !m.anyBusy(); }));
    EXPECT_EQ(m.cardState(*again).kind, JobCardState::Kind::done) << m.cardState(*again).text.toStdString();
    const auto plan = again->job->plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->cardPaths().size(), 2);
    EXPECT_EQ(plan->cardPaths().first(), d1 + "/" + m.dateString() + "/P001_2");
    EXPECT_TRUE(QFile::exists(plan->cardPaths().first() + "/DCIM/C0001.MP4"));
    if (GetParam() == Settings::defaults) expectClipsDescribed(plan->cardPaths().first(), plan->cardName, 2);
    EXPECT_FALSE(m.selectedSources().contains(seen));
}

// A card copied twice today already has name and name_2 on the disks: the question's example,
// the path preview and the copy in full all name name_3, never a folder that holds a backup.
TEST_P(JobsRunPrompt, TheExampleIsTheFolderTheCopyInFullWrites)
{
    JobsHarness h;
    AppModel& m = h.make(GetParam());
    const QString seen = cardOf(h, "FLOWC", 1, 4000);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    if (seen.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    const QString date = m.dateString();
    // The first backup of the day went to FLOWC, the second to FLOWC_2, on both disks: whichever
    // of them the card matches, neither folder is the one a copy in full writes.
    rememberBackup(h.tmp.file("support"), seen, "FLOWC", date, {d1, d2});
    rememberBackup(h.tmp.file("support"), seen, "FLOWC_2", date, {d1, d2});
    for (const QString& root : {d1, d2})
        for (const char* name : {"FLOWC", "FLOWC_2"}) QDir().mkpath(root + "/" + date + "/" + name);
    m.loadHistory();
    ASSERT_TRUE(waitFor([&] { return m.history() && m.history()->size() == 2; }));
    h.ready(seen, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return !m.isInspecting(seen) && m.insights().value(seen).match.has_value(); }));
    EXPECT_TRUE(waitFor([&] { return m.pathPreview() == DestinationTile::pathPreview(date, QStringLiteral("FLOWC_3")); }))
        << m.pathPreview().toStdString();

    h.alerts->answers = {0};
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    ASSERT_EQ(h.alerts->details.size(), 1);
    EXPECT_TRUE(h.alerts->details.first().endsWith("(e.g. " + date + "/FLOWC_3).")) << h.alerts->details.first().toStdString();
    const auto item = m.jobItems().front();
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    const auto plan = item->job->plan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->cardPaths(), QStringList({d1 + "/" + date + "/FLOWC_3", d2 + "/" + date + "/FLOWC_3"}));
    if (GetParam() == Settings::defaults)
        for (const QString& cardPath : plan->cardPaths()) expectClipsDescribed(cardPath, plan->cardName, 1);
}

TEST_P(JobsRunPrompt, CancelInTheQuestionStartsNothingAndKeepsTheSelection)
{
    JobsHarness h;
    AppModel& m = h.make(GetParam());
    const QString seen = cardOf(h, "R001", 1, 4000);
    const QString d1 = h.dest("disk1");
    if (seen.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    rememberBackup(h.tmp.file("support"), seen, "R001", "2026-01-02", {d1});
    m.loadHistory();
    ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));
    h.ready(seen, {d1});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return !m.isInspecting(seen) && m.insights().value(seen).match.has_value(); }));
    int startingSeen = 0;
    QObject::connect(&m, &AppModel::startingChanged, [&] { startingSeen += m.starting() ? 1 : 0; });
    h.alerts->answers = {2};
    m.start();
    ASSERT_TRUE(waitFor([&] { return h.alerts->asked.size() == 1 && !m.starting(); }));
    EXPECT_GE(startingSeen, 1) << "Start waits while the question is worded";
    // Another day's folder: the example is the date folder and the card's name.
    EXPECT_TRUE(h.alerts->details.first().endsWith("(e.g. " + m.dateString() + "/R001).")) << h.alerts->details.first().toStdString();
    EXPECT_TRUE(m.jobItems().empty());
    EXPECT_TRUE(m.selectedSources().contains(seen));
    EXPECT_TRUE(m.canStart());
}

TEST_P(JobsRunPrompt, AHungDiskOfTheEarlierBackupHoldsUpNeitherTheWindowNorTheQuestion)
{
    if (::geteuid() != 0 || !QFile::exists("/dev/fuse")) GTEST_SKIP() << "needs root and /dev/fuse to make a disk hang";
    JobsHarness h;
    AppModel& m = h.make(GetParam());
    const QString seen = cardOf(h, "S001", 1, 4000);
    const QString d1 = h.dest("disk1");
    if (seen.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    const QString old = h.tmp.file("media/OLDDISK");
    QDir().mkpath(old);
    rememberBackup(h.tmp.file("support"), seen, "S001", "2026-01-02", {old});
    m.loadHistory();
    ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));
    h.ready(seen, {d1});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return !m.isInspecting(seen) && m.insights().value(seen).match.has_value(); }));

    // The earlier backup's disk stops answering now. The safety net frees it long after the
    // question's own limit, so that a GUI thread stuck on it comes back and the test can fail.
    HungDisk hung(old, 90000);
    if (!hung.mounted()) GTEST_SKIP() << "mounting a FUSE file system is refused here";
    h.alerts->answers = {0};
    m.start();
    EXPECT_FALSE(hung.released()) << "Start waited on the hung disk on the GUI thread";
    ASSERT_TRUE(waitFor([&] { return h.alerts->asked.size() == 1; }, 60000));
    EXPECT_FALSE(hung.released()) << "the question came only once the disk was freed";
    // The disk that did not answer is named from its path alone.
    const tarvo::BackedUpPromptModel expected =
        expectedPrompt(m, {seen}, {"S001"}, [](const QString& root) { return tarvo::HistoryView::diskName(root, {}); });
    EXPECT_EQ(h.alerts->details.first(), detailOf(expected));
    EXPECT_TRUE(h.alerts->details.first().contains("OLDDISK")) << h.alerts->details.first().toStdString();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    EXPECT_EQ(m.cardState(*item).kind, JobCardState::Kind::done) << m.cardState(*item).text.toStdString();
    hung.release();
}


// An interrupted backup of the card lies on a disk that holds the examination's look of its card
// folder (the FUSE gate counting calls): the card's line ends in words that name that disk as not
// answering (not as one to connect), Start asks before it would copy the card in full beside that
// backup, and once the disk answers again the card is examined again on its own and its Finish is
// offered. Before, the line said "connect the disks that hold its folders" for a connected disk,
// kept it after the disk answered, and Start copied the card in full without a word.
TEST_P(JobsRunPrompt, ACardWhoseBackupDiskHoldsItsLookIsAskedAboutAndOfferedItsFinishOnceTheDiskAnswers)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    JobsHarness h;
    const QString card = cardOf(h, "P001", 2, 300000);
    if (card.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    QString why;
    tarvotest::GateCard* gate = h.countedDest("DEST_H", 0, &why);
    ASSERT_TRUE(gate) << why.toStdString();
    const QString held = gate->mountPoint(), other = h.dest("d2");
    AppModel& m = h.make(GetParam());
    const QString date = m.dateString();
    interruptedBackup(card, "P001", date, {held, other}, h.tmp.file("support"), GetParam());
    if (HasFatalFailure()) return;

    // The first look at the card folder on that disk is held, for as long as the gate is.
    ASSERT_TRUE(gate->arm(1, "getattr =/" + date + "/P001"));
    gate->hold();
    m.loadHistory();
    ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));
    h.ready(card, {h.dest("d3"), h.dest("d4")});
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return m.insights().contains(card) && !m.isInspecting(card); }, 60000))
        << "the examination did not end while the disk held its look";
    ASSERT_TRUE(gate->waitStalled(60000)) << "the gate held nothing";
    const auto line = m.historyLine(card);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->first.contains("DEST_H does not answer, so it can be finished only once it answers"))
        << line->first.toStdString();
    EXPECT_FALSE(line->first.contains("connect")) << line->first.toStdString();
    EXPECT_FALSE(m.appendText(card)) << "a Finish offered on the strength of a disk that does not answer";

    // Start asks, in words naming the disk, before any copy in full; cancelled, nothing starts.
    h.alerts->answers = {1};
    m.start();
    ASSERT_TRUE(waitFor([&] { return h.alerts->asked.size() == 1; }));
    EXPECT_EQ(h.alerts->asked.first(), "Earlier backup not answering");
    EXPECT_TRUE(h.alerts->details.first().contains("DEST_H does not answer")) << h.alerts->details.first().toStdString();
    EXPECT_EQ(h.alerts->buttons.first(), (QStringList{tarvo::UnsettledPrompt::copyText, tarvo::BackedUpPrompt::cancelText}));
    EXPECT_TRUE(m.jobItems().empty());

    // The disk answers again: the card is examined again without a rescan, and Finish is offered.
    gate->release();
    EXPECT_TRUE(h.until([&] {
        const auto now = m.historyLine(card);
        return m.appendText(card).has_value() && now && now->first.contains("; it can be finished");
    })) << m.historyLine(card).value_or(std::pair<QString, tarvo::HistoryTone>()).first.toStdString();

    // Every look the window took at that disk meanwhile (the examination, the room a Finish needs
    // on it) went through the disk's door.
    gate->settle();
    const QStringList round = tarvotest::callsRoundTheDoors(*gate, QStringLiteral("the window's looks"));
    EXPECT_TRUE(round.isEmpty()) << round.size() << " calls went round the disk's door:\n"
                                 << round.mid(0, 20).join("\n").toStdString();
}


// A ticked card whose check against its earlier backup waits on a disk that holds the look: while
// the card's tile says it is being checked, the queue beside it says the start is not ready and
// why, never "Ready — …" (a start then would not know whether it copies, appends or finishes).
// Once the check ends, "Ready" comes back.
TEST_P(JobsRunPrompt, TheQueueIsNotReadyWhileTheTickedCardIsBeingChecked)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    JobsHarness h;
    const QString card = cardOf(h, "R001", 2, 300000);
    if (card.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    QString why;
    tarvotest::GateCard* gate = h.countedDest("DEST_H", 0, &why);
    ASSERT_TRUE(gate) << why.toStdString();
    AppModel& m = h.make(GetParam());
    const QString date = m.dateString();
    const QString other = h.dest("d2");
    interruptedBackup(card, "R001", date, {gate->mountPoint(), other}, h.tmp.file("support"), GetParam());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(gate->arm(1, "getattr =/" + date + "/R001"));
    gate->hold();
    m.loadHistory();
    ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));

    h.pickers->folders.push_back(card);
    m.addManualSource();
    m.setTicked(card, true);
    tarvo::AppSettings st = m.settings();
    // The earlier backup's disk that answers is one of the destinations: its R001 of today is there.
    st.destRoots = {other, h.dest("d3")};
    m.setSettings(st);
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
    ASSERT_TRUE(gate->waitStalled(60000)) << "the gate held nothing";
    ASSERT_TRUE(m.isInspecting(card)) << "the check ended while the disk held its look";
    EXPECT_EQ(m.historyLine(card).value_or(std::pair<QString, tarvo::HistoryTone>()).first, tarvo::HistoryText::inspecting);
    const QVariantMap checking = m.emptyQueueMap();
    EXPECT_EQ(checking.value("title").toString(), QString::fromUtf8("Not ready \u2014 R001 to 2 disks"));
    EXPECT_EQ(checking.value("sentence").toString(), tarvo::HistoryText::inspecting);
    {
        // The window beside the card's tile says the same.
        AppModel* model = &m;
        uitest::WindowHarness ui(model, [model] { return model->shouldTerminate() == AppModel::TerminateReply::now; });
        QString error;
        ASSERT_TRUE(ui.load(&error)) << error.toStdString();
        ui.settle();
        QQuickItem* title = ui.item(QStringLiteral("emptyQueueTitle"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->property("text").toString(), QString::fromUtf8("Not ready \u2014 R001 to 2 disks"));
        EXPECT_EQ(ui.item(QStringLiteral("emptyQueueSentence"))->property("text").toString(), tarvo::HistoryText::inspecting);
        if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
            ui.window()->grabWindow().save(QString::fromLocal8Bit(dir) + "/queue-not-ready-while-checking.png");
    }
    // Start now asks first; its example is the folder a copy in full would make beside the
    // earlier R001 of today, never that folder itself. Cancelled, nothing starts.
    h.alerts->answers = {1};
    m.start();
    ASSERT_TRUE(h.until([&] { return h.alerts->asked.size() == 1; }));
    const QString question = h.alerts->details.first();
    EXPECT_TRUE(question.contains("(e.g. " + date + "/R001_2)")) << question.toStdString();
    EXPECT_FALSE(question.contains(date + "/R001)")) << question.toStdString();
    EXPECT_TRUE(m.jobItems().empty());

    gate->release();
    ASSERT_TRUE(h.until([&] { return !m.isInspecting(card) && m.insights().contains(card); }));
    ASSERT_TRUE(waitFor([&] { return m.canStart(); })) << m.startProblemText().toStdString();
    EXPECT_EQ(m.emptyQueueMap().value("title").toString(), QString::fromUtf8("Ready \u2014 R001 to 2 disks"));
}

INSTANTIATE_TEST_SUITE_P(MadeUpAndDefaults, JobsRunPrompt, testing::Values(Settings::madeUp, Settings::defaults),
                         settingsName);
