// Folding a verification into the report and committing it into every destination: report files,
// ASC MHL history and hash lists; a vanished destination; the primary-destination rules.

#include "SessionFixture.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/VerifyMessages.h"
#include "records/MHLReader.h"
#include "support/HeldFolder.h"
#include "verify/VerifyCommit.h"

#include <QDir>
#include <QTimeZone>
#include <QFileInfo>

using namespace tarvo;
using namespace sessiontest;
using tarvotest::TempDir;

namespace {

// The verified report of a deferred copy to n destinations.
TarvoReport verifiedReport(const Copied& c)
{
    // The finish call runs the verification, and its results, notes and primary index are folded
    // into the still pending copy report. The paused time of 1.26 seconds is chosen to need
    // rounding: the folded report holds 1.3.
    auto session = sessionFor(c);
    const auto done = session->finish(nullptr, {});
    return Verification::withVerification(c.report, done.results, done.verified, session->primary(),
                                          session->classicWhy(), done.notes, QDateTime::currentDateTimeUtc(), 1.26);
}

// Lists the history manifests of one card folder in name order, so the generation numbers at the
// start of the names put the oldest first. The chain file ends in .xml and is not matched. A card
// without an ascmhl folder gives an empty list, the same as an empty folder.
QStringList mhlFiles(const QString& cardPath)
{
    return QDir(cardPath + "/ascmhl").entryList({"*.mhl"}, QDir::Files, QDir::Name);
}

// Validates against the local schema folder; --nonet keeps xmllint from fetching anything a schema
// refers to. The tool's error output becomes the failure message, and the test carries on after a
// failure.
void expectSchemaValid(const QString& file, const QString& schema)
{
    const auto r = tarvotest::run("xmllint", {"--noout", "--nonet", "--schema",
                                              tarvotest::ascMhlDir() + "/" + schema, file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

} // namespace

TEST(VerifyCommitTest, CommitWritesReportsAndHistoryOfEveryDestination)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 3);
    for (const QString& cp : c.cardPaths) EXPECT_TRUE(mhlFiles(cp).isEmpty()); // pending: no history yet
    const TarvoReport report = verifiedReport(c);
    // The report must be safe before the commit, otherwise the checks on the written copies below
    // would fail for a reason that has nothing to do with committing.
    ASSERT_TRUE(report.safeToFormat());
    EXPECT_EQ(report.verifyPausedSeconds, 1.3);

    QStringList logged, before;
    // The first callback receives log lines, the second the card path about to be written. With
    // nothing failing, the second is called once per destination in the order of the folders, and
    // the first stays silent.
    const auto outcome = Verification::commit(
        report, tarvotest::heldFolders(c.cardPaths), [&](const QString& l) { logged << l; }, [&](const QString& p) { before << p; });
    EXPECT_TRUE(outcome.committed());
    EXPECT_EQ(outcome.written(), c.cardPaths);
    EXPECT_EQ(before, c.cardPaths);
    EXPECT_FALSE(outcome.warning());
    // The flag is optional, so this checks that it is absent: a complete commit does not store an
    // explicit false.
    EXPECT_FALSE(outcome.report().verifyIncomplete);
    EXPECT_TRUE(logged.isEmpty());

    for (int d = 0; d < 3; ++d) {
        const TarvoReport onDisk = TarvoReport::read(c.cardPaths[d] + "/_REPORT/tarvo_report.json");
        EXPECT_TRUE(onDisk.verified);
        EXPECT_FALSE(onDisk.verifyPending.has_value());
        EXPECT_TRUE(onDisk.safeToFormat());
        EXPECT_EQ(onDisk.destinations[d].verifyMethod, Verification::readBackMethod);
        const QStringList gens = mhlFiles(c.cardPaths[d]);
        // Stops the test here unless there is exactly one manifest, because gens[0] is read next.
        ASSERT_EQ(gens.size(), 1);
        EXPECT_TRUE(gens[0].startsWith("0001_CARD01_"));
        const auto history = MHLReader::read(c.cardPaths[d]);
        ASSERT_TRUE(history);
        EXPECT_TRUE(history->chainProblems.isEmpty());
        ASSERT_EQ(history->generations.size(), 1u);
        EXPECT_EQ(history->generations[0].files.size(), size_t(c.report.files.size()));
        for (const auto& file : history->generations[0].files) {
            ASSERT_FALSE(file.hashes.empty());
            // In a first generation there is no earlier hash to compare with, so the action is
            // "original" even though the file has just been verified.
            EXPECT_EQ(file.hashes[0].action, QString("original"));
        }
        EXPECT_TRUE(QFileInfo::exists(c.cardPaths[d] + "/_REPORT/CARD01.xxh64"));
        // Without xmllint only the schema checks are skipped; the history has already been checked
        // through MHLReader.
        if (tarvotest::hasTool("xmllint")) {
            expectSchemaValid(c.cardPaths[d] + "/ascmhl/" + gens[0], "ASCMHL.xsd");
            expectSchemaValid(c.cardPaths[d] + "/ascmhl/ascmhl_chain.xml", "ASCMHLDirectory.xsd");
        }
    }

    // A second commit finds the generation in the chain and adds none.
    EXPECT_TRUE(Verification::commit(report, tarvotest::heldFolders(c.cardPaths)).committed());
    for (const QString& cp : c.cardPaths) EXPECT_EQ(mhlFiles(cp).size(), 1);
}

TEST(VerifyCommitTest, VanishedDestinationWarnsAndTheOthersAreCommittedIncomplete)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 3);
    const TarvoReport report = verifiedReport(c);
    // The middle destination is the one to vanish, so the test covers a destination handled before
    // the loss and one handled after it.
    const QString gone = c.cardPaths[1];
    QStringList logged;
    const auto outcome = Verification::commit(
        report, tarvotest::heldFolders(c.cardPaths), [&](const QString& l) { logged << l; },
        [&](const QString& p) {
            // The rename moves the parent of the card folder away just before this path is
            // written, so the folder still existed when heldFolders ran. An ASSERT inside the
            // lambda leaves only the lambda, not the test.
            if (p == gone) {
                ASSERT_TRUE(QDir().rename(QFileInfo(gone).absolutePath(), tmp.file("unplugged")));
            }
        });
    EXPECT_FALSE(outcome.committed());
    EXPECT_EQ(outcome.written(), (QStringList{c.cardPaths[0], c.cardPaths[2]}));
    const QString why = VIPMsg::cardFolderGone();
    EXPECT_EQ(outcome.warning(),
              QString("Could not write the verification result (") + gone + ": " + why
                  + ") \u2014 do not format the card yet; \"Finish interrupted backup\" (Append, kestrix append) finishes the backup.");
    EXPECT_EQ(logged, QStringList{"commit " + gone + ": " + why});
    // The loss is known only after destination 0 has had its turn, yet its report on disk must
    // carry the flag too, as the loop below checks. A commit with a failure therefore has to bring
    // the surviving reports up to date.
    EXPECT_EQ(outcome.report().verifyIncomplete, true);
    EXPECT_FALSE(outcome.report().safeToFormat());
    // Makes sure the input had a value, so that its absence in the outcome is the work of the
    // commit.
    ASSERT_TRUE(report.safeToFormatSeconds.has_value());
    EXPECT_FALSE(outcome.report().safeToFormatSeconds.has_value()); // no "safe to format after"
    for (int d : {0, 2}) {
        const TarvoReport onDisk = TarvoReport::read(c.cardPaths[d] + "/_REPORT/tarvo_report.json");
        EXPECT_EQ(onDisk.verifyIncomplete, true);
        EXPECT_FALSE(onDisk.safeToFormat());
        EXPECT_FALSE(onDisk.safeToFormatSeconds.has_value());
        // The surviving destinations still get their history, and marking their reports incomplete
        // adds no second generation.
        EXPECT_EQ(mhlFiles(c.cardPaths[d]).size(), 1);
    }
    // Nothing was re-created where the destination vanished.
    EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST(VerifyCommitTest, AFailureBeforeAPathIsWrittenCountsAgainstThatPathAndIsNotThrown)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 2);
    const TarvoReport report = verifiedReport(c);
    const QString failing = c.cardPaths[0];
    // This call without folders or callbacks only gives outcome a value, so that it can be
    // assigned inside EXPECT_NO_THROW and examined afterwards.
    Verification::Outcome outcome = Verification::commit(report, {}, {}, {});
    EXPECT_NO_THROW(outcome = Verification::commit(report, tarvotest::heldFolders(c.cardPaths), {}, [&](const QString& p) {
        if (p == failing) throw IOError(QStringLiteral("open"), p, EIO);
    }));
    EXPECT_FALSE(outcome.committed());
    EXPECT_EQ(outcome.written(), QStringList{c.cardPaths[1]});
    ASSERT_TRUE(outcome.warning());
    EXPECT_TRUE(outcome.warning()->startsWith("Could not write the verification result (" + failing + ": "));
    EXPECT_EQ(outcome.report().verifyIncomplete, true);
}

TEST(VerifyCommitTest, PendingReportIsNeverCommitted)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 2);
    QStringList logged;
    const auto outcome = Verification::commit(c.report, tarvotest::heldFolders(c.cardPaths), [&](const QString& l) { logged << l; });
    EXPECT_FALSE(outcome.committed());
    EXPECT_TRUE(outcome.written().isEmpty());
    EXPECT_FALSE(outcome.report().verifyIncomplete.has_value()); // no second pass
    // One line per destination: the refusal is charged to each of the two paths.
    EXPECT_EQ(logged.size(), 2);
    EXPECT_TRUE(outcome.warning()->contains("A report whose verification is still pending is never committed."));
    for (const QString& cp : c.cardPaths) EXPECT_TRUE(mhlFiles(cp).isEmpty());
    // With no destinations nothing can fail, so committed() is true even for a pending report. It
    // does not by itself show that anything was written.
    EXPECT_TRUE(Verification::commit(c.report, {}).committed());
}

TEST(VerifyCommitTest, WithVerificationFoldsResults)
{
    TarvoReport r;
    r.started = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    r.copyPausedSeconds = 3.0;
    r.verifyPending = true;
    // Three destinations against two rows of results: the third shows what happens to a
    // destination that the verification did not cover.
    r.destinations = {TarvoReport::Destination("/a", "/a/c", "ext4", 0, 0),
                      TarvoReport::Destination("/b", "/b/c", "ext4", 0, 0),
                      TarvoReport::Destination("/x", "/x/c", "ext4", 7, 7)};
    TarvoReport::FileEntry e1;
    e1.path = "A";
    e1.destinations = {"written", "failed", "verified"};
    e1.errors = {std::nullopt, QString("write: EIO"), std::nullopt};
    TarvoReport::FileEntry e2;
    e2.path = "B";
    e2.destinations = {"written", "written", "verified"};
    e2.errors = {std::nullopt, std::nullopt, std::nullopt};
    r.files = {e1, e2};
    // Indexed by destination, then by file: the second row says that on /b file A failed and file
    // B was only written.
    const QList<QList<DestFileResult>> results{
        {{FileState::verified, {}}, {FileState::verified, {}}},
        {{FileState::failed, {}}, {FileState::written, {}}}};
    const QList<std::optional<QString>> why{std::nullopt, QString("network")};
    const QDateTime end = r.started.addSecs(10);

    const TarvoReport v = Verification::withVerification(r, results, true, 0, why, {"n"}, end, 0.05);
    // The file entry is cut to the two destinations with results, so the third state "verified" is
    // gone.
    EXPECT_EQ(v.files[0].destinations, (QStringList{"verified", "failed"}));
    // The failed result brings no error text of its own, so the error recorded by the copy is
    // kept.
    EXPECT_EQ(v.files[0].errors, (QList<std::optional<QString>>{std::nullopt, QString("write: EIO")}));
    EXPECT_EQ(v.destinations[0].filesOK, 2);
    EXPECT_EQ(v.destinations[1].filesFailed, 2);  // written counts as failed once verified
    EXPECT_EQ(v.destinations[0].verifyMethod, Verification::verifyInProxyMethod);
    EXPECT_EQ(v.destinations[1].verifyMethod, Verification::readBackMethod);
    EXPECT_EQ(v.destinations[1].verifyNote, QString("network"));
    EXPECT_EQ(v.destinations[2].filesOK, 7);      // beyond the results: unchanged
    EXPECT_FALSE(v.verifyPending.has_value());
    // Rounded to one decimal: 0.05 becomes 0.1, while 0.04 further down rounds to zero and is left
    // out of the report.
    EXPECT_EQ(v.verifyPausedSeconds, 0.1);
    EXPECT_EQ(v.verifyNotes, QStringList{"n"});
    EXPECT_FALSE(v.safeToFormatSeconds.has_value());
    EXPECT_EQ(r.verifyPending, true); // the receiver is unchanged

    // Not verified this time: the written file B counts as OK on /b, giving 1 OK and 1 failed, and
    // the method and note are left out.
    const TarvoReport u = Verification::withVerification(r, results, false, -1, why, {}, end, 0.04);
    EXPECT_EQ(u.destinations[1].filesOK, 1);
    EXPECT_EQ(u.destinations[1].filesFailed, 1);
    EXPECT_FALSE(u.destinations[0].verifyMethod.has_value());
    EXPECT_FALSE(u.destinations[1].verifyNote.has_value());
    EXPECT_FALSE(u.verifyPausedSeconds.has_value());
    EXPECT_FALSE(u.verifyNotes.has_value());

    // Safe to format: elapsed minus the paused times, never below 0.
    const QList<QList<DestFileResult>> good{{{FileState::verified, {}}, {FileState::verified, {}}},
                                            {{FileState::verified, {}}, {FileState::verified, {}}}};
    TarvoReport two = r;
    // Leaves as many destinations as there are rows in good.
    two.destinations.removeLast();
    const TarvoReport ok = Verification::withVerification(two, good, true, -1, why, {}, end, 2.0);
    EXPECT_EQ(ok.destinations[0].verifyMethod, Verification::readBackMethod);
    // 10 seconds elapsed, minus 3 paused in the copy and 2 in the verification, gives 5. With 30
    // paused the sum would be -23, which is held at 0.
    EXPECT_EQ(ok.safeToFormatSeconds, 5.0);
    EXPECT_EQ(Verification::withVerification(two, good, true, -1, why, {}, end, 30.0).safeToFormatSeconds, 0.0);
}

TEST(VerifyCommitTest, PrimaryRules)
{
    EXPECT_EQ(VerifyOptions::primarySetting(QString("first")), "first");
    // The match is case-sensitive, and an unknown value falls back to "fastest" without an error.
    EXPECT_EQ(VerifyOptions::primarySetting(QString("First")), "fastest");
    EXPECT_EQ(VerifyOptions::primarySetting(std::nullopt), "fastest");

    EXPECT_EQ(VerifyOptions::primaryIndex(std::nullopt, 2), std::nullopt);
    // The option counts from 1 and the result from 0; no option gives no index.
    EXPECT_EQ(VerifyOptions::primaryIndex(1, 2), 0);
    EXPECT_EQ(VerifyOptions::primaryIndex(2, 2), 1);
    for (int64_t n : {0, -1}) {
        try {
            VerifyOptions::primaryIndex(n, 2);
            ADD_FAILURE();
        } catch (const TarvoError& e) {
            EXPECT_EQ(e.code(), PreflightCode::other);
            EXPECT_EQ(e.message(), QString("--primary %1: destinations are numbered from 1 (the order of --dest).").arg(n));
        }
    }
    try {
        // Above the range the message names the number of destinations, here in its singular form.
        VerifyOptions::primaryIndex(3, 1);
        ADD_FAILURE();
    } catch (const TarvoError& e) {
        EXPECT_EQ(e.message(), "--primary 3: there is only 1 destination (numbered from 1 in the order of --dest).");
    }

    TarvoReport good;
    good.verified = true;
    TarvoReport bad = good;
    TarvoReport::FileEntry failed;
    failed.destinations = {"failed"};
    failed.errors = {std::nullopt};
    bad.files = {failed};
    using VerifyOptions::FinalStatus;
    // A false first status field gives 1 whatever the report says.
    EXPECT_EQ(VerifyOptions::exitCode(true, FinalStatus{false, true, {}}, good), 1);
    EXPECT_EQ(VerifyOptions::exitCode(true, FinalStatus{true, true, {}}, std::nullopt), 1);
    // Without a report, a note in the status turns the 1 of the line above into 0, but only while
    // the second field is true.
    EXPECT_EQ(VerifyOptions::exitCode(true, FinalStatus{true, true, QString("n")}, std::nullopt), 0);
    EXPECT_EQ(VerifyOptions::exitCode(true, FinalStatus{true, false, QString("n")}, std::nullopt), 1);
    EXPECT_EQ(VerifyOptions::exitCode(false, FinalStatus{true, false, {}}, bad), 1);
    // The second status field decides only when the first argument is true: the same status and
    // report give 0 with false.
    EXPECT_EQ(VerifyOptions::exitCode(true, FinalStatus{true, false, {}}, good), 1);
    EXPECT_EQ(VerifyOptions::exitCode(false, FinalStatus{true, false, {}}, good), 0);
    EXPECT_EQ(VerifyOptions::exitCode(true, FinalStatus{true, true, {}}, good), 0);
}
