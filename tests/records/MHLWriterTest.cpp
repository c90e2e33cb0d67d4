/*
 * Builds reports by hand, writes them as MHL generations into card folders under a temporary
 * directory, and checks what landed on disk. The result is read three ways: as raw bytes, through
 * MHLReader, and with xmllint against the ASC MHL schemas. A test takes a report, picks one
 * destination's cardPath and passes a held folder of it to MHL::write, which puts a generation
 * file and the chain into the ascmhl folder there. Order matters: a generation is accepted only
 * when the chain ends just before it, and hasGeneration is asked first when a commit may be
 * repeated.
 */
#include "foundation/Dates.h"
#include "foundation/C4.h"
#include "foundation/IO.h"
#include "records/IgnorePatterns.h"
#include "records/MHL.h"
#include "records/MHLReader.h"
#include "support/TestSupport.h"
#include "support/HeldFolder.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using tarvotest::readFile;
using tarvotest::TempDir;
using tarvotest::writeFile;

namespace {

// A fixed UTC time keeps generation file names predictable: 14:30:05 becomes 143005Z. Dates inside
// the documents go through Dates::localIso instead, so tests compute those.
const QDateTime kNow(QDate(2025, 6, 1), QTime(14, 30, 5), QTimeZone::utc());

// The states and the rewritten flags are both indexed by destination. Leaving rewritten out gives
// a file of a first backup; an append passes one flag per destination, true for a newly written
// file and false for one only read back. Without an xxh64 the file gets no entry in a generation.
TarvoReport::FileEntry entry(const QString& path, std::optional<QString> xxh64, QStringList states,
                             std::optional<QList<bool>> rewritten = std::nullopt)
{
    TarvoReport::FileEntry f;
    f.path = path;
    f.size = 5;
    f.modified = QDateTime(QDate(2025, 5, 30), QTime(9, 0), QTimeZone::utc());
    f.xxh64 = std::move(xxh64);
    f.destinations = std::move(states);
    f.rewritten = std::move(rewritten);
    return f;
}

// A verified first backup of card A001 onto two destinations under root.
TarvoReport report(const QString& root)
{
    // The destination roots are there, as a backup's always are when its records are written.
    QDir().mkpath(root + "/d1");
    // Only the two roots are made here, not the date and card folders below them.
    QDir().mkpath(root + "/d2");
    TarvoReport r;
    r.cardName = "A001";
    r.date = "2025-06-01";
    r.source = "/media/u/A001";
    r.verified = true;
    r.destinations = {TarvoReport::Destination(root + "/d1", root + "/d1/2025-06-01/A001", "ext4", 2, 0),
                      TarvoReport::Destination(root + "/d2", root + "/d2/2025-06-01/A001", "ext4", 2, 0)};
    // Only the first destination gets a method, so its generation comment ends in "verification:
    // read-back" and the second's has no such suffix.
    r.destinations[0].verifyMethod = "read-back";
    // The states differ by destination on purpose: A001C002.mov is verified on d1 but failed on
    // d2, so one report yields different actions on each. The file without a hash is listed on
    // neither.
    r.files = {entry("Clips/A001C001.mov", "0123456789abcdef", {"verified", "verified"}),
               entry("Clips/A001C002.mov", "fedcba9876543210", {"verified", "failed"}),
               entry("no-hash.bin", std::nullopt, {"failed", "failed"})};
    r.skipped = {".Spotlight-V100", "Clips/.Trashes"};
    return r;
}

// Sorting by name puts generations in order, because names start with the zero-padded number;
// index 0 is the earliest. The filter leaves out ascmhl_chain.xml.
QStringList mhlFiles(const QString& card)
{
    return QDir(card + "/ascmhl").entryList({"*.mhl"}, QDir::Files, QDir::Name);
}

// Validation uses the local schema copy, and --nonet keeps xmllint from fetching anything. A
// failure prints the file and xmllint's own messages.
void expectValid(const QString& file, const QString& schema)
{
    const auto r = tarvotest::run("xmllint", {"--noout", "--nonet", "--schema",
                                              tarvotest::ascMhlDir() + "/" + schema, file});
    EXPECT_EQ(r.exitCode, 0) << file.toStdString() << "\n" << r.err.toStdString();
}

// The chain as written, with every entry's C4 checked against its file's bytes.
std::vector<MHLChainEntry> checkedChain(const QString& card)
{
    const auto chain = MHLReader::readChain(card + "/ascmhl");
    EXPECT_TRUE(chain);
    // An unreadable chain has already failed the expectation above; the empty result lets the
    // caller's size check stop the test instead of dereferencing nothing.
    if (!chain)
        return {};
    for (const auto& e : *chain)
        EXPECT_EQ(e.c4, C4::of(readFile(card + "/ascmhl/" + e.path))) << e.path.toStdString();
    return *chain;
}

} // namespace

// Pins the whole first generation byte for byte, so a change in element order, indentation or
// escaping shows up here first.
TEST(MHLWriter, FirstGenerationIsExactAndValid)
{
    TempDir t;
    TarvoReport r = report(t.path());
    // Only the first file has extra hashes, so the expected text covers both an entry with md5,
    // xxh128 and xxh64 in that order and one with xxh64 alone.
    r.files[0].md5 = "d41d8cd98f00b204e9800998ecf8427e";
    r.files[0].xxh128 = "00112233445566778899aabbccddeeff";
    const QString card = r.destinations[0].cardPath;
    // The host name holds the four characters that must come out as entities.
    MHL::write(r, tarvotest::heldFolder(card), kNow, "host&<\"x\">");

    // The name is made of the four-digit generation, the last folder of the card path, and the UTC
    // date and time.
    const QString name = "0001_A001_2025-06-01_143005Z.mhl";
    ASSERT_EQ(mhlFiles(card), QStringList({name}));
    // The expected dates come from the same conversion the document uses, so the comparison holds
    // in whatever time zone the test runs.
    const QString created = Dates::localIso(kNow);
    const QString modified = Dates::localIso(r.files[0].modified);
    const QString expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
        "  <creatorinfo>\n"
        "    <creationdate>" + created + "</creationdate>\n"
        "    <hostname>host&amp;&lt;&quot;x&quot;&gt;</hostname>\n"
        "    <tool version=\"0.7.0\">Kestrix</tool>\n"
        "    <comment>Kestrix offload of A001 from /media/u/A001 · verification: read-back</comment>\n"
        "  </creatorinfo>\n"
        "  <processinfo>\n"
        "    <process>transfer</process>\n"
        "    <ignore>\n"
        "      <pattern>**/_REPORT</pattern>\n"
        "      <pattern>**/_PROXY</pattern>\n"
        "      <pattern>**/.Spotlight-V100</pattern>\n"
        "      <pattern>**/Clips/.Trashes</pattern>\n"
        "      <pattern>.DS_Store</pattern>\n"
        "      <pattern>ascmhl</pattern>\n"
        "      <pattern>ascmhl/</pattern>\n"
        "    </ignore>\n"
        "  </processinfo>\n"
        "  <hashes>\n"
        "    <hash>\n"
        "      <path size=\"5\" lastmodificationdate=\"" + modified + "\">Clips/A001C001.mov</path>\n"
        "      <md5 action=\"original\" hashdate=\"" + created + "\">d41d8cd98f00b204e9800998ecf8427e</md5>\n"
        "      <xxh128 action=\"original\" hashdate=\"" + created + "\">00112233445566778899aabbccddeeff</xxh128>\n"
        "      <xxh64 action=\"original\" hashdate=\"" + created + "\">0123456789abcdef</xxh64>\n"
        "    </hash>\n"
        "    <hash>\n"
        "      <path size=\"5\" lastmodificationdate=\"" + modified + "\">Clips/A001C002.mov</path>\n"
        "      <xxh64 action=\"original\" hashdate=\"" + created + "\">fedcba9876543210</xxh64>\n"
        "    </hash>\n"
        "  </hashes>\n"
        "</hashlist>\n";
    const QByteArray bytes = readFile(card + "/ascmhl/" + name);
    EXPECT_EQ(QString::fromUtf8(bytes), expected);

    const QString chain = QString::fromUtf8(readFile(card + "/ascmhl/ascmhl_chain.xml"));
    // The C4 is computed from the bytes read back from disk, so the chain must describe the file
    // as stored, not merely the text meant to be written.
    EXPECT_EQ(chain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
                     "  <hashlist sequencenr=\"1\">\n"
                     "    <path>" + name + "</path>\n"
                     "    <c4>" + C4::of(bytes) + "</c4>\n"
                     "  </hashlist>\n"
                     "</ascmhldirectory>\n");

    // The second destination: its own actions, no verification suffix.
    const QString card2 = r.destinations[1].cardPath;
    MHL::write(r, tarvotest::heldFolder(card2), kNow, "h");
    const auto h = MHLReader::read(card2);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->chainProblems.isEmpty());
    ASSERT_EQ(h->generations.size(), 1u);
    ASSERT_EQ(h->generations[0].files.size(), 2u);
    // The same report gave this file "original" on the first destination. Here its state is
    // "failed", and a failed hash must not count as a last good one.
    EXPECT_EQ(h->files.at("Clips/A001C002.mov").hashes.at(0).action, QString("failed"));
    EXPECT_EQ(h->lastGood.count("Clips/A001C002.mov"), 0u);
    EXPECT_FALSE(QString::fromUtf8(readFile(card2 + "/ascmhl/" + name)).contains("verification:"));

    SKIP_WITHOUT_TOOL("xmllint");
    expectValid(card + "/ascmhl/" + name, "ASCMHL.xsd");
    expectValid(card + "/ascmhl/ascmhl_chain.xml", "ASCMHLDirectory.xsd");
    expectValid(card2 + "/ascmhl/" + name, "ASCMHL.xsd");
}

// Walks one history through a repeated first generation, a gap, a name collision, a proper append
// and repeated commits, checking after each that earlier content stands.
TEST(MHLWriter, AppendAddsTheNextGenerationAndNeverRewrites)
{
    TempDir t;
    TarvoReport r1 = report(t.path());
    const QString card = r1.destinations[0].cardPath;
    MHL::write(r1, tarvotest::heldFolder(card), kNow, "h");
    // Kept to prove later that the append left generation 1 untouched.
    const QByteArray gen1 = readFile(card + "/ascmhl/" + mhlFiles(card)[0]);

    // Generation 1 again: refused, nothing changes.
    try {
        // One second later gives a different file name, so the refusal has to come from the
        // existing chain and not from a name collision.
        MHL::write(r1, tarvotest::heldFolder(card), kNow.addSecs(1), "h");
        FAIL() << "generation 1 written twice";
    } catch (const IOError& e) {
        EXPECT_EQ(e.description(), "The ASC MHL in " + card + " already has a chain — generation 1 was not written.");
    }
    EXPECT_EQ(mhlFiles(card).size(), 1);

    // Generation 3 after 1: refused with the last generation named.
    TarvoReport r3 = r1;
    // The chain ends at 1, so only 2 may follow; 3 would leave a gap.
    r3.generation = 3;
    try {
        MHL::write(r3, tarvotest::heldFolder(card), kNow.addDays(1), "h");
        FAIL() << "gap written";
    } catch (const IOError& e) {
        EXPECT_EQ(e.description(), "The ASC MHL in " + card
                                       + " changed during the append (last generation 1, the append writes 3) — the generation was not written.");
    }

    // The append: one new file, one earlier file read back good.
    TarvoReport r2 = r1;
    r2.generation = 2;
    // The flags decide the actions: A001C003.mov was newly written and becomes "original", while
    // A001C001.mov was only read back and becomes "verified".
    r2.files = {entry("Clips/A001C003.mov", "1111111111111111", {"verified", "verified"}, QList<bool>{true, true}),
                entry("Clips/A001C001.mov", "0123456789abcdef", {"verified", "verified"}, QList<bool>{false, false})};
    const QDateTime later = kNow.addDays(1);
    const QString name2 = "0002_A001_2025-06-02_143005Z.mhl";

    // A taken name is never replaced.
    writeFile(card + "/ascmhl/" + name2, "someone else's");
    EXPECT_THROW(MHL::write(r2, tarvotest::heldFolder(card), later, "h"), FileExists);
    EXPECT_EQ(readFile(card + "/ascmhl/" + name2), "someone else's");
    // The planted file has to go, or the real append below would meet the same collision.
    QFile::remove(card + "/ascmhl/" + name2);

    EXPECT_FALSE(MHL::hasGeneration(r2, tarvotest::heldFolder(card)));
    MHL::write(r2, tarvotest::heldFolder(card), later, "h");
    EXPECT_EQ(mhlFiles(card), QStringList({"0001_A001_2025-06-01_143005Z.mhl", name2}));
    EXPECT_EQ(readFile(card + "/ascmhl/" + mhlFiles(card)[0]), gen1);
    // This also recomputes the C4 of generation 1, so its chain entry must still match after the
    // append.
    const auto chain = checkedChain(card);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].seq, 2);
    EXPECT_EQ(chain[1].path, name2);

    const auto h = MHLReader::read(card);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->chainProblems.isEmpty());
    ASSERT_EQ(h->generations.size(), 2u);
    // Both reports skipped the same entries, so carrying the patterns over must neither add
    // duplicates nor change their order.
    EXPECT_EQ(h->generations[1].ignore, h->generations[0].ignore);
    // Generation 1 recorded this file as "original"; the merged view shows the action from the
    // newer generation.
    EXPECT_EQ(h->files.at("Clips/A001C001.mov").hashes[0].action, QString("verified"));
    EXPECT_EQ(h->files.at("Clips/A001C003.mov").hashes[0].action, QString("original"));
    const QString text2 = QString::fromUtf8(readFile(card + "/ascmhl/" + name2));
    EXPECT_TRUE(text2.contains("<comment>Kestrix append: 2 new files from /media/u/A001 · verification: read-back</comment>"));

    // Committing the same result twice adds nothing.
    const QByteArray chainBytes = readFile(card + "/ascmhl/ascmhl_chain.xml");
    // This is the repeatable commit: ask first, write only if the generation is absent. The
    // shifted times would produce new file names, so a wrong answer from hasGeneration could not
    // hide behind an existing name.
    for (int i = 0; i < 2; ++i) {
        if (!MHL::hasGeneration(r2, tarvotest::heldFolder(card)))
            MHL::write(r2, tarvotest::heldFolder(card), later.addSecs(60 + i), "h");
    }
    EXPECT_EQ(mhlFiles(card).size(), 2);
    EXPECT_EQ(readFile(card + "/ascmhl/ascmhl_chain.xml"), chainBytes);
    // Writing it anyway is refused: the chain already ends at 2.
    EXPECT_THROW(MHL::write(r2, tarvotest::heldFolder(card), later.addSecs(120), "h"), IOError);
    EXPECT_EQ(mhlFiles(card).size(), 2);

    // Comes last so that a machine without xmllint still runs the checks above.
    SKIP_WITHOUT_TOOL("xmllint");
    expectValid(card + "/ascmhl/" + name2, "ASCMHL.xsd");
    expectValid(card + "/ascmhl/ascmhl_chain.xml", "ASCMHLDirectory.xsd");
}

// An append to a card with no chain counts the last generation as 0, so generation 2 is refused
// just like a gap and no generation file is left behind.
TEST(MHLWriter, AppendWithoutHistoryIsRefused)
{
    TempDir t;
    TarvoReport r = report(t.path());
    r.generation = 2;
    const QString card = r.destinations[0].cardPath;
    try {
        MHL::write(r, tarvotest::heldFolder(card), kNow, "h");
        FAIL();
    } catch (const IOError& e) {
        EXPECT_EQ(e.description(), "The ASC MHL in " + card
                                       + " changed during the append (last generation 0, the append writes 2) — the generation was not written.");
    }
    EXPECT_TRUE(mhlFiles(card).isEmpty());
}

// hasGeneration has three outcomes: false when the generation is still to be written, true when
// nothing is left to do, and an IOError when the stored generation differs from the report or its
// file no longer matches the chain.
TEST(MHLWriter, HasGenerationDetectsChangedHistories)
{
    TempDir t;
    TarvoReport r = report(t.path());
    const QString card = r.destinations[0].cardPath;
    // Not one of the report's card folders: nothing to write, nothing written.
    EXPECT_TRUE(MHL::hasGeneration(r, tarvotest::heldFolder(t.file("elsewhere"))));
    // A folder that matches no cardPath in the report makes write a no-op rather than an error, in
    // step with the true answer above.
    MHL::write(r, tarvotest::heldFolder(t.file("elsewhere")), kNow, "h");
    EXPECT_TRUE(QDir(t.file("elsewhere")).isEmpty());

    EXPECT_FALSE(MHL::hasGeneration(r, tarvotest::heldFolder(card)));
    MHL::write(r, tarvotest::heldFolder(card), kNow, "h");
    EXPECT_TRUE(MHL::hasGeneration(r, tarvotest::heldFolder(card)));

    TarvoReport different = r;
    // Turns this file's action on the first destination from "original" into "failed", so the
    // report no longer describes the generation on disk.
    different.files[0].destinations[0] = "failed";
    try {
        // The return value is of no interest; the call has to throw, and reaching the next line
        // fails the test.
        MHL::hasGeneration(different, tarvotest::heldFolder(card));
        FAIL();
    } catch (const IOError& e) {
        EXPECT_EQ(e.description(), "The ASC MHL in " + card + " already has a different generation 1 — the generation was not written again.");
    }

    const QString file = card + "/ascmhl/" + mhlFiles(card)[0];
    QByteArray bytes = readFile(file);
    // The file ends in "</hashlist>" and a newline, so the third byte from the end is the final t
    // of that tag. The length stays the same, and only the content check can notice the change.
    bytes[bytes.size() - 3] = 'X';
    writeFile(file, bytes);
    const QString changed = "The ASC MHL in " + card
        + " has generation 1, but its file is missing or was changed — the generation was not written again.";
    try {
        MHL::hasGeneration(r, tarvotest::heldFolder(card));
        FAIL();
    } catch (const IOError& e) {
        EXPECT_EQ(e.description(), changed);
    }
    // The chain still names the file, so a missing one must give the same message as a changed
    // one.
    QFile::remove(file);
    try {
        MHL::hasGeneration(r, tarvotest::heldFolder(card));
        FAIL();
    } catch (const IOError& e) {
        EXPECT_EQ(e.description(), changed);
    }
}

// Tabulates how a file's state, its rewritten flag and the report's verified flag together decide
// the action.
TEST(MHLWriter, HashActions)
{
    struct Case {
        // Holds the state for a single destination, or nothing at all for a file that has no state
        // there.
        QStringList states;
        std::optional<QList<bool>> rewritten;
        bool verified;
        QString action; // empty: not listed
    };
    // In a verified report "written" is not enough: the file is left out, while an unverified
    // report lists it as "original". With the flag false, "verified" becomes an action only if the
    // report was verified too. A flag list too short for the destination behaves as if there were
    // none.
    const Case cases[] = {
        {{"verified"}, std::nullopt, true, "original"},
        {{"written"}, std::nullopt, true, ""},
        {{"written"}, std::nullopt, false, "original"},
        {{"failed"}, std::nullopt, true, "failed"},
        {{"pending"}, std::nullopt, false, "failed"},
        {{}, std::nullopt, true, ""},
        {{"verified"}, QList<bool>{}, true, "original"},
        {{"pending"}, QList<bool>{true}, true, ""},
        {{"verified"}, QList<bool>{false}, false, ""},
        {{"written"}, QList<bool>{false}, true, ""},
        {{"failed"}, QList<bool>{false}, true, "failed"},
        {{"verified"}, QList<bool>{true}, true, "original"},
        {{"written"}, QList<bool>{true}, false, "original"},
        {{"verified"}, QList<bool>{false}, true, "verified"},
    };
    for (const Case& c : cases) {
        TarvoReport r;
        r.verified = c.verified;
        // No destinations are set up, because entries picks the state by index from the file
        // itself.
        r.files = {entry("a", "0000000000000001", c.states, c.rewritten)};
        const auto e = MHL::entries(r, 0);
        // A null QString compares equal to an empty one, so an unlisted file matches the rows with
        // an empty action.
        EXPECT_EQ(e.empty() ? QString() : e[0].second, c.action)
            << c.states.join(",").toStdString() << " verified " << c.verified;
    }
    TarvoReport r;
    // Even a verified file stays out when it has no xxh64.
    r.files = {entry("a", std::nullopt, {"verified"})};
    EXPECT_TRUE(MHL::entries(r, 0).empty());
}

// Checks the text helpers directly, without writing a generation.
TEST(MHLWriter, CommentsAndNames)
{
    TarvoReport r = report("/x");
    // The arguments after the report are the destination index and the generation. Destination 1
    // has no verify method, so no suffix follows; generation 1 is worded as an offload, later ones
    // as an append.
    EXPECT_EQ(MHL::comment(r, 1, 1), "Kestrix offload of A001 from /media/u/A001");
    // Two of the three files go, leaving one to bring out the singular "1 new file".
    r.files.pop_back();
    r.files.pop_back();
    EXPECT_EQ(MHL::comment(r, 1, 2), "Kestrix append: 1 new file from /media/u/A001");
    r.files.clear();
    EXPECT_EQ(MHL::comment(r, 1, 2), "Kestrix append: 0 new files from /media/u/A001");
    // The number is padded to four digits, and trailing slashes do not hide the folder name.
    EXPECT_EQ(MHL::generationFileName(12, "/d/2025-06-01/A001//", kNow), "0012_A001_2025-06-01_143005Z.mhl");
    // The apostrophe stays as it is; the other four characters become entities.
    EXPECT_EQ(MHL::escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    // The 999 milliseconds must be cut off, not rounded up: the seconds stay 05 and the parsed
    // date equals kNow exactly.
    const QString iso = Dates::localIso(QDateTime(QDate(2025, 6, 1), QTime(14, 30, 5, 999), QTimeZone::utc()));
    // Local time may already be on the next day, as at UTC+14 where 14:30 becomes 04:30 on 2 June,
    // so both dates and any hour and minute are accepted.
    EXPECT_TRUE(QRegularExpression("^2025-06-0[12]T\\d\\d:\\d\\d:05(Z|[+-]\\d\\d:\\d\\d)$").match(iso).hasMatch()) << iso.toStdString();
    EXPECT_EQ(MHLReader::parseDate(iso), kNow);
}

TEST(MHLWriter, EmptyGenerationsAndAwkwardNamesStayValid)
{
    SKIP_WITHOUT_TOOL("xmllint");
    TempDir t;
    TarvoReport r = report(t.path());
    r.files = {};
    const QString card = r.destinations[0].cardPath;
    MHL::write(r, tarvotest::heldFolder(card), kNow, "h");
    const QString text = QString::fromUtf8(readFile(card + "/ascmhl/" + mhlFiles(card)[0]));
    // With no files the hashes element is left out altogether instead of being written empty.
    EXPECT_FALSE(text.contains("<hashes>"));
    expectValid(card + "/ascmhl/" + mhlFiles(card)[0], "ASCMHL.xsd");

    // An append to a history whose first generation had no ignore patterns (another tool's).
    TarvoReport a = report(t.path());
    const QString card2 = a.destinations[1].cardPath;
    const QByteArray foreign = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">"
                               "<creatorinfo><creationdate>2020-01-01T00:00:00Z</creationdate><hostname>h</hostname>"
                               "<tool>t</tool></creatorinfo><processinfo><process>in-place</process></processinfo></hashlist>\n";
    // The chain entry below takes its C4 from these same bytes, so the handmade history is
    // consistent before the append.
    writeFile(card2 + "/ascmhl/0001_x.mhl", foreign);
    writeFile(card2 + "/ascmhl/ascmhl_chain.xml",
              "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist sequencenr=\"1\"><path>0001_x.mhl</path><c4>"
                  + C4::of(foreign).toUtf8() + "</c4></hashlist></ascmhldirectory>");
    a.generation = 2;
    // Quotes, angle brackets, an ampersand and a non-ASCII letter in one name must survive both
    // the document and the lookup by plain name further down.
    a.files = {entry("Caf\u00e9 \"<b>\" & 'x'.mov", "0000000000000001", {"verified", "verified"}, QList<bool>{true, true}),
               // A hash value from a tampered report on a disk cannot break the document.
               entry("odd.mov", "</xxh64>&", {"verified", "verified"}, QList<bool>{true, true})};
    a.source = "/media/u/A&B";
    MHL::write(a, tarvotest::heldFolder(card2), kNow, "host");
    const QStringList files = mhlFiles(card2);
    ASSERT_EQ(files.size(), 2);
    expectValid(card2 + "/ascmhl/" + files[1], "ASCMHL.xsd");
    expectValid(card2 + "/ascmhl/ascmhl_chain.xml", "ASCMHLDirectory.xsd");
    const auto h = MHLReader::read(card2);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->chainProblems.isEmpty());
    EXPECT_TRUE(h->record("Caf\u00e9 \"<b>\" & 'x'.mov").has_value());
    EXPECT_EQ(h->record("odd.mov")->hashes.at(0).value, "</xxh64>&");

    // A card folder whose name needs escaping: generation name and chain path stay intact.
    TarvoReport q = report(t.path());
    // The file name follows the card folder, not cardName, which is still A001. Changing cardPath
    // alone is enough, as the held folder is opened on the same path.
    q.destinations[0].cardPath = t.file("d3/A&B \"x\" <y>");
    MHL::write(q, tarvotest::heldFolder(q.destinations[0].cardPath), kNow, "h");
    const auto hq = MHLReader::read(q.destinations[0].cardPath);
    ASSERT_TRUE(hq);
    EXPECT_TRUE(hq->chainProblems.isEmpty()) << hq->chainProblems.join("\n").toStdString();
    ASSERT_EQ(hq->chain.size(), 1u);
    // The path comes back unescaped: entities belong to the XML, not to the name on disk.
    EXPECT_EQ(hq->chain[0].path, "0001_A&B \"x\" <y>_2025-06-01_143005Z.mhl");
    expectValid(q.destinations[0].cardPath + "/ascmhl/ascmhl_chain.xml", "ASCMHLDirectory.xsd");
}

TEST(MHLWriter, OddNamesKeepTheGenerationReadableAndCommitOnce)
{
    TempDir t;
    TarvoReport r = report(t.path());
    // Names a folder source on Linux can hold: a control character, a carriage return, blanks at
    // the ends, a backslash, an unpaired surrogate from a damaged record.
    r.files = {entry(QString("ctl\x01name.mov"), "0000000000000001", {"verified", "verified"}),
               entry("cr\rname.mov", "0000000000000002", {"verified", "verified"}),
               entry(" blank at both ends ", "0000000000000003", {"verified", "verified"}),
               entry("back\\slash.mov", "0000000000000004", {"verified", "verified"}),
               entry(QString("lone") + QChar(0xD800) + ".mov", "0000000000000005", {"verified", "verified"}),
               entry("plain.mov", "0000000000000006", {"verified", "verified"})};
    const QString card = r.destinations[0].cardPath;
    ASSERT_FALSE(MHL::hasGeneration(r, tarvotest::heldFolder(card)));
    // XML 1.0 allows no such control character, so the host name has to be cleaned for the
    // document to stay readable.
    MHL::write(r, tarvotest::heldFolder(card), kNow, QString("host\x02"));

    const auto h = MHLReader::read(card);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->chainProblems.isEmpty()) << h->chainProblems.join("\n").toStdString();
    ASSERT_EQ(h->generations.size(), 1u);
    ASSERT_EQ(h->generations[0].files.size(), 6u);
    // An XML parser turns a bare carriage return into a line feed, so finding the name unchanged
    // shows that it was written as a character reference.
    EXPECT_TRUE(h->record("cr\rname.mov").has_value());
    EXPECT_TRUE(h->record("plain.mov").has_value());
    // U+0001 cannot appear in XML 1.0 even as a reference, so the history holds the replacement
    // character in its place.
    EXPECT_TRUE(h->record(QString("ctl") + QChar(QChar::ReplacementCharacter) + "name.mov").has_value());
    // Blanks at the ends of a name are part of it, in the history as on the disk.
    ASSERT_TRUE(h->record(" blank at both ends ").has_value());
    EXPECT_EQ(h->record(" blank at both ends ")->path, " blank at both ends ");
    EXPECT_FALSE(h->record("blank at both ends").has_value());

    // Committing the same result again adds nothing and is no "different generation".
    const QByteArray chainBytes = readFile(card + "/ascmhl/ascmhl_chain.xml");
    // The stored names differ from the report's where characters were replaced, so the comparison
    // must allow for that or each repeated commit would be refused.
    EXPECT_TRUE(MHL::hasGeneration(r, tarvotest::heldFolder(card)));
    EXPECT_EQ(readFile(card + "/ascmhl/ascmhl_chain.xml"), chainBytes);
    EXPECT_EQ(mhlFiles(card).size(), 1);

    SKIP_WITHOUT_TOOL("xmllint");
    expectValid(card + "/ascmhl/" + mhlFiles(card)[0], "ASCMHL.xsd");
}

// An append writes the newest generation's patterns again in the form that matches at any depth:
// the work folders and the skipped entries left out by their path, whatever form the generation
// before used, the history's own folder always, and the patterns of other tools kept as they were.
TEST(MHLWriter, AppendWritesTheIgnorePatternsInTheFormThatMatchesAnywhere)
{
    TempDir t;
    TarvoReport r = report(t.path());
    r.generation = 2;
    r.skipped = {"Clips/.Trashes", "CLIP.MOV"};
    r.files.append(entry("Clips/_REPORT/R.mov", "1111111111111111", {"verified", "verified"}));
    const QStringList named = {".DS_Store", "ascmhl", "ascmhl/"};
    const QStringList work = {"**/_REPORT", "**/_PROXY"};
    // The skipped entries come out sorted, with CLIP.MOV before Clips because capitals sort first,
    // and the exception follows the patterns it lifts.
    const QStringList rest = {"**/CLIP.MOV", "**/Clips/.Trashes", "!**/Clips/_REPORT"};
    const QStringList anchoredNow = work + QStringList{"**/.Spotlight-V100", "**/CLIP.MOV", "**/Clips/.Trashes",
                                                       "!**/Clips/_REPORT"} + named;
    struct Case {
        const char* before;
        QStringList previous;
        QStringList written;
    };
    // A bare .Spotlight-V100 already matches at any depth, so the second case keeps it unchanged
    // at the end, like a pattern from another tool. The fourth case feeds the result back in and
    // must get the same list, so repeated appends do not make it grow.
    const Case cases[] = {
        {"none (another tool's)", {}, work + rest + named},
        {"bare work folders", named + QStringList{"_REPORT", "_PROXY", ".Spotlight-V100"},
         work + rest + named + QStringList{".Spotlight-V100"}},
        {"anchored", named + QStringList{"/_REPORT", "/_PROXY", "/.Spotlight-V100", "/Clips/.Trashes"}, anchoredNow},
        {"this form", anchoredNow, anchoredNow},
        {"another tool's patterns", {"*.tmp", "Proxies/"}, work + rest + named + QStringList{"*.tmp", "Proxies/"}},
    };
    for (const Case& c : cases) {
        // The last argument holds paths from earlier generations, which the new patterns must not
        // hide.
        EXPECT_EQ(MHL::appendIgnorePatterns(c.previous, r, {"Clips/A001C001.mov"}), c.written) << c.before;
    }
    // A clip of an earlier generation with the name of a skipped entry, in another folder, stays in.
    const QStringList p = MHL::appendIgnorePatterns({}, r, {"Old/CLIP.MOV"});
    EXPECT_FALSE(IgnorePatterns::ignored("Old/CLIP.MOV", p)) << p.join(" | ").toStdString();
    EXPECT_TRUE(IgnorePatterns::ignored("CLIP.MOV", p));
}
