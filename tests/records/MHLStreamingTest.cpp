// Generations are read as they stream from the disk. What they yield is what a reading of the
// whole document as a tree gives, element by element (the tree reading is written out here from
// the format's rules, with the reader's XML utilities), for the reference samples and for
// documents that stress the text and element handling.

#include "records/MHLReader.h"
#include "foundation/C4.h"
#include "records/IgnorePatterns.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTimeZone>

#include <map>

#include <gtest/gtest.h>

using namespace tarvo;
using tarvotest::TempDir;
using tarvotest::writeFile;

namespace {

const QString ns = "urn:ASC:MHL:v2.0";

// A path as written: a backslash is a character of a name, and blanks at its ends are part of it.
QString pathText(const QString& text) { return text; }

// The generation as a tree reading gives it: every ignore element's pattern children, every
// hashes element's hash children that have a path child, each with all its other children as
// hashes (metadata aside).
MHLGeneration treeReading(const QByteArray& bytes, int64_t seq, const QString& fileName)
{
    const auto root = MHLReader::parseXml(bytes);
    MHLGeneration g;
    g.seq = seq;
    g.fileName = fileName;
    for (const XmlElement* ignore : MHLReader::descendants(root.get(), "ignore", ns))
        for (const XmlElement* p : MHLReader::children(ignore, "pattern", ns)) {
            const QString text = IgnorePatterns::trimmed(p->text);
            if (!text.isEmpty()) g.ignore << text;
        }
    for (const XmlElement* hashes : MHLReader::descendants(root.get(), "hashes", ns))
        for (const XmlElement* hash : MHLReader::children(hashes, "hash", ns)) {
            const auto paths = MHLReader::children(hash, "path", ns);
            if (paths.empty()) continue;
            MHLFileRecord r;
            r.path = pathText(paths.front()->text);
            if (const auto size = paths.front()->attribute("size")) {
                bool ok = false;
                const qlonglong v = size->toLongLong(&ok);
                if (ok && !size->isEmpty() && size->front().isDigit() && !size->contains(' ')) r.size = v;
            }
            if (const auto m = paths.front()->attribute("lastmodificationdate")) r.modified = MHLReader::parseDate(*m);
            const auto previous = MHLReader::children(hash, "previousPath", ns);
            if (!previous.empty()) r.previousPath = pathText(previous.front()->text);
            for (const XmlElement* c : MHLReader::elements(hash)) {
                if (c->namespaceUri == ns && (c->localName == "path" || c->localName == "previousPath" || c->localName == "metadata"))
                    continue;
                r.hashes.push_back(MHLHash{c->localName, c->text.trimmed(), c->attribute("action")});
            }
            r.generation = seq;
            g.files.push_back(r);
        }
    return g;
}

void expectSame(const MHLGeneration& streamed, const MHLGeneration& tree)
{
    EXPECT_EQ(streamed.ignore, tree.ignore);
    ASSERT_EQ(streamed.files.size(), tree.files.size());
    for (size_t i = 0; i < tree.files.size(); ++i) {
        SCOPED_TRACE(tree.files[i].path.toStdString());
        EXPECT_EQ(streamed.files[i].path, tree.files[i].path);
        EXPECT_EQ(streamed.files[i].size, tree.files[i].size);
        EXPECT_EQ(streamed.files[i].modified, tree.files[i].modified);
        EXPECT_EQ(streamed.files[i].previousPath, tree.files[i].previousPath);
        EXPECT_EQ(streamed.files[i].hashes, tree.files[i].hashes);
        EXPECT_EQ(streamed.files[i].generation, tree.files[i].generation);
    }
    EXPECT_EQ(streamed, tree);
}

QByteArray document(const QByteArray& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n" + inner
        + "\n</hashlist>\n";
}

} // namespace

TEST(MHLStreaming, SamplesReadAsTheTreeReadsThem)
{
    const QString samples = tarvotest::ascMhlDir() + "/samples";
    int read = 0;
    for (const QString& folder : QDir(samples).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString& name : QDir(samples + "/" + folder).entryList({"*.mhl"}, QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            const QString path = samples + "/" + folder + "/" + name;
            expectSame(MHLReader::parseGeneration(path, 3), treeReading(tarvotest::readFile(path), 3, name));
            ++read;
        }
    }
    EXPECT_GE(read, 3);
}

TEST(MHLStreaming, AwkwardDocumentsReadAsTheTreeReadsThem)
{
    const QList<QByteArray> inners{
        // Text cut by comments, CDATA and character references; white space around everything.
        "<processinfo><ignore><pattern>  *.tmp  </pattern><pattern><!-- c -->/Clips/<![CDATA[x y]]>\\ </pattern>"
        "<pattern>   </pattern></ignore></processinfo>"
        "<hashes><hash><path size=\"12\" lastmodificationdate=\"2025-06-01T14:30:05.123456+02:00\">\n  A<!--x-->/b&amp;c.mov "
        "</path><xxh64 action=\"original\" hashdate=\"x\">\n ab<![CDATA[cd]]>&#101;f\n</xxh64></hash></hashes>",
        // Several path children, previousPath, metadata, hashes of other namespaces and of none,
        // an unknown algorithm with an unknown action, a hash without a path.
        "<hashes xmlns:o=\"urn:other\"><hash><path size=\"007\">first\\x.mov</path><path>second.mov</path>"
        "<previousPath> old\\x.mov </previousPath><previousPath>older.mov</previousPath><metadata>m</metadata>"
        "<o:sha9 action=\"weird\">1</o:sha9><c4 xmlns=\"\">c4value</c4><md5 action=\"failed\">0a</md5></hash>"
        "<hash><xxh64>00</xxh64></hash><hash><path size=\"-5\" lastmodificationdate=\"2025-06-01\">n.mov</path></hash>"
        "<hash><path size=\"12 345\" lastmodificationdate=\"2025-06-01T14:30:05\">s.mov</path><xxh64>1</xxh64></hash>"
        "<hash><path size=\"99999999999999999999\" lastmodificationdate=\"2025-02-30T10:00:00Z\">big.mov</path></hash>"
        "<hash><path lastmodificationdate=\"2025-06-01T24:00:00+01:00\">h.mov</path></hash>"
        "<hash><path lastmodificationdate=\"2025-06-01T10:00:00-23:59\">z.mov</path></hash>"
        "<hash><path lastmodificationdate=\"2025-06-01T10:00:00-14:00\">y.mov</path></hash>"
        "<hash><path lastmodificationdate=\"2025-06-01T10:00:00+14:01\">x.mov</path></hash>"
        "<hash><path lastmodificationdate=\"2024-02-29T23:59:59+05:45\">w.mov</path></hash></hashes>",
        // Hashes and ignore lists at odd places; elements of the namespace's names in others.
        "<o:hashes xmlns:o=\"urn:other\"><hash><path>not-a-record.mov</path></hash></o:hashes>"
        "<wrapper><hashes><hash><path>deep.mov</path><xxh64>02</xxh64></hash></hashes>"
        "<ignore><pattern>deep-pattern</pattern><o:pattern xmlns:o=\"urn:other\">other</o:pattern></ignore></wrapper>"
        "<hashes><o:hash xmlns:o=\"urn:other\"><path>not-either.mov</path></o:hash>"
        "<hash><path>with-ignore.mov</path><ignore><pattern>inside-a-hash</pattern></ignore></hash></hashes>",
        // Prefixed elements of the right namespace; attributes with prefixes are not the plain ones.
        "<m:hashes xmlns:m=\"urn:ASC:MHL:v2.0\" xmlns:o=\"urn:other\"><m:hash>"
        "<m:path o:size=\"5\" size=\"6\">p.mov</m:path><m:xxh64 o:action=\"x\">03</m:xxh64></m:hash></m:hashes>",
        // Nothing at all.
        "",
    };
    TempDir t;
    int i = 0;
    for (const QByteArray& inner : inners) {
        SCOPED_TRACE(inner.toStdString());
        const QByteArray bytes = document(inner);
        const QString path = t.file(QString::number(i++) + ".mhl");
        writeFile(path, bytes);
        expectSame(MHLReader::parseGeneration(path, 2), treeReading(bytes, 2, QFileInfo(path).fileName()));
    }
}

TEST(MHLStreaming, AHistoryCopiedOrMovedKeepsItsRecords)
{
    TempDir t;
    const QByteArray g = document("<hashes><hash><path>A/Clip.MOV</path><xxh64 action=\"original\">01</xxh64></hash>"
                                  "<hash><path>b.mov</path><xxh64 action=\"failed\">02</xxh64></hash></hashes>");
    writeFile(t.file("C/ascmhl/0001_C.mhl"), g);
    auto read = MHLReader::read(t.file("C"));
    ASSERT_TRUE(read);
    MHLHistory copy;
    {
        const MHLHistory original = *read;
        copy = original;
    }
    read.reset();
    ASSERT_EQ(copy.files.size(), 2u);
    EXPECT_EQ(copy.files.at("A/Clip.MOV").path, "A/Clip.MOV");
    EXPECT_EQ(copy.lastGood.count("b.mov"), 0u);
    EXPECT_EQ(copy.record("b.mov")->hashes.at(0).value, "02");
    EXPECT_FALSE(copy.record("B.MOV"));
    const MHLHistory moved = std::move(copy);
    EXPECT_EQ(moved.files.at("b.mov").hashes.at(0).action, QString("failed"));
    std::vector<QString> keys;
    for (const auto& [key, record] : moved.files) keys.push_back(key + "=" + record.path);
    EXPECT_EQ(keys, (std::vector<QString>{"A/Clip.MOV=A/Clip.MOV", "b.mov=b.mov"}));
}

// A generation's records are held packed and made whole when asked for: each gives back what was
// put in, fields left out stay left out, dates keep their zone, and copies and moves keep them.
TEST(MHLStreaming, RecordsComeBackFromTheListAsTheyWentIn)
{
    std::vector<MHLFileRecord> records;
    {
        MHLFileRecord r;
        r.path = "Clips/A001.mov";
        r.size = 12;
        r.modified = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
        r.generation = 3;
        r.hashes = {MHLHash{"xxh64", "0123456789abcdef", QString("original")}, MHLHash{"md5", "00ff", std::nullopt}};
        records.push_back(r);
    }
    {
        // Nothing but a path; a previous path that is empty; a date with an offset; no hash at all.
        MHLFileRecord r;
        r.path = QString::fromUtf8("Ärger/\xF0\x9F\x8E\xAC.mov");
        r.previousPath = QString("");
        r.modified = QDateTime(QDate(2025, 6, 1), QTime(14, 30, 5), QTimeZone(7200));
        r.generation = -1;
        records.push_back(r);
    }
    {
        MHLFileRecord r;
        r.path = "";
        r.size = 0;
        r.modified = QDateTime();
        r.previousPath = "old\\name.mov";
        r.hashes = {MHLHash{"c4", "", QString("failed")}, MHLHash{"x-own", "v", QString("an action of its own")}};
        records.push_back(r);
    }
    // More names than are searched for sharing: each still comes back as written.
    for (int i = 0; i < 40; ++i) {
        MHLFileRecord r;
        r.path = QString("f%1").arg(i);
        r.hashes = {MHLHash{QString("alg%1").arg(i), QString::number(i), QString("act%1").arg(i % 7)}};
        records.push_back(r);
    }
    MHLFileList list;
    for (const MHLFileRecord& r : records) list.push_back(r);
    const auto expectRecords = [&](const MHLFileList& l) {
        ASSERT_EQ(l.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            const MHLFileRecord got = l[i];
            EXPECT_EQ(got, records[i]);
            EXPECT_EQ(got.previousPath.has_value(), records[i].previousPath.has_value());
            EXPECT_EQ(got.size.has_value(), records[i].size.has_value());
            ASSERT_EQ(got.modified.has_value(), records[i].modified.has_value());
            if (got.modified) {
                EXPECT_EQ(got.modified->isValid(), records[i].modified->isValid());
                if (got.modified->isValid()) EXPECT_EQ(got.modified->offsetFromUtc(), records[i].modified->offsetFromUtc());
            }
            EXPECT_EQ(got.failed(), records[i].failed());
            EXPECT_EQ(l.packed(i).failed(), records[i].failed());
        }
    };
    expectRecords(list);
    const MHLFileList copy = list;
    const MHLFileList::Packed* before = &list.packed(0);
    const MHLFileList moved = std::move(list);
    EXPECT_EQ(&moved.packed(0), before); // a move keeps every entry where the maps point
    expectRecords(copy);
    expectRecords(moved);
    EXPECT_EQ(copy, moved);
}

TEST(MHLStreaming, ManyGenerationsAndAnUnreadableOneAmongThem)
{
    TempDir t;
    const auto records = [](const QString& prefix, int count, const QString& action = "original") {
        QByteArray out = "<hashes>";
        for (int i = 0; i < count; ++i)
            out += ("<hash><path>" + prefix + QString::number(i) + ".mov</path><xxh64 action=\"" + action + "\">"
                    + QString::number(i, 16) + "</xxh64></hash>")
                       .toUtf8();
        return out + "</hashes>";
    };
    // Twenty generations, each naming the file "same.mov" again: the newest wins.
    std::vector<std::pair<QString, QByteArray>> files;
    for (int g = 1; g <= 20; ++g) {
        QByteArray doc = document(records("g" + QString::number(g) + "/", 50) + "<hashes><hash><path>SAME.mov</path>"
                                  "<xxh64 action=\"" + QByteArray(g == 20 ? "failed" : "original") + "\">"
                                  + QByteArray::number(g) + "</xxh64></hash></hashes>");
        files.emplace_back(QString::asprintf("%04d_C.mhl", g), doc);
    }
    // The tenth cannot be read to its end, after more records than are ever handed on at once.
    files[9].second = document(records("broken/", 9000)).replace("</hashlist>", "<unclosed></hashlist>");
    QString chain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
    int seq = 1;
    for (const auto& [name, bytes] : files) {
        writeFile(t.file("C/ascmhl/" + name), bytes);
        chain += QString("<hashlist sequencenr=\"%1\"><path>%2</path><c4>%3</c4></hashlist>\n")
                     .arg(seq++)
                     .arg(name, C4::of(bytes));
    }
    writeFile(t.file("C/ascmhl/ascmhl_chain.xml"), (chain + "</ascmhldirectory>\n").toUtf8());

    const auto h = MHLReader::read(t.file("C"));
    ASSERT_TRUE(h);
    ASSERT_EQ(h->chainProblems.size(), 1);
    EXPECT_TRUE(h->chainProblems[0].startsWith("Cannot read ASC MHL generation 0010: XML error"))
        << h->chainProblems[0].toStdString();
    EXPECT_EQ(h->generations.size(), 19u);
    EXPECT_EQ(h->files.size(), 19u * 50 + 1);
    EXPECT_EQ(h->files.count("broken/0.mov"), 0u);
    EXPECT_EQ(h->files.at("SAME.mov").generation, 20);
    EXPECT_EQ(h->lastGood.at("SAME.mov").generation, 19);
    EXPECT_EQ(h->files.at("g7/49.mov").hashes.at(0).value, "31");
    // The same maps as a reading that indexes after everything was read.
    MHLHistory again = *h;
    EXPECT_TRUE(again == *h);
    size_t n = 0;
    for (const auto& [key, record] : h->files) {
        EXPECT_EQ(record, again.files.at(key));
        ++n;
    }
    EXPECT_EQ(n, h->files.size());
}

namespace {

// The maps as applying every record one after the other gives them: a record replaces its path
// (as written), a renamed one first removes the path it had, and only records that did not fail
// count as the last good one.
struct OneByOne {
    std::map<QString, MHLFileRecord> files, lastGood;
    explicit OneByOne(const std::vector<MHLGeneration>& generations)
    {
        for (const MHLGeneration& g : generations)
            for (const MHLFileRecord& r : g.files) {
                const QString& key = r.path;
                if (r.previousPath && !r.previousPath->isEmpty() && *r.previousPath != key) {
                    files.erase(*r.previousPath);
                    lastGood.erase(*r.previousPath);
                }
                files.insert_or_assign(key, r);
                if (!r.failed()) lastGood.insert_or_assign(key, r);
            }
    }
};

QByteArray hashOf(const QString& path, const QString& action = "original", const QString& previous = {})
{
    QString out = "<hash><path>" + path + "</path>";
    if (!previous.isNull()) out += "<previousPath>" + previous + "</previousPath>";
    return (out + "<xxh64 action=\"" + action + "\">" + QString::number(qHash(path), 16) + "</xxh64></hash>").toUtf8();
}

void expectMap(const RecordMap& map, const std::map<QString, MHLFileRecord>& want)
{
    std::vector<std::pair<QString, QString>> got, expected;
    for (const auto& [key, record] : map) got.emplace_back(key, record.path + "@" + QString::number(record.generation));
    for (const auto& [key, record] : want) expected.emplace_back(key, record.path + "@" + QString::number(record.generation));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(map.size(), want.size());
    for (const auto& [key, record] : want) {
        ASSERT_EQ(map.count(key), 1u) << key.toStdString();
        EXPECT_EQ(map.at(key), record) << key.toStdString();
        // Keys are the paths as written: another letter case finds only a file of that name.
        for (const QString& other : {key.toUpper(), key.toLower()})
            EXPECT_EQ(map.count(other), want.count(other)) << other.toStdString();
    }
    EXPECT_THROW((void)map.at("no such file"), std::out_of_range);
}

} // namespace

// The maps of a history are those of applying its records one by one, however the generations
// list their files: out of order, a path twice in one generation, renames within a generation
// and across them, names that differ only by letter case (two files), and paths beyond ASCII.
TEST(MHLStreaming, RecordMapsAreThoseOfApplyingEveryRecordInTurn)
{
    const std::vector<std::vector<QByteArray>> cases = {
        // In order, then the same files again with one failed and one new.
        {hashOf("a.mov") + hashOf("b.mov") + hashOf("c.mov"),
         hashOf("B.MOV", "failed") + hashOf("c.mov", "verified") + hashOf("d.mov")},
        // Out of order, and a path twice in one generation (the later wins).
        {hashOf("z.mov") + hashOf("a.mov") + hashOf("Z.MOV", "failed") + hashOf("m.mov") + hashOf("A.mov")},
        // Renamed in the next generation, and renamed back and forth within one.
        {hashOf("x/1.mov") + hashOf("x/2.mov") + hashOf("x/3.mov"),
         hashOf("y/1.mov", "original", "x/1.mov") + hashOf("x/2.mov", "failed"),
         hashOf("x/3b.mov", "original", "x/3.mov") + hashOf("x/3.mov") + hashOf("x/4.mov", "original", "x/3b.mov")},
        // A rename that only changes letter case moves the file; one from a name in another case
        // than the one listed leaves that file; a rename from a file never listed.
        {hashOf("Clip.MOV") + hashOf("Take.MOV"),
         hashOf("clip.mov", "verified", "Clip.MOV") + hashOf("take.mov", "verified", "TAKE.MOV")
             + hashOf("new.mov", "original", "ghost.mov")},
        // Beyond ASCII: capitals of other alphabets, a capital whose lower case is two code units,
        // a character beyond the first plane next to one just below it, and the ASCII around them.
        {hashOf(QString::fromUtf8("Ärger/É.mov")) + hashOf(QString::fromUtf8("ärger/a.mov"))
             + hashOf(QString::fromUtf8("\xC4\xB0stanbul.mov")) + hashOf("istanbul.mov")
             + hashOf(QString::fromUtf8("\xF0\x9F\x8E\xAC.mov")) + hashOf(QString::fromUtf8("\xEF\xBC\xA1.mov"))
             + hashOf("Zulu.mov") + hashOf(QString::fromUtf8("\xC3\x84rger/\xC3\x89.MOV"), "failed"),
         hashOf(QString::fromUtf8("ärger/é.mov"), "verified") + hashOf("ZULU.mov", "failed")
             + hashOf(QString::fromUtf8("\xEF\xBD\x81.mov"), "original", QString::fromUtf8("\xEF\xBC\xA1.mov"))},
    };
    int n = 0;
    for (const auto& generations : cases) {
        SCOPED_TRACE("case " + std::to_string(n++));
        TempDir t;
        for (size_t g = 0; g < generations.size(); ++g)
            writeFile(t.file(QString::asprintf("C/ascmhl/%04d_C.mhl", int(g + 1))),
                      document("<hashes>" + generations[g] + "</hashes>"));
        const auto h = MHLReader::read(t.file("C"));
        ASSERT_TRUE(h);
        ASSERT_EQ(h->generations.size(), generations.size());
        const OneByOne want(h->generations);
        expectMap(h->files, want.files);
        expectMap(h->lastGood, want.lastGood);
        const MHLHistory again = *h;
        expectMap(again.files, want.files);
        expectMap(again.lastGood, want.lastGood);
    }
}

// A history is read with its records made on a thread beside the parsing, in batches: what it
// yields is still what the tree reading gives, across many batches, with records that name no
// file, several hashes, renames and awkward text anywhere among them.
TEST(MHLStreaming, RecordsMadeBesideTheParsingReadAsTheTreeReadsThem)
{
    QByteArray inner = "<hashes>";
    for (int i = 0; i < 4 * 4096 + 123; ++i) {
        const QByteArray n = QByteArray::number(i);
        inner += "<hash>";
        if (i % 5 != 4) {
            inner += i % 3 == 0 ? "<path size=\"" + n + "\">  Clips\\C" + n + ".MOV\n</path>"
                                : "<path lastmodificationdate=\"2025-06-01T14:30:0" + QByteArray::number(i % 10)
                    + "Z\">clips/c" + n + ".mov</path>";
        }
        if (i % 11 == 0) inner += "<previousPath>old/c" + n + ".mov</previousPath>";
        if (i % 13 == 0) inner += "<md5 action=\"failed\"><![CDATA[" + n + "]]>ff</md5>";
        inner += "<xxh64 action=\"original\"> " + QByteArray::number(i * 7919, 16) + " </xxh64></hash>";
        if (i % 997 == 0) inner += "</hashes><ignore><pattern>p" + n + "</pattern></ignore><hashes>";
    }
    inner += "</hashes>";
    const QByteArray bytes = document(inner);
    TempDir t;
    writeFile(t.file("C/ascmhl/0001_C.mhl"), bytes);
    const MHLGeneration tree = treeReading(bytes, 1, "0001_C.mhl");
    ASSERT_GT(tree.files.size(), 3u * 4096);
    const auto h = MHLReader::read(t.file("C"));
    ASSERT_TRUE(h);
    ASSERT_EQ(h->generations.size(), 1u);
    expectSame(h->generations[0], tree);
    expectSame(MHLReader::parseGeneration(t.file("C/ascmhl/0001_C.mhl"), 1), tree);
    const OneByOne want(h->generations);
    expectMap(h->files, want.files);
    expectMap(h->lastGood, want.lastGood);
}
