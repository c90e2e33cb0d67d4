// A backup whose card was taken out during a pause ends failed and tells the user to put the card
// back and finish the backup, naming the choice the card is then offered. Put back, the card is
// offered exactly that: the window's choice to complete the earlier backup, which copies the files that were not copied to every disk,
// reads them back, and leaves the card safe to format with every file verified on both disks.

#include "JobFixture.h"

#include "cards/CardExaminer.h"
#include "cards/CardRules.h"
#include "cards/HistoryText.h"
#include "copy/Engine.h"
#include "records/CardRecord.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// Asks for a pause before the copy of one file.
class PauseBefore : public CopyFaults {
public:
    PauseBefore(TarvoEngine& engine, int file) : engine_(engine), file_(file) {}
    void beforeFileCopy(int file) override
    {
        if (file == file_) engine_.pauses()->pause();
    }

private:
    TarvoEngine& engine_;
    int file_;
};

// Waits for the engine to hold at its pause; the bound is only a watchdog.
bool heldWithin(TarvoEngine& engine)
{
    for (int i = 0; i < 600000 / 5; ++i) {
        if (engine.pauses()->isHeld()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The xxh64 of a file as the xxhsum tool gives it; none without the tool.
std::optional<QString> xxhsumOf(const QString& path)
{
    const QString tool = QStandardPaths::findExecutable("xxhsum");
    if (tool.isEmpty()) return std::nullopt;
    QProcess p;
    p.start(tool, {"-H64", path});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput()).section(' ', 0, 0).trimmed();
}

} // namespace

TEST(JobCardSwapped, TheCardPutBackIsOfferedTheRemainingFilesAndEndsVerified)
{
    // The read-back in the copy run, or left to the job's own verification step.
    for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "verification after the copy" : "read-back in the copy run");
    JobSetup s;
    const int notCopiedFrom = 2;
    QStringList notCopied;
    QString said;
    {
        JobConfig c = s.config();
        c.analyzeClips = false;
        auto job = s.job(c);
        job->deferVerifyOverride = deferred;
        std::mutex m;
        QString identity = "uuid:A";
        job->engine().options.cardIdentity = [&](const QString&) -> std::optional<QString> {
            std::lock_guard<std::mutex> g(m);
            return identity;
        };
        job->engine().setFaults(std::make_shared<PauseBefore>(job->engine(), notCopiedFrom));
        auto result = std::async(std::launch::async, [&] { return job->run(); });
        ASSERT_TRUE(heldWithin(job->engine()));
        {
            // The card is taken out: the reader answers for another one until the resume.
            std::lock_guard<std::mutex> g(m);
            identity = "uuid:B";
        }
        job->engine().pauses()->resume();
        result.get();
        const JobStatus st = job->status();
        ASSERT_EQ(st.phase, P::failed);
        EXPECT_EQ(st.error.value_or(""), TarvoJob::cardChangedText);
        said = st.error.value_or("");
        EXPECT_FALSE(st.safeToFormat);
        const TarvoReport r = TarvoReport::read(s.cardPaths()[0] + "/_REPORT/" + TarvoReport::jsonName(1));
        for (int i = 0; i < r.files.size(); ++i)
            if (i >= notCopiedFrom) notCopied << r.files[i].path;
    }
    ASSERT_FALSE(notCopied.isEmpty());
    for (const QString& path : s.cardPaths())
        for (const QString& f : notCopied) ASSERT_FALSE(QFileInfo::exists(path + "/" + f)) << f.toStdString();

    // The same card again, as the window inspects it.
    const HistoryStore store(s.history, 5, 5000);
    const QList<HistoryEntry> history = s.historyEntries();
    ASSERT_EQ(history.size(), 1);
    EXPECT_TRUE(history[0].unfinished);
    EXPECT_FALSE(history[0].success);
    EXPECT_EQ(history[0].failedFiles.value_or(0), notCopied.size());
    const CardInsight insight = CardExaminer::inspect(s.card, store, history);
    ASSERT_TRUE(insight.match);
    EXPECT_TRUE(insight.appendReachable);
    ASSERT_TRUE(AppendRules::offer(insight)) << "the card is offered no way to complete its backup";
    EXPECT_EQ(insight.match->kind, HistoryMatchKind::identical);
    const QString choice = AppendRules::checkboxText(*insight.match, 5);
    EXPECT_TRUE(choice.startsWith("Finish interrupted backup (copies the remaining ")) << choice.toStdString();
    // What the failed job told the user to do is the choice the card is offered, in its words.
    EXPECT_TRUE(said.contains("\"" + choice.section(" (", 0, 0) + "\"")) << said.toStdString();
    EXPECT_FALSE(said.contains("append", Qt::CaseInsensitive)) << said.toStdString();
    const QString line = HistoryText::line(*insight.match, true, {}, true, false).first;
    EXPECT_TRUE(line.contains("the copy was interrupted; it can be finished")) << line.toStdString();

    QStringList folders;
    for (const HistoryDestination& d : insight.match->entry.destinations) folders << d.cardPath;
    EXPECT_EQ(folders, s.cardPaths());
    JobConfig c = s.config();
    c.analyzeClips = false;
    c.appendInto = folders;
    auto finish = s.job(c);
    finish->run();
    const JobStatus st = finish->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();

    // Every file of the card on both disks, read back, and the backup as a whole complete.
    const QStringList all{"DCIM/100CANON/IMG_0001.CR3", "ONE.BIN", "PRIVATE/M4ROOT/CLIP/C0001.MP4",
                          "PRIVATE/M4ROOT/CLIP/C0002.MP4"};
    for (const QString& path : s.cardPaths()) {
        for (const QString& f : all) {
            EXPECT_TRUE(tarvotest::readFile(path + "/" + f) == tarvotest::readFile(s.card + "/" + f))
                << path.toStdString() << " " << f.toStdString();
            const auto onCard = xxhsumOf(s.card + "/" + f);
            if (onCard) {
                EXPECT_EQ(xxhsumOf(path + "/" + f), onCard) << f.toStdString();
            }
        }
        EXPECT_TRUE(partFilesUnder(path).isEmpty());
        EXPECT_TRUE(CardRecord::load(path).failedFiles().isEmpty()) << path.toStdString();
        EXPECT_TRUE(CardRecord::load(path).verified()) << path.toStdString();
        // The ASC MHL history of the two generations, as post-production checks it.
        if (const auto mhl = tarvotest::ascMhlVerify(path)) {
            EXPECT_EQ(mhl->exitCode, 0) << mhl->out.toStdString() << mhl->err.toStdString();
        } else {
            std::cout << "[   NOTE   ] " << tarvotest::ascMhlMissing << std::endl;
        }
    }
    const BackupState whole = BackupState::of(s.cardPaths());
    EXPECT_EQ(whole.failed, 0);
    EXPECT_EQ(whole.unverified, 0);
    const QList<HistoryEntry> after = s.historyEntries();
    ASSERT_EQ(after.size(), 1);
    EXPECT_FALSE(after[0].unfinished);
    EXPECT_TRUE(after[0].success);
    EXPECT_TRUE(after[0].verified);

    // The card as the window sees it afterwards: backed up, nothing more to offer.
    const CardInsight done = CardExaminer::inspect(s.card, store, after);
    ASSERT_TRUE(done.match);
    EXPECT_EQ(done.match->kind, HistoryMatchKind::identical);
    EXPECT_FALSE(AppendRules::offer(done));
    }
}
