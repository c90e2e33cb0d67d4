// A card that changes after it was listed for the copy (a line appended to a file, a clip added)
// is not called safe to format, whether the copies are read back at once or later; a card that is
// simply gone (ejected) keeps the verdict its copies earned.

#include "JobFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdio>
#include <functional>
#include <mutex>

using namespace tarvo;
using namespace jobtest;

namespace {

// Reaches the moment between the copy and the read-back of a job that reads back at once.
class BeforeReadBack : public CopyFaults {
public:
    explicit BeforeReadBack(std::function<void()> act) : act_(std::move(act)) {}
    void beforeReadBack() override { act_(); }

private:
    std::function<void()> act_;
};

// Reaches the deferred verification at its first block read.
class AtFirstBlockRead : public OwnDisks {
public:
    explicit AtFirstBlockRead(std::function<void()> act) : act_(std::move(act)) {}
    void beforeBlockRead(const QString&) override { std::call_once(once_, act_); }

private:
    std::function<void()> act_;
    std::once_flag once_;
};

enum class Reading { atOnce, deferred };

std::shared_ptr<TarvoJob> jobThat(JobSetup& s, Reading reading, const std::function<void()>& act)
{
    // The card history is not what these tests look at.
    tarvo::JobConfig c = s.config();
    c.analyzeClips = false;
    c.recordHistory = false;
    auto job = s.job(c);
    if (reading == Reading::atOnce) {
        job->engine().setFaults(std::make_shared<BeforeReadBack>(act));
        return job;
    }
    job->deferVerifyOverride = true;
    job->onVerifySession = [act](const std::shared_ptr<VerifySession>& session) {
        session->setFaults(std::make_shared<AtFirstBlockRead>(act));
    };
    return job;
}

// What the records in one card folder's _REPORT say about formatting the card.
struct Written {
    TarvoReport json;
    QString text;
    QString html;
};

Written writtenIn(const QString& cardPath)
{
    const QString dir = cardPath + "/_REPORT/";
    Written w;
    w.json = TarvoReport::read(dir + TarvoReport::jsonName(1));
    w.text = QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::textName(1)));
    w.html = QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::htmlName(QStringLiteral("A001"), 1)));
    return w;
}

const QString safeSentence = QString::fromUtf8("the card is safe to eject and format");

// Every destination's JSON, text and HTML report: not safe to format, with what changed.
void expectRecordsSayChanged(const JobSetup& s, const QString& says)
{
    for (const QString& cardPath : s.cardPaths()) {
        SCOPED_TRACE(cardPath.toStdString());
        const Written w = writtenIn(cardPath);
        EXPECT_TRUE(w.json.verified);
        EXPECT_FALSE(w.json.safeToFormat());
        EXPECT_FALSE(w.json.safeToFormatSeconds);
        EXPECT_EQ(w.json.verifyNotes.value_or(QStringList()).value(0), says);
        EXPECT_TRUE(w.text.contains(says));
        EXPECT_TRUE(w.text.contains("NOT SAFE TO FORMAT"));
        EXPECT_FALSE(w.text.contains("Safe to format after"));
        EXPECT_TRUE(w.html.contains(says));
        EXPECT_FALSE(w.html.contains(safeSentence));
    }
}

} // namespace

TEST(CardChangedAfterCopy, NotSafeToFormatWithWhatChanged)
{
    struct Case {
        const char* name;
        std::function<void(const QString& card)> change;
        QString says;
    };
    const std::vector<Case> cases{
        {"a line appended",
         [](const QString& card) {
             QFile f(card + "/PRIVATE/M4ROOT/CLIP/C0002.MP4");
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("one more line\n");
         },
         QString::fromUtf8("The card changed during the backup: PRIVATE/M4ROOT/CLIP/C0002.MP4 changed size or date "
                           "\u2014 it is not safe to format; back up the card again.")},
        {"a clip added",
         [](const QString& card) { tarvotest::writeFile(card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", "new clip"); },
         QString::fromUtf8("The card changed during the backup: PRIVATE/M4ROOT/CLIP/C0003.MP4 is new \u2014 it is "
                           "not safe to format; back up the card again.")},
    };
    for (const Reading reading : {Reading::atOnce, Reading::deferred}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reading == Reading::atOnce ? " / read back at once" : " / deferred"));
            JobSetup s;
            auto job = jobThat(s, reading, [&] { c.change(s.card); });
            job->run();
            const JobStatus st = job->status();
            EXPECT_EQ(st.phase, JobStatus::Phase::done);
            EXPECT_TRUE(st.copySucceeded.value_or(false));
            EXPECT_FALSE(st.safeToFormat);
            EXPECT_EQ(st.warning.value_or(QString()), c.says);
            // The copies themselves are verified; the report says why the card is not safe.
            const TarvoReport r = *job->report();
            EXPECT_TRUE(r.verified);
            EXPECT_TRUE(r.failedFiles().isEmpty());
            EXPECT_EQ(r.verifyNotes.value_or(QStringList()).value(0), c.says);
            EXPECT_FALSE(r.safeToFormat());
            // What a user or a post house reads later says the same.
            expectRecordsSayChanged(s, c.says);
        }
    }
}

TEST(CardChangedAfterCopy, AnEjectedCardKeepsTheVerdictOfItsCopies)
{
    for (const Reading reading : {Reading::atOnce, Reading::deferred}) {
        SCOPED_TRACE(reading == Reading::atOnce ? "read back at once" : "deferred");
        JobSetup s;
        // The card leaves the reader: nothing stands at its path any more.
        auto job = jobThat(s, reading, [&] {
            ASSERT_EQ(std::rename(QFile::encodeName(s.card).constData(),
                                  QFile::encodeName(s.card + "-out").constData()),
                      0);
        });
        job->run();
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, JobStatus::Phase::done);
        EXPECT_TRUE(st.safeToFormat);
        EXPECT_FALSE(st.warning);
        for (const QString& cardPath : s.cardPaths()) {
            SCOPED_TRACE(cardPath.toStdString());
            const Written w = writtenIn(cardPath);
            EXPECT_TRUE(w.json.safeToFormat());
            EXPECT_FALSE(w.json.cardChangedAfterCopy);
            EXPECT_FALSE(w.text.contains("NOT SAFE TO FORMAT"));
            EXPECT_FALSE(w.text.contains("card changed", Qt::CaseInsensitive));
            EXPECT_TRUE(w.html.contains(safeSentence));
        }
    }
}
