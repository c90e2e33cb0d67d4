// The work folders of a card folder are left out of its ASC MHL history by their path from the
// card folder: a card's own folders of the same name deeper down are verified like every other.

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

void flipByte(const QString& path, qint64 at)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(at);
    char c = 0;
    f.getChar(&c);
    f.seek(at);
    f.putChar(char(c ^ 0x20));
}

// Rewrites the first generation as an older writer wrote it (the work folders by bare name) and
// the chain to match.
void writeBareNames(const QString& cardPath)
{
    const QString dir = cardPath + "/ascmhl/";
    const QString name = mhlFiles(cardPath).first();
    QByteArray g = tarvotest::readFile(dir + name);
    ASSERT_TRUE(g.contains("<pattern>/_REPORT</pattern>"));
    g.replace("<pattern>/_REPORT</pattern>", "<pattern>_REPORT</pattern>");
    g.replace("<pattern>/_PROXY</pattern>", "<pattern>_PROXY</pattern>");
    QByteArray chain = tarvotest::readFile(dir + "ascmhl_chain.xml");
    chain.replace(C4::of(tarvotest::readFile(dir + name)).toUtf8(), C4::of(g).toUtf8());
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
    EXPECT_TRUE(h->ignore.contains("/_REPORT")) << h->ignore.join(" ").toStdString();
    EXPECT_TRUE(h->ignore.contains("/_PROXY"));

    // Our matcher and git agree: the card's own folders are in, the card folder's work folders out.
    const QStringList paths{ownReport, ownProxy, "_REPORT/x", "_PROXY/A/p.mov", "ascmhl/x", "a/.DS_Store",
                            "DCIM/100/A001.MOV"};
    const QList<bool> expected{false, false, true, true, true, true, false};
    for (int i = 0; i < paths.size(); ++i)
        EXPECT_EQ(IgnorePatterns::ignored(paths[i], h->ignore), expected[i]) << paths[i].toStdString();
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

TEST(WorkFolderPatterns, HistoriesWithBareNamesStillReadAndAnAppendAnchorsThem)
{
    Earlier s;
    cardWithOwnWorkFolders(s);
    s.backup();
    for (const QString& cp : s.cardPaths()) writeBareNames(cp);
    const QString cp = s.cardPath(0);
    const auto h = MHLReader::read(cp);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->chainProblems.isEmpty()) << h->chainProblems.join("\n").toStdString();
    EXPECT_TRUE(h->ignoresReportFolder());
    EXPECT_TRUE(IgnorePatterns::ignored(ownReport, h->ignore)) << "a bare name matches in every folder";
    const VerifyResult r = BackupVerifier::verify(cp, kChunk);
    EXPECT_TRUE(r.success());
    EXPECT_TRUE(r.reportInsideCard);
    EXPECT_EQ(r.ok, 5) << "every recorded file is read, also those the bare names leave out";

    s.addFile("DCIM/_REPORT/R2.MOV", 700, 13);
    s.append();
    const QStringList names = mhlFiles(cp);
    ASSERT_EQ(names.size(), 2);
    const MHLGeneration second = MHLReader::parseGeneration(cp + "/ascmhl/" + names.last(), 2);
    EXPECT_TRUE(second.ignore.contains("/_REPORT")) << second.ignore.join(" ").toStdString();
    EXPECT_TRUE(second.ignore.contains("/_PROXY"));
    EXPECT_FALSE(second.ignore.contains("_REPORT"));
    EXPECT_FALSE(IgnorePatterns::ignored("DCIM/_REPORT/R2.MOV", second.ignore));
    EXPECT_TRUE(BackupVerifier::verify(cp, kChunk).success());
}
