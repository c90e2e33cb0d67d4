/*
 * Checks where the support folder resolves to and how the settings of an older folder are copied
 * into a new one. Most tests build a FakeHome first, because the paths are derived from
 * environment variables that belong to the whole process; they then write small files, call
 * AppSupport and look at both the result on disk and the log lines. The last test passes its paths
 * to copyOldFolder directly and so needs only a TempDir.
 */
#include "foundation/AppSupport.h"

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

// A home folder of its own for one test, with the variables that move the support folder unset;
// everything is put back afterwards.
class FakeHome {
public:
    // Saves each variable before unsetting it, so that settings of the machine running the tests
    // cannot reach the paths under test.
    FakeHome()
    {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "KESTRIX_SETTINGS_DIR", "BRELLUM_SETTINGS_DIR",
                                 "TARVO_SETTINGS_DIR"}) {
            // An unset variable is kept as nullopt, apart from one set to an empty value, so the
            // destructor can restore either state exactly.
            if (qEnvironmentVariableIsSet(name)) saved_[name] = qgetenv(name);
            else saved_[name] = std::nullopt;
            qunsetenv(name);
        }
        // Has to follow the loop, which unsets HOME along with the others.
        qputenv("HOME", QFile::encodeName(tmp_.path()));
    }
    // The members outlive this body, so HOME already has its old value again when tmp_ is
    // destroyed.
    ~FakeHome()
    {
        for (const auto& [name, value] : saved_) {
            if (value) qputenv(name.c_str(), *value);
            else qunsetenv(name.c_str());
        }
    }
    QString path() const { return tmp_.path(); }
    QString data(const QString& rel) const { return tmp_.path() + "/.local/share/" + rel; }

private:
    TempDir tmp_;
    std::map<std::string, std::optional<QByteArray>> saved_;
};

} // namespace

TEST(AppSupportFolders, XdgDefaultsAndVariables)
{
    FakeHome home;
    EXPECT_EQ(AppSupport::folder(), home.data("Kestrix"));
    EXPECT_EQ(AppSupport::oldFolder(), home.data("Tarvo"));
    EXPECT_EQ(AppSupport::brellumFolder(), home.data("Brellum"));
    // With no variable set, the locks stay below Tarvo although the settings folder is Kestrix.
    EXPECT_EQ(AppSupport::lockFolder(), home.data("Tarvo/locks"));
    EXPECT_EQ(AppSupport::searchFolders(),
              (QStringList{home.data("Kestrix"), home.data("Brellum"), home.data("Tarvo")}));

    qputenv("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(AppSupport::folder(), "/xdg/data/Kestrix");
    EXPECT_EQ(AppSupport::lockFolder(), "/xdg/data/Tarvo/locks");

    // An empty variable counts as unset; the next one wins, exactly as given.
    qputenv("KESTRIX_SETTINGS_DIR", "");
    // The tilde and the trailing space are there on purpose: a result that was expanded or trimmed
    // would fail the comparisons below.
    qputenv("BRELLUM_SETTINGS_DIR", "~/moved/ ");
    qputenv("TARVO_SETTINGS_DIR", "/other");
    EXPECT_EQ(AppSupport::folder(), "~/moved/ ");
    EXPECT_EQ(AppSupport::lockFolder(), "~/moved/ /locks");
    // Once a variable names the folder, the older folders drop out: both are nullopt, the search
    // list has one entry and there is nothing to migrate.
    EXPECT_EQ(AppSupport::oldFolder(), std::nullopt);
    EXPECT_EQ(AppSupport::brellumFolder(), std::nullopt);
    EXPECT_EQ(AppSupport::searchFolders(), QStringList{"~/moved/ "});
    EXPECT_FALSE(AppSupport::migrateFromTarvo());
}

TEST(AppSupportMigration, CopiesTheBrellumFolderOnceWithoutToolsAndLocks)
{
    FakeHome home;
    const QString brellum = home.data("Brellum");
    writeFile(brellum + "/history.json", "[]");
    writeFile(brellum + "/history/abc.files.gz", "gz");
    writeFile(brellum + "/.hidden", "h");
    writeFile(brellum + "/bin/ffmpeg", "tool");
    writeFile(brellum + "/arri/x", "a");
    writeFile(brellum + "/locks/history-1.lock", "");
    // Both older folders hold a history.json with different content, so the copied text shows
    // which one was the source.
    writeFile(home.data("Tarvo/history.json"), "[\"tarvo\"]");

    QStringList lines;
    auto log = [&](const QString& l) { lines << l; };
    EXPECT_TRUE(AppSupport::migrateFromTarvo(log));
    const QString kestrix = home.data("Kestrix");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "settings copied from " + brellum + " to " + kestrix +
                            " (the old folder is left as it was; tools and locks stay there)");
    EXPECT_EQ(readFile(kestrix + "/history.json"), "[]");   // the Brellum folder, not Tarvo's
    EXPECT_EQ(readFile(kestrix + "/history/abc.files.gz"), "gz");
    EXPECT_EQ(readFile(kestrix + "/.hidden"), "h");
    for (const char* left : {"bin", "arri", "locks"}) EXPECT_FALSE(QFileInfo::exists(kestrix + "/" + left));
    EXPECT_TRUE(QFileInfo::exists(brellum + "/bin/ffmpeg"));   // the old folder stays as it was
    // No work folder is left behind.
    EXPECT_EQ(QDir(home.data("")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"Brellum", "Kestrix", "Tarvo"}));

    // Kestrix exists after the first run, so the second call returns false and logs nothing.
    lines.clear();
    EXPECT_FALSE(AppSupport::migrateFromTarvo(log));
    EXPECT_TRUE(lines.isEmpty());
}

TEST(AppSupportMigration, APlainFileInTheWayStopsTheMigration)
{
    FakeHome home;
    // Brellum is a file here while Tarvo is a usable folder: the migration must not fall through
    // to Tarvo.
    writeFile(home.data("Brellum"), "not a folder");
    writeFile(home.data("Tarvo/history.json"), "[]");
    EXPECT_FALSE(AppSupport::migrateFromTarvo());
    EXPECT_FALSE(QFileInfo::exists(home.data("Kestrix")));
}

TEST(AppSupportMigration, TarvoFolderAndEntriesThatCannotBeRead)
{
    FakeHome home;
    const QString tarvo = home.data("Tarvo");
    writeFile(tarvo + "/settings.json", "{}");
    writeFile(tarvo + "/sub/a", "a");
    // A pipe cannot be copied as a file: listed, the rest copied.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tarvo + "/pipe").constData(), 0600), 0);
    // This pipe sits one level down, beside the readable sub/a. The whole of sub is then left out,
    // and the log names the top-level entry "sub", not "sub/zpipe".
    ASSERT_EQ(::mkfifo(QFile::encodeName(tarvo + "/sub/zpipe").constData(), 0600), 0);
    QStringList lines;
    EXPECT_TRUE(AppSupport::migrateFromTarvo([&](const QString& l) { lines << l; }));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("; not copied (could not be read): pipe, sub")) << lines[0].toStdString();
    const QString kestrix = home.data("Kestrix");
    EXPECT_EQ(readFile(kestrix + "/settings.json"), "{}");
    EXPECT_FALSE(QFileInfo::exists(kestrix + "/sub"));   // no half-copied folder
}

TEST(AppSupportMigration, ExistingTargetAndFailures)
{
    TempDir tmp;
    writeFile(tmp.file("old/a"), "a");
    writeFile(tmp.file("new/keep"), "k");
    QStringList lines;
    auto log = [&](const QString& l) { lines << l; };
    // An existing target and a missing source both return false without a log line, which is why
    // the count after the later failure is exactly one.
    EXPECT_FALSE(AppSupport::copyOldFolder(tmp.file("old"), tmp.file("new"), log));
    EXPECT_FALSE(AppSupport::copyOldFolder(tmp.file("missing"), tmp.file("new2"), log));
    EXPECT_TRUE(lines.isEmpty());
    // The work folder cannot be made: one "could not copy" line, nothing left.
    writeFile(tmp.file("blocker"), "x");
    // The parent of the target is a plain file, so no folder can be created below it.
    EXPECT_FALSE(AppSupport::copyOldFolder(tmp.file("old"), tmp.file("blocker/new"), log));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("could not copy the settings from " + tmp.file("old") + " to " +
                                    tmp.file("blocker/new") + ": "));
    // Neither fresh nor fresh/deep exists yet; the copy has to create the missing parents itself.
    EXPECT_TRUE(AppSupport::copyOldFolder(tmp.file("old"), tmp.file("fresh/deep/new"), log));
    EXPECT_EQ(readFile(tmp.file("fresh/deep/new/a")), "a");
}
