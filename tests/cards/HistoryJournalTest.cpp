// A record in a large history is one synced line in the journal beside the document, never a
// rewrite of the document; the journal is folded back, a line cut short is ignored, a damaged
// one sets the history aside, and two processes writing at once lose nothing of each other.
#include "cards/HistoryStore.h"

#include "cards/HistoryFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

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
    // A document of `count` such entries, written as an earlier version wrote it.
    void writeLargeDocument(int count)
    {
        QJsonArray list;
        for (int n = count - 1; n >= 0; --n) list.append(big(n).toJson());
        QDir().mkpath(folder());
        tarvotest::writeFile(document(), QJsonDocument(QJsonObject{{"entries", list}, {"version", 1}}).toJson());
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

TEST_F(HistoryJournalTest, ADamagedLineSetsTheHistoryAside)
{
    const QByteArray damaged[] = {"not json\n", "{\"version\":1,\"put\":[{\"id\":\"x\"}],\"drop\":[]}\n",
                                  "{\"put\":[],\"drop\":[]}\n", "{\"version\":1,\"put\":[],\"drop\":[7]}\n"};
    for (const QByteArray& line : damaged) {
        SCOPED_TRACE(line.toStdString());
        QDir(folder()).removeRecursively();
        HistoryStore::forgetCached();
        writeLargeDocument(100);
        ASSERT_EQ(store().update(big(300).id, std::nullopt, put(big(300))), HistoryWrite::written);
        tarvotest::writeFile(journal(), tarvotest::readFile(journal()) + line);
        HistoryStore::forgetCached();
        EXPECT_TRUE(store().load().isEmpty());
        EXPECT_EQ(QDir(folder()).entryList({"history.json.corrupt-*"}, QDir::Files).size(), 1);
        EXPECT_EQ(QDir(folder()).entryList({"history.journal.corrupt-*"}, QDir::Files).size(), 1);
        EXPECT_FALSE(QFile::exists(document()));
        EXPECT_FALSE(QFile::exists(journal()));
    }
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
