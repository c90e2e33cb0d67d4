// The texts and rules of the settings pages, by table, and the settings form over the real model:
// every write is saved at once, the values that live only while the program runs are never
// saved, and the last hardware check is read from the support folder.
#include "ModelFixtures.h"

#include "model/HardwareModel.h"
#include "model/SettingsModel.h"
#include "texts/Shortcuts.h"

#include "hardware/HwTest.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>

#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
namespace T = tarvoapp::SettingsTexts;

// Keys and titles are gathered in one pass over sections() and compared as whole lists, so a
// section added, dropped or moved fails here, and so does a title that comes out at another place
// than its key.
TEST(SettingsTexts, SectionsInSidebarOrderWithTheirTitles)
{
    QStringList keys, titles;
    for (SettingsSection s : T::sections()) {
        keys << sectionName(s);
        titles << T::sectionTitle(s);
    }
    EXPECT_EQ(keys, (QStringList {"folders", "verify", "analysis", "proxy", "report", "decoders", "hardware"}));
    EXPECT_EQ(titles, (QStringList {"Folders", "Verify", "Analysis", "Proxy", "Report", "Decoders", "Hardware"}));
}

// The parts in angle brackets are literal text for the reader, not slots to fill: the date goes in
// and "<disk>" and "<card name>" come out unchanged. The form and the window show this same line.
TEST(SettingsTexts, StructureLineKeepsItsPlaceholders)
{
    EXPECT_EQ(T::structureLine("2025-03-14"), QStringLiteral("<disk>/2025-03-14/<card name>/"));
}

// A refused text must give an empty optional. An optional that holds an invalid QDate would not
// equal std::nullopt, so a parser that hands back whatever QDate made of the text fails on the
// refused rows.
TEST(SettingsTexts, TypedDatesAreTakenOnlyWhenTheyNameADay)
{
    const struct {
        const char* text;
        std::optional<QDate> date;
    } cases[] = {
        {"2025-03-14", QDate(2025, 3, 14)},
        {"2024-02-29", QDate(2024, 2, 29)},   // a leap day
        {"2023-02-29", std::nullopt},         // not a leap year
        {"2025-02-30", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-3-14", std::nullopt},          // the month needs two digits
        {"25-03-14", std::nullopt},
        {"14.03.2025", std::nullopt},
        {"2025-03-14x", std::nullopt},
        {" 2025-03-14", std::nullopt},        // the field trims before it asks
        {"0000-01-01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(T::parseDate(QString::fromUtf8(c.text)), c.date) << c.text;
    // The year is padded to four digits, 987 to "0987", which keeps the written date in the
    // ten-character shape that parseDate() asks for.
    EXPECT_EQ(T::dateText(QDate(987, 1, 2)), QStringLiteral("0987-01-02"));
}

// The typed text is quoted back as it stands. A text of blanks counts as empty and gets its own
// wording, since quotes around nothing would tell the reader little.
TEST(SettingsTexts, DateProblemNamesWhatWasTyped)
{
    EXPECT_EQ(T::dateProblem("14.03.2025"),
              QStringLiteral("\u201C14.03.2025\u201D is not a date. Type it as yyyy-MM-dd, for example 2025-03-14."));
    EXPECT_EQ(T::dateProblem(" "), QStringLiteral("An empty date is not a date. Type it as yyyy-MM-dd, for example 2025-03-14."));
}

// The grid has a fixed size of 42 cells, six weeks of seven days. A month of 31 days that starts
// on a Sunday needs 6 leading cells and 31 of its own, 37 together, which five weeks (35) could
// not hold. The start is the 1st moved back by its weekday number less one: June 2025 starts on a
// Sunday (7), so six days back gives May 26, while February 2021 starts on a Monday and moves by
// none.
TEST(SettingsTexts, MonthGridStartsOnTheMondayOnOrBeforeTheFirst)
{
    const struct {
        int year, month;
        QDate first;
        const char* title;
    } cases[] = {
        {2026, 12, QDate(2026, 11, 30), "December 2026"},   // the 1st is a Tuesday
        {2021, 2, QDate(2021, 2, 1), "February 2021"},      // the 1st is a Monday
        {2025, 6, QDate(2025, 5, 26), "June 2025"},         // the 1st is a Sunday
        {2024, 1, QDate(2024, 1, 1), "January 2024"},
    };
    for (const auto& c : cases) {
        const QList<QDate> cells = T::monthCells(c.year, c.month);
        // A fatal check, because first() and the indexing below need a filled list.
        ASSERT_EQ(cells.size(), 42) << c.title;
        EXPECT_EQ(cells.first(), c.first) << c.title;
        EXPECT_EQ(cells.first().dayOfWeek(), 1) << c.title;
        // With the first cell known, steps of exactly one day fix the whole grid, also where it
        // crosses the end of a month or a year.
        for (int i = 1; i < cells.size(); ++i) EXPECT_EQ(cells[i - 1].daysTo(cells[i]), 1);
        // Every day of the month is in the grid.
        const QDate last = QDate(c.year, c.month, 1).addMonths(1).addDays(-1);
        // The last day is the 1st of the next month less one day, for February 2021 March 1 less
        // one, the 28th. The grid starts on or before the 1st and has no gaps, so finding the last
        // day shows that the days between are there as well.
        EXPECT_TRUE(cells.contains(last)) << c.title;
        EXPECT_EQ(T::monthTitle(c.year, c.month), QString::fromUtf8(c.title));
    }
    EXPECT_EQ(T::weekdayHeads(), (QStringList {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"}));
}

// Options and labels are two lists paired by position: "fastest" at index 0 is shown as "Fastest
// in the copy". The option is the value that ends up in the saved settings, so a label can be
// reworded, but a changed option no longer matches what earlier settings hold.
TEST(SettingsTexts, PickersStoreStableValues)
{
    EXPECT_EQ(T::appearanceOptions(), (QStringList {"dark", "light", "system"}));
    EXPECT_EQ(T::appearanceLabels(), (QStringList {"Dark", "Light", "System"}));
    EXPECT_EQ(T::primaryOptions(), (QStringList {"fastest", "first"}));
    EXPECT_EQ(T::primaryLabels(), (QStringList {"Fastest in the copy", "First destination"}));
}

// With verification on there is no warning at all, an empty optional rather than an empty text, so
// the caller can tell from the result alone whether to show the line.
TEST(SettingsTexts, VerifyWarningOnlyWhileVerificationIsOff)
{
    EXPECT_EQ(T::verifyOffWarning(true), std::nullopt);
    EXPECT_EQ(T::verifyOffWarning(false),
              QStringLiteral("Without verification you can't be sure the data on the disk is good."));
}

// The notice needs two things at once: analysis or proxies are asked for, and at least one of the
// two tools is missing. The wording is the same whether one or both are missing, so one text
// serves for the whole table.
TEST(SettingsTexts, ToolsNoticeFollowsWhatIsAskedAndWhatIsThere)
{
    const QString notice =
        QStringLiteral("ffmpeg/ffprobe not found \u2014 thumbnails and proxies will be skipped, copy and verification will run.");
    const struct {
        bool analysis, proxies;
        bool ffmpeg, ffprobe;
        bool shows;
    } cases[] = {
        {false, false, false, false, false},   // nothing asked: no notice even with both missing
        {true, false, true, true, false},
        {true, false, true, false, true},      // ffprobe missing
        {true, false, false, true, true},
        {false, true, true, false, true},      // proxies alone ask for the tools too
        {false, true, true, true, false},
        {true, true, false, false, true},
    };
    for (const auto& c : cases) {
        // Settings and tools are made anew for each row, so nothing carries over from the row
        // before. A tool path left unset is what stands for a missing tool.
        tarvo::AppSettings s;
        s.analyzeClips = c.analysis;
        s.proxy.enabled = c.proxies;
        tarvo::ExternalTools t;
        if (c.ffmpeg) t.ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
        if (c.ffprobe) t.ffprobe = QStringLiteral("/usr/bin/ffprobe");
        // Wrapping the notice in std::optional gives the conditional a type that std::nullopt can
        // convert to; a bare QString beside std::nullopt would not compile. The flags streamed
        // after it name the failing row.
        EXPECT_EQ(T::toolsNotice(s, t), c.shows ? std::optional(notice) : std::nullopt)
            << c.analysis << c.proxies << c.ffmpeg << c.ffprobe;
    }
}

// The problem text is made by the caller and passed through unchanged; lutNotice() decides just
// whether it is shown. With proxies on, the same problem gives no notice, which keeps it from
// being shown twice.
TEST(SettingsTexts, LutNoticeOnlyWhileProxiesAreOff)
{
    const QString problem = QStringLiteral("LUT not found: a.cube \u2014 choose another one or remove it.");
    tarvo::AppSettings s;
    s.proxy.enabled = false;
    EXPECT_EQ(T::lutNotice(s, problem), problem);
    EXPECT_EQ(T::lutNotice(s, std::nullopt), std::nullopt);
    s.proxy.enabled = true;
    EXPECT_EQ(T::lutNotice(s, problem), std::nullopt) << "the proxy page shows it then";
}

// The outputs are compared by position, so their order is part of the check. The fatal size check
// comes first because the lines after it index into the list.
TEST(SettingsTexts, ThreeOutputsInOrder)
{
    const QList<T::Output> out = T::outputs();
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].name, "PDF and HTML report");
    EXPECT_EQ(out[0].detail, "clips, thumbnails, LUTs");
    EXPECT_EQ(out[1].name, "ASC MHL");
    EXPECT_EQ(out[1].detail, "hash list for post");
    EXPECT_EQ(out[2].name, "Text and JSON report");
    EXPECT_EQ(out[2].detail, "every file, every disk");
}

// The rows have a fixed order whether or not a tool was found, and other tests rely on it: row 0
// is ffmpeg, 1 ffprobe, 3 REDline. A tool without a path reads "not found" and has an empty tip;
// one with a path gives that path for both.
TEST(SettingsTexts, FiveToolRowsWithTheirPathsOrNotFound)
{
    tarvo::ExternalTools t;
    t.ffprobe = QStringLiteral("/opt/tools/ffprobe");
    t.artCmd = QStringLiteral("/opt/arri/art-cmd");
    const QList<T::ToolRow> rows = T::toolRows(t);
    ASSERT_EQ(rows.size(), 5);
    const struct {
        const char *key, *name, *purpose, *line, *tip;
    } want[] = {
        {"ffmpeg", "ffmpeg", "proxies, thumbnails", "not found", ""},
        {"ffprobe", "ffprobe", "clip metadata", "/opt/tools/ffprobe", "/opt/tools/ffprobe"},
        {"brawDecoder", "braw-decode", "Blackmagic RAW", "not found", ""},
        {"redline", "REDline", "RED R3D", "not found", ""},
        {"artCmd", "art-cmd", "ARRIRAW", "/opt/arri/art-cmd", "/opt/arri/art-cmd"},
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i].key, want[i].key);
        EXPECT_EQ(rows[i].name, want[i].name);
        EXPECT_EQ(rows[i].purpose, want[i].purpose);
        EXPECT_EQ(rows[i].pathLine(), want[i].line);
        EXPECT_EQ(rows[i].tip(), want[i].tip);
    }
    // Every key is one the model's tool picker takes.
    for (const T::ToolRow& r : rows) EXPECT_TRUE(tarvo::ExternalTools::fieldNames().contains(r.key)) << r.key.toStdString();
}

// A tool file the person chose but that is never run (the tool is then looked for elsewhere)
// is named with the reason on its row.
TEST(SettingsTexts, AChosenToolThatCannotBeRunSaysWhy)
{
    // Three scripts are set up that differ in one respect each, so a refusal can have just one
    // cause: `good` may be run and lies in a folder of the owner's alone, `plain` lies beside it
    // without the execute bit, and `open` has the same rights as `good` but lies in a folder that
    // others may write to.
    tarvotest::TempDir tmp;
    const QString good = tmp.file("bin/ffmpeg");
    tarvotest::writeFile(good, "#!/bin/sh\n");
    QFile::setPermissions(good, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The folder's own rights matter as much as the file's: if others could write to it, `good`
    // would be refused for the reason that the last row expects of `open`. The owner keeps the
    // execute bit, without which the files inside could not be reached.
    QFile::setPermissions(tmp.file("bin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString plain = tmp.file("bin/ffprobe");
    tarvotest::writeFile(plain, "#!/bin/sh\n");
    QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner);
    const QString open = tmp.file("shared/ffmpeg");
    tarvotest::writeFile(open, "#!/bin/sh\n");
    QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // chmod sets these bits exactly as given, whatever the umask of the person who runs the tests.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.file("shared")).constData(), 0777), 0);
    // The rule also looks at the folders above the file. Where the temporary folder itself lies
    // below one that others can change, even `good` is refused and the table would fail for a
    // reason outside the code, so the test is skipped.
    if (!tarvo::ExternalTools::isUsable(good)) GTEST_SKIP() << "the temporary folder is not trusted here";

    // An empty text in the last column means that there is nothing to complain about, both for a
    // usable file and for no choice at all. A relative path gets its own reason and is not
    // reported as a file that is not there.
    const struct {
        const char* what;
        std::optional<QString> chosen;
        QString refused;
    } cases[] = {
        {"none chosen", std::nullopt, QString()},
        {"an empty path", QString(), QString()},
        {"usable", good, QString()},
        {"not a full path", QStringLiteral("bin/ffmpeg"), "bin/ffmpeg is not used \u2014 it is not a full path"},
        {"gone", tmp.file("bin/gone"), tmp.file("bin/gone") + " is not used \u2014 the file is not there"},
        {"a folder", tmp.file("bin"), tmp.file("bin") + " is not used \u2014 it is a folder"},
        {"no execute bit", plain, plain + " is not used \u2014 it is not executable"},
        {"in a folder anyone may write to", open,
         open + " is not used \u2014 other users can change it or a folder above it"},
    };
    for (const auto& c : cases) EXPECT_EQ(T::toolRefusal(c.chosen), c.refused) << c.what;

    // On the rows: the chosen file's reason beside the tool that is in use instead.
    tarvo::ExternalTools chosen;
    // The two records are kept apart on purpose: a row takes its path from the tools in use and
    // its reason from the chosen ones. The ffprobe row therefore shows /usr/bin/ffprobe together
    // with the reason why `plain` was passed over, and the ffmpeg row, where both are the same
    // usable file, has no reason.
    chosen.ffprobe = plain;
    chosen.ffmpeg = good;
    tarvo::ExternalTools inUse;
    inUse.ffprobe = QStringLiteral("/usr/bin/ffprobe");
    inUse.ffmpeg = good;
    const QList<T::ToolRow> rows = T::toolRows(inUse, chosen);
    EXPECT_EQ(rows[0].refused, QString());
    EXPECT_EQ(rows[1].refused, plain + " is not used \u2014 it is not executable");
    EXPECT_EQ(rows[1].pathLine(), QStringLiteral("/usr/bin/ffprobe"));
}

TEST(SettingsTexts, LastCheckSummaryCountsWarningsOnly)
{
    EXPECT_EQ(tarvoapp::HardwareText::summary(std::nullopt), QStringLiteral("Not checked yet"));
    // Builds a result with a fixed time and one piece of advice per kind given. The text "x" plays
    // no part, so the rows below differ just in what is counted.
    const auto check = [](std::initializer_list<tarvo::AdviceKind> kinds) {
        tarvo::HwTestResult r;
        r.time = QDateTime(QDate(2025, 3, 14), QTime(9, 5));
        for (tarvo::AdviceKind k : kinds) r.advice.push_back({k, QStringLiteral("x")});
        return tarvoapp::HardwareText::summary(r);
    };
    using K = tarvo::AdviceKind;
    // Info and tips do not count, so {warning, warning, info, warning} makes 3. The word is
    // singular for one, and zero reads "no warnings". The hour has no leading zero but the minutes
    // do, hence "9:05".
    EXPECT_EQ(check({}), QStringLiteral("Last check Mar 14, 2025 9:05 \u00B7 no warnings"));
    EXPECT_EQ(check({K::info, K::tip}), QStringLiteral("Last check Mar 14, 2025 9:05 \u00B7 no warnings"));
    EXPECT_EQ(check({K::warning, K::tip}), QStringLiteral("Last check Mar 14, 2025 9:05 \u00B7 1 warning"));
    EXPECT_EQ(check({K::warning, K::warning, K::info, K::warning}),
              QStringLiteral("Last check Mar 14, 2025 9:05 \u00B7 3 warnings"));
    // A one-digit day and a late hour: the day is written without a leading zero, and the clock
    // runs to 23 instead of turning to 11 with a PM.
    tarvo::HwTestResult late;
    late.time = QDateTime(QDate(2025, 12, 1), QTime(23, 59));
    EXPECT_EQ(tarvoapp::HardwareText::summary(late), QStringLiteral("Last check Dec 1, 2025 23:59 \u00B7 no warnings"));
}

// The expected texts are put together from the Shortcuts constants instead of being typed out.
// When a shortcut is bound to another key, this test goes on passing as long as the help text
// takes the key from the same constant, and fails if the key was written into the text by hand.
TEST(SettingsTexts, ShortcutsInTextsComeFromTheBoundConstants)
{
    EXPECT_EQ(T::verifyBackupHelp(), "Checks an earlier backup on a destination against its ASC MHL, without the card (" +
                                         Shortcuts::verifyBackup + ").");
    EXPECT_EQ(T::portsHelp(),
              "Name your USB ports in the Hardware window (" + Shortcuts::hardware +
                  ") \u2014 the names show in the speed table and the advice.");
}

// The loop walks the whole map, so a text added to fixedTexts() is checked without a change here.
// An empty text fails too, which catches a key that was added without its words.
TEST(SettingsTexts, NoTextNamesTheOtherPlatform)
{
    const QVariantMap texts = T::fixedTexts();
    EXPECT_EQ(texts.value("reportSubtitle").toString(),
              QStringLiteral("Always written \u2014 into the card folder on every disk and on this computer."));
    EXPECT_EQ(texts.value("decodersNotice").toString(),
              QStringLiteral("Canon Cinema RAW Light and Sony X-OCN are copied and verified; proxies for them can't be "
                             "made on Linux yet."));
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        const QString t = it.value().toString();
        EXPECT_FALSE(t.isEmpty()) << it.key().toStdString();
        // The two escapes are the Command and Shift signs of Mac menus. The search is for a part
        // of the text and minds upper and lower case: "Machine" at the start of a sentence would
        // be caught by "Mac", "machine" further on would not.
        for (const char* word : {"Mac", "\u2318", "\u21E7", "Finder"})
            EXPECT_FALSE(t.contains(QString::fromUtf8(word))) << it.key().toStdString() << ": " << t.toStdString();
    }
}

// ---- The form over the real model.

namespace {

// Puts a real AppModel over a temporary folder, settings kept in memory and pickers answered by
// the test. The tests act through the form and then compare three places: the form itself, the
// model, and what reached the storage.
class SettingsForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppModel::Services s;
        s.roots.mountBases = {tmp.path() + "/media/"};
        s.supportFolder = tmp.file("support");
        s.settingsStorage = storage;
        s.pickers = pickers;
        // No volumes and no connections are reported, so the drives of the machine that runs the
        // tests have no influence on the results.
        s.listVolumes = [](const QStringList&) { return VolumeScan(); };
        s.connectionOf = [](const QString&) { return std::optional<QString>(); };
        // The chosen paths are handed back as found without a look at the disk. That is why a test
        // may pick /opt/x/REDline although no such file exists.
        s.resolveTools = [](const tarvo::ExternalTools& t) { return t; };
        s.luts = &luts;
        s.watchMounts = false;
        s.timers = false;
        // The hardware check answers what the test has put ready; it runs on the model's queue,
        // after the test has set it.
        s.hardwareSetup = [this](tarvoapp::HardwareModel::Setup& setup) {
            // The arguments are ignored and nextCheck is read at the moment of the call, so a
            // quick check and a measurement give the same result unless the test changes nextCheck
            // between them.
            setup.check = [this](const QStringList&, const QStringList&, bool, int64_t, const tarvo::PortNames&, bool,
                                 const tarvo::HwTest::CancelQuery&) { return nextCheck; };
        };
        model = std::make_unique<AppModel>(s, false);
        ASSERT_TRUE(waitFor([&] { return model->historyLoaded(); }));
        // The form belongs to the model and is held here as a plain pointer, good for as long as
        // the model lives. A fatal failure in SetUp keeps the test body from running, so the tests
        // can use it without asking again.
        form = model->settingsForm();
        ASSERT_TRUE(form);
    }
    // Decodes what was written to the storage and not what the model holds in memory, so a setter
    // that changes the model but forgets to save is noticed.
    tarvo::AppSettings stored() const { return tarvo::SettingsStore::decode(storage->stored, luts); }
    // Runs one check in the hardware window's model, as its buttons do, and waits for its end.
    bool runCheck(bool measure)
    {
        bool done = false;
        // Connected before the run starts, so that the end of a fast check can't be missed.
        const auto c = QObject::connect(model->hardware(), &tarvoapp::HardwareModel::checkFinished, [&] { done = true; });
        model->hardware()->run(measure);
        const bool ok = waitFor([&] { return done; });
        // The slot writes to a local variable of this call, so the connection has to go before the
        // return, also when the wait ran out. Otherwise a later check would write to a variable
        // that is gone.
        QObject::disconnect(c);
        return ok;
    }

    tarvo::HwTestResult nextCheck;
    tarvotest::TempDir tmp;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    tarvo::LutCatalog luts;
    // Declared after the storage, the pickers, the LUT catalog and the folder because members are
    // destroyed in reverse order: the model goes first, while what it points to and the result its
    // check reads still exist.
    std::unique_ptr<AppModel> model;
    SettingsModel* form = nullptr;
};

} // namespace

TEST_F(SettingsForm, EveryControlIsSavedTheMomentItChanges)
{
    // The rows share one form, so the changes pile up and their order counts. verifyPrimary has to
    // come before verifyInProxy: once the latter is off, a change of the primary drive is refused
    // and its row would see no write.
    const struct {
        const char* property;
        QVariant value;
        std::function<QVariant(const tarvo::AppSettings&)> read;
    } cases[] = {
        {"suggestFromClips", false, [](const tarvo::AppSettings& s) { return QVariant(s.naming.suggestFromClips); }},
        {"oneJobAtATime", true, [](const tarvo::AppSettings& s) { return QVariant(s.oneJobAtATime); }},
        {"appearance", "light", [](const tarvo::AppSettings& s) { return QVariant(s.appearance); }},
        {"appearance", "system", [](const tarvo::AppSettings& s) { return QVariant(s.appearance); }},
        {"autoDestinations", false, [](const tarvo::AppSettings& s) { return QVariant(s.autoDestinations); }},
        {"verify", false, [](const tarvo::AppSettings& s) { return QVariant(s.verify); }},
        {"verifyPrimary", "first", [](const tarvo::AppSettings& s) { return QVariant(s.verifyPrimary); }},
        {"verifyInProxy", false, [](const tarvo::AppSettings& s) { return QVariant(s.verifyInProxy); }},
        {"analyzeClips", false, [](const tarvo::AppSettings& s) { return QVariant(s.analyzeClips); }},
        {"dayReport", false, [](const tarvo::AppSettings& s) { return QVariant(s.outputs.dayReport); }},
    };
    for (const auto& c : cases) {
        const int writes = storage->writes;
        // Set by name, as QML does. setProperty() returns false for a name the class does not
        // declare, so a mistyped or renamed property fails here instead of quietly becoming a
        // dynamic one.
        EXPECT_TRUE(form->setProperty(c.property, c.value)) << c.property;
        // Exactly one write: none would lose the change when the program ends, and two would mean
        // that the setter saves a state in between.
        EXPECT_EQ(storage->writes, writes + 1) << c.property;
        EXPECT_EQ(c.read(stored()), c.value) << c.property;
        EXPECT_EQ(form->property(c.property), c.value) << c.property;
    }
    // The other output fields stay as they were.
    EXPECT_TRUE(stored().outputs.clipListCsv);
    // One neighbour is on and the other off, so a save that cleared or filled the whole group to
    // set dayReport would show in one of the two.
    EXPECT_FALSE(stored().outputs.clipListAle);
}

TEST_F(SettingsForm, PrimaryDriveCannotChangeWhileVerifyDuringProxiesIsOff)
{
    form->setVerifyInProxy(false);
    // Counted after the switch was turned off, because that change is itself saved.
    const int writes = storage->writes;
    form->setVerifyPrimary(QStringLiteral("first"));
    EXPECT_EQ(storage->writes, writes);
    EXPECT_EQ(form->verifyPrimary(), QStringLiteral("fastest"));
    form->setVerifyInProxy(true);
    form->setVerifyPrimary(QStringLiteral("first"));
    EXPECT_EQ(stored().verifyPrimary, QStringLiteral("first"));
}

// The three setters take effect in the model, yet the write count stays where it was. The date and
// the report choice are read back from the model, which shows that they were taken and not just
// ignored.
TEST_F(SettingsForm, RunTimeValuesAreNeverSaved)
{
    const int writes = storage->writes;
    form->setUseCustomDate(true);
    EXPECT_TRUE(form->setCustomDateText(QStringLiteral("2025-03-14")));
    form->setSaveVerifyReport(false);
    EXPECT_EQ(storage->writes, writes);
    EXPECT_EQ(model->dateString(), QStringLiteral("2025-03-14"));
    EXPECT_EQ(form->structureLine(), QStringLiteral("<disk>/2025-03-14/<card name>/"));
    EXPECT_FALSE(model->saveVerifyReport());
    EXPECT_FALSE(form->saveVerifyReport());
}

TEST_F(SettingsForm, ABadDateIsRefusedWithAReasonAndTheDateStays)
{
    form->setUseCustomDate(true);
    ASSERT_TRUE(form->setCustomDateText(QStringLiteral("2025-03-14")));
    EXPECT_TRUE(form->dateProblem().isEmpty());
    // The text has the right shape but February has no 30th, so it is the calendar that refuses
    // it. The date taken before stays in force.
    EXPECT_FALSE(form->setCustomDateText(QStringLiteral("2025-02-30")));
    EXPECT_EQ(form->dateProblem(), T::dateProblem(QStringLiteral("2025-02-30")));
    EXPECT_EQ(model->dateString(), QStringLiteral("2025-03-14"));
    // A good date clears the reason.
    form->pickDate(QStringLiteral("2025-04-01"));
    EXPECT_TRUE(form->dateProblem().isEmpty());
    EXPECT_EQ(model->dateString(), QStringLiteral("2025-04-01"));
    // Turning the custom date off keeps it for the next time.
    form->setUseCustomDate(false);
    // Without a custom date this fixture has no fixed day, so the test can say just that the
    // custom one is no longer used.
    EXPECT_NE(model->dateString(), QStringLiteral("2025-04-01"));
    form->setUseCustomDate(true);
    EXPECT_EQ(model->dateString(), QStringLiteral("2025-04-01"));
    // A month is one number, the year times 12 plus the month counted from zero: April 2025 is
    // 24300 + 3 = 24303.
    EXPECT_EQ(form->customMonth(), 2025 * 12 + 3);
}

TEST_F(SettingsForm, MonthCellsMarkTheChosenDay)
{
    form->setCustomDateText(QStringLiteral("2026-12-13"));
    const QVariantList cells = form->monthCells(form->customMonth());
    ASSERT_EQ(cells.size(), 42);
    // Counting the marks over the whole grid, rather than stopping at the first, also catches a
    // second marked cell.
    int chosen = 0;
    for (const QVariant& v : cells) {
        const QVariantMap m = v.toMap();
        if (m.value("chosen").toBool()) {
            ++chosen;
            EXPECT_EQ(m.value("date").toString(), QStringLiteral("2026-12-13"));
            EXPECT_EQ(m.value("day").toInt(), 13);
        }
    }
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(cells.first().toMap().value("date").toString(), QStringLiteral("2026-11-30"));
    EXPECT_FALSE(cells.first().toMap().value("inMonth").toBool());
    EXPECT_EQ(form->monthTitle(form->customMonth()), QStringLiteral("December 2026"));
    // Because a month is a single number, stepping over the end of a year is plain addition:
    // December 2026 is 24323, and 24324 is 2027 times 12 with nothing left over, January 2027.
    EXPECT_EQ(form->monthTitle(form->customMonth() + 1), QStringLiteral("January 2027"));
    EXPECT_EQ(form->monthTitle(form->customMonth() - 12), QStringLiteral("December 2025"));
}

TEST_F(SettingsForm, ToolRowsFollowThePickedTool)
{
    // The scripted answer has to be in place before pickTool() asks for it.
    pickers->files.push_back(QStringLiteral("/opt/x/REDline"));
    model->pickTool(QStringLiteral("redline"));
    ASSERT_TRUE(waitFor([&] { return !model->resolvingTools(); })) << "the tools are looked for off the GUI thread";
    const QVariantList rows = form->toolList();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[3].toMap().value("name").toString(), QStringLiteral("REDline"));
    EXPECT_EQ(rows[3].toMap().value("pathLine").toString(), QStringLiteral("/opt/x/REDline"));
    EXPECT_TRUE(rows[3].toMap().value("found").toBool());
    EXPECT_EQ(rows[0].toMap().value("pathLine").toString(), QStringLiteral("not found"));
}

TEST_F(SettingsForm, AToolRowSaysWhyTheChosenFileIsNotUsed)
{
    const QString plain = tmp.file("tools/ffmpeg");
    tarvotest::writeFile(plain, "#!/bin/sh\n");
    QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner);
    tarvo::AppSettings s = model->settings();
    // The whole record is copied, changed in one field and handed back, so the other settings stay
    // as they were.
    s.tools.ffmpeg = plain;
    model->setSettings(s);
    ASSERT_TRUE(waitFor([&] { return !model->resolvingTools(); })) << "the tools are looked for off the GUI thread";
    // value(0) gives an empty value when there is no such row, so a missing row fails the
    // comparisons below instead of crashing the test. The fixture's resolver accepts this file,
    // yet the row still has a reason: the refusal is worked out from the chosen path itself.
    const QVariantMap row = form->toolList().value(0).toMap();
    EXPECT_EQ(row.value("key").toString(), QStringLiteral("ffmpeg"));
    EXPECT_EQ(row.value("refused").toString(), plain + QStringLiteral(" is not used \u2014 it is not executable"));
    EXPECT_EQ(form->toolList().value(1).toMap().value("refused").toString(), QString());
}

TEST_F(SettingsForm, HardwarePageReadsTheLastSavedCheck)
{
    EXPECT_EQ(form->hardwareSummary(), QStringLiteral("Not checked yet"));
    tarvo::HwTestResult r;
    r.time = QDateTime(QDate(2025, 3, 14), QTime(9, 5));
    r.advice.push_back({tarvo::AdviceKind::warning, QStringLiteral("slow port")});
    tarvo::HwTest::save(r, tmp.file("support/hwtest.json"));
    // The spy is set up before the page is opened, since opening it is what makes the saved file
    // be read. The reading ends later, so the test waits for the signal.
    QSignalSpy changed(form, &SettingsModel::hardwareSummaryChanged);
    model->setSettingsSectionName(QStringLiteral("hardware"));
    ASSERT_TRUE(waitFor([&] { return changed.count() > 0; }));
    EXPECT_EQ(form->hardwareSummary(), QStringLiteral("Last check Mar 14, 2025 9:05 \u00B7 1 warning"));
    EXPECT_EQ(form->hardwareSummary(), model->hardware()->summary()) << "one model of the last check";
}

TEST_F(SettingsForm, HardwareLineFollowsChecksThatEndWhileThePageIsShown)
{
    model->setSettingsSectionName(QStringLiteral("hardware"));
    // The reading of the saved check has to be over before the spy is made; its signal would
    // otherwise be counted with those of the checks below.
    ASSERT_TRUE(waitFor([&] { return model->hardware()->loaded(); }));
    EXPECT_EQ(form->hardwareSummary(), QStringLiteral("Not checked yet"));
    QSignalSpy changed(form, &SettingsModel::hardwareSummaryChanged);

    // A quick check in the hardware window.
    nextCheck.time = QDateTime(QDate(2025, 3, 14), QTime(9, 5));
    nextCheck.advice = {{tarvo::AdviceKind::warning, QStringLiteral("slow port")},
                        {tarvo::AdviceKind::warning, QStringLiteral("shared controller")}};
    ASSERT_TRUE(runCheck(false));
    EXPECT_EQ(form->hardwareSummary(), QStringLiteral("Last check Mar 14, 2025 9:05 \u00B7 2 warnings"));
    EXPECT_EQ(changed.count(), 1);

    // A measurement, saved: the line takes its time and its count.
    nextCheck.time = QDateTime(QDate(2025, 3, 14), QTime(10, 40));
    nextCheck.advice = {};
    nextCheck.measurements.push_back(tarvo::DriveMeasurement {});
    ASSERT_TRUE(runCheck(true));
    EXPECT_EQ(form->hardwareSummary(), QStringLiteral("Last check Mar 14, 2025 10:40 \u00B7 no warnings"));
    // The count runs on from the quick check, so 2 means one signal for each of the two checks.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(SettingsForm, TypingTakesOnlyAWholeDayAndSaysNothingMeanwhile)
{
    form->setUseCustomDate(true);
    ASSERT_TRUE(form->setCustomDateText(QStringLiteral("2026-12-13")));
    // Each step of typing "2025-03-14" over the old text.
    const QString full = QStringLiteral("2025-03-14");
    // The longest part typed here is "2025-03-1". A lenient reading would take it for March 1 and
    // make the date jump before the last key, so the two-digit rule matters while typing as well.
    // Unlike setCustomDateText(), typeCustomDate() gives no reason for a text it can't take yet.
    for (int n = 1; n < full.size(); ++n) {
        form->typeCustomDate(full.left(n));
        EXPECT_EQ(model->dateString(), QStringLiteral("2026-12-13")) << full.left(n).toStdString();
        EXPECT_TRUE(form->dateProblem().isEmpty()) << full.left(n).toStdString();
    }
    form->typeCustomDate(full);
    EXPECT_EQ(model->dateString(), full);
}
