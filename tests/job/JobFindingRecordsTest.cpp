// Every record of a backup written once a later look found one of its copies bad tells it: a
// Finish that reads the copies back and finds a copy changed on one disk writes the reports of the
// backup again on every disk, naming that disk and that file, and no record (JSON, text, HTML,
// PDF) then says the card is verified or safe to format; a later append of a new clip does not
// make one say it again. An append's reports say, from the first one it writes (the one a crash
// in its clip pass leaves), what is known then: the disk it refused before its copy, and the disk
// it left out, each at its own line, and no file is named failed on a disk it was kept out of.

#include "JobFixture.h"

#include "cards/CopyState.h"
#include "cards/HistoryEntry.h"
#include "copy/Manifest.h"
#include "foundation/Messages.h"
#include "records/CardRecord.h"
#include "support/FormatVerdict.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <algorithm>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

const QString changedClip = QStringLiteral("PRIVATE/M4ROOT/CLIP/C0002.MP4");

// One byte of the copy changed, its size and date kept: only its bytes tell it.
void flipByte(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << path.toStdString();
    const QDateTime modified = QFileInfo(path).lastModified();
    ASSERT_TRUE(f.seek(f.size() / 2));
    char byte = 0;
    ASSERT_TRUE(f.getChar(&byte));
    ASSERT_TRUE(f.seek(f.size() / 2));
    ASSERT_TRUE(f.putChar(char(byte ^ 0x5a)));
    ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

// The newest records of the card folder of each kind (the highest generation's JSON, text, HTML
// and PDF report), by name.
QStringList newestRecords(const QString& cardPath)
{
    const QDir dir(cardPath + "/_REPORT");
    QStringList out;
    for (const QString& pattern : {QString("tarvo_report*.json"), QString("tarvo_report*.txt"), QString("*_report*.html"),
                                   QString("*_report*.pdf")}) {
        QStringList names = dir.entryList({pattern}, QDir::Files, QDir::Name);
        if (!names.isEmpty())
            out.append(dir.filePath(names.last()));
    }
    return out;
}

// Every record of the card folder: none says the card is verified and safe, each names the
// failed disk's file.
void expectEveryRecordTellsTheFinding(const QString& cardPath, const QString& file)
{
    const QStringList records = newestRecords(cardPath);
    EXPECT_EQ(records.size(), 4) << cardPath.toStdString() << ": " << records.join(", ").toStdString();
    for (const QString& path : records) {
        SCOPED_TRACE(path.toStdString());
        const QString text = QString::fromUtf8(tarvotest::readFile(path));
        // The JSON writes "/" as "\/".
        EXPECT_TRUE(text.contains(file) || text.contains(QString(file).replace("/", "\\/"))) << text.left(4000).toStdString();
        EXPECT_FALSE(text.contains("safe to eject", Qt::CaseInsensitive)) << text.left(4000).toStdString();
        EXPECT_FALSE(text.contains("Safe to format after")) << text.left(4000).toStdString();
        EXPECT_FALSE(text.contains(QString::fromUtf8("OFFLOAD REPORT \u2014 OK")));
        if (path.endsWith(".html") || path.endsWith(".pdf"))
            EXPECT_TRUE(text.contains("FAILED")) << text.left(4000).toStdString();
    }
}

void markRefusedForCase(const JobSetup& s, int disk)
{
    const QList<HistoryEntry> entries = s.historyEntries();
    ASSERT_EQ(entries.size(), 1);
    HistoryStore(s.history, 5, 5000).update(entries[0].id, std::nullopt, [&](const std::optional<HistoryEntry>& e) {
        HistoryEntry entry = *e;
        entry.destinations[disk].failure = Msg::namesDifferOnlyByCase("DCIM/a.jpg", "DCIM/A.JPG");
        return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({entry, std::nullopt});
    });
}

// Drops the card folder's record of the folder it was written into: the folder is then one the
// backup's run did not record (as a backup made before runs recorded their folders), and an append
// reads its copies back before it adds to it.
void forgetRecordedFolder(const QString& cardPath)
{
    const QString path = ManifestFile::path(cardPath);
    QByteArray kept;
    for (const QByteArray& line : tarvotest::readFile(path).split('\n'))
        if (!line.isEmpty() && !line.contains("\"folder\""))
            kept += line + '\n';
    tarvotest::writeFile(path, kept);
    ASSERT_FALSE(ManifestFile::recordedFolder(ManifestFile::read(cardPath)));
}

} // namespace

// The run killed in its end (its end records written, its records still saying it is not
// finished, no PDF report), one byte of a copy on the second disk changed, then Finish: it reads the copies back, finds the change, and
// every disk's records of the backup are written again to tell it, the disk holding the changed
// copy at once too, also where the backup recorded no folder for its identity to prove (an older
// backup): there its own records prove it, the report of the same generation and the same start. A later append of a new clip leaves them so.
namespace {
void findingWrittenEverywhere(bool proven);
} // namespace

TEST(JobFindingRecords, AFinishThatFindsACopyChangedWritesItIntoEveryRecord)
{
    for (const bool proven : {true, false}) {
        SCOPED_TRACE(proven ? "the changed copy's folder proven by its identity" : "no folder recorded: the folder proven by its records alone");
        findingWrittenEverywhere(proven);
        if (HasFatalFailure())
            return;
    }
}

namespace {

void findingWrittenEverywhere(bool proven)
{
    JobSetup s;
    ASSERT_TRUE(killJobChild(s, "JobEndKilledChild.*", "end-records"));
    // This computer keeps no word of the run: the Finish reads every copy back.
    ASSERT_TRUE(QDir(s.history).removeRecursively());
    flipByte(s.cardPaths()[1] + "/" + changedClip);
    if (!proven)
        forgetRecordedFolder(s.cardPaths()[1]);
    if (::testing::Test::HasFatalFailure())
        return;

    JobConfig c = s.config();
    c.analyzeClips = false;
    c.appendInto = s.cardPaths();
    {
        auto finish = s.job(c);
        finish->run();
        const JobStatus st = finish->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
        EXPECT_TRUE(st.diskFailures[1].contains(changedClip)) << st.diskFailures[1].toStdString();
    }
    for (const QString& cardPath : s.cardPaths()) {
        SCOPED_TRACE(cardPath.toStdString());
        expectEveryRecordTellsTheFinding(cardPath, changedClip);
        // The JSON: the second disk failed, that file failed there, its counts follow.
        const TarvoReport r = TarvoReport::read(cardPath + "/_REPORT/" + TarvoReport::jsonName(1));
        ASSERT_EQ(r.destinations.size(), 2);
        EXPECT_FALSE(r.destinations[0].failure);
        ASSERT_TRUE(r.destinations[1].failure);
        EXPECT_TRUE(r.destinations[1].failure->contains(changedClip)) << r.destinations[1].failure->toStdString();
        EXPECT_EQ(r.destinations[1].filesFailed, 1);
        EXPECT_EQ(r.destinations[1].filesOK, r.totalFiles - 1);
        EXPECT_EQ(r.destinations[0].filesOK, r.totalFiles);
        for (const TarvoReport::FileEntry& f : r.files) {
            EXPECT_EQ(f.destinations.value(0), "verified") << f.path.toStdString();
            EXPECT_EQ(f.destinations.value(1), f.path == changedClip ? "failed" : "verified") << f.path.toStdString();
        }
        EXPECT_FALSE(r.safeToFormat());
        EXPECT_FALSE(r.safeToFormatSeconds);
        // The text's failed file is the file that failed on that disk.
        const QString text = QString::fromUtf8(tarvotest::readFile(cardPath + "/_REPORT/" + TarvoReport::textName(1)));
        EXPECT_TRUE(text.contains("FAILED FILES (1):\n  " + changedClip + "\n    dest 2: " + changedClip))
            << text.toStdString();
    }

    // A clip shot since, appended: no record says the card is safe while a copy is known bad.
    tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(2 * kChunk + 9, 11));
    auto append = s.job(c);
    append->run();
    EXPECT_FALSE(append->status().safeToFormat);
    for (const QString& cardPath : s.cardPaths()) {
        SCOPED_TRACE(cardPath.toStdString());
        for (const QString& path : QDir(cardPath + "/_REPORT").entryList({"*.txt", "*.html", "*.pdf"}, QDir::Files)) {
            const QString text = QString::fromUtf8(tarvotest::readFile(cardPath + "/_REPORT/" + path));
            EXPECT_FALSE(text.contains("safe to eject", Qt::CaseInsensitive)) << path.toStdString();
            EXPECT_FALSE(text.contains(QString::fromUtf8("OFFLOAD REPORT \u2014 OK"))) << path.toStdString();
        }
    }
}

} // namespace

// An append's reports as the run writes them before its clip pass, the ones a crash there leaves:
// a disk it left out (refused for letter case before) and a disk whose copies it read back and
// refused (a copy changed there) are each named failed at their own line, the report is FAILED,
// and no new clip is named failed for a disk it was never written to.
TEST(JobFindingRecords, AnAppendsFirstReportsSayWhatIsKnownThen)
{
    struct Case {
        const char* what;
        bool leftOutForCase; // else: the second disk's copies read back and one found changed
    };
    for (const Case& k : {Case{"the second disk left out for letter case", true},
                          Case{"the second disk refused: a copy there changed", false}}) {
        SCOPED_TRACE(k.what);
        JobSetup s;
        JobConfig first = s.config();
        first.analyzeClips = false;
        {
            auto job = s.job(first);
            job->run();
            ASSERT_TRUE(job->status().safeToFormat) << job->status().warning.value_or("").toStdString();
        }
        if (k.leftOutForCase) {
            markRefusedForCase(s, 1);
        } else {
            flipByte(s.cardPaths()[1] + "/" + changedClip);
            forgetRecordedFolder(s.cardPaths()[1]);
        }
        if (HasFatalFailure())
            return;
        const QString newClip = QStringLiteral("PRIVATE/M4ROOT/CLIP/C0003.MP4");
        tarvotest::writeFile(s.card + "/" + newClip, tarvotest::randomBytes(2 * kChunk + 9, 11));

        JobConfig c = first;
        c.analyzeClips = true;
        c.appendInto = s.cardPaths();
        auto append = s.job(c);
        QString textThen, jsonThen;
        const QString dir = s.cardPaths()[0] + "/_REPORT/";
        append->clipPass = [&](TarvoJob&, const TarvoPlan&, const TarvoReport& report, const TarvoJob::LogFn&) {
            textThen = QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::textName(2)));
            jsonThen = QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::jsonName(2)));
            return report;
        };
        append->run();
        const JobStatus st = append->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_FALSE(textThen.isEmpty()) << "the append wrote no report before its clip pass";

        for (const auto& [when, text] : {std::pair{"before the clip pass", textThen},
                                         std::pair{"at the end", QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::textName(2)))}}) {
            SCOPED_TRACE(when);
            EXPECT_TRUE(text.startsWith(QString::fromUtf8("OFFLOAD REPORT \u2014 FAILED"))) << text.toStdString();
            EXPECT_TRUE(text.contains(s.cardPaths()[1])) << text.toStdString();
            if (k.leftOutForCase) {
                EXPECT_TRUE(text.contains("ignores letter case")) << text.toStdString();
            } else {
                // The disk's line names the file that failed there; the new clip, never written
                // there, is no failed file.
                EXPECT_TRUE(text.contains("FAILED: " + changedClip)) << text.toStdString();
                EXPECT_FALSE(text.contains("FAILED FILES")) << text.toStdString();
            }
            EXPECT_FALSE(text.contains("Safe to format after")) << text.toStdString();
        }
        // The JSON of the same moment names the disk too, and so it reads by the format's own
        // keys alone: the disk left out stands among the destinations, the new clip not on it.
        const TarvoReport early = TarvoReport::fromJson(*Json::parseObject(jsonThen.toUtf8()));
        EXPECT_TRUE(early.failedDisk());
        EXPECT_FALSE(early.safeToFormat());
        const QJsonObject earlyJson = *Json::parseObject(jsonThen.toUtf8());
        EXPECT_FALSE(tarvotest::formatVerdict(earlyJson).success);
        EXPECT_FALSE(tarvotest::formatVerdict(earlyJson).safeToFormat);
        bool secondListed = false;
        for (const QJsonValue& d : earlyJson["destinations"].toArray())
            secondListed = secondListed || d.toObject()["cardPath"].toString() == s.cardPaths()[1];
        EXPECT_TRUE(secondListed) << jsonThen.toStdString();
        const QJsonObject endJson = *Json::parseObject(tarvotest::readFile(dir + TarvoReport::jsonName(2)));
        EXPECT_FALSE(tarvotest::formatVerdict(endJson).success);
        EXPECT_FALSE(tarvotest::formatVerdict(endJson).safeToFormat);

        // The lines the day report and the summary give of the card's failed files: the new clip,
        // never written on the second disk, is left out there, never failed there.
        const QStringList lines = CopyStates::failedLines(CardRecord::load(s.cardPaths()[0]), s.cardPaths()[0], false);
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(" failed on ") && line.contains("C0003")) << lines.join("\n").toStdString();
        if (!k.leftOutForCase) {
            EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString& l) {
                return l.contains(" left out on ") && l.contains("C0003");
            })) << lines.join("\n").toStdString();
        }
    }
}
