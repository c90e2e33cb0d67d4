// The work folders of a card folder are left out of its ASC MHL history by their path from the
// card folder, in a form that matches the whole absolute paths that verifying tools see: a card's
// own folders of the same name deeper down, and clips named like a skipped entry, are verified
// like every other.

#include "BackupFixture.h"

#include "backups/BackupVerifier.h"
#include "foundation/C4.h"
#include "records/IgnorePatterns.h"
#include "records/MHLReader.h"

#include <QProcess>
#include <QStandardPaths>

using namespace tarvo;
using namespace backuptest;

namespace {

const QString ownReport = "DCIM/_REPORT/R.MOV";
const QString ownProxy = "DCIM/_PROXY/P.MOV";

void cardWithOwnWorkFolders(Earlier& s)
{
    standardCard(s);
    s.addFile(ownReport, 4000, 11);
    s.addFile(ownProxy, 5000, 12);
}

// What git, an independent reader of the same pattern rules, says of each path: ignored or not.
std::optional<QList<bool>> gitIgnored(const QStringList& patterns, const QStringList& paths)
{
    const QString git = QStandardPaths::findExecutable("git");
    if (git.isEmpty()) return std::nullopt;
    tarvotest::TempDir repo;
    QProcess init;
    init.start(git, {"init", "-q", repo.path()});
    if (!init.waitForFinished(60000) || init.exitCode() != 0) return std::nullopt;
    tarvotest::writeFile(repo.path() + "/.gitignore", (patterns.join("\n") + "\n").toUtf8());
    QList<bool> out;
    for (const QString& p : paths) {
        QProcess check;
        check.setWorkingDirectory(repo.path());
        check.start(git, {"-c", "core.ignorecase=true", "check-ignore", "--no-index", "-q", p});
        if (!check.waitForFinished(60000)) return std::nullopt;
        if (check.exitCode() > 1) return std::nullopt;
        out.append(check.exitCode() == 0);
    }
    return out;
}

// Whether a verifying tool that matches each pattern against the whole absolute path of an entry
// leaves it out: the card folder's own path comes first, and no pattern can be anchored at it.
bool ignoredAsAWholePath(const QString& cardPath, const QString& relativePath, const QStringList& patterns)
{
    return IgnorePatterns::ignored(cardPath + "/" + relativePath, patterns);
}

// With KESTRIX_KEEP_BACKUP set to a folder, the destinations as they are at this step are copied
// into <folder>/<step>, to look at them with other tools.
void keepForLooking(const Earlier& s, const QString& step)
{
    const QString folder = qEnvironmentVariable("KESTRIX_KEEP_BACKUP");
    if (folder.isEmpty()) return;
    const QString target = folder + "/" + step;
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    for (const QString& root : s.roots) tarvotest::run("cp", {"-a", root, target + "/"});
}

// Rewrites the first generation as an older writer wrote it (the work folders by bare name or
// anchored at the card folder, nothing taken back in) and the chain to match.
void writeOlderForm(const QString& cardPath, const QString& form)
{
    const QString dir = cardPath + "/ascmhl/";
    const QString name = mhlFiles(cardPath).first();
    const QByteArray before = tarvotest::readFile(dir + name);
    QByteArray g = before;
    ASSERT_TRUE(g.contains("<pattern>**/_REPORT</pattern>"));
    ASSERT_TRUE(g.contains("      <pattern>!**/DCIM/_REPORT</pattern>\n"));
    g.replace("<pattern>**/_REPORT</pattern>", "<pattern>" + form.toUtf8() + "_REPORT</pattern>");
    g.replace("<pattern>**/_PROXY</pattern>", "<pattern>" + form.toUtf8() + "_PROXY</pattern>");
    g.replace("      <pattern>!**/DCIM/_REPORT</pattern>\n", "");
    g.replace("      <pattern>!**/DCIM/_PROXY</pattern>\n", "");
    QByteArray chain = tarvotest::readFile(dir + "ascmhl_chain.xml");
    chain.replace(C4::of(before).toUtf8(), C4::of(g).toUtf8());
    tarvotest::writeFile(dir + name, g);
    tarvotest::writeFile(dir + "ascmhl_chain.xml", chain);
}

} // namespace

TEST(WorkFolderPatterns, TheCardsOwnFoldersOfTheSameNameAreNotLeftOut)
{
    Earlier s;
    cardWithOwnWorkFolders(s);
    s.backup();
    const QString cp = s.cardPath(0);
    const auto h = MHLReader::read(cp);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->ignoresReportFolder());
    EXPECT_EQ(h->ignore, QStringList({"**/_REPORT", "**/_PROXY", "!**/DCIM/_PROXY", "!**/DCIM/_REPORT", ".DS_Store",
                                      "ascmhl", "ascmhl/"}))
        << h->ignore.join(" ").toStdString();
    keepForLooking(s, "backup");

    // Our matcher and git agree: the card's own folders are in, the card folder's work folders out.
    const QStringList paths{ownReport, ownProxy, "_REPORT/x", "_PROXY/A/p.mov", "ascmhl/x", "a/.DS_Store",
                            "DCIM/100/A001.MOV"};
    const QList<bool> expected{false, false, true, true, true, true, false};
    for (int i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(IgnorePatterns::ignored(paths[i], h->ignore), expected[i]) << paths[i].toStdString();
        EXPECT_EQ(ignoredAsAWholePath(cp, paths[i], h->ignore), expected[i]) << paths[i].toStdString();
    }
    if (const auto git = gitIgnored(h->ignore, paths)) {
        EXPECT_EQ(*git, expected);
    } else {
        std::cout << "git not available: the cross-check of the patterns is skipped\n";
    }

    // A flipped byte in the card's own _REPORT folder is found, and a file added there is extra.
    VerifyResult r = BackupVerifier::verify(cp, kChunk);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.ok, 5);
    EXPECT_TRUE(r.reportInsideCard);
    flipByte(cp + "/" + ownReport, 100);
    tarvotest::writeFile(cp + "/DCIM/_REPORT/NEW.MOV", "new");
    tarvotest::writeFile(cp + "/DCIM/_PROXY/NEW.MOV", "new");
    r = BackupVerifier::verify(cp, kChunk);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.changed, QStringList({ownReport}));
    EXPECT_EQ(r.extra, QStringList({"DCIM/_PROXY/NEW.MOV", "DCIM/_REPORT/NEW.MOV"}));
}

// Histories whose work folders are named bare (left out in every folder) or anchored at the card
// folder (which verifying tools that see absolute paths never apply) read as before; an append
// writes the form that leaves out exactly the card folder's own work folders.
TEST(WorkFolderPatterns, OlderHistoriesStillReadAndAnAppendWritesTheWorkingForm)
{
    struct Case {
        QString form;
        bool ownReportLeftOut;
    };
    for (const Case& c : {Case{"", true}, Case{"/", false}}) {
        SCOPED_TRACE("older form: \"" + c.form.toStdString() + "_REPORT\"");
        Earlier s;
        cardWithOwnWorkFolders(s);
        s.backup();
        for (const QString& cp : s.cardPaths()) writeOlderForm(cp, c.form);
        const QString cp = s.cardPath(0);
        const auto h = MHLReader::read(cp);
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->chainProblems.isEmpty()) << h->chainProblems.join("\n").toStdString();
        EXPECT_TRUE(h->ignoresReportFolder());
        EXPECT_EQ(IgnorePatterns::ignored(ownReport, h->ignore), c.ownReportLeftOut);
        const VerifyResult r = BackupVerifier::verify(cp, kChunk);
        EXPECT_TRUE(r.success());
        EXPECT_TRUE(r.reportInsideCard);
        EXPECT_EQ(r.ok, 5) << "every recorded file is read, also those the patterns leave out";

        s.addFile("DCIM/_REPORT/R2.MOV", 700, 13);
        s.append();
        const QStringList names = mhlFiles(cp);
        ASSERT_EQ(names.size(), 2);
        const MHLGeneration second = MHLReader::parseGeneration(cp + "/ascmhl/" + names.last(), 2);
        EXPECT_EQ(second.ignore, QStringList({"**/_REPORT", "**/_PROXY", "!**/DCIM/_PROXY", "!**/DCIM/_REPORT",
                                              ".DS_Store", "ascmhl", "ascmhl/"}))
            << second.ignore.join(" ").toStdString();
        EXPECT_FALSE(IgnorePatterns::ignored("DCIM/_REPORT/R2.MOV", second.ignore));
        EXPECT_TRUE(IgnorePatterns::ignored("_REPORT/tarvo_report.json", second.ignore));
        EXPECT_TRUE(BackupVerifier::verify(cp, kChunk).success());
        if (c.form.isEmpty()) keepForLooking(s, "append");
    }
}

// Entries the scan left out (a link, the files a Mac adds, a trash folder) are left out by their
// path: a clip of the same name in another folder is still verified, and such an entry found on a
// destination later is no extra file.
TEST(WorkFolderPatterns, SkippedEntriesLeaveOutOnlyThemselves)
{
    Earlier s;
    standardCard(s);
    s.addFile("DCIM/100/._A001.MOV", 40, 21);
    s.addFile(".Trashes/501/OLD.MOV", 50, 22);
    ASSERT_TRUE(QFile::link("DCIM/100/A001.MOV", s.card + "/A001.MOV"));
    const tarvo::TarvoReport report = s.backup();
    EXPECT_EQ(report.skipped, QStringList({".Trashes", "A001.MOV", "DCIM/100/._A001.MOV"}));
    const QString cp = s.cardPath(0);
    const auto h = MHLReader::read(cp);
    ASSERT_TRUE(h);
    for (const QString& left : report.skipped) {
        EXPECT_TRUE(IgnorePatterns::ignored(left, h->ignore)) << left.toStdString();
        EXPECT_TRUE(ignoredAsAWholePath(cp, left, h->ignore)) << left.toStdString();
    }
    EXPECT_FALSE(IgnorePatterns::ignored("DCIM/100/A001.MOV", h->ignore)) << h->ignore.join(" ").toStdString();
    EXPECT_FALSE(ignoredAsAWholePath(cp, "DCIM/100/A001.MOV", h->ignore));
    keepForLooking(s, "skipped");

    // The same names turn up on the destination: nothing extra. The clip itself is checked.
    tarvotest::writeFile(cp + "/A001.MOV", "a copy someone made");
    tarvotest::writeFile(cp + "/DCIM/100/._A001.MOV", "from a Mac");
    VerifyResult r = BackupVerifier::verify(cp, kChunk);
    EXPECT_TRUE(r.success());
    EXPECT_TRUE(r.extra.isEmpty()) << r.extra.join(" ").toStdString();
    flipByte(cp + "/DCIM/100/A001.MOV", 10);
    r = BackupVerifier::verify(cp, kChunk);
    EXPECT_EQ(r.changed, QStringList({"DCIM/100/A001.MOV"}));
}
