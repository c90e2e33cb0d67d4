/*
 * Drives the store of backup history through real files in a temporary folder and checks what each
 * call leaves there. A test typically plants or builds history.json, calls update, remove or load,
 * then compares the returned HistoryWrite, the document's bytes, the file lists under history/ and
 * the collected log lines. Many steps use a newly made store, so what one step leaves for the next
 * has to come from the folder and not from the object. Tests of damage and of a held lock depend
 * on order: the obstacle must be in place before the call and cleared before the next expectation.
 * Choosing an entry for a card and making ids need no document and are tested through static
 * functions.
 */
#include "cards/HistoryStore.h"

#include "cards/FileListStore.h"
#include "foundation/FileLock.h"

#include "cards/HistoryFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

#include <fcntl.h>
#include <future>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo;
using tarvotest::at;
using tarvotest::entry;

namespace {

class HistoryStoreTest : public tarvotest::HistoryFixture {
protected:
    // The log callback captures the fixture and not the local store, so it stays valid when the
    // store is returned, but the store must not outlive the test.
    HistoryStore store(double timeout = 5.0, int maxEntries = 5000)
    {
        HistoryStore s(folder(), timeout, maxEntries);
        s.log = [this](const QString& line) { logged.append(line); };
        return s;
    }
    // Makes a change that ignores the stored entry, so it inserts or replaces alike. Both
    // arguments are captured by copy. Leaving out the files means that no list is given, which
    // differs from an empty list: an empty one still produces a list file.
    static HistoryStore::Change put(const HistoryEntry& e, std::optional<QList<SourceFile>> files = std::nullopt)
    {
        return [e, files](const std::optional<HistoryEntry>&) {
            return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({e, files});
        };
    }
    // Writes past the store, without its lock or checks, so a test can plant content the store
    // would not produce.
    void writeDocument(const QByteArray& bytes) { tarvotest::writeFile(folder() + "/history.json", bytes); }
    QByteArray document() const { return tarvotest::readFile(folder() + "/history.json"); }
    // Lists regular files only. A folder or FIFO that was set aside does not show up here, so the
    // test that plants those does its own listing.
    QStringList setAside() const
    {
        return QDir(folder()).entryList({"history.json.corrupt-*"}, QDir::Files, QDir::Name);
    }
    // Ids of the form the store makes, under short names.
    static const std::map<QString, QString>& named()
    {
        // The ids share one time stamp and differ only in the last eight digits, so the stamp in
        // an id cannot account for the order a test expects.
        static const std::map<QString, QString> map{
            {"a", "20250314T090000Z-0000000a"},     {"b", "20250314T090000Z-0000000b"},
            {"c", "20250314T090000Z-0000000c"},     {"old", "20250314T090000Z-000001d0"},
            {"older", "20250314T090000Z-001d0e70"}, {"z", "20250314T090000Z-0000002f"},
            {"nope", "20250314T090000Z-00000404"}};
        return map;
    }
    // An unknown short name throws from map::at, so a typing slip fails the test instead of
    // quietly giving an empty id.
    static QString id(const QString& name) { return named().at(name); }
    // The entries' ids, by their short names where they have one.
    static QStringList ids(const QList<HistoryEntry>& entries)
    {
        QStringList out;
        for (const auto& e : entries) {
            // An id without a short name, such as "x" or "../../victim", is passed through as it
            // is.
            QString name = e.id;
            for (const auto& [shortName, full] : named())
                if (full == e.id) name = shortName;
            out.append(name);
        }
        return out;
    }
    // A document of a version after this one.
    QByteArray newerVersion() const
    {
        // The older entry stands first, so reading back "new", "old" shows that load sorts by
        // finish time. These ids are literal, not the short names used elsewhere.
        return R"({"version":3,"entries":[{"id":"old","finished":"2025-03-14T09:00:00Z"},{"id":"new","finished":"2025-03-14T10:00:00Z"}]})";
    }

    // Shared by all stores made in one test. A test that compares the whole list must clear it
    // after earlier steps that may have logged.
    QStringList logged;
};

} // namespace

TEST_F(HistoryStoreTest, FirstUpdateCreatesTheDocument)
{
    // Reading a history that does not exist yet gives an empty list and must not create the
    // folder.
    EXPECT_TRUE(store().load().isEmpty());
    EXPECT_FALSE(QDir(folder()).exists());
    const HistoryEntry e = entry(id("a"), at(26, 53));
    EXPECT_EQ(store().update(id("a"), std::nullopt, put(e, QList<SourceFile>{SourceFile("x", 1, 2, 0)})),
              HistoryWrite::written);
    const QByteArray doc = document();
    // This pins the layout of the text: two spaces of indent and a space before the colon, where
    // QJsonDocument itself writes four spaces and none.
    EXPECT_TRUE(doc.startsWith("{\n  \"entries\" : [")) << doc.toStdString();
    EXPECT_TRUE(doc.contains("\"version\" : 1"));
    EXPECT_TRUE(doc.contains("\"source\" : \"/media/u/" + id("a").toUtf8() + "\""));   // slashes not escaped
    const auto loaded = store().load();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].id, id("a"));
    // The entry keeps the list's path relative to the history folder, not an absolute one.
    EXPECT_EQ(loaded[0].fileList, std::optional<QString>("history/" + id("a") + ".files.gz"));
    EXPECT_EQ(store().readFileList(loaded[0]), (QList<SourceFile>{SourceFile("x", 1, 2, 0)}));
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(HistoryStoreTest, OrderReplaceAndTrim)
{
    auto s = store(5.0, 3);
    // With a limit of three, the fourth save makes four entries and the oldest, at(0), goes. "b"
    // is saved before "a" with the same time, so the result c, b, a cannot come from sorting by
    // id.
    for (const auto& e : {entry(id("b"), at(1)), entry(id("a"), at(1)), entry(id("c"), at(3)), entry(id("old"), at(0))})
        ASSERT_EQ(s.update(e.id, std::nullopt, put(e, QList<SourceFile>{})), HistoryWrite::written);
    // "old" was trimmed away with its list; equal times keep their stored order.
    EXPECT_EQ(ids(s.load()), (QStringList{"c", "b", "a"}));
    EXPECT_FALSE(QFile::exists(s.fileListPath(id("old")).value_or("")));
    EXPECT_TRUE(QFile::exists(s.fileListPath(id("a")).value_or("")));

    // Replaced in place: the change sees the stored entry.
    std::optional<HistoryEntry> seen;
    // Moving "b" from at(1) to at(5) lifts it above "c" at at(3), so a replaced entry is sorted
    // again. The change may dereference its argument only because "b" is known to be stored.
    EXPECT_EQ(s.update(id("b"), std::nullopt, [&](const std::optional<HistoryEntry>& current) {
        seen = current;
        HistoryEntry e = *current;
        e.finished = at(5);
        return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({e, std::nullopt});
    }), HistoryWrite::written);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->id, id("b"));
    EXPECT_EQ(ids(s.load()), (QStringList{"b", "c", "a"}));

    // An update that is itself the oldest is dropped at once, and still written.
    EXPECT_EQ(s.update(id("older"), std::nullopt, put(entry(id("older"), at(0)), QList<SourceFile>{})), HistoryWrite::written);
    EXPECT_EQ(ids(s.load()), (QStringList{"b", "c", "a"}));
    EXPECT_FALSE(QFile::exists(s.fileListPath(id("older")).value_or("")));

    // Nothing returned, or another id: unchanged and nothing written.
    const QByteArray before = document();
    EXPECT_EQ(s.update(id("a"), std::nullopt, [](const auto&) { return std::nullopt; }), HistoryWrite::unchanged);
    EXPECT_EQ(s.update(id("a"), std::nullopt, put(entry(id("z"), at(9)))), HistoryWrite::unchanged);
    EXPECT_EQ(document(), before);
    // The entry returned as it was is still saved.
    EXPECT_EQ(s.update(id("a"), std::nullopt, [](const std::optional<HistoryEntry>& c) {
        return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({*c, std::nullopt});
    }), HistoryWrite::written);
    EXPECT_TRUE(QFile::exists(s.fileListPath(id("a")).value_or("")));   // the stored list stays when none is given
}

TEST_F(HistoryStoreTest, Remove)
{
    auto s = store();
    for (const auto& e : {entry(id("a"), at(3)), entry(id("b"), at(2)), entry(id("c"), at(1))})
        ASSERT_EQ(s.update(e.id, std::nullopt, put(e, QList<SourceFile>{})), HistoryWrite::written);
    EXPECT_EQ(s.remove(id("nope")), HistoryWrite::unchanged);
    EXPECT_EQ(s.remove(id("b")), HistoryWrite::written);
    // peek must show the removal and keep the newest entry first, as load does.
    EXPECT_EQ(ids(s.peek()), (QStringList{"a", "c"}));
    EXPECT_FALSE(QFile::exists(s.fileListPath(id("b")).value_or("")));
}

TEST_F(HistoryStoreTest, NewerVersionIsReadOnly)
{
    writeDocument(newerVersion());
    auto s = store();
    EXPECT_EQ(ids(s.load()), (QStringList{"new", "old"}));
    EXPECT_TRUE(logged.isEmpty());
    // Only the attempt to write is reported; the load before it logged nothing.
    EXPECT_EQ(s.update("x", std::nullopt, put(entry("x", at(1)))), HistoryWrite::failed);
    EXPECT_EQ(logged, QStringList{"history: written by a newer version of Kestrix — read only"});
    // The document does hold "old", so unchanged here means that the removal was refused, not that
    // the id was absent.
    EXPECT_EQ(s.remove("old"), HistoryWrite::unchanged);
    EXPECT_EQ(document(), newerVersion());

    // The entry has no finish time. The same entry under version 1 counts as damage and is set
    // aside; under a newer version the document stays in place, because an unknown format is no
    // proof of damage.
    const QByteArray undecodable = R"({"version":3,"entries":[{"id":"x"}],"more":true})";
    writeDocument(undecodable);
    EXPECT_TRUE(s.load().isEmpty());
    EXPECT_EQ(document(), undecodable);
    EXPECT_TRUE(setAside().isEmpty());
}

TEST_F(HistoryStoreTest, DamagedDocumentIsSetAsideWhole)
{
    // In turn: no JSON, a version that is a string, no version, and an entry without a finish
    // time. One unreadable entry condemns the whole document instead of being skipped.
    const QByteArray cases[] = {"not json at all", R"({"version":"2","entries":[]})", R"({"entries":[]})",
                                R"({"version":1,"entries":[{"id":"x"}]})"};
    for (const QByteArray& bytes : cases) {
        // Starting from an empty folder keeps the count at one, and keeps a name from the same
        // second from forcing a suffix that the pattern below would reject.
        QDir(folder()).removeRecursively();
        writeDocument(bytes);
        logged.clear();
        {
            // Without the lock it is left where it is.
            auto held = FileLock::tryLock(Locks::history(folder()));
            ASSERT_TRUE(held);
            EXPECT_TRUE(store(0.1).load().isEmpty());
            EXPECT_TRUE(setAside().isEmpty());
        }
        EXPECT_TRUE(store().load().isEmpty());
        ASSERT_EQ(setAside().size(), 1) << bytes.toStdString();
        EXPECT_TRUE(QRegularExpression("^history\\.json\\.corrupt-\\d{8}-\\d{6}$").match(setAside()[0]).hasMatch());
        EXPECT_EQ(tarvotest::readFile(folder() + "/" + setAside()[0]), bytes);
        // Exactly one line is expected, so the load that could not get the lock must have logged
        // nothing.
        EXPECT_EQ(logged, QStringList{"history: damaged history.json set aside as " + folder() + "/" + setAside()[0]});
    }
    // An update sets it aside and starts afresh; one with nothing to change writes nothing new.
    writeDocument("garbage");
    EXPECT_EQ(store().update("x", std::nullopt, [](const auto&) { return std::nullopt; }), HistoryWrite::unchanged);
    // Even when the change returns nothing, the damaged file has already been moved away.
    EXPECT_FALSE(QFile::exists(folder() + "/history.json"));
    // The folder is not cleared here, so this file may be set aside in the same second as the last
    // one and then needs a suffix.
    writeDocument("garbage");
    EXPECT_EQ(store().update("x", std::nullopt, put(entry("x", at(1)))), HistoryWrite::written);
    EXPECT_EQ(ids(store().load()), QStringList{"x"});
}

TEST_F(HistoryStoreTest, SettingAsideNeverReplacesAnEarlierFile)
{
    // Every stamp of the next seconds is taken already; none of them may be replaced.
    const QDateTime now = QDateTime::currentDateTime();
    QMap<QString, QByteArray> earlier;
    for (int s = 0; s <= 5; ++s) {
        // The C locale keeps the digits and the format the same whatever the system's language.
        const QString name = folder() + "/history.json.corrupt-" +
                             QLocale::c().toString(now.addSecs(s), QStringLiteral("yyyyMMdd-HHmmss"));
        earlier[name] = "earlier " + QByteArray::number(s);
        // Each file gets its own content, so one replaced by another would be noticed.
        tarvotest::writeFile(name, earlier[name]);
        tarvotest::writeFile(name + "-1", earlier[name] + "-1");
        earlier[name + "-1"] = earlier[name] + "-1";
    }
    writeDocument("damaged now");
    EXPECT_TRUE(store().load().isEmpty());
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it) EXPECT_EQ(tarvotest::readFile(it.key()), it.value());
    // Six stamps with two names each make twelve earlier files, so thirteen are expected.
    EXPECT_EQ(setAside().size(), earlier.size() + 1);
    bool found = false;
    // The second in which the load ran is not known, so the new file is found by its content.
    for (const QString& name : setAside()) found = found || tarvotest::readFile(folder() + "/" + name) == "damaged now";
    EXPECT_TRUE(found);
    ASSERT_EQ(logged.size(), 1);
    // The plain name and "-1" are both taken for that second, so the next free one ends in "-2".
    EXPECT_TRUE(logged[0].endsWith("-2")) << logged[0].toStdString();
}

// What stands in the document's place but is no history file (a folder, a FIFO, a device, an
// empty file, one larger than any history, random bytes) is never taken for an empty history and
// never stops the records: it is set aside as it is, named, and the record is written. Nothing
// waits on a FIFO.
TEST_F(HistoryStoreTest, ADocumentThatIsNoHistoryIsSetAsideAndTheRecordGoesOn)
{
    enum class Kind { folder, fifo, deviceLink, empty, oversize, randomBytes };
    const std::pair<const char*, Kind> cases[] = {{"a folder", Kind::folder},         {"a FIFO", Kind::fifo},
                                                  {"a link to /dev/zero", Kind::deviceLink}, {"empty", Kind::empty},
                                                  {"larger than any history", Kind::oversize},
                                                  {"random bytes", Kind::randomBytes}};
    for (const auto& [what, kind] : cases) {
        // Either call may be the first to meet the bad document, so each kind is tried with a load
        // and with an update.
        for (const bool byLoad : {true, false}) {
            SCOPED_TRACE(std::string(what) + (byLoad ? ", found by a load" : ", found by a record"));
            QDir(folder()).removeRecursively();
            QDir().mkpath(folder());
            // The list of files set aside is read below through another store object, so it is not
            // tied to one store. Taking it here empties it, and names from the previous round
            // cannot leak in.
            store().takeSetAside();
            logged.clear();
            const QString path = folder() + "/history.json";
            const QByteArray name = QFile::encodeName(path);
            switch (kind) {
            // The subfolder makes the folder non-empty and lets the check below prove that it was
            // moved with its content.
            case Kind::folder: ASSERT_TRUE(QDir().mkpath(path + "/keep")); break;
            // Opening a FIFO for reading normally blocks until a writer comes, and here none does.
            case Kind::fifo: ASSERT_EQ(::mkfifo(name.constData(), 0600), 0); break;
            // Reading /dev/zero never reaches an end, so a read without a bound would not return.
            case Kind::deviceLink: ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0); break;
            case Kind::empty: writeDocument(""); break;
            case Kind::oversize: {
                const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
                ASSERT_GE(fd, 0);
                // ftruncate gives the file a size of 269,484,032 bytes (257 MiB) without writing
                // data, so the test stays quick.
                ASSERT_EQ(::ftruncate(fd, off_t(257) << 20), 0);
                ::close(fd);
                break;
            }
            case Kind::randomBytes: writeDocument(tarvotest::randomBytes(4096, 7)); break;
            }
            auto s = store();
            // Runs on its own thread so that a blocked call can be noticed. The store is declared
            // before the future, whose destructor waits for the thread, so the captured reference
            // stays valid.
            auto first = std::async(std::launch::async, [&] {
                // Turns the load into the result type of the other branch: an empty history counts
                // as unchanged, anything else as failed.
                if (byLoad) return s.load().isEmpty() ? HistoryWrite::unchanged : HistoryWrite::failed;
                return s.update(id("a"), std::nullopt, put(entry(id("a"), at(1))));
            });
            ASSERT_EQ(first.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "waits on the document";
            EXPECT_EQ(first.get(), byLoad ? HistoryWrite::unchanged : HistoryWrite::written);
            const QStringList aside =
                QDir(folder()).entryList({"history.json.corrupt-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(store().takeSetAside(), QStringList{folder() + "/" + aside[0]});
            // Other lines may be logged too, so this looks for the message instead of comparing
            // the whole list.
            EXPECT_TRUE(logged.contains("history: damaged history.json set aside as " + folder() + "/" + aside[0]))
                << logged.join('\n').toStdString();
            if (kind == Kind::folder) {
                EXPECT_TRUE(QDir(folder() + "/" + aside[0] + "/keep").exists()) << "moved as it is";
            }
            // A load only clears the place; the record after it must start a new document, so that
            // both routes end with the one entry "a".
            if (byLoad) {
                ASSERT_EQ(s.update(id("a"), std::nullopt, put(entry(id("a"), at(1)))), HistoryWrite::written);
            }
            EXPECT_EQ(ids(store().load()), QStringList{"a"});
        }
    }
}

TEST_F(HistoryStoreTest, BusyLockChangesNothing)
{
    ASSERT_EQ(store().update("a", std::nullopt, put(entry("a", at(1)))), HistoryWrite::written);
    const QByteArray before = document();
    // The lock is held by this same process, so it has to keep out another handle here and not
    // only other processes.
    auto held = FileLock::tryLock(Locks::history(folder()));
    ASSERT_TRUE(held);
    int called = 0;
    auto s = store(5.0);
    EXPECT_EQ(s.update("b", 0.0, [&](const auto&) { ++called; return std::nullopt; }), HistoryWrite::busy);
    EXPECT_EQ(s.remove("a", 0.1), HistoryWrite::busy);
    // The change is not called until the lock is held, so a busy result means that it had no
    // effects.
    EXPECT_EQ(called, 0);
    EXPECT_EQ(document(), before);
    EXPECT_EQ(ids(store(0.1).load()), QStringList{"a"});   // read without the lock
}

TEST_F(HistoryStoreTest, FindForCard)
{
    HistoryEntry noCard = entry("folder", at(3));
    noCard.shape = "s1";
    HistoryEntry first = entry("first", at(2));
    first.card = HistoryCard(std::nullopt, "1A2B3C4D", 64, std::nullopt, std::nullopt);
    first.shape = "s1";
    // The copy differs only in its id, so the lookup below must return the earlier one in the
    // list.
    HistoryEntry second = first;
    second.id = "second";
    const QList<HistoryEntry> list{noCard, first, second};
    EXPECT_EQ(HistoryStore::findForCard(list, CardKey{"1A2B3C4D", 64}, "s1")->id, "first");
    // Both parts of the key count: 65 instead of 64 is another card, though the rest agrees.
    EXPECT_FALSE(HistoryStore::findForCard(list, CardKey{"1A2B3C4D", 65}, "s1"));
    // Without a key only an entry without a card matches. All three entries have the shape "s1",
    // so the shape alone does not decide, and a list holding just "first" gives nothing.
    EXPECT_EQ(HistoryStore::findForCard(list, std::nullopt, "s1")->id, "folder");
    EXPECT_FALSE(HistoryStore::findForCard({first}, std::nullopt, "s1"));
}

TEST_F(HistoryStoreTest, NewIds)
{
    const QDateTime t(QDate(2025, 3, 14), QTime(9, 26, 53, 740), Qt::UTC);
    // Both ids come from the same moment, so they can differ only in their eight hex digits. The
    // 740 milliseconds do not appear in the stamp.
    const QString a = HistoryStore::newId(t), b = HistoryStore::newId(t);
    const QRegularExpression form("^20250314T092653Z-[0-9a-f]{8}$");
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(form.match(b).hasMatch());
    EXPECT_NE(a, b);
}

TEST_F(HistoryStoreTest, DamagedDocumentThatCannotBeMovedIsNotWrittenOver)
{
    writeDocument("damaged");
    // An immutable folder refuses the rename even to root.
    if (tarvotest::run("chattr", {"+i", folder()}).exitCode != 0) GTEST_SKIP() << "chattr +i is not possible here";
    // The result is kept and checked only after the flag is cleared, so a failed expectation
    // cannot leave behind a folder that cannot be deleted.
    const HistoryWrite result = store().update("x", std::nullopt, put(entry("x", at(1))));
    tarvotest::run("chattr", {"-i", folder()});
    EXPECT_EQ(result, HistoryWrite::failed);
    // The flag is on the folder, not on the file, which could still be overwritten in place. The
    // unchanged bytes show that the store gives up instead.
    EXPECT_EQ(document(), QByteArray("damaged"));
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged.last().startsWith("history: rename ")) << logged.last().toStdString();
}

// An id in the document that is not of the form the store makes ("../../victim") never becomes a
// file name: reading its list looks nowhere, trimming or removing it deletes nothing outside the
// store, and a list is never written under it.
TEST_F(HistoryStoreTest, EntryIdsNotOfTheStoresFormNameNoFile)
{
    const QString victim = tmp.file("victim.files.gz");   // what "<folder>/history/../../victim" names
    const QList<SourceFile> secret{SourceFile("secret", 1, 2, 0)};
    // Besides paths, the list holds near misses: "g" is no hex digit, capitals are refused, and a
    // valid id followed by a path or a space fails, so the whole string must match.
    const QStringList badIds{"../../victim", "", "a/b", "..", "20250314T090000Z-0000000g", "20250314T090000Z-ABCDEF12",
                             "20250314T090000Z-0000000a/../../../victim", "20250314T090000Z-0000000a "};
    for (const QString& bad : badIds) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(HistoryStore::isEntryId(bad));
        EXPECT_FALSE(store().fileListPath(bad));
    }
    // Valid ids must pass as well; otherwise a check that refused everything would satisfy the
    // loop above.
    EXPECT_TRUE(HistoryStore::isEntryId(HistoryStore::newId(at(5))));
    EXPECT_TRUE(HistoryStore::isEntryId(id("older")));

    // A real file stands where the bad id would lead, so a wrong read or delete would have
    // something to hit.
    FileListStore::write(victim, secret);
    HistoryEntry planted = entry("../../victim", at(0));
    QJsonArray list{planted.toJson()};
    writeDocument(QJsonDocument(QJsonObject{{"version", 1}, {"entries", list}}).toJson());
    // The odd id does not make the document damaged: the entry is kept and listed, and only its
    // use as a file name is refused.
    ASSERT_EQ(ids(store().load()), QStringList{"../../victim"});

    // Reading its list looks nowhere.
    EXPECT_FALSE(store().readFileList(planted));
    // Trimmed away by a newer entry: nothing outside the store is deleted.
    auto s = store(5.0, 1);
    EXPECT_EQ(s.update(id("a"), std::nullopt, put(entry(id("a"), at(5)), QList<SourceFile>{})), HistoryWrite::written);
    EXPECT_EQ(ids(s.load()), QStringList{"a"});
    EXPECT_EQ(FileListStore::read(victim), secret);
    // Removed: the same.
    writeDocument(QJsonDocument(QJsonObject{{"version", 1}, {"entries", list}}).toJson());
    // The entry itself can still be removed, so the result is written although no file goes with
    // it.
    EXPECT_EQ(s.remove("../../victim"), HistoryWrite::written);
    EXPECT_EQ(FileListStore::read(victim), secret);
    // A list is never written under such an id.
    logged.clear();
    // Here a list is given, and the whole update fails instead of saving the entry without it. Ids
    // such as "x" were accepted earlier because no list came with them.
    EXPECT_EQ(s.update("../../written", std::nullopt, put(entry("../../written", at(6)), secret)), HistoryWrite::failed);
    EXPECT_FALSE(QFile::exists(tmp.file("written.files.gz")));
    EXPECT_EQ(logged, QStringList{"history: entry id \"../../written\" cannot name a file list"});
}
