// Records on a destination are outside input: links, oversized or deeply nested files and
// out-of-range numbers must neither lead a read or write elsewhere nor exhaust memory, and the
// ignore list of a history must hide exactly what the backup left out.

#include "ReportFixtures.h"

#include "foundation/IO.h"
#include "foundation/Json.h"
#include "records/CardRecord.h"
#include "records/IgnorePatterns.h"
#include "records/MHL.h"
#include "records/MHLReader.h"
#include "records/RecordFiles.h"
#include "support/TestSupport.h"
#include "support/HeldFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tarvo;
using tarvotest::readFile;
using tarvotest::TempDir;
using tarvotest::writeFile;

namespace {

const QDateTime kNow(QDate(2025, 6, 1), QTime(14, 30, 5), QTimeZone::utc());

// A verified report of card A001 whose one destination's card folder is `card`.
TarvoReport reportAt(const QString& card)
{
    QDir().mkpath(card);   // the card folder is claimed before its records are written
    TarvoReport r = reportfixtures::plainReport();
    r.destinations[0].cardPath = card;
    r.verified = true;
    r.verifyPending.reset();
    return r;
}

void link(const QString& target, const QString& at)
{
    QDir().mkpath(QFileInfo(at).path());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

// The peak resident memory (kB) since the last reset, and its reset to the present size.
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

bool resetPeak()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return bool(refs);
}

void expectValid(const QString& file)
{
    const auto r = tarvotest::run("xmllint", {"--noout", "--nonet", "--schema",
                                              tarvotest::ascMhlDir() + "/ASCMHL.xsd", file});
    EXPECT_EQ(r.exitCode, 0) << file.toStdString() << "\n" << r.err.toStdString();
}

} // namespace

TEST(OutsideInput, LinkedListIsNeitherReadNorWrittenThrough)
{
    TempDir t;
    const QString card = t.file("d/2025-06-01/A001");
    const TarvoReport r = reportAt(card);
    r.write(tarvotest::heldFolder(card), true);
    const QString list = card + "/_REPORT/A001.xxh64";
    ASSERT_TRUE(QFileInfo::exists(list));

    // The list replaced by a link to a file outside the card folder.
    writeFile(t.file("outside/secret"), "0123456789abcdef  not/of/this/card\n");
    QFile::remove(list);
    link(t.file("outside/secret"), list);

    TarvoReport later = r;
    later.generation = 2;
    try {
        later.write(tarvotest::heldFolder(card), true);
        FAIL() << "a linked list was accepted";
    } catch (const IOError& e) {
        EXPECT_TRUE(e.description().contains("symbolic link")) << e.description().toStdString();
    }
    EXPECT_THROW(TarvoReport::healHashList(tarvotest::heldFolder(card), "A001"), IOError);
    EXPECT_THROW(r.commit(tarvotest::heldFolder(card)), IOError);
    // Nothing of the append was written, the link is still a link and its target untouched.
    EXPECT_FALSE(QFileInfo::exists(card + "/_REPORT/tarvo_report_0002.json"));
    EXPECT_EQ(QDir(card + "/ascmhl").entryList({"*.mhl"}, QDir::Files).size(), 1);
    EXPECT_TRUE(QFileInfo(list).isSymLink());
    EXPECT_EQ(readFile(t.file("outside/secret")), "0123456789abcdef  not/of/this/card\n");

    // A linked report is not read either, and the card's record says why.
    const QString json = card + "/_REPORT/tarvo_report.json";
    QFile::rename(json, t.file("outside/report.json"));
    link(t.file("outside/report.json"), json);
    EXPECT_THROW(TarvoReport::read(json), IOError);
    const CardRecord record = CardRecord::load(card, std::nullopt, std::optional<QString>());
    ASSERT_TRUE(record.error.has_value());
    EXPECT_TRUE(record.error->contains("symbolic link")) << record.error->toStdString();
}

TEST(OutsideInput, LinkedFoldersAreRefusedAndNothingIsWrittenOutside)
{
    for (const QString folder : {"_REPORT", "ascmhl"}) {
        TempDir t;
        const QString card = t.file("d/2025-06-01/A001");
        QDir().mkpath(t.file("outside"));
        link(t.file("outside"), card + "/" + folder);
        const TarvoReport r = reportAt(card);
        EXPECT_THROW(r.write(tarvotest::heldFolder(card), true), IOError) << folder.toStdString();
        EXPECT_THROW(r.commit(tarvotest::heldFolder(card)), IOError) << folder.toStdString();
        if (folder == "_REPORT") {
            EXPECT_THROW(r.writeReports(tarvotest::heldFolder(card), false), IOError);
            EXPECT_THROW(r.writeHashLists(tarvotest::heldFolder(card), false), IOError);
        } else {
            EXPECT_THROW(MHL::write(r, tarvotest::heldFolder(card), kNow, "host"), IOError);
        }
        EXPECT_EQ(entriesOf(t.file("outside")), QStringList()) << folder.toStdString();
    }

    // A history behind a linked folder is not read: the reader says so instead.
    TempDir t;
    const QString elsewhere = t.file("other/A001");
    const TarvoReport r = reportAt(elsewhere);
    r.write(tarvotest::heldFolder(elsewhere), true);
    const QString card = t.file("d/A001");
    link(elsewhere + "/ascmhl", card + "/ascmhl");
    const auto history = MHLReader::read(card);
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->generations.empty());
    ASSERT_EQ(history->chainProblems.size(), 1);
    EXPECT_TRUE(history->chainProblems[0].contains("symbolic link"));

    link(elsewhere + "/_REPORT", card + "/_REPORT");
    const CardRecord record = CardRecord::load(card, std::nullopt, std::optional<QString>());
    EXPECT_TRUE(record.generations.isEmpty());
    ASSERT_TRUE(record.error.has_value());
    EXPECT_TRUE(record.error->contains("symbolic link")) << record.error->toStdString();
}

TEST(OutsideInput, OversizedRecordsAreRefusedUnread)
{
    TempDir t;
    const QString card = t.file("A001");
    const TarvoReport r = reportAt(card);
    r.write(tarvotest::heldFolder(card), true);
    const QString generation = card + "/ascmhl/" + QDir(card + "/ascmhl").entryList({"*.mhl"}).first();

    // Sparse files one byte past the limit: reading them would take 256 MiB each.
    const auto grow = [](const QString& path) {
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), RecordFiles::maxBytes + 1), 0);
    };
    // Where the peak cannot be reset, the refusals are still checked, only not the memory.
    const bool measured = resetPeak();
    const long before = peakKiB();
    for (const QString& path : {generation, card + "/_REPORT/A001.xxh64", card + "/_REPORT/tarvo_report.json"})
        grow(path);

    EXPECT_THROW(MHLReader::parseGeneration(generation, 1), MHLXmlError);
    const auto history = MHLReader::read(card);
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->generations.empty());
    try {
        TarvoReport::read(card + "/_REPORT/tarvo_report.json");
        FAIL() << "an oversized report was read";
    } catch (const IOError& e) {
        EXPECT_TRUE(e.description().contains("larger than 256 MiB")) << e.description().toStdString();
    }
    // An oversized list is an error, not an empty list to be replaced.
    EXPECT_THROW(TarvoReport::healHashList(tarvotest::heldFolder(card), "A001"), IOError);
    EXPECT_EQ(QFileInfo(card + "/_REPORT/A001.xxh64").size(), RecordFiles::maxBytes + 1);
    if (measured) {
        EXPECT_LT(peakKiB() - before, 64 * 1024);
    }
}

// The bytes this process has read from files so far (all its threads), or -1 where the system
// does not tell.
long long bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string line;
    while (std::getline(io, line)) {
        if (line.rfind("rchar:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
}

// A generation file that is not XML from its first byte is no history: it is refused at its
// first bytes with a reason, however much follows, and neither the parse nor the chain's C4 test
// reads on to its end. A file the XML reader gives up on a little way in is not read on either.
// Each file here has a sparse tail of 900 MB (below the size limit), so reading it whole would
// show in the count of bytes read.
TEST(OutsideInput, AGenerationThatIsNoXmlIsRefusedAtItsFirstBytes)
{
    const long long probe = bytesReadSoFar();
    if (probe < 0) GTEST_SKIP() << "/proc/self/io is not readable here: the bytes read cannot be counted";
    constexpr int64_t kTail = int64_t(900) * 1000 * 1000;
    constexpr long long kBound = 8LL << 20;
    const QByteArray valid = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" "
                             "xmlns=\"urn:ASC:MHL:v2.0\"><hashes><hash><path>a.mov</path><xxh64>01</xxh64></hash></hashes>"
                             "</hashlist>\n";
    struct Case {
        const char* what;
        QByteArray start;
        QString reason; // in the problem text; empty: the XML reader's own words
    };
    const Case cases[] = {
        {"nothing but zeros", QByteArray(), "is not an XML document (it begins with the bytes 00 00 00 00 00 00 00 00 …)"},
        {"an archive", QByteArray("PK\x03\x04\x14\x00", 6), "is not an XML document (it begins with the bytes 50 4B 03 04 14 00 00 00 …)"},
        {"text after a byte order mark and blank lines", "\xEF\xBB\xBF\n\n  hashlist", "is not an XML document (it begins with the bytes 68 61 73 68 6C 69 73 74 …)"},
        {"blank space past the first block", QByteArray(3 << 20, ' '), "is not an XML document (it begins with more than"},
        {"a tag that breaks off", "<hashlist xmlns=\"urn:ASC:MHL:v2.0\">", ""},
        {"a history followed by zeros", valid, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const QString card = t.file("A001");
        const QString name = "0001_A001_2025-06-01_143005Z.mhl";
        const QString path = card + "/ascmhl/" + name;
        writeFile(path, c.start);
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), kTail), 0);
        writeFile(card + "/ascmhl/ascmhl_chain.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">"
                  "<hashlist sequencenr=\"1\"><path>" + name.toUtf8() + "</path><c4>c4x</c4></hashlist></ascmhldirectory>\n");

        const long long before = bytesReadSoFar();
        const auto history = MHLReader::read(card);
        const long long read = bytesReadSoFar() - before;
        ASSERT_TRUE(history);
        EXPECT_TRUE(history->generations.empty());
        ASSERT_EQ(history->chainProblems.size(), 1) << history->chainProblems.join("\n").toStdString();
        const QString problem = history->chainProblems[0];
        EXPECT_TRUE(problem.startsWith("Cannot read ASC MHL generation 0001: ")) << problem.toStdString();
        const QString reason = c.reason.isEmpty() ? QString("XML error") : path + " " + c.reason;
        EXPECT_TRUE(problem.contains(reason)) << problem.toStdString();
        EXPECT_LT(read, kBound) << "bytes read";

        const long long beforeParse = bytesReadSoFar();
        try {
            MHLReader::parseGeneration(path, 1);
            ADD_FAILURE() << "read as a generation";
        } catch (const MHLXmlError& e) {
            if (!c.reason.isEmpty()) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.reason)) << e.what();
            }
        }
        EXPECT_LT(bytesReadSoFar() - beforeParse, kBound) << "bytes read";
    }
}

TEST(OutsideInput, DeeplyNestedHistoryStaysSmallInMemory)
{
    // 2 MB of text nested 255 deep, each level indented as written files are: a reader that
    // copies each element's text into its parents holds it 255 times over (about 1 GB).
    QByteArray doc = "<hashlist xmlns=\"urn:ASC:MHL:v2.0\">";
    for (int i = 0; i < 254; ++i) doc += "\n<a>";
    doc += QByteArray(2 * 1000 * 1000, 'x');
    for (int i = 0; i < 254; ++i) doc += "</a>\n";
    doc += "</hashlist>";

    const bool measured = resetPeak();
    const long before = peakKiB();
    {
        const auto root = MHLReader::parseXml(doc);
        const XmlElement* deepest = root.get();
        while (!deepest->children.empty()) deepest = deepest->children.front().get();
        EXPECT_EQ(deepest->text.size(), 2 * 1000 * 1000);
        EXPECT_EQ(root->text.size(), 2);
    }
    if (measured) {
        EXPECT_LT(peakKiB() - before, 128 * 1024);
    }

    // Past the nesting limit the document is refused, through the history as well.
    QByteArray deeper = "<hashlist xmlns=\"urn:ASC:MHL:v2.0\">";
    for (int i = 0; i < 300; ++i) deeper += "<a>";
    EXPECT_THROW(MHLReader::parseXml(deeper), MHLXmlError);
    TempDir t;
    writeFile(t.file("A001/ascmhl/0001_A001_2025-06-01_143005Z.mhl"), deeper);
    const auto history = MHLReader::read(t.file("A001"));
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->generations.empty());
    EXPECT_TRUE(history->chainProblems.join("\n").contains("nested too deeply"));
}

TEST(OutsideInput, NumbersOutOfRangeMakeAReportUnreadable)
{
    const QJsonObject good = reportfixtures::plainReport().toJson();
    const auto withDestination = [&](const char* key, qint64 value) {
        QJsonObject o = good;
        QJsonArray dests = o.value("destinations").toArray();
        QJsonObject d = dests.at(0).toObject();
        d.insert(key, value);
        dests.replace(0, d);
        o.insert("destinations", dests);
        return o;
    };
    const auto with = [&](const char* key, qint64 value) {
        QJsonObject o = good;
        o.insert(key, value);
        return o;
    };
    const QJsonObject bad[] = {
        withDestination("filesOK", qint64(1) << 32),          // would have become 0
        withDestination("filesOK", -1),
        withDestination("filesFailed", (qint64(1) << 31) + 5), // would have become negative
        with("generation", 2147483647),
        with("generation", 10000),
        with("generation", 0),
        with("totalFiles", qint64(1) << 33),
    };
    for (const QJsonObject& o : bad)
        EXPECT_THROW(TarvoReport::fromJson(o), RecordDecodeError) << Json::compact(o).toStdString();

    EXPECT_EQ(TarvoReport::fromJson(with("generation", 9999)).generation, 9999);
    EXPECT_EQ(TarvoReport::fromJson(withDestination("filesFailed", 2147483647)).destinations[0].filesFailed,
              2147483647);
}

TEST(OutsideInput, IgnoreListHidesOnlyTheSkippedEntries)
{
    SKIP_WITHOUT_TOOL("xmllint");
    TempDir t;
    const QString card = t.file("A001");
    TarvoReport r = reportAt(card);
    // A link the scan left out, named like a clip that was copied from another folder, and
    // names that hold wildcard characters, a backslash or a blank at the end.
    r.skipped = {"CLIPS/A001C002.MOV", ".Spotlight-V100", "x/*.mov", "x/[ab]?.mov", "x/back\\slash",
                 "x/blank "};
    // Files of the card deeper down under the same names: the patterns match at any depth (tools
    // that verify a drive see whole absolute paths), so these are taken back in by name.
    for (const QString path : {"B/CLIPS/A001C002.MOV", "x/.Spotlight-V100"}) {
        TarvoReport::FileEntry f = r.files.first();
        f.path = path;
        r.files.append(f);
    }
    MHL::write(r, tarvotest::heldFolder(card), kNow, "host");
    const QString generation = card + "/ascmhl/" + QDir(card + "/ascmhl").entryList({"*.mhl"}).first();
    expectValid(generation);

    const auto history = MHLReader::read(card);
    ASSERT_TRUE(history);
    const QStringList& ignore = history->ignore;
    EXPECT_TRUE(ignore.contains("**/CLIPS/A001C002.MOV"));
    struct Case {
        const char* path;
        bool ignored;
    };
    const Case cases[] = {
        {"CLIPS/A001C002.MOV", true},
        {"B/CLIPS/A001C002.MOV", false},
        {"OTHER/A001C002.MOV", false},
        {"A001C002.MOV", false},
        {".Spotlight-V100/Store-V2/x", true},
        {"x/.Spotlight-V100", false},
        {"x/*.mov", true},
        {"x/a.mov", false},
        {"x/[ab]?.mov", true},
        {"x/a1.mov", false},
        {"x/back\\slash", true},
        {"x/back/slash", false},
        {"x/blank ", true},
        {"x/blank", false},
        {"_REPORT/A001.xxh64", true},
        {"a/b/.DS_Store", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IgnorePatterns::ignored(c.path, ignore), c.ignored) << c.path;
}
