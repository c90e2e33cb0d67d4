#include "cards/HistoryRecorder.h"

#include "cards/CardFingerprint.h"
#include "foundation/FileLock.h"
#include "foundation/AppSupport.h"

#include "cards/HistoryFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo;
using tarvotest::at;
using tarvotest::entry;

namespace {

// Adds an entry to the history; records its label in `order` when it reaches the history.
HistoryRecorder::Pending adding(const QString& folder, const QString& id, QStringList* order = nullptr,
                                std::mutex* orderLock = nullptr)
{
    HistoryRecorder::Pending p;
    p.what = "copy";
    p.folder = folder;
    p.card = "CARD-" + id;
    p.write = [id, order, orderLock](HistoryStore& store) {
        const HistoryWrite r = store.update(id, std::nullopt, [id](const std::optional<HistoryEntry>&) {
            return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>(
                {entry(id, QDateTime::currentDateTimeUtc()), std::nullopt});
        });
        if (r == HistoryWrite::written && order) {
            std::lock_guard g(*orderLock);
            order->append(id);
        }
        return r;
    };
    return p;
}

class HistoryRecorderTest : public tarvotest::HistoryFixture {
protected:
    void SetUp() override
    {
        HistoryFixture::SetUp();
        HistoryRecorder::setWaitLimit(0.0);
        HistoryRecorder::setRetryDelay(0.02);
    }
    void TearDown() override
    {
        EXPECT_TRUE(HistoryRecorder::drain(30));
        HistoryRecorder::setWaitLimit(60.0);
        HistoryRecorder::setRetryDelay(5.0);
        HistoryFixture::TearDown();
    }
    HistoryRecorder::LogFn logger()
    {
        return [this](const QString& line) {
            std::lock_guard g(logLock);
            logged.append(line);
        };
    }
    QStringList logLines()
    {
        std::lock_guard g(logLock);
        return logged;
    }

    std::mutex logLock;
    QStringList logged;
};

} // namespace

TEST_F(HistoryRecorderTest, Folder)
{
    EXPECT_FALSE(HistoryRecorder::folder(false, QString("/x")));
    EXPECT_EQ(HistoryRecorder::folder(true, QString("/x")), std::optional<QString>("/x"));
    EXPECT_EQ(HistoryRecorder::folder(true, std::nullopt), std::optional<QString>(AppSupport::folder()));
}

TEST_F(HistoryRecorderTest, BusyWritesWaitInOrder)
{
    QStringList order;
    std::mutex orderLock;
    std::atomic<int> delayed{0}, done{0};
    auto held = FileLock::tryLock(Locks::history(folder()));
    ASSERT_TRUE(held);
    for (const QString id : {"first", "second", "third"}) {
        auto p = adding(folder(), id, &order, &orderLock);
        p.done = [&](bool) { ++done; };
        HistoryRecorder::record(p, logger(), [&] { ++delayed; });
    }
    EXPECT_EQ(delayed.load(), 3);
    EXPECT_EQ(HistoryRecorder::waiting(), 3);
    EXPECT_FALSE(HistoryRecorder::drain(0));
    // Only the first write says the history is busy; the others wait silently behind it.
    EXPECT_EQ(logLines(), QStringList{"history: busy for 0 s — the copy record is written later"});
    held->release();
    ASSERT_TRUE(HistoryRecorder::drain(30));
    EXPECT_EQ(order, (QStringList{"first", "second", "third"}));
    EXPECT_EQ(done.load(), 3);
    EXPECT_EQ(logLines().count("history: the copy record written after the history was busy"), 3);
    EXPECT_EQ(HistoryStore(folder(), 1, 5000).load().size(), 3);

    // Free history: written at once on the caller's thread, done not called.
    HistoryRecorder::record(adding(folder(), "now", &order, &orderLock), logger(), [&] { ++delayed; });
    EXPECT_EQ(order.last(), "now");
    EXPECT_EQ(delayed.load(), 3);
}

// A history that cannot be written (here a file stands where its folder should be) refuses each
// record once: the record is logged as not written, nothing is queued, nobody is told to wait,
// and the records after it are not held up. Only a busy history queues.
TEST_F(HistoryRecorderTest, FailingHistoryIsLoggedOnceAndHoldsNothingUp)
{
    tarvotest::writeFile(folder(), "not a folder");
    QStringList order;
    std::mutex orderLock;
    std::atomic<int> delayed{0};
    for (const QString id : {"a", "b"})
        HistoryRecorder::record(adding(folder(), id, &order, &orderLock), logger(), [&] { ++delayed; });
    EXPECT_EQ(HistoryRecorder::waiting(), 0);
    EXPECT_EQ(delayed.load(), 0);
    EXPECT_EQ(logLines().count("history (copy): not written"), 2);   // once for each record
    ASSERT_TRUE(QFile::remove(folder()));
    HistoryRecorder::record(adding(folder(), "c", &order, &orderLock), logger(), [&] { ++delayed; });
    EXPECT_EQ(order, QStringList{"c"});
    EXPECT_EQ(delayed.load(), 0);
}

// A record queued while the history was busy that the history then refuses leaves the queue with
// one "not written" line; the record behind it gets its own attempt.
TEST_F(HistoryRecorderTest, QueuedRecordRefusedLaterLeavesTheQueue)
{
    QStringList order;
    std::mutex orderLock;
    std::atomic<int> done{0};
    auto held = FileLock::tryLock(Locks::history(folder()));
    ASSERT_TRUE(held);
    for (const QString id : {"x", "y"}) {
        auto p = adding(folder(), id, &order, &orderLock);
        p.done = [&](bool) { ++done; };
        HistoryRecorder::record(p, logger(), {});
    }
    EXPECT_EQ(HistoryRecorder::waiting(), 2);
    tarvotest::writeFile(folder(), "not a folder");
    held->release();
    ASSERT_TRUE(HistoryRecorder::drain(30));
    EXPECT_EQ(done.load(), 2);
    EXPECT_TRUE(order.isEmpty());
    EXPECT_EQ(logLines().count("history (copy): not written"), 2);
    EXPECT_EQ(logLines().count("history: the copy record written after the history was busy"), 0);
}

TEST_F(HistoryRecorderTest, WithCardMergesStoredAndScannedFiles)
{
    QList<SourceFile> stored;
    for (int i = 0; i < 10; ++i) stored.append(SourceFile(QString("F%1").arg(i), 10, 100, 0));
    SourceScan scan;
    scan.files = {SourceFile("F1", 99, 200, 0), SourceFile("F2", 98, 200, 0), SourceFile("NEW", 1, 300, 0)};
    HistoryEntry e = entry("e", at(0));
    e.card = HistoryCard(std::nullopt, "OLD", 1, std::nullopt, std::nullopt);
    auto [kept, list] = HistoryRecorder::withCard(e, std::nullopt, scan, stored);
    EXPECT_EQ(list.size(), 11);
    EXPECT_EQ(kept.files, 11);
    EXPECT_EQ(kept.bytes, 8 * 10 + 99 + 98 + 1);
    EXPECT_EQ(list[1], scan.files[0]);
    EXPECT_EQ(kept.card->fsSerial, "OLD");
    EXPECT_EQ(kept.fingerprint, CardFingerprint::compute(list).fingerprint);
    EXPECT_EQ(kept.shape, CardFingerprint::compute(list).shape);

    const CardVolume v{QString("uuid:X"), "1A2B3C4D", 64, QString("A001"), "FAT32"};
    auto [withVolume, _] = HistoryRecorder::withCard(e, v, scan, std::nullopt);
    EXPECT_EQ(withVolume.card, HistoryCard(QString("uuid:X"), "1A2B3C4D", 64, QString("A001"), QString("FAT32")));
    EXPECT_EQ(withVolume.files, 3);
}

TEST_F(HistoryRecorderTest, EntryOfACardFolder)
{
    const QList<HistoryEntry> entries = {entry("x", at(3), "/elsewhere"), entry("first", at(2), "/volumes/b/2025-03-14/a001"),
                                         entry("second", at(1), "/Volumes/B/2025-03-14/A001")};
    EXPECT_EQ(HistoryRecorder::entryOf(entries, {"/Volumes/B/2025-03-14/A001/"})->id, "second");
    EXPECT_EQ(HistoryRecorder::entryOf(entries, {"/Volumes/B/x/../2025-03-14/./A001"})->id, "second");
    EXPECT_EQ(HistoryRecorder::entryOf(entries, {"/volumes/b/2025-03-14/a001"})->id, "first");
    EXPECT_FALSE(HistoryRecorder::entryOf(entries, {"/Volumes/B/2025-03-14/A002"}));
}

// Real folders: the same card folder named through a symbolic link (to the disk, or to the card
// folder itself), or recorded through one, is that folder; a folder whose name differs only by
// letter case is another folder on a case-sensitive disk, and no entry of the first names it.
TEST_F(HistoryRecorderTest, EntryOfACardFolderThroughALinkButNotInAnotherCase)
{
    const QString real = tmp.file("disk/2025-03-14/A001");
    const QString otherCase = tmp.file("disk/2025-03-14/a001");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QDir().mkpath(otherCase));
    ASSERT_TRUE(QFile::link(tmp.file("disk"), tmp.file("diskLink")));
    ASSERT_TRUE(QFile::link(real, tmp.file("cardLink")));
    const QList<HistoryEntry> byReal = {entry("other", at(2), tmp.file("else/2025-03-14/A001")),
                                        entry("real", at(1), real)};
    const QList<HistoryEntry> byLink = {entry("linked", at(1), tmp.file("diskLink/2025-03-14/A001"))};
    struct Case {
        const char* what;
        const QList<HistoryEntry>* entries;
        QString asked;
        std::optional<QString> found;
    };
    const Case cases[] = {
        {"as recorded", &byReal, real, "real"},
        {"through a link to the disk", &byReal, tmp.file("diskLink/2025-03-14/A001"), "real"},
        {"through a link to the card folder", &byReal, tmp.file("cardLink") + "/", "real"},
        {"recorded through a link, asked by the real path", &byLink, real, "linked"},
        {"recorded through a link, asked through another", &byLink, tmp.file("cardLink"), "linked"},
        {"another folder in another case", &byReal, otherCase, std::nullopt},
        {"another case through a link", &byReal, tmp.file("diskLink/2025-03-14/a001"), std::nullopt},
        {"another case, recorded through a link", &byLink, otherCase, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = HistoryRecorder::entryOf(*c.entries, {c.asked});
        EXPECT_EQ(found ? std::optional<QString>(found->id) : std::nullopt, c.found) << c.what;
    }
}

// The half of the test below that runs in other processes: it records entries into the
// history named by the environment, as fast as it can.
TEST(HistoryRecorderChild, RecordMany)
{
    const QByteArray folder = qgetenv("KESTRIX_TEST_HISTORY");
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of TwoProcessesLoseNoRecord";
    const QString prefix = QString::fromUtf8(qgetenv("KESTRIX_TEST_PREFIX"));
    HistoryRecorder::setRetryDelay(0.01);
    for (int i = 0; i < 25; ++i) HistoryRecorder::record(adding(QString::fromUtf8(folder), prefix + QString::number(i)), {}, {});
    ASSERT_TRUE(HistoryRecorder::drain(60));
}

// Two processes writing one history at once lose no record.
TEST_F(HistoryRecorderTest, TwoProcessesLoseNoRecord)
{
    QList<QProcess*> children;
    for (const QString prefix : {"p", "q"}) {
        auto* child = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRIX_TEST_HISTORY", folder());
        env.insert("KESTRIX_TEST_PREFIX", prefix);
        env.insert("KESTRIX_SETTINGS_DIR", tmp.file("support"));
        child->setProcessEnvironment(env);
        child->start(QFile::symLinkTarget("/proc/self/exe"), {"--gtest_filter=HistoryRecorderChild.RecordMany"});
        children.append(child);
    }
    for (QProcess* child : children) {
        ASSERT_TRUE(child->waitForFinished(120000));
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString();
        delete child;
    }
    const auto entries = HistoryStore(folder(), 5, 5000).load();
    QSet<QString> ids;
    for (const auto& e : entries) ids.insert(e.id);
    EXPECT_EQ(ids.size(), 50);
    EXPECT_TRUE(ids.contains("p0") && ids.contains("q24"));
}

// A record that could not be written when the process ends is named in the system log.
TEST(HistoryRecorderChild, ExitWithUnwrittenRecord)
{
    const QByteArray folder = qgetenv("KESTRIX_TEST_BUSY_HISTORY");
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of UnwrittenRecordIsReportedAtExit";
    HistoryRecorder::setWaitLimit(0);
    HistoryRecorder::setRetryDelay(0.01);
    // The end waits for the queue only so long: the history stays busy past it.
    HistoryRecorder::setExitWait(0.5);
    // The history stays busy until the process ends: the record waits in the queue to the end.
    static const auto* held = new std::shared_ptr<FileLock>(FileLock::tryLock(Locks::history(QString::fromUtf8(folder))));
    ASSERT_TRUE(*held);
    auto p = adding(QString::fromUtf8(folder), "lost");
    p.card = "A001";
    p.made = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::LocalTime);
    HistoryRecorder::record(p, {}, {});
    EXPECT_EQ(HistoryRecorder::waiting(), 1);
}

TEST_F(HistoryRecorderTest, UnwrittenRecordIsReportedAtExit)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRIX_TEST_BUSY_HISTORY", folder());
    env.insert("KESTRIX_SETTINGS_DIR", tmp.file("support"));
    child.setProcessEnvironment(env);
    child.start(QFile::symLinkTarget("/proc/self/exe"), {"--gtest_filter=HistoryRecorderChild.ExitWithUnwrittenRecord"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString err = QString::fromUtf8(child.readAllStandardError());
    EXPECT_TRUE(err.contains("history: the copy record of the card A001 made 2025-03-14 09:26:53 was not written to " +
                             folder()))
        << err.toStdString();
    EXPECT_TRUE(err.contains("the card will not be recognised the next time it is inserted"));
}

// The half of the test below that runs in another process: it queues a record while the history
// is busy, says so, and ends at once.
TEST(HistoryRecorderChild, EndWithAQueuedRecord)
{
    const QByteArray folder = qgetenv("KESTRIX_TEST_ENDING_HISTORY");
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of ARecordQueuedAtTheEndIsWrittenBeforeTheProcessEnds";
    HistoryRecorder::setWaitLimit(0);
    HistoryRecorder::setRetryDelay(0.01);
    HistoryRecorder::record(adding(QString::fromUtf8(folder), "at-the-end"), {}, {});
    ASSERT_EQ(HistoryRecorder::waiting(), 1);
    tarvotest::writeFile(qEnvironmentVariable("KESTRIX_TEST_QUEUED_MARK"), "queued");
}

// A process (one without the window, whose own end drains the queue) that ends while a record
// waits for a busy history writes it before it ends once the history frees up.
TEST_F(HistoryRecorderTest, ARecordQueuedAtTheEndIsWrittenBeforeTheProcessEnds)
{
    auto held = FileLock::tryLock(Locks::history(folder()));
    ASSERT_TRUE(held);
    const QString mark = tmp.file("queued");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRIX_TEST_ENDING_HISTORY", folder());
    env.insert("KESTRIX_TEST_QUEUED_MARK", mark);
    env.insert("KESTRIX_SETTINGS_DIR", tmp.file("support"));
    child.setProcessEnvironment(env);
    child.start(QFile::symLinkTarget("/proc/self/exe"), {"--gtest_filter=HistoryRecorderChild.EndWithAQueuedRecord"});
    ASSERT_TRUE(child.waitForStarted());
    // The history frees up once the record is queued and the child's test is over.
    for (int i = 0; i < 120000 && !QFile::exists(mark) && child.state() != QProcess::NotRunning; ++i) child.waitForFinished(1);
    ASSERT_TRUE(QFile::exists(mark)) << child.readAllStandardOutput().toStdString();
    held->release();
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    const QString err = QString::fromUtf8(child.readAllStandardError());
    EXPECT_FALSE(err.contains("was not written")) << err.toStdString();
    HistoryStore::forgetCached();
    QStringList ids;
    for (const HistoryEntry& e : HistoryStore(folder(), 5, 5000).load()) ids.append(e.id);
    EXPECT_TRUE(ids.contains("at-the-end")) << ids.join(", ").toStdString();
}

// The half of the test below that runs in another process: it queues a record while the history
// is busy, says so, and waits to be ended by a signal, as a headless run (a test, a bench) is.
TEST(HistoryRecorderChild, WaitForTheEndWithAQueuedRecord)
{
    const QByteArray folder = qgetenv("KESTRIX_TEST_SIGNALLED_HISTORY");
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of ARecordQueuedWhenTheProcessIsAskedToEndIsNotLostSilently";
    // As a program started from a terminal: every request to end at its default action (a test run
    // under nohup would have passed SIGHUP on ignored), and SIGQUIT's end leaves no core file.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(sig, SIG_DFL);
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // In its first attempt: the attempt waits for the history's lock (held by the test) until
    // the signal comes. Else queued behind an attempt that found the history busy at once.
    const bool firstAttempt = qEnvironmentVariableIsSet("KESTRIX_TEST_FIRST_ATTEMPT");
    HistoryRecorder::setWaitLimit(firstAttempt ? 600 : 0);
    HistoryRecorder::setRetryDelay(0.01);
    HistoryRecorder::setExitWait(qEnvironmentVariable("KESTRIX_TEST_EXIT_WAIT").toDouble());
    auto p = adding(QString::fromUtf8(folder), "asked-to-end");
    p.card = "A002";
    p.made = QDateTime(QDate(2025, 3, 14), QTime(10, 0, 1), Qt::LocalTime);
    if (firstAttempt) {
        std::thread([p] { HistoryRecorder::record(p, {}, {}); }).detach();
        while (HistoryRecorder::inFlight() == 0) ::usleep(1000);
    } else {
        HistoryRecorder::record(p, {}, {});
        ASSERT_EQ(HistoryRecorder::waiting(), 1);
    }
    tarvotest::writeFile(qEnvironmentVariable("KESTRIX_TEST_QUEUED_MARK"), "queued");
    for (;;) ::pause();
}

// A headless process asked to end (SIGTERM, Ctrl+C's SIGINT, Ctrl+\'s SIGQUIT, or the SIGHUP of a
// terminal or ssh session that closes) while a record waits for a busy history, queued or still in
// its first attempt, does not drop it without a word: the record gets its bound to be written (the
// history frees up meanwhile), or it is named in the system log as not written and kept in the
// note the next start reads (the history stays busy, or a second signal ends the wait). Either way
// the process still ends by the signal it was sent. Every one of these signals is taken alike.
TEST_F(HistoryRecorderTest, ARecordQueuedWhenTheProcessIsAskedToEndIsNotLostSilently)
{
    enum class Then { historyFreed, historyBusy, secondSignal };
    struct Case {
        const char* name;
        int signal;
        Then then;
        bool firstAttempt;
    };
    for (const Case& c : {Case {"SIGTERM, the history frees up", SIGTERM, Then::historyFreed, false},
                          Case {"SIGINT, the history frees up", SIGINT, Then::historyFreed, false},
                          Case {"SIGTERM, the history stays busy", SIGTERM, Then::historyBusy, false},
                          Case {"SIGTERM, a second SIGTERM", SIGTERM, Then::secondSignal, false},
                          Case {"SIGTERM in the first attempt, the history frees up", SIGTERM, Then::historyFreed, true},
                          Case {"SIGTERM in the first attempt, the history stays busy", SIGTERM, Then::historyBusy, true},
                          Case {"SIGINT in the first attempt, a second SIGINT", SIGINT, Then::secondSignal, true},
                          Case {"SIGINT in the first attempt, the history stays busy", SIGINT, Then::historyBusy, true},
                          Case {"SIGHUP in the first attempt, the history frees up", SIGHUP, Then::historyFreed, true},
                          Case {"SIGHUP in the first attempt, the history stays busy", SIGHUP, Then::historyBusy, true},
                          Case {"SIGHUP, a second SIGHUP", SIGHUP, Then::secondSignal, false},
                          Case {"SIGQUIT in the first attempt, the history frees up", SIGQUIT, Then::historyFreed, true},
                          Case {"SIGQUIT in the first attempt, the history stays busy", SIGQUIT, Then::historyBusy, true},
                          Case {"SIGQUIT, the history frees up", SIGQUIT, Then::historyFreed, false}}) {
        SCOPED_TRACE(c.name);
        const bool freed = c.then == Then::historyFreed;
        const QString tag = QStringLiteral("%1-%2-%3").arg(c.signal).arg(int(c.then)).arg(c.firstAttempt);
        const QString history = tmp.file("history-" + tag);
        QDir().mkpath(history);
        auto held = FileLock::tryLock(Locks::history(history));
        ASSERT_TRUE(held);
        const QString mark = history + "/../queued-" + tag;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRIX_TEST_SIGNALLED_HISTORY", history);
        env.insert("KESTRIX_TEST_QUEUED_MARK", mark);
        env.insert("KESTRIX_TEST_EXIT_WAIT", c.then == Then::historyBusy ? "0.5" : "60");
        if (c.firstAttempt) env.insert("KESTRIX_TEST_FIRST_ATTEMPT", "1");
        env.insert("KESTRIX_SETTINGS_DIR", tmp.file("support"));
        child.setProcessEnvironment(env);
        child.start(QFile::symLinkTarget("/proc/self/exe"), {"--gtest_filter=HistoryRecorderChild.WaitForTheEndWithAQueuedRecord"});
        ASSERT_TRUE(child.waitForStarted());
        for (int i = 0; i < 120000 && !QFile::exists(mark) && child.state() != QProcess::NotRunning; ++i) child.waitForFinished(1);
        ASSERT_TRUE(QFile::exists(mark)) << child.readAllStandardOutput().toStdString();

        ::kill(pid_t(child.processId()), c.signal);
        QByteArray err;
        if (c.then != Then::historyBusy) {
            // Once the process has taken the signal and waits for its record: the history frees
            // up, or a second signal comes.
            for (int i = 0; i < 120000 && !err.contains("history: ended by signal") && child.state() != QProcess::NotRunning; ++i) {
                child.waitForReadyRead(1);
                err += child.readAllStandardError();
            }
            if (freed) held->release();
            else ::kill(pid_t(child.processId()), c.signal);
        }
        // (waitForFinished says false for a child that has already ended.)
        ASSERT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(120000));
        err += child.readAllStandardError();
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(child.exitCode(), c.signal) << "ended otherwise than by the signal";
        EXPECT_TRUE(err.contains("history: ended by signal")) << err.toStdString();
        HistoryStore::forgetCached();
        QStringList ids;
        held.reset();
        for (const HistoryEntry& e : HistoryStore(history, 5, 5000).load()) ids.append(e.id);
        const QList<HistoryRecorder::Unwritten> note = HistoryRecorder::readUnwritten(history);
        if (freed) {
            EXPECT_TRUE(ids.contains("asked-to-end")) << err.toStdString();
            EXPECT_FALSE(err.contains("was not written")) << err.toStdString();
            EXPECT_TRUE(note.isEmpty());
        } else {
            EXPECT_FALSE(ids.contains("asked-to-end"));
            EXPECT_TRUE(err.contains("history: the copy record of the card A002 made 2025-03-14 10:00:01 was not written to "
                                     + history.toUtf8()))
                << err.toStdString();
            // The next start finds it named, once.
            const HistoryRecorder::Unwritten expected {"copy", "A002", QDateTime(QDate(2025, 3, 14), QTime(10, 0, 1), Qt::LocalTime),
                                                       history};
            ASSERT_EQ(note.size(), 1) << err.toStdString();
            EXPECT_EQ(note[0].card, expected.card);
            EXPECT_EQ(note[0].what, expected.what);
            EXPECT_EQ(note[0].made, expected.made);
            EXPECT_EQ(note[0].folder, expected.folder);
            EXPECT_EQ(HistoryRecorder::takeUnwritten(history).size(), 1);
            EXPECT_TRUE(HistoryRecorder::readUnwritten(history).isEmpty());
        }
    }
}

// The note of the records a run could not write, found to be no note (random bytes, a FIFO, a
// folder in its place): a run that ends with a record unwritten never waits on it, never deletes
// it and never writes over it; it is kept beside under a dated name, named with the history's
// files set aside, and the new note holds the record. The next start does the same with it.
TEST_F(HistoryRecorderTest, ANoteOfUnwrittenRecordsThatIsNoneIsKeptAsideNeverWaitedOnOrDeleted)
{
    enum class Damage { randomBytes, fifo, folder };
    const QByteArray bytes = tarvotest::randomBytes(3000, 7);
    const HistoryRecorder::Unwritten record {"copy", "A002", QDateTime(QDate(2025, 3, 14), QTime(10, 0, 1), Qt::LocalTime),
                                             QString()};
    for (const auto& [what, damage] : {std::pair {"random bytes", Damage::randomBytes}, std::pair {"a FIFO", Damage::fifo},
                                       std::pair {"a folder", Damage::folder}}) {
        for (const bool atTheStart : {false, true}) {
            SCOPED_TRACE(std::string(what) + (atTheStart ? ", taken at the start" : ", a record noted at the end"));
            const QString history = tmp.file(QStringLiteral("note-%1-%2").arg(int(damage)).arg(atTheStart));
            QDir().mkpath(history);
            const QString note = HistoryRecorder::unwrittenFile(history);
            switch (damage) {
            case Damage::randomBytes: tarvotest::writeFile(note, bytes); break;
            case Damage::fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(note).constData(), 0600), 0); break;
            case Damage::folder: ASSERT_TRUE(QDir().mkpath(note)); break;
            }
            HistoryRecorder::Unwritten mine = record;
            mine.folder = history;
            // On a thread of its own, so that a wait fails the test instead of hanging it.
            auto work = std::async(std::launch::async, [&] {
                if (atTheStart) return HistoryRecorder::takeUnwritten(history).isEmpty();
                return HistoryRecorder::noteUnwritten(history, {mine});
            });
            const bool ended = work.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            if (!ended) {
                const int fd = ::open(QFile::encodeName(note).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
            EXPECT_TRUE(work.get());
            ASSERT_TRUE(ended) << "waits on what stands at the note's path";

            const QStringList kept = HistoryStore(history, 5, 5000).takeSetAside();
            ASSERT_EQ(kept.size(), 1) << QDir(history).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).join(", ").toStdString();
            EXPECT_TRUE(QRegularExpression(R"(^history-unwritten\.json\.corrupt-\d{8}-\d{6}(-\d+)?$)")
                            .match(QFileInfo(kept.constFirst()).fileName())
                            .hasMatch())
                << "a dated name: " << kept.constFirst().toStdString();
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(kept.constFirst()).constData(), &st), 0);
            switch (damage) {
            case Damage::randomBytes: EXPECT_EQ(tarvotest::readFile(kept.constFirst()), bytes); break;
            case Damage::fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
            case Damage::folder: EXPECT_TRUE(S_ISDIR(st.st_mode)); break;
            }
            if (atTheStart) {
                EXPECT_FALSE(QFileInfo::exists(note));
            } else {
                const QList<HistoryRecorder::Unwritten> now = HistoryRecorder::readUnwritten(history);
                ASSERT_EQ(now.size(), 1);
                EXPECT_EQ(now.constFirst(), mine);
            }
        }
    }
}

// A run without a window that was started with a request to end ignored (nohup's SIGHUP) keeps it
// ignored while it holds a record: whoever started it asked it to outlive the terminal. One at its
// default action (here Ctrl+\'s SIGQUIT) is taken, so that the record is not lost by it.
TEST_F(HistoryRecorderTest, ASignalIgnoredAtTheStartStaysIgnoredWhileARecordIsHeld)
{
    struct sigaction hupBefore {}, quitBefore {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &hupBefore), 0);
    ASSERT_EQ(::sigaction(SIGQUIT, nullptr, &quitBefore), 0);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGQUIT, SIG_DFL);
    HistoryRecorder::record(adding(folder(), "nohup"), logger(), {});
    struct sigaction hup {}, quit {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &hup), 0);
    ASSERT_EQ(::sigaction(SIGQUIT, nullptr, &quit), 0);
    EXPECT_EQ(hup.sa_handler, SIG_IGN) << "an ignored signal was taken over";
    EXPECT_NE(quit.sa_handler, SIG_DFL) << "a signal at its default action was not taken";
    ::sigaction(SIGHUP, &hupBefore, nullptr);
    ::sigaction(SIGQUIT, &quitBefore, nullptr);
}
