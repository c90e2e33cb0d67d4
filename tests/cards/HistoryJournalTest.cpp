// A record in a large history is one synced line in the journal beside the document, never a
// rewrite of the document; the journal is folded back, a line cut short is ignored, what cannot
// be read of it is set aside alone, its lines apply only to the document they were written
// against, and two processes writing at once lose nothing of each other.
#include "cards/HistoryStore.h"

#include "cards/HistoryFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo;
using tarvotest::at;

namespace {

class HistoryJournalTest : public tarvotest::HistoryFixture {
protected:
    void SetUp() override
    {
        HistoryFixture::SetUp();
        HistoryStore::forgetCached();
    }
    void TearDown() override
    {
        HistoryStore::forgetCached();
        HistoryFixture::TearDown();
    }

    HistoryStore store(int maxEntries = 5000) const
    {
        HistoryStore s(folder(), 5.0, maxEntries);
        s.log = [this](const QString& line) { logged.append(line); };
        return s;
    }
    // An entry of the size of a real one (three destinations, two generations).
    static HistoryEntry big(int n)
    {
        HistoryEntry e = tarvotest::entry(HistoryStore::newId(at(0)).left(17) + QString::asprintf("%08x", n),
                                          at(0).addSecs(n));
        for (const char* disk : {"RAID_A", "SHUTTLE_1", "SHUTTLE_2"})
            e.destinations.append(HistoryDestination(QStringLiteral("/media/op/") + QLatin1String(disk),
                                                     QStringLiteral("/media/op/") + QLatin1String(disk) +
                                                         QStringLiteral("/Northern Lights/2025-03-14/A%1").arg(n)));
        e.generations.append(HistoryGeneration(1, "full", e.finished, 400, 1 << 30, true));
        e.generations.append(HistoryGeneration(2, "append", e.finished, 12, 1 << 20, true));
        e.reels = QStringList{"A001", "A002"};
        return e;
    }
    // A document of `count` such entries, written by another process: with a mark, as a large
    // document is written for a journal beside it, or in the form of the previous version
    // (version 1, no mark).
    void writeLargeDocument(int count, bool previousForm = false)
    {
        QJsonArray list;
        for (int n = count - 1; n >= 0; --n) list.append(big(n).toJson());
        QDir().mkpath(folder());
        QJsonObject root{{"entries", list}, {"version", 1}};
        if (!previousForm) {
            root.insert("version", HistoryStore::currentVersion);
            root.insert("journal", "0123456789abcdef");
        }
        tarvotest::writeFile(document(), QJsonDocument(root).toJson());
    }
    static HistoryStore::Change put(const HistoryEntry& e)
    {
        return [e](const std::optional<HistoryEntry>&) {
            return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({e, QList<SourceFile>{}});
        };
    }
    QString document() const { return folder() + "/history.json"; }
    QString journal() const { return folder() + "/history.journal"; }
    static ino_t inodeOf(const QString& path)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    }
    static QSet<QString> idsOf(const QList<HistoryEntry>& entries)
    {
        QSet<QString> out;
        for (const HistoryEntry& e : entries) out.insert(e.id);
        return out;
    }

    // The document's mark, which the journal's lines name.
    QString mark() const { return QJsonDocument::fromJson(tarvotest::readFile(document())).object().value("journal").toString(); }
    void journalInUse();

    mutable QStringList logged;
};

} // namespace

TEST_F(HistoryJournalTest, ARecordInALargeHistoryLeavesTheDocumentAsItIs)
{
    writeLargeDocument(200);
    ASSERT_GT(QFileInfo(document()).size(), 64 << 10);
    const QByteArray before = tarvotest::readFile(document());
    const ino_t inode = inodeOf(document());
    ASSERT_EQ(store().load().size(), 200);

    const HistoryEntry added = big(500);
    ASSERT_EQ(store().update(added.id, std::nullopt, put(added)), HistoryWrite::written);
    HistoryEntry changed = big(3);
    changed.verified = false;
    ASSERT_EQ(store().update(changed.id, std::nullopt, put(changed)), HistoryWrite::written);
    ASSERT_EQ(store().remove(big(4).id), HistoryWrite::written);

    EXPECT_EQ(tarvotest::readFile(document()), before);
    EXPECT_EQ(inodeOf(document()), inode);
    EXPECT_EQ(tarvotest::readFile(journal()).count('\n'), 3);
    // The same history in this process, and in a fresh one.
    for (bool fresh : {false, true}) {
        if (fresh) HistoryStore::forgetCached();
        const QList<HistoryEntry> loaded = fresh ? store().read().entries : store().load();
        EXPECT_EQ(loaded.size(), 200);
        EXPECT_TRUE(idsOf(loaded).contains(added.id));
        EXPECT_FALSE(idsOf(loaded).contains(big(4).id));
        for (const HistoryEntry& e : loaded) {
            if (e.id == changed.id) {
                EXPECT_FALSE(e.verified);
            }
        }
    }
    EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
}

TEST_F(HistoryJournalTest, TheJournalIsFoldedBackWhenItHasGrown)
{
    writeLargeDocument(100);
    // Records keep the journal until it is as large as the document, then it is folded back.
    const qint64 documentSize = QFileInfo(document()).size();
    int records = 0;
    for (; records < 2000 && (records == 0 || QFile::exists(journal())); ++records) {
        ASSERT_LE(QFileInfo(journal()).size(), std::max<qint64>(256 << 10, documentSize));
        ASSERT_EQ(store(5000).update(big(1000 + records).id, std::nullopt, put(big(1000 + records))), HistoryWrite::written);
    }
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_GT(records, 100);
    const QByteArray folded = tarvotest::readFile(document());
    EXPECT_TRUE(folded.contains(big(1000).id.toUtf8()));
    EXPECT_TRUE(folded.contains(big(1000 + records - 1).id.toUtf8()));
    HistoryStore::forgetCached();
    EXPECT_EQ(store().read().entries.size(), 100 + records);
}

TEST_F(HistoryJournalTest, ALineCutShortIsIgnoredAndWrittenOver)
{
    writeLargeDocument(100);
    ASSERT_EQ(store().update(big(300).id, std::nullopt, put(big(300))), HistoryWrite::written);
    // A crash in the middle of the next line.
    const QByteArray whole = tarvotest::readFile(journal());
    tarvotest::writeFile(journal(), whole + whole.left(whole.size() / 2).replace(big(300).id.toUtf8(), big(301).id.toUtf8()));
    HistoryStore::forgetCached();
    // Read without the lock (and so without a fold) it is the history without the cut line.
    EXPECT_EQ(store().peek().size(), 101);
    EXPECT_FALSE(idsOf(store().peek()).contains(big(301).id));
    ASSERT_EQ(store(5000).update(big(302).id, std::nullopt, put(big(302))), HistoryWrite::written);
    HistoryStore::forgetCached();
    const HistoryStore::Read r = store().read();
    EXPECT_EQ(r.kind, HistoryStore::Read::Kind::ok);
    EXPECT_EQ(r.entries.size(), 102);
    EXPECT_TRUE(idsOf(r.entries).contains(big(302).id));
    EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
}

// A journal in use: the document of 100 entries and two lines, for big(300) and big(301).
void HistoryJournalTest::journalInUse()
{
    writeLargeDocument(100);
    ASSERT_EQ(store().update(big(300).id, std::nullopt, put(big(300))), HistoryWrite::written);
    ASSERT_EQ(store().update(big(301).id, std::nullopt, put(big(301))), HistoryWrite::written);
    ASSERT_EQ(tarvotest::readFile(journal()).count('\n'), 2);
}

// One line that cannot be read costs that line alone: the document and every other line stay
// the history, the journal is set aside beside it and named, and the history goes on.
TEST_F(HistoryJournalTest, ADamagedLineSetsAsideTheJournalAndKeepsEveryOtherEntry)
{
    const QByteArray damaged[] = {"not json", R"({"version":2,"document":"MARK","put":[{"id":"x"}],"drop":[]})",
                                  R"({"document":"MARK","put":[],"drop":[]})",
                                  R"({"version":2,"document":"MARK","put":[],"drop":[7]})",
                                  R"({"version":2,"document":7,"put":[],"drop":[]})"};
    for (QByteArray line : damaged) {
        SCOPED_TRACE(line.toStdString());
        QDir(folder()).removeRecursively();
        HistoryStore::forgetCached();
        store().takeSetAside();
        logged.clear();
        journalInUse();
        const QByteArray sound = tarvotest::readFile(journal());
        line.replace("MARK", mark().toUtf8());
        // A damaged line between two sound ones.
        tarvotest::writeFile(journal(), sound + line + '\n' + QByteArray(sound).replace(big(301).id.toUtf8(), big(302).id.toUtf8()));
        HistoryStore::forgetCached();
        const QSet<QString> ids = idsOf(store().load());
        EXPECT_EQ(ids.size(), 103);
        EXPECT_TRUE(ids.contains(big(0).id) && ids.contains(big(300).id) && ids.contains(big(301).id) && ids.contains(big(302).id));
        const QStringList aside = QDir(folder()).entryList({"history.journal.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(tarvotest::readFile(folder() + "/" + aside[0]).contains(line)) << "kept for the person";
        EXPECT_TRUE(QDir(folder()).entryList({"history.json.corrupt-*"}).isEmpty());
        EXPECT_FALSE(QFile::exists(journal()));
        EXPECT_EQ(store().takeSetAside(), QStringList{folder() + "/" + aside[0]});
        EXPECT_TRUE(logged.contains("history: damaged history.journal set aside as " + folder() + "/" + aside[0]))
            << logged.join('\n').toStdString();
        // The document holds them all now, and the records go on.
        HistoryStore::forgetCached();
        const HistoryStore::Read r = store().read();
        EXPECT_EQ(r.kind, HistoryStore::Read::Kind::ok);
        EXPECT_FALSE(r.journalDamaged);
        EXPECT_EQ(r.entries.size(), 103);
        ASSERT_EQ(store().update(big(303).id, std::nullopt, put(big(303))), HistoryWrite::written);
        EXPECT_EQ(store().load().size(), 104);
    }
}

// A journal that cannot be read or written never stops the records: it is set aside like a
// damaged one, the history keeps what the document holds, and the record is written. Nothing
// waits on a FIFO.
TEST_F(HistoryJournalTest, AJournalThatCannotBeReadOrWrittenIsSetAsideAndTheRecordGoesOn)
{
    enum class Kind { fifo, folder, deviceLink, oversize };
    const std::pair<const char*, Kind> cases[] = {{"a FIFO", Kind::fifo},
                                                  {"a folder", Kind::folder},
                                                  {"a link to /dev/zero", Kind::deviceLink},
                                                  {"larger than any history", Kind::oversize}};
    for (const auto& [what, kind] : cases) {
        for (const bool freshProcess : {true, false}) {
            SCOPED_TRACE(std::string(what) + (freshProcess ? ", read afresh" : ", held in memory"));
            QDir(folder()).removeRecursively();
            HistoryStore::forgetCached();
            store().takeSetAside();
            journalInUse();
            ASSERT_EQ(store().load().size(), 102);
            ASSERT_TRUE(QFile::remove(journal()));
            const QByteArray path = QFile::encodeName(journal());
            switch (kind) {
            case Kind::fifo: ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); break;
            case Kind::folder: ASSERT_TRUE(QDir().mkpath(journal() + "/inside")); break;
            case Kind::deviceLink: ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0); break;
            case Kind::oversize: {
                const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::ftruncate(fd, (off_t(257) << 20)), 0);
                ::close(fd);
                break;
            }
            }
            if (freshProcess) HistoryStore::forgetCached();
            // Run on a thread of its own: a write that waits on the FIFO fails the test instead of
            // hanging it.
            auto writing = std::async(std::launch::async, [&] {
                return store().update(big(400).id, std::nullopt, put(big(400)));
            });
            ASSERT_EQ(writing.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "waits on the journal";
            EXPECT_EQ(writing.get(), HistoryWrite::written);
            const QSet<QString> ids = idsOf(store().load());
            EXPECT_TRUE(ids.contains(big(400).id));
            EXPECT_TRUE(ids.contains(big(0).id) && ids.contains(big(99).id));
            EXPECT_EQ(ids.size(), 101) << "the document's entries and the new one";
            const QStringList aside = QDir(folder()).entryList({"history.journal.corrupt-*"},
                                                               QDir::AllEntries | QDir::System | QDir::Hidden);
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(store().takeSetAside(), QStringList{folder() + "/" + aside[0]});
            if (kind == Kind::folder) {
                EXPECT_TRUE(QDir(folder() + "/" + aside[0] + "/inside").exists()) << "moved as it is";
            }
            // Later records go on as usual.
            ASSERT_EQ(store().update(big(401).id, std::nullopt, put(big(401))), HistoryWrite::written);
            HistoryStore::forgetCached();
            EXPECT_EQ(store().read().entries.size(), 102);
        }
    }
}

// A history with a journal says so to a version that knows no journal (its version is newer
// than 1), and each line names the document it was written against.
TEST_F(HistoryJournalTest, AJournalledHistoryIsMarkedForOlderVersions)
{
    journalInUse();
    const QJsonObject root = QJsonDocument::fromJson(tarvotest::readFile(document())).object();
    EXPECT_GT(root.value("version").toInt(), 1);
    EXPECT_EQ(root.value("version").toInt(), HistoryStore::currentVersion);
    const QString documentMark = root.value("journal").toString();
    ASSERT_FALSE(documentMark.isEmpty());
    const QJsonObject line = QJsonDocument::fromJson(tarvotest::readFile(journal()).split('\n').value(0)).object();
    EXPECT_EQ(line.value("document").toString(), documentMark);
    // A small history without a journal stays in the form every version reads and writes.
    QDir(folder()).removeRecursively();
    HistoryStore::forgetCached();
    ASSERT_EQ(store().update(big(1).id, std::nullopt, put(big(1))), HistoryWrite::written);
    const QJsonObject small = QJsonDocument::fromJson(tarvotest::readFile(document())).object();
    EXPECT_EQ(small.value("version").toInt(), 1);
    EXPECT_FALSE(small.contains("journal"));
    EXPECT_FALSE(QFile::exists(journal()));
}

// A document written since by another writer (an older version renames a card in it) is never
// changed by the lines of a journal written against the document before: the renamed card stays
// renamed, and the journal is kept aside, not replayed and not deleted.
TEST_F(HistoryJournalTest, AJournalIsAppliedOnlyToTheDocumentItWasWrittenAgainst)
{
    journalInUse();
    // The lines change big(3) and add big(302).
    HistoryEntry changed = big(3);
    changed.cardName = QStringLiteral("journal's name");
    ASSERT_EQ(store().update(changed.id, std::nullopt, put(changed)), HistoryWrite::written);
    ASSERT_EQ(store().update(big(302).id, std::nullopt, put(big(302))), HistoryWrite::written);
    // The older writer: the document as it read it, one card renamed, in its own form.
    QJsonArray list;
    for (int n = 99; n >= 0; --n) {
        HistoryEntry e = big(n);
        if (n == 3) e.cardName = QStringLiteral("renamed by an older version");
        list.append(e.toJson());
    }
    tarvotest::writeFile(document(), QJsonDocument(QJsonObject{{"entries", list}, {"version", 1}}).toJson());
    for (bool fresh : {true, false}) {
        if (fresh) HistoryStore::forgetCached();
        const QList<HistoryEntry> loaded = store().read().entries;
        EXPECT_EQ(loaded.size(), 100);
        for (const HistoryEntry& e : loaded) {
            if (e.id == big(3).id) EXPECT_EQ(e.cardName, "renamed by an older version");
        }
    }
    // The next record writes the document whole; the journal is kept beside, never replayed.
    ASSERT_EQ(store().update(big(500).id, std::nullopt, put(big(500))), HistoryWrite::written);
    HistoryStore::forgetCached();
    const QList<HistoryEntry> after = store().load();
    EXPECT_EQ(after.size(), 101);
    for (const HistoryEntry& e : after) {
        if (e.id == big(3).id) EXPECT_EQ(e.cardName, "renamed by an older version");
    }
    EXPECT_EQ(QDir(folder()).entryList({"history.journal.corrupt-*"}, QDir::Files).size(), 1);
}

// A history of the form the previous version wrote (a document of version 1 and a journal whose
// lines name no document) reads with every line, and the next record turns it into today's form
// with nothing lost.
TEST_F(HistoryJournalTest, AHistoryOfThePreviousFormStillReads)
{
    writeLargeDocument(100, true);
    HistoryEntry changed = big(5);
    changed.verified = false;
    QByteArray lines;
    for (const QJsonArray& put : {QJsonArray{big(200).toJson()}, QJsonArray{changed.toJson()}, QJsonArray{}}) {
        const QJsonArray drop = put.isEmpty() ? QJsonArray{big(7).id} : QJsonArray{};
        lines += QJsonDocument(QJsonObject{{"drop", drop}, {"put", put}, {"version", 1}}).toJson(QJsonDocument::Compact) + '\n';
    }
    tarvotest::writeFile(journal(), lines);
    const auto expectHistory = [&](const QList<HistoryEntry>& entries, int extra) {
        const QSet<QString> ids = idsOf(entries);
        EXPECT_EQ(ids.size(), 100 + extra);
        EXPECT_TRUE(ids.contains(big(200).id));
        EXPECT_FALSE(ids.contains(big(7).id));
        for (const HistoryEntry& e : entries) {
            if (e.id == changed.id) EXPECT_FALSE(e.verified);
        }
    };
    expectHistory(store().read().entries, 0);
    expectHistory(store().load(), 0);
    ASSERT_EQ(store().update(big(201).id, std::nullopt, put(big(201))), HistoryWrite::written);
    HistoryStore::forgetCached();
    expectHistory(store().read().entries, 1);
    EXPECT_EQ(QJsonDocument::fromJson(tarvotest::readFile(document())).object().value("version").toInt(),
              HistoryStore::currentVersion);
    EXPECT_TRUE(QDir(folder()).entryList({"*.corrupt-*"}).isEmpty());
    EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
}

// Two processes record at the same time on one large history: every record of both is in it, in
// each process's view and in a fresh read, also while each keeps what it read in memory.
TEST_F(HistoryJournalTest, TwoProcessesWritingLoseNothingOfEachOther)
{
    writeLargeDocument(150);
    ASSERT_EQ(store().load().size(), 150);   // this process holds the history in memory
    constexpr int each = 40;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[1]);
        char go;
        const bool started = ::read(ready[0], &go, 1) == 1;
        int failed = started ? 0 : 1;
        for (int i = 0; i < each; ++i) {
            if (HistoryStore(folder(), 60.0, 5000).update(big(2000 + i).id, std::nullopt, put(big(2000 + i))) !=
                HistoryWrite::written)
                ++failed;
        }
        ::_exit(failed == 0 ? 0 : 1);
    }
    ::close(ready[0]);
    ASSERT_EQ(::write(ready[1], "g", 1), 1);
    ::close(ready[1]);
    int failed = 0;
    for (int i = 0; i < each; ++i) {
        if (HistoryStore(folder(), 60.0, 5000).update(big(1000 + i).id, std::nullopt, put(big(1000 + i))) !=
            HistoryWrite::written)
            ++failed;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(failed, 0);

    QSet<QString> expected;
    for (int n = 0; n < 150; ++n) expected.insert(big(n).id);
    for (int i = 0; i < each; ++i) expected.insert(big(1000 + i).id), expected.insert(big(2000 + i).id);
    EXPECT_EQ(idsOf(store().load()), expected);
    // One more record from this process after the other's: its view starts from both.
    ASSERT_EQ(store().update(big(3000).id, std::nullopt, put(big(3000))), HistoryWrite::written);
    expected.insert(big(3000).id);
    EXPECT_EQ(idsOf(store().load()), expected);
    HistoryStore::forgetCached();
    EXPECT_EQ(idsOf(store().read().entries), expected);
}
