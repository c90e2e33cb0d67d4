// A backup whose process is killed inside a large file is finished from its manifest: the
// checkpointed bytes come from the part files, not from the card, and the finished copy hashes
// like the card.

#include "BackupFixture.h"
#include "support/HeldFolder.h"

#include "backups/BackupVerifier.h"
#include "backups/ResumePlanner.h"
#include "copy/CopyFaults.h"
#include "copy/Manifest.h"
#include "foundation/IO.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tarvo;
using namespace backuptest;
using namespace std::chrono_literals;

namespace {

const char* const childVariable = "KESTRIX_TEST_SLOW_BACKUP";
const QString big = "CLIP/BIG.MOV";

struct Card {
    Earlier s;
    Card()
    {
        s.addFile("A.MOV", 5000, 1);
        s.addFile(big, 40 * kChunk + 999, 2);
        s.addFile("Z.MOV", 3 * kChunk, 3);
    }
};

// Starts this test program again with only the slow copy selected; its output goes nowhere.
pid_t startChild(const QString& folder)
{
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e) env.append(*e);
    env.append(QByteArray(childVariable) + "=" + QFile::encodeName(folder));
    std::vector<char*> envp;
    for (QByteArray& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    QByteArray exe = "/proc/self/exe";
    QByteArray filter = "--gtest_filter=FinishInterrupted.ChildCopiesSlowly";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The checkpoint of the large file on every destination, once each holds at least `blocks`.
bool checkpointed(const QStringList& cardPaths, size_t blocks)
{
    for (const QString& cp : cardPaths) {
        const auto parts = ManifestFile::parts(ManifestFile::read(cp), 1);
        if (!parts.contains(big) || parts.value(big).blocks.size() < blocks) return false;
    }
    return true;
}

} // namespace

// The child: a first backup that reads the large file slowly and then stops reading for good, so
// that the parent kills it while it is inside that file.
TEST(FinishInterrupted, ChildCopiesSlowly)
{
    const QByteArray folder = qgetenv(childVariable);
    if (folder.isEmpty()) GTEST_SKIP() << "runs only when the interrupted-backup test starts it";
    const QString base = QFile::decodeName(folder);
    TarvoEngine engine(options());
    // Reads the large file (file 1) slowly enough to be caught inside it, then never again.
    struct StopInsideTheLargeFile : CopyFaults {
        int chunks = 0;
        void afterChunkRead(int file) override
        {
            if (file == 1 && ++chunks >= 12)
                for (;;) ::pause();
        }
    };
    engine.setFaults(std::make_shared<StopInsideTheLargeFile>());
    const SourceScan scan = Scanner::scan(base + "/card");
    engine.run(TarvoPlan(base + "/card", scan, "2024-05-01", "CARD01", {base + "/d1", base + "/d2"}));
    ADD_FAILURE() << "the copy was to be killed";
}

TEST(FinishInterrupted, AKilledBackupIsFinishedFromItsManifest)
{
    for (const bool touched : {false, true}) {
        SCOPED_TRACE(touched ? "the large file touched on the card since" : "the card as it was");
        Card c;
        Earlier& s = c.s;
        const pid_t child = startChild(s.tmp.path());
        ASSERT_GT(child, 0);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!checkpointed(s.cardPaths(), 8) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_TRUE(checkpointed(s.cardPaths(), 8)) << "the child never reached the large file";

        for (const QString& cp : s.cardPaths()) {
            EXPECT_FALSE(QFileInfo::exists(cp + "/" + big));
            EXPECT_FALSE(QFileInfo::exists(reportFile(cp)));
        }
        if (touched) {
            // Another version of the file: a second later, same size. Nothing of the interrupted
            // copy of it may be used.
            struct stat st {};
            const QByteArray path = QFile::encodeName(s.card + "/" + big);
            ::stat(path.constData(), &st);
            timespec times[2] = {st.st_atim, st.st_mtim};
            times[1].tv_sec += 1;
            ::utimensat(AT_FDCWD, path.constData(), times, 0);
        }

        const auto unfinished = ResumePlanner::find(tarvotest::hereDisks(s.cardPaths()));
        ASSERT_TRUE(unfinished);
        EXPECT_EQ(unfinished->generation(), 1);
        const AppendPlan plan = s.plan();
        EXPECT_TRUE(plan.resuming);
        EXPECT_EQ(plan.generation, 1);
        ASSERT_EQ(plan.newFiles.size(), 3);
        ASSERT_TRUE(plan.known && plan.resume && plan.write);
        // The file finished before the large one got no record before the kill (records wait for
        // the device flush): where its copy already has its final name it was compared with the
        // card in full, found the same, and is only hashed from the card and proven again by the
        // read-back; where the rename had not happened yet it is written again. Either way the
        // copy reads it from the card once.
        EXPECT_FALSE((*plan.known)[0]);
        EXPECT_NE((*plan.hashOnly)[0], (*plan.write)[0].contains(true));
        EXPECT_EQ((*plan.resume)[1].has_value(), !touched);
        EXPECT_EQ((*plan.write)[1], QList<bool>({true, true}));

        TarvoEngine engine(options());
        const TarvoReport report = engine.run(plan.copyPlan());
        const int64_t bigSize = 40 * kChunk + 999;
        if (touched) {
            EXPECT_EQ(engine.resumedBytes(), 0);
            EXPECT_EQ(engine.snapshot().readBytes, 5000 + bigSize + 3 * kChunk);
        } else {
            EXPECT_GE(engine.resumedBytes(), 8 * kChunk);
            // Only what no checkpoint held is read from the card.
            EXPECT_EQ(engine.snapshot().readBytes, 5000 + bigSize - engine.resumedBytes() + 3 * kChunk);
        }

        const QStringList files{"A.MOV", big, "Z.MOV"};
        ASSERT_EQ(report.files.size(), 3);
        for (const auto& f : report.files) EXPECT_EQ(f.destinations, QStringList({"verified", "verified"}));
        if (!tarvotest::hasTool("xxhsum")) GTEST_SKIP() << "xxhsum is not installed";
        const QStringList card = tarvotest::toolHashes("xxhsum", {"-H1"}, files, s.card);
        ASSERT_EQ(card.size(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(report.files[i].xxh64.value_or(""), card[i]) << files[i].toStdString();
        for (const QString& cp : s.cardPaths()) {
            EXPECT_EQ(tarvotest::toolHashes("xxhsum", {"-H1"}, files, cp), card);
            const VerifyResult v = BackupVerifier::verify(cp, kChunk);
            EXPECT_TRUE(v.success());
            EXPECT_EQ(v.ok, 3);
        }
    }
}

// A copy at its final name that no record vouches for is never trusted, nor blamed on its disk: an
// interruption may have left it whole or not. The finish compares it with the card in full: one
// that differs is written again over, one that is the same is kept (and read back).
TEST(FinishInterrupted, ACopyWithoutARecordIsProvenAgainstTheCardOrWrittenAgain)
{
    Earlier s;
    s.addFile("A.MOV", 3 * kChunk + 7, 1);
    s.addFile("B.MOV", 1000, 2);
    const SourceScan scan = Scanner::scan(s.card);
    const QByteArray a = tarvotest::readFile(s.card + "/A.MOV");
    for (int d = 0; d < 2; ++d) {
        QByteArray copy = a;
        if (d == 0) copy[qsizetype(kChunk + 3)] = char(copy[qsizetype(kChunk + 3)] ^ 0x40); // damaged, same size
        const QString path = s.cardPath(d) + "/A.MOV";
        tarvotest::writeFile(path, copy);
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(scan.files[0].mtimeSec), long(scan.files[0].mtimeNsec)}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        // The interrupted first generation had begun B.
        ManifestFile::append(tarvotest::heldFolder(s.cardPath(d)), {ManifestRecord::make("part", 1, "B.MOV", 1000, scan.files[1].mtimeSec,
                                                                  std::nullopt, kChunk, 0, {})});
    }
    const AppendPlan plan = s.plan();
    ASSERT_TRUE(plan.resuming);
    ASSERT_EQ(plan.newFiles.size(), 2);
    EXPECT_FALSE((*plan.hashOnly)[0]);
    EXPECT_EQ((*plan.write)[0], QList<bool>({true, false}));
    EXPECT_TRUE((*plan.replace)[0]);
    EXPECT_TRUE(plan.changedOnCard.isEmpty());
    // The damaged copy's disk is asked for room for the file it takes again, the other not.
    const QList<int64_t> room = plan.cardBytesPerDestination();
    ASSERT_EQ(room.size(), 2);
    EXPECT_GT(room[0], room[1] + 3 * kChunk);
    TarvoEngine engine(options());
    const TarvoReport report = engine.run(plan.copyPlan());
    EXPECT_EQ(report.files[0].destinations, QStringList({"verified", "verified"}));
    EXPECT_EQ(report.files[1].destinations, QStringList({"verified", "verified"}));
    for (int d = 0; d < 2; ++d) {
        EXPECT_TRUE(BackupVerifier::verify(s.cardPath(d), kChunk).success());
        EXPECT_TRUE(tarvotest::readFile(s.cardPath(d) + "/A.MOV") == a);
        if (tarvotest::hasTool("cmp")) {
            EXPECT_EQ(tarvotest::run("cmp", {s.card + "/A.MOV", s.cardPath(d) + "/A.MOV"}).exitCode, 0);
        }
    }
}
