// The settings file as the program keeps it, under the faults of the file itself: a FIFO, a
// damaged record, random bytes, a folder and an unreadable file at its path. Reading never waits on what stands
// there, nothing the person chose is overwritten without a copy kept beside it, and the window is
// told once what happened and where the old file is.
#include "ModelFixtures.h"

#include "cards/HistoryRecorder.h"
#include "desktop/SettingsFile.h"
#include "foundation/Messages.h"
#include "platform/ChildStat.h"
#include "platform/HeldCalls.h"
#include "settings/SettingsDefaults.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <future>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using tarvoapp::SettingsFile;

namespace {

// The record a person saved: MD5 and the light appearance, nothing like the defaults.
QByteArray personsRecord()
{
    tarvo::AppSettings s;
    s.hash = QStringLiteral("md5");
    s.appearance = QStringLiteral("light");
    return *tarvo::SettingsStore::encode(s);
}

// The files beside `path` that the set-aside made.
QStringList keptBeside(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.absolutePath())
        .entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

// Reads on a thread of its own, so a read that waits fails the test instead of hanging it; a
// FIFO reader still waiting is freed by a writer that comes and goes.
std::optional<QByteArray> readBounded(SettingsFile& file, bool* ended)
{
    auto reading = std::async(std::launch::async, [&] { return file.read(); });
    *ended = reading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!*ended) {
        const int fd = ::open(QFile::encodeName(file.path()).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return reading.get();
}

} // namespace

TEST(SettingsFile, WhatCannotBeReadIsKeptBesideAndSaidOnce)
{
    enum class Kind { fifo, damaged, folder, loop, randomBytes };
    struct Case {
        const char* what;
        Kind kind;
    };
    const Case cases[] = {
        {"a FIFO at the path", Kind::fifo},
        {"a damaged record", Kind::damaged},
        {"a folder at the path", Kind::folder},
        {"a file that cannot be opened (a link to itself)", Kind::loop},
        {"random bytes", Kind::randomBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tarvotest::TempDir dir;
        const QString path = dir.file("Kestrix/Kestrix.conf");
        QDir().mkpath(dir.file("Kestrix"));
        const QByteArray damaged = "[General]\nsettings=\"{\\\"hash\\\":\\\"md5\\\",\\\"appearance\\\":\\\"light\\\"\n";
        switch (c.kind) {
        case Kind::fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); break;
        case Kind::damaged: tarvotest::writeFile(path, damaged); break;
        case Kind::folder: ASSERT_TRUE(QDir().mkpath(path)); break;
        case Kind::loop: ASSERT_TRUE(QFile::link(path, path)); break;
        case Kind::randomBytes: tarvotest::writeFile(path, tarvotest::randomBytes(2048, 11)); break;
        }

        SettingsFile file(path);
        bool ended = false;
        const std::optional<QByteArray> bytes = readBounded(file, &ended);
        ASSERT_TRUE(ended) << "reading waits on what stands at the path";
        EXPECT_FALSE(bytes) << "the defaults are in use";
        const std::optional<QString> notice = file.takeNotice();
        ASSERT_TRUE(notice);
        EXPECT_FALSE(file.takeNotice()) << "said once";

        if (c.kind == Kind::folder) {
            EXPECT_EQ(*notice, QStringLiteral("Settings cannot be saved: ") + path + QStringLiteral(" is a folder."));
            EXPECT_TRUE(QFileInfo(path).isDir()) << "the folder is left alone";
            EXPECT_TRUE(keptBeside(path).isEmpty());
            file.write(personsRecord());
            EXPECT_FALSE(file.takeNotice()) << "every later change does not say it again";
            EXPECT_TRUE(QFileInfo(path).isDir());
            continue;
        }

        const QStringList kept = keptBeside(path);
        ASSERT_EQ(kept.size(), 1);
        const QString aside = dir.file("Kestrix/") + kept.constFirst();
        EXPECT_EQ(*notice, QStringLiteral("Your settings file could not be read; the defaults are in use. The old file is kept as ")
                               + aside + QLatin1Char('.'));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(aside).constData(), &st), 0);
        if (c.kind == Kind::fifo) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        if (c.kind == Kind::loop) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        if (c.kind == Kind::damaged) {
            EXPECT_EQ(tarvotest::readFile(aside), damaged) << "the person's choices are kept";
        }
        if (c.kind == Kind::randomBytes) {
            EXPECT_EQ(tarvotest::readFile(aside), tarvotest::randomBytes(2048, 11));
        }

        // The next change is saved in a plain file of its own; the kept file stays as it was.
        file.write(personsRecord());
        EXPECT_FALSE(file.takeNotice());
        EXPECT_EQ(tarvo::SettingsDefaults(path).read(), personsRecord());
        EXPECT_EQ(keptBeside(path), kept);
        if (c.kind == Kind::damaged) {
            EXPECT_EQ(tarvotest::readFile(aside), damaged);
        }
    }
}

// A record that reads is used as it is; a record with one value of the wrong type is not damage
// (that value alone keeps its default) and is not set aside.
TEST(SettingsFile, ARecordThatReadsIsUsedAndNothingIsSaid)
{
    tarvotest::TempDir dir;
    const QString path = dir.file("Kestrix.conf");
    ASSERT_TRUE(tarvo::SettingsDefaults(path).write(R"({"hash":"md5","verify":"yes"})"));
    SettingsFile file(path);
    EXPECT_EQ(file.read(), QByteArray(R"({"hash":"md5","verify":"yes"})"));
    EXPECT_FALSE(file.takeNotice());
    EXPECT_TRUE(keptBeside(path).isEmpty());

    SettingsFile none(dir.file("missing/Kestrix.conf"));
    EXPECT_FALSE(none.read()) << "the first start: nothing stored";
    EXPECT_FALSE(none.takeNotice());
}

// The window shows the notice: the model, started over a damaged settings file, holds it as its
// message, and the next change does not overwrite the kept file.
TEST(SettingsFile, TheWindowIsToldWhereTheOldFileIs)
{
    tarvotest::TempDir dir;
    const QString path = dir.file("conf/Kestrix.conf");
    tarvotest::writeFile(path, "[General]\nsettings=not a record\n");
    auto storage = std::make_shared<SettingsFile>(path);
    tarvo::LutCatalog luts;
    tarvoapp::AppModel model(modeltest::quietServices(dir.path(), storage, nullptr, &luts));
    const QStringList kept = keptBeside(path);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(model.messageText(),
              QStringLiteral("Your settings file could not be read; the defaults are in use. The old file is kept as ")
                  + dir.file("conf/") + kept.constFirst() + QLatin1Char('.'));
    model.setAppearance(QStringLiteral("light"));
    EXPECT_EQ(tarvotest::readFile(dir.file("conf/") + kept.constFirst()), QByteArray("[General]\nsettings=not a record\n"));
}

// A damaged card history is set aside by the load; the window says so and where it went, since
// every card now looks never backed up.
TEST(SettingsFile, ADamagedCardHistoryIsNamedInTheWindow)
{
    tarvotest::TempDir dir;
    tarvotest::writeFile(dir.file("support/history.json"), "{\"entries\": [ {\"id\": ");
    tarvo::LutCatalog luts;
    tarvoapp::AppModel model(
        modeltest::quietServices(dir.path(), std::make_shared<modeltest::MemoryStorage>(), nullptr, &luts));
    ASSERT_TRUE(modeltest::waitFor([&] { return model.historyLoaded(); }));
    const QStringList aside = QDir(dir.file("support")).entryList({"history.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(model.messageText(), QStringLiteral("The card history could not be read; it was set aside as ")
                                       + dir.file("support/") + aside.constFirst()
                                       + QStringLiteral(", so earlier backups are not recognised."));
}

// A journal of the card history that cannot be read (a FIFO here) is set aside by the load and
// named in the window; the backups the document holds are still recognised.
TEST(SettingsFile, AnUnreadableHistoryJournalIsNamedInTheWindow)
{
    tarvotest::TempDir dir;
    tarvotest::writeFile(dir.file("support/history.json"), R"({"entries": [], "journal": "0123456789abcdef", "version": 2})");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("support/history.journal")).constData(), 0600), 0);
    tarvo::LutCatalog luts;
    tarvoapp::AppModel model(
        modeltest::quietServices(dir.path(), std::make_shared<modeltest::MemoryStorage>(), nullptr, &luts));
    ASSERT_TRUE(modeltest::waitFor([&] { return model.historyLoaded(); }));
    const QStringList aside =
        QDir(dir.file("support")).entryList({"history.journal.corrupt-*"}, QDir::AllEntries | QDir::System);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(model.messageText(), tarvo::Msg::historyJournalSetAside(dir.file("support/") + aside.constFirst()));
    EXPECT_TRUE(QDir(dir.file("support")).entryList({"history.json.corrupt-*"}).isEmpty());
}

// Each of the program's own files found damaged at the start (random bytes, a FIFO, a folder in
// its place) is moved aside as it stands under a dated name and named in the window's notice; the
// bytes stay as they were, nothing is deleted, and nothing waits on it: the history is read, and
// no thread is left in a call on the file (a quit would blame the disk the file lies on).
TEST(SettingsFile, EachOwnFileFoundDamagedAtTheStartIsKeptAsideAndNamed)
{
    enum class Damage { randomBytes, fifo, folder };
    struct Own {
        const char* what;
        QString name;           // below the support folder; empty for the settings file
        QString keptAs;         // what the name kept aside begins with
        std::function<QString(const QString&)> notice;
    };
    const Own files[] = {
        {"the settings", {}, "Kestrix.conf.damaged-", [](const QString& kept) { return SettingsFile::setAsideText(kept); }},
        {"the card history", "history.json", "history.json.corrupt-",
         [](const QString& kept) { return tarvo::Msg::historySetAside(kept); }},
        {"the card history's journal", "history.journal", "history.journal.corrupt-",
         [](const QString& kept) { return tarvo::Msg::historyJournalSetAside(kept); }},
        {"the note of unwritten records", "history-unwritten.json", "history-unwritten.json.corrupt-",
         [](const QString& kept) { return tarvo::Msg::historyUnwrittenSetAside(kept); }},
    };
    const struct {
        const char* what;
        Damage damage;
    } damages[] = {{"random bytes", Damage::randomBytes}, {"a FIFO", Damage::fifo}, {"a folder", Damage::folder}};
    const QByteArray bytes = tarvotest::randomBytes(4096, 53);
    tarvo::LutCatalog luts;
    for (const Own& file : files) {
        for (const auto& d : damages) {
            // A folder at the settings' path is left alone and said (see WhatCannotBeReadIsKeptBesideAndSaidOnce).
            if (file.name.isEmpty() && d.damage == Damage::folder) continue;
            SCOPED_TRACE(std::string(file.what) + ", " + d.what);
            tarvotest::TempDir dir;
            const QString support = dir.file("support");
            const QString conf = dir.file("conf");
            QDir().mkpath(support);
            QDir().mkpath(conf);
            const QString settingsPath = conf + "/Kestrix.conf";
            const QString folder = file.name.isEmpty() ? conf : support;
            const QString path = file.name.isEmpty() ? settingsPath : support + "/" + file.name;
            // A journal belongs to a document that names it.
            if (file.name == "history.journal")
                tarvotest::writeFile(support + "/history.json", R"({"entries": [], "journal": "0123456789abcdef", "version": 2})");
            switch (d.damage) {
            case Damage::randomBytes: tarvotest::writeFile(path, bytes); break;
            case Damage::fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); break;
            case Damage::folder:
                ASSERT_TRUE(QDir().mkpath(path + "/inside"));
                tarvotest::writeFile(path + "/inside/kept", bytes);
                break;
            }

            tarvoapp::AppModel model(
                modeltest::quietServices(dir.path(), std::make_shared<SettingsFile>(settingsPath), nullptr, &luts));
            const bool loaded = modeltest::waitFor([&] { return model.historyLoaded(); }, 60000);
            QStringList heldOnIt;
            for (const tarvo::HeldCalls::Held& h : tarvo::HeldCalls::now())
                if (h.path.startsWith(path)) heldOnIt << tarvo::HeldCalls::describe({h});
            if (!loaded && d.damage == Damage::fifo) {
                // A reader still waiting in its open is freed by a writer that comes and goes.
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                modeltest::waitFor([&] { return model.historyLoaded(); }, 60000);
            }
            EXPECT_TRUE(loaded) << "the start waits on what stands at " << path.toStdString();
            EXPECT_TRUE(heldOnIt.isEmpty()) << heldOnIt.join("; ").toStdString();

            const QStringList kept =
                QDir(folder).entryList({file.keptAs + "*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
            if (kept.size() != 1) {
                ADD_FAILURE() << "kept aside: " << kept.join(", ").toStdString() << "; the folder holds "
                              << QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).join(", ").toStdString()
                              << "; the notice: " << model.messageText().toStdString();
                continue;
            }
            const QString aside = folder + "/" + kept.constFirst();
            EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(file.keptAs) + R"(\d{8}-\d{6}(-\d+)?$)")
                            .match(kept.constFirst())
                            .hasMatch())
                << "a dated name: " << kept.constFirst().toStdString();
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(aside).constData(), &st), 0);
            switch (d.damage) {
            case Damage::randomBytes:
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(tarvotest::readFile(aside), bytes) << "kept as it was";
                break;
            case Damage::fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
            case Damage::folder:
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_EQ(tarvotest::readFile(aside + "/inside/kept"), bytes) << "kept as it was";
                break;
            }
            // What stands at the path now is the program's own plain file, or nothing.
            struct stat now {};
            if (::lstat(QFile::encodeName(path).constData(), &now) == 0) {
                EXPECT_TRUE(S_ISREG(now.st_mode));
            }
            EXPECT_TRUE(model.messageText().contains(file.notice(aside))) << model.messageText().toStdString();
            // Only the damaged file went aside.
            for (const QString other : {"history.json", "history.journal", "history-unwritten.json"})
                if (other != file.name)
                    EXPECT_TRUE(QDir(support).entryList({other + ".corrupt-*"}, QDir::AllEntries | QDir::System).isEmpty())
                        << other.toStdString();
        }
    }
}

// A file of the card history found unreadable while the program runs (here a journal that became a
// FIFO, found by the record a backup writes) is named in the window then: the next read of the
// history, which used to name it, may never come before the program ends.
TEST(SettingsFile, AHistoryFileSetAsideWhileTheProgramRunsIsNamedThen)
{
    tarvotest::TempDir dir;
    const QString support = dir.file("support");
    tarvotest::writeFile(support + "/history.json", R"({"entries": [], "journal": "0123456789abcdef", "version": 2})");
    tarvo::LutCatalog luts;
    tarvoapp::AppModel model(
        modeltest::quietServices(dir.path(), std::make_shared<modeltest::MemoryStorage>(), nullptr, &luts));
    ASSERT_TRUE(modeltest::waitFor([&] { return model.historyLoaded(); }));
    EXPECT_TRUE(model.messageText().isEmpty()) << model.messageText().toStdString();

    ASSERT_EQ(::mkfifo(QFile::encodeName(support + "/history.journal").constData(), 0600), 0);
    // A backup's record, written from the job's thread.
    tarvo::HistoryRecorder::Pending record;
    record.what = "copy";
    record.folder = support;
    record.card = "A001";
    record.write = [](tarvo::HistoryStore& store) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString id = tarvo::HistoryStore::newId(now);
        return store.update(id, std::nullopt, [id, now](const std::optional<tarvo::HistoryEntry>&) {
            return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                {tarvo::HistoryEntry(id, "/media/card", "A001", "2025-03-14", now), std::nullopt});
        });
    };
    std::thread([record] { tarvo::HistoryRecorder::record(record, {}, {}); }).join();

    const QStringList aside = QDir(support).entryList({"history.journal.corrupt-*"}, QDir::AllEntries | QDir::System);
    ASSERT_EQ(aside.size(), 1);
    const QString notice = tarvo::Msg::historyJournalSetAside(support + "/" + aside.constFirst());
    EXPECT_TRUE(modeltest::waitFor([&] { return model.messageText().contains(notice); }))
        << "the window says: " << model.messageText().toStdString();
}

// Card-history records an earlier run ended without writing (the history stayed busy, or a signal
// ended the wait) are named in the window at the next start, each by its card and time, once.
TEST(SettingsFile, RecordsAnEarlierRunCouldNotWriteAreNamedAtTheNextStart)
{
    tarvotest::TempDir dir;
    const QString support = dir.file("support");
    QDir().mkpath(support);
    const QDateTime made(QDate(2025, 3, 14), QTime(10, 0, 1), Qt::LocalTime);
    ASSERT_TRUE(tarvo::HistoryRecorder::noteUnwritten(support, {{"copy", "A002", made, support}}));
    tarvo::LutCatalog luts;
    {
        tarvoapp::AppModel model(
            modeltest::quietServices(dir.path(), std::make_shared<modeltest::MemoryStorage>(), nullptr, &luts));
        ASSERT_TRUE(modeltest::waitFor([&] { return model.historyLoaded(); }));
        EXPECT_EQ(model.messageText(),
                  QStringLiteral("The copy record of the card A002 made 2025-03-14 10:00:01 was not written to the card "
                                 "history before the program ended \u2014 the backup on the disks is as it was, but the "
                                 "card history does not know of it."));
    }
    EXPECT_TRUE(tarvo::HistoryRecorder::readUnwritten(support).isEmpty());
    tarvoapp::AppModel again(
        modeltest::quietServices(dir.path(), std::make_shared<modeltest::MemoryStorage>(), nullptr, &luts));
    ASSERT_TRUE(modeltest::waitFor([&] { return again.historyLoaded(); }));
    EXPECT_TRUE(again.messageText().isEmpty()) << again.messageText().toStdString();
}

// The program that ends while the removal of a given-up disk's part files has not come back: a
// removal that cannot even start (here: the card folder was never opened) is recorded like one
// that waits on its disk for good.
TEST(SettingsFileChild, LeavesPartFilesOnADisk)
{
    const QString support = qEnvironmentVariable("KESTRIX_TEST_SUPPORT");
    if (support.isEmpty()) GTEST_SKIP() << "runs only as the child of SettingsFile.PartFilesAnEarlierRunLeftAreNamedAtTheNextStart";
    tarvo::ChildStat::Removal removal;
    removal.folder = QStringLiteral("/media/DEST/2025-03-14/A002");
    removal.names = {QStringLiteral("CLIP/.C0001.MP4.tarvo-part"), QStringLiteral("CLIP/.C0002.MP4.tarvo-part")};
    removal.recordFolder = support;
    EXPECT_FALSE(tarvo::ChildStat::removes(removal, 0));
}

// The part files an earlier run could not remove from a disk that did not answer are named in the
// window at the next start, once.
TEST(SettingsFile, PartFilesAnEarlierRunLeftAreNamedAtTheNextStart)
{
    tarvotest::TempDir dir;
    const QString support = dir.file("support");
    const tarvotest::RunResult earlier = tarvotest::runWithEnvironment(
        QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {QStringLiteral("--gtest_filter=SettingsFileChild.*")},
        {"KESTRIX_TEST_SUPPORT=" + support}, 120000);
    ASSERT_EQ(earlier.exitCode, 0) << earlier.out.toStdString() << earlier.err.toStdString();
    ASSERT_TRUE(earlier.out.contains("[  PASSED  ] 1 test.")) << earlier.out.toStdString();
    tarvo::LutCatalog luts;
    {
        tarvoapp::AppModel model(
            modeltest::quietServices(dir.path(), std::make_shared<modeltest::MemoryStorage>(), nullptr, &luts));
        ASSERT_TRUE(modeltest::waitFor([&] { return model.historyLoaded(); }));
        EXPECT_EQ(model.messageText(),
                  QStringLiteral("The last run could not delete 2 unfinished copies in /media/DEST/2025-03-14/A002: its "
                                 "disk did not answer. If the disk still holds them, delete them by hand: "
                                 "CLIP/.C0001.MP4.tarvo-part, CLIP/.C0002.MP4.tarvo-part."));
    }
    tarvoapp::AppModel again(
        modeltest::quietServices(dir.path(), std::make_shared<modeltest::MemoryStorage>(), nullptr, &luts));
    ASSERT_TRUE(modeltest::waitFor([&] { return again.historyLoaded(); }));
    EXPECT_TRUE(again.messageText().isEmpty()) << again.messageText().toStdString();
}
