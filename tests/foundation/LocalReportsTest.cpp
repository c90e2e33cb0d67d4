/*
 * Checks the copy of a backup's reports that is kept on this computer. LocalReports::sync goes
 * through the card folders it is given, takes the first that has a _REPORT folder, and copies that
 * folder and ascmhl to <root>/<date>/<card>. The root and the on/off switch are shared by the
 * whole process, so the fixture sets them before a test and puts them back afterwards. A sync that
 * cannot be done gives an empty result and a log line, while copyItem, the step below it, throws
 * IOError.
 */
#include "foundation/LocalReports.h"

#include "foundation/IO.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <sys/stat.h>

using namespace tarvo;
using tarvotest::readFile;
using tarvotest::TempDir;
using tarvotest::writeFile;

namespace {

// Sync switched on and pointed at a temporary folder for one test; put back afterwards (a test
// program starts with sync switched off).
class LocalReportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read before setRoot replaces it, or the earlier root would be lost.
        oldRoot_ = LocalReports::root();
        LocalReports::setRoot(local.path());
        LocalReports::setEnabled(true);
    }
    // GoogleTest runs this after a failed ASSERT as well, so a broken test cannot leave sync on
    // for the next one.
    void TearDown() override
    {
        LocalReports::setRoot(oldRoot_);
        LocalReports::setEnabled(false);
    }

    // A card folder on a destination with a report folder, an ASC MHL folder and media.
    QString card(const QString& name, bool reports = true, bool mhl = true)
    {
        // The name is also written into the report's JSON, which lets a test see which card folder
        // a copy came from.
        const QString c = dests.file(name);
        writeFile(c + "/Clip/A001.mov", "media");
        if (reports) {
            writeFile(c + "/_REPORT/tarvo_report.json", "{\"from\":\"" + name.toUtf8() + "\"}");
            writeFile(c + "/_REPORT/sub/x.txt", "x");
            writeFile(c + "/_REPORT/.A.mov.tarvo-part", "part");
        }
        if (mhl) writeFile(c + "/ascmhl/0001_A_2024.mhl", "<hashlist/>");
        return c;
    }

    TempDir local;
    TempDir dests;

private:
    QString oldRoot_;
};

} // namespace

// A plain TEST, because the fixture would switch sync on and hide the state being checked.
TEST(LocalReportsState, OffInsideTestProgramsAndRootFromVariables)
{
    EXPECT_FALSE(LocalReports::enabled());
    // An optional keeps "not set" apart from "set to nothing", so both can be put back exactly.
    std::map<std::string, std::optional<QByteArray>> saved;
    for (const char* n : {"HOME", "XDG_CONFIG_HOME", "KESTRIX_REPORTS_DIR", "BRELLUM_REPORTS_DIR", "TARVO_REPORTS_DIR"}) {
        saved[n] = qEnvironmentVariableIsSet(n) ? std::optional(qgetenv(n)) : std::nullopt;
        qunsetenv(n);
    }
    TempDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    EXPECT_EQ(LocalReports::defaultRoot(), home.path() + "/Documents/Kestrix reports");
    // An empty variable counts as not set, so the next one decides, and its value is used as
    // written, with the slash at the end.
    qputenv("KESTRIX_REPORTS_DIR", "");
    qputenv("BRELLUM_REPORTS_DIR", "/b/reports/");
    EXPECT_EQ(LocalReports::defaultRoot(), "/b/reports/");
    for (const auto& [n, v] : saved) v ? qputenv(n.c_str(), *v) : qunsetenv(n.c_str());
}

TEST_F(LocalReportsTest, CopiesReportsAndHistoryOfTheFirstCardWithReports)
{
    // This folder has an ASC MHL history but no reports, so sync must pass it over; the JSON
    // checked below names d2 as the origin.
    const QString first = card("d1/2024-05-01/A001", false);
    const QString second = card("d2/2024-05-01/A001");
    const auto target = LocalReports::sync("2024-05-01", "A001", {first, second});
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, local.path() + "/2024-05-01/A001");
    EXPECT_EQ(readFile(*target + "/_REPORT/tarvo_report.json"), "{\"from\":\"d2/2024-05-01/A001\"}");
    EXPECT_EQ(readFile(*target + "/_REPORT/sub/x.txt"), "x");
    EXPECT_EQ(readFile(*target + "/ascmhl/0001_A_2024.mhl"), "<hashlist/>");
    EXPECT_FALSE(QFileInfo::exists(*target + "/_REPORT/.A.mov.tarvo-part"));   // hidden: never copied
    EXPECT_FALSE(QFileInfo::exists(*target + "/Clip"));                        // media: never copied
}

TEST_F(LocalReportsTest, ReplacesSameNamedEntriesAndKeepsLocalOnes)
{
    // Entries directly inside _REPORT are replaced one by one: the JSON and sub give way to the
    // card's, and local-only.pdf, which the card lacks, stays.
    const QString c = card("d1/day/A", true, false);
    writeFile(local.file("day/A/_REPORT/tarvo_report.json"), "old");
    writeFile(local.file("day/A/_REPORT/sub/old.txt"), "old");
    writeFile(local.file("day/A/_REPORT/local-only.pdf"), "keep");
    const auto target = LocalReports::sync("day", "A", {c});
    ASSERT_TRUE(target);
    EXPECT_EQ(readFile(*target + "/_REPORT/tarvo_report.json"), "{\"from\":\"d1/day/A\"}");
    EXPECT_FALSE(QFileInfo::exists(*target + "/_REPORT/sub/old.txt"));   // the folder is replaced whole
    EXPECT_EQ(readFile(*target + "/_REPORT/local-only.pdf"), "keep");
    EXPECT_FALSE(QFileInfo::exists(*target + "/ascmhl"));   // none on the card: none made
}

TEST_F(LocalReportsTest, NothingWithoutReportsOrWhenDisabled)
{
    // A history alone is not enough to make a copy.
    const QString bare = card("d1/day/A", false, true);
    EXPECT_EQ(LocalReports::sync("day", "A", {bare}), std::nullopt);
    EXPECT_EQ(LocalReports::sync("day", "A", {}), std::nullopt);
    LocalReports::setEnabled(false);
    // This card has reports and would be copied if sync were on, so the empty result comes from
    // the switch.
    EXPECT_EQ(LocalReports::sync("day", "A", {card("d2/day/A")}), std::nullopt);
    EXPECT_TRUE(QDir(local.path()).isEmpty());
}

TEST_F(LocalReportsTest, FailureIsLoggedNotThrown)
{
    const QString c = card("d1/day/A");
    // A plain file as the root makes every folder below it impossible to create.
    writeFile(local.file("blocker"), "file");
    LocalReports::setRoot(local.file("blocker"));
    QStringList lines;
    testing::internal::CaptureStderr();
    const auto target = LocalReports::sync("day", "A", {c}, [&](const QString& l) { lines << l; });
    // The log must be flushed before the capture ends, or its line could miss the captured text.
    tarvo::flushSystemLog(60);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(target, std::nullopt);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("local copy of the report: ")) << lines[0].toStdString();
    // The prefix "local copy of the report: " is 26 characters long, so mid(26) leaves the bare
    // reason, which stderr must repeat under its own heading.
    EXPECT_EQ(err, "Local copy of the report failed: " + lines[0].mid(26).toStdString() + "\n");
}

TEST_F(LocalReportsTest, NamesThatWouldLeaveTheFolderAreRefused)
{
    const QString c = card("d1/day/A");
    testing::internal::CaptureStderr();
    EXPECT_EQ(LocalReports::sync("..", "A", {c}), std::nullopt);
    // Joined to the root, this would climb out of day and out of the root to a folder beside it.
    EXPECT_EQ(LocalReports::sync("day", "../../x", {c}), std::nullopt);
    tarvo::flushSystemLog(60);
    // Ends the capture and drops what the refused calls logged.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(QDir(local.path()).isEmpty());
}

TEST(LocalReportsCopyItem, FilesLinksAndFolders)
{
    TempDir tmp;
    writeFile(tmp.file("src/a.txt"), "abc");
    ::chmod(QFile::encodeName(tmp.file("src/a.txt")).constData(), 0640);
    // The target is relative, so a link copied as a link points at the copy of a.txt in dst, not
    // back into src.
    ASSERT_TRUE(QFile::link("a.txt", tmp.file("src/link")));
    // A date long past: a copy that did not carry over the time would show the present instead.
    const QDateTime old = QDateTime::fromString("2020-02-02T02:02:02Z", Qt::ISODate);
    {
        QFile f(tmp.file("src/a.txt"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    LocalReports::copyItem(tmp.file("src"), tmp.file("dst"));
    EXPECT_EQ(readFile(tmp.file("dst/a.txt")), "abc");
    EXPECT_EQ(QFileInfo(tmp.file("dst/a.txt")).lastModified(), old);
    EXPECT_EQ(QFileInfo(tmp.file("dst/a.txt")).permissions(), QFileInfo(tmp.file("src/a.txt")).permissions());
    EXPECT_EQ(QFileInfo(tmp.file("dst/link")).symLinkTarget(), tmp.file("dst/a.txt"));
    // An existing target is refused rather than overwritten.
    EXPECT_THROW(LocalReports::copyItem(tmp.file("src/a.txt"), tmp.file("dst/a.txt")), IOError);
    EXPECT_THROW(LocalReports::copyItem(tmp.file("missing"), tmp.file("x")), IOError);
}
