// What a finish or an append tells of the card files it did not copy from the card: a clip that
// changed since the interrupted backup is copied again and the card says so, without a warning
// that would blame the disks; an append says how the files already in the backup were compared.

#include "JobFixture.h"

#include "backups/AppendPlanner.h"
#include "foundation/Errors.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

const QString clip = QStringLiteral("PRIVATE/M4ROOT/CLIP/C0001.MP4");

// A job that dies as its read-back begins: every file copied and recorded, nothing verified.
class DiesBeforeTheReadBack : public CopyFaults {
public:
    void beforeReadBack() override { throw SimulatedCrash(); }
};

// One byte of the clip changed in the block in its middle, its size and times kept.
void changeMiddleKeepingTime(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    QByteArray bytes = tarvotest::readFile(path);
    const int64_t blocks = (bytes.size() + kChunk - 1) / kChunk;
    const int64_t at = (blocks - 1) / 2 * kChunk + 99;
    bytes[qsizetype(at)] = char(bytes[qsizetype(at)] ^ 0x11);
    tarvotest::writeFile(path, bytes);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
}

} // namespace

TEST(JobChangedCard, AClipChangedSinceTheInterruptedBackupIsCopiedAgainAndTheCardSaysSo)
{
    JobSetup s;
    {
        JobConfig c = s.config();
        c.analyzeClips = false;
        auto first = s.job(c);
        first->deferVerifyOverride = false;
        first->engine().setFaults(std::make_shared<DiesBeforeTheReadBack>());
        first->run();
        ASSERT_EQ(first->status().error.value_or(""), "simulated crash");
    }
    const QByteArray old = tarvotest::readFile(s.cardPaths()[0] + "/" + clip);
    changeMiddleKeepingTime(s.card + "/" + clip);
    ASSERT_NE(old, tarvotest::readFile(s.card + "/" + clip));

    JobConfig c = s.config();
    c.appendInto = s.cardPaths();
    c.analyzeClips = false;
    auto finish = s.job(c);
    finish->run();
    const JobStatus st = finish->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    EXPECT_FALSE(st.warning) << st.warning->toStdString();
    EXPECT_EQ(st.note.value_or(""), clip + " changed on the card since the interrupted backup: copied again.");
    for (const QString& path : s.cardPaths()) {
        EXPECT_TRUE(tarvotest::readFile(path + "/" + clip) == tarvotest::readFile(s.card + "/" + clip))
            << "the copy on " << path.toStdString() << " is not the card's clip";
        const TarvoReport r = TarvoReport::read(path + "/_REPORT/" + TarvoReport::jsonName(1));
        EXPECT_TRUE(r.verified);
        EXPECT_TRUE(r.success());
    }
    EXPECT_FALSE(s.historyEntries().value(0).unfinished);
}

TEST(JobChangedCard, AnAppendSaysHowTheEarlierFilesWereCompared)
{
    JobSetup s;
    ASSERT_TRUE(s.job(s.config())->run());
    tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(2 * kChunk + 3, 9));
    JobConfig c = s.config();
    c.appendInto = s.cardPaths();
    auto append = s.job(c);
    append->run();
    const JobStatus st = append->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat);
    EXPECT_EQ(st.note.value_or(""), AppendPlanner::earlierComparedText(4, 0));
    EXPECT_EQ(st.note.value_or(""), "Not copied again, already in the backup: 4 files compared with it by name, size, "
                                    "date and samples of their contents.");
    for (const QString& path : s.cardPaths()) {
        const QString text = QString::fromUtf8(tarvotest::readFile(path + "/_REPORT/" + TarvoReport::textName(2)));
        EXPECT_TRUE(text.contains("Earlier files: Files already in the backup were not copied again: each was "
                                  "compared with it by name, size, date and samples of its contents"))
            << text.toStdString();
        const QString html = QString::fromUtf8(tarvotest::readFile(path + "/_REPORT/" + TarvoReport::htmlName("A001", 2)));
        EXPECT_TRUE(html.contains("by name, size, date and samples of its contents")) << path.toStdString();
        // The first backup's reports say nothing of earlier files.
        EXPECT_FALSE(QString::fromUtf8(tarvotest::readFile(path + "/_REPORT/" + TarvoReport::textName(1)))
                         .contains("Earlier files"));
    }
}
