// The end of the program is never held by a disk: whatever the model was asking of a disk that
// has stopped answering for good (a FUSE disk whose daemon hangs, a frozen USB bridge, a dead
// share), the program ends at a quit. A thread of a process that sits in such a disk call can
// be neither cancelled nor killed, and the process cannot end while it does: each kind of disk
// work the window does on its own (the volume rescan, the card inspection, the destination, LUT
// and proxy-folder checks, where the pickers open) must ask whether the disk answers from
// outside the process first. And the end waits for a card-history record handed over just
// before it.
//
// Each case runs this test program again as a child (QuitHangingDiskChild below) over the real
// model and the real end of the program, and the test waits for the child's exit.

#include "ModelFixtures.h"

#include "desktop/QuitGuard.h"

#include "cards/CardExaminer.h"
#include "cards/HistoryRecorder.h"
#include "cards/HistoryStore.h"
#include "foundation/FileLock.h"
#include "settings/SettingsStore.h"
#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

using tarvotest::pollUntil;

namespace {

constexpr const char* caseVariable = "KESTRIX_TEST_QUIT_CASE";
constexpr const char* folderVariable = "KESTRIX_TEST_QUIT_FOLDER";
constexpr const char* deadVariable = "KESTRIX_TEST_QUIT_DEAD";
constexpr int askWait = 60000;  // safety nets only: every wait ends on the event itself
constexpr int exitWait = 90000;

// The kinds of disk work that meet the disk that never answers, and where that disk is mounted
// (below the test's folder).
struct HangCase {
    const char* name;
    const char* mountPoint;
};

const HangCase hangCases[] = {
    {"destination", "dead"},     // a destination root on it (the probe every few seconds)
    {"lut", "dead"},             // the custom LUT file on it
    {"proxyFolder", "dead"},     // the extra proxy folder on it
    {"volume", "media/DEAD"},    // it is mounted where cards and disks appear (the rescan)
    {"card", "dead"},            // a card on it, chosen by hand (its inspection)
    {"picker", "dead"},          // a destination picked on it (where the next picker opens)
};

// The child's side: the model with the disk's case, run until the disk has been asked, and then
// the program's own end.
[[noreturn]] void runHangCase(const QString& name, const QString& folder, const QString& dead)
{
    auto storage = std::make_shared<MemoryStorage>();
    auto pickers = std::make_shared<ScriptedPickers>();
    tarvo::AppSettings s;
    s.autoDestinations = false;
    if (name == "destination") s.destRoots = {dead + "/disk"};
    if (name == "lut") {
        s.analyzeClips = true;
        s.proxy.lutMode = tarvo::LutMode::custom;
        s.proxy.lutPath = dead + "/look.cube";
    }
    if (name == "proxyFolder") {
        s.proxy.enabled = true;
        s.proxy.extraFolder = dead + "/proxies";
    }
    storage->stored = tarvo::SettingsStore::encode(s);
    static const tarvo::LutCatalog luts;
    AppModel::Services services = quietServices(folder, storage, pickers, &luts);
    // The real volume layer, under a mount base of the test's own.
    services.listVolumes = {};
    services.roots.mountBases = {folder + "/media/"};
    services.home = folder;
    if (name == "volume") {
        // The disk as the mount table shows a network share (a FUSE disk of a card reader is
        // listed the same way, by its device): one that appears where cards and disks do.
        tarvotest::writeFile(folder + "/mountinfo",
                             ("900 1 0:999 / " + dead + " rw,relatime - fuse.sshfs gatecard rw\n").toUtf8());
        services.roots.mountinfo = folder + "/mountinfo";
    }
    auto* model = new AppModel(std::move(services));  // never destroyed: the process ends under it
    if (name == "card") {
        pickers->folders.push_back(dead);
        model->addManualSource();
    }
    if (name == "picker") {
        pickers->folders.push_back(dead + "/backups");
        model->addDestination();
    }
    // The disk has been asked (by this process or on its behalf) once it holds a question.
    if (!waitFor([&] { return QFile::exists(folder + "/hold.entered"); }, askWait)) {
        std::fprintf(stderr, "the disk was never asked\n");
        std::fflush(nullptr);
        ::_exit(3);
    }
    endProgram(0, [model] { model->shutdown(2.0); }, 10.0);
}

// A record of a backup handed to the card history while the history is busy (another copy of
// the program holds it), right before the end; the test frees the history once it is queued.
[[noreturn]] void runHistoryCase(const QString& folder)
{
    tarvo::HistoryRecorder::setWaitLimit(0.0);
    tarvo::HistoryRecorder::setRetryDelay(0.05);
    tarvo::HistoryRecorder::Pending p;
    p.what = QStringLiteral("copy");
    p.folder = folder + "/support";
    p.card = QStringLiteral("A001");
    p.made = QDateTime::currentDateTimeUtc();
    p.write = [](tarvo::HistoryStore& store) {
        return store.update(QStringLiteral("handed-over"), std::nullopt, [](const std::optional<tarvo::HistoryEntry>&) {
            const tarvo::HistoryEntry e(QStringLiteral("handed-over"), QStringLiteral("/media/u/A001"),
                                        QStringLiteral("A001"), QStringLiteral("2026-12-13"),
                                        QDateTime::currentDateTimeUtc());
            return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                {e, std::nullopt});
        });
    };
    tarvo::HistoryRecorder::record(std::move(p), {}, [folder] { tarvotest::writeFile(folder + "/queued", "queued"); });
    endProgram(0, {}, 30.0);
}

} // namespace

TEST(QuitHangingDiskChild, EndsTheProgram)
{
    const QString name = qEnvironmentVariable(caseVariable);
    if (name.isEmpty()) GTEST_SKIP() << "runs only as the child of the QuitHangingDisk tests";
    const QString folder = qEnvironmentVariable(folderVariable);
    if (name == "history") runHistoryCase(folder);
    runHangCase(name, folder, qEnvironmentVariable(deadVariable));
}

namespace {

// This test program again, limited to the child above, for one case.
bool startChild(tarvotest::Child& child, const QString& name, const QString& folder, const QString& dead)
{
    return child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                       {QStringLiteral("--gtest_filter=QuitHangingDiskChild.*")},
                       {QString::fromLatin1(caseVariable) + "=" + name, QString::fromLatin1(folderVariable) + "=" + folder,
                        QString::fromLatin1(deadVariable) + "=" + dead, QStringLiteral("QT_QPA_PLATFORM=offscreen")},
                       folder, folder + "/child.log", folder + "/child.log");
}

class QuitHangingDisk : public testing::TestWithParam<HangCase> {};

} // namespace

TEST_P(QuitHangingDisk, TheProgramEndsWhileTheDiskStillDoesNotAnswer)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const HangCase c = GetParam();
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("dead-files"));
    QDir().mkpath(tmp.file("media"));
    // The child goes after the disk (declared first): a child that cannot end is ended once the
    // disk answers again.
    tarvotest::Child child;
    tarvotest::GateCard dead(tmp.file("dead-files"), tmp.file(c.mountPoint), tmp.file("hold"),
                             tarvotest::GateCard::Stall::stat);
    ASSERT_TRUE(dead.waitMounted(askWait)) << "the FUSE disk did not mount\n" << dead.log().toStdString();

    ASSERT_TRUE(startChild(child, c.name, tmp.path(), tmp.file(c.mountPoint)));
    const bool ended = child.waitForExit(exitWait);
    const bool stillDead = dead.running() && QFile::exists(tmp.file("hold"));
    const QString log = QString::fromUtf8(tarvotest::readFile(tmp.file("child.log")));
    EXPECT_TRUE(ended) << c.name << ": the program did not end while the disk did not answer\n" << log.toStdString();
    if (!ended) dead.release();
    EXPECT_TRUE(child.exitedWithZero()) << child.how().toStdString() << "\n" << log.toStdString();
    EXPECT_TRUE(stillDead) << "the disk answered before the program ended";
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfDiskWork, QuitHangingDisk, testing::ValuesIn(hangCases),
                         [](const testing::TestParamInfo<HangCase>& info) { return std::string(info.param.name); });

TEST(QuitHistory, ARecordHandedOverRightBeforeTheEndIsInTheHistoryAfterwards)
{
    tarvotest::TempDir tmp;
    const QString history = tmp.file("support");
    QDir().mkpath(history);
    // Another copy of the program holds the history: the record waits in the queue.
    auto held = tarvo::FileLock::tryLock(tarvo::Locks::history(history));
    ASSERT_TRUE(held);
    tarvotest::Child child;
    ASSERT_TRUE(startChild(child, QStringLiteral("history"), tmp.path(), {}));
    const bool queued = pollUntil([&] { return QFile::exists(tmp.file("queued")) || !child.running(); }, askWait);
    held->release();
    const QString log = [&] { return QString::fromUtf8(tarvotest::readFile(tmp.file("child.log"))); }();
    ASSERT_TRUE(queued && QFile::exists(tmp.file("queued"))) << "the record was not queued\n" << log.toStdString();
    ASSERT_TRUE(child.waitForExit(exitWait)) << QString::fromUtf8(tarvotest::readFile(tmp.file("child.log"))).toStdString();
    EXPECT_TRUE(child.exitedWithZero()) << child.how().toStdString();

    bool found = false;
    for (const tarvo::HistoryEntry& e : tarvo::HistoryStore(history, 5, 5000).peek())
        if (e.id == QStringLiteral("handed-over")) found = true;
    EXPECT_TRUE(found) << "the record handed over before the end is not in the history\n"
                       << QString::fromUtf8(tarvotest::readFile(tmp.file("child.log"))).toStdString();
}

// What the window says of a card that does not answer: that it does not, not that it is empty or
// unreadable; and nothing of this process waits on the card for it.
TEST(QuitHangingDiskCard, ACardThatDoesNotAnswerIsSaidToNotAnswer)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("dead-files/DCIM"));
    tarvotest::GateCard dead(tmp.file("dead-files"), tmp.file("dead"), tmp.file("hold"), tarvotest::GateCard::Stall::stat);
    ASSERT_TRUE(dead.waitMounted(askWait)) << dead.log().toStdString();
    auto pickers = std::make_shared<ScriptedPickers>();
    pickers->folders.push_back(tmp.file("dead"));
    tarvo::LutCatalog luts;
    AppModel::Services services = quietServices(tmp.path(), std::make_shared<MemoryStorage>(), pickers, &luts);
    services.home = tmp.path();
    AppModel model(std::move(services));
    model.addManualSource();
    const QString card = tmp.file("dead");
    ASSERT_TRUE(waitFor([&] {
        const auto line = model.historyLine(card);
        return line && line->second == tarvo::HistoryTone::error;
    }, askWait)) << "no line for the card that does not answer";
    EXPECT_EQ(model.historyLine(card)->first, tarvo::CardExaminer::notAnswering());
    EXPECT_TRUE(QFile::exists(tmp.file("hold"))) << "the card answered before it was said not to";
}
