/*
 * Builds small ASC MHL folders in temporary directories and checks what MHLReader makes of them:
 * generations, chain, ignore patterns, newest and last good record of a file, and the problem
 * texts. The helpers below make the XML as plain strings, and writeHistory puts generation files
 * and a matching chain under "ascmhl". A test that wants damage makes it after that call, or hands
 * in damaged bytes that the chain then matches, so that the reported problem has one known cause.
 * Most damage must come back as text in chainProblems from read, while parseXml and
 * parseGeneration throw MHLXmlError.
 */
#include "foundation/C4.h"
#include "records/MHLReader.h"
#include "support/TestSupport.h"

#include <QDir>

#include <sys/stat.h>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using tarvotest::TempDir;
using tarvotest::writeFile;

namespace {

// Wraps ready-made hash elements in a complete generation document. Both arguments go in as raw
// XML, so a caller can pass several patterns, an empty one, or elements that hashXml cannot make.
QByteArray generationXml(const QString& body, const QString& ignore = "<pattern>ascmhl</pattern>")
{
    // Later tests search this text for the namespace, the version attribute, "<hashlist" and
    // "<hostname>h<" in order to replace them. Changing the spelling here without changing it
    // there leaves those replacements without effect.
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
                           "  <creatorinfo><creationdate>2025-06-01T14:30:05Z</creationdate>"
                           "<hostname>h</hostname><tool version=\"1\">t</tool></creatorinfo>\n"
                           "  <processinfo><process>transfer</process><ignore>")
            + ignore + "</ignore></processinfo>\n  <hashes>\n" + body + "  </hashes>\n</hashlist>\n")
        .toUtf8();
}

// Makes one hash element with a single xxh64 value. The path is not escaped, so a name with "&" or
// "<" would break the document. sizeAttr is the whole attribute, not just its value: an empty
// string gives a path element without a size, and "size=\"-5\"" gives a malformed one.
QString hashXml(const QString& path, const QString& xxh64, const QString& action,
                const QString& sizeAttr = "size=\"5\"")
{
    // The modification date carries an offset of +02:00 while the hash date is in UTC, so both
    // spellings of a zone pass through the reader.
    return "    <hash><path " + sizeAttr + " lastmodificationdate=\"2025-06-01T10:00:00+02:00\">" + path
        + "</path><xxh64 action=\"" + action + "\" hashdate=\"2025-06-01T14:30:05Z\">" + xxh64
        + "</xxh64></hash>\n";
}

// Builds the chain file from tuples of sequence number, file name and C4 id, in the order given.
// The number is a string so that a test can write one that is not a number.
QByteArray chainXml(const std::vector<std::tuple<QString, QString, QString>>& entries)
{
    // The chain has a namespace of its own, different from that of the generations. The version
    // test replaces exactly this string.
    QString s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
    // A null QString drops the sequencenr attribute altogether; an empty but non-null one would
    // still write sequencenr="".
    for (const auto& [seq, path, c4] : entries)
        s += "  <hashlist" + (seq.isNull() ? QString() : " sequencenr=\"" + seq + "\"") + ">\n    <path>"
            + path + "</path>\n    <c4>" + c4 + "</c4>\n  </hashlist>\n";
    s += "</ascmhldirectory>\n";
    return s.toUtf8();
}

// Writes generation files and a chain that names them with their true C4 ids.
void writeHistory(const QString& card, const std::vector<std::pair<QString, QByteArray>>& files)
{
    std::vector<std::tuple<QString, QString, QString>> entries;
    // Numbers come from the position in the list, not from the file name. Callers therefore list
    // "0001_..." before "0002_..." to keep name and chain in agreement.
    int seq = 1;
    for (const auto& [name, bytes] : files) {
        writeFile(card + "/ascmhl/" + name, bytes);
        // The id is taken from the very bytes written, so even a broken document matches its chain
        // and is reported for its content, not for a changed file.
        entries.emplace_back(QString::number(seq++), name, C4::of(bytes));
    }
    writeFile(card + "/ascmhl/ascmhl_chain.xml", chainXml(entries));
}

} // namespace

TEST(MHLReader, ReadsTheReferenceSamples)
{
    // These histories come from the format's own samples, not from the helpers above, so they test
    // the reader against documents it had no part in shaping.
    const QString samples = tarvotest::ascMhlDir() + "/samples";
    {
        TempDir t;
        const QString card = t.file("A002R2EC");
        // QFile::copy does not create folders, so the target must exist before the loop.
        QDir().mkpath(card + "/ascmhl");
        for (const QString& n : QDir(samples + "/two_generations").entryList(QDir::Files))
            QFile::copy(samples + "/two_generations/" + n, card + "/ascmhl/" + n);
        const auto h = MHLReader::read(card);
        // ASSERT leaves the test at once. With EXPECT the next lines would dereference an empty
        // result; the size checks before indexing are ASSERTs for the same reason.
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->chainProblems.isEmpty()) << h->chainProblems.join("\n").toStdString();
        ASSERT_EQ(h->generations.size(), 2u);
        EXPECT_EQ(h->generations[0].seq, 1);
        EXPECT_EQ(h->generations[1].fileName, "0002_A002R2EC_2020-01-17_143000Z.mhl");
        // Directory hashes and the root hash are not file records.
        ASSERT_EQ(h->generations[0].files.size(), 3u);
        EXPECT_EQ(h->ignore, QStringList({".DS_Store", "ascmhl", "ascmhl/"}));
        const auto r = h->record("Clips/A002C006_141024_R2EC.mov");
        EXPECT_FALSE(h->record("clips/a002c006_141024_r2ec.MOV")) << "a name in another case is another file";
        ASSERT_TRUE(r);
        EXPECT_EQ(r->generation, 2);
        EXPECT_EQ(r->size, 5);
        ASSERT_EQ(r->hashes.size(), 1u);
        // MHLHash is compared as a whole: algorithm, value and the optional action. The action is
        // therefore part of what must match.
        EXPECT_EQ(r->hashes[0], (MHLHash{"xxh64", "0ea03b369a463d9d", QString("verified")}));
        EXPECT_EQ(r->modified, QDateTime(QDate(2020, 1, 15), QTime(13, 0), QTimeZone::utc()));
        EXPECT_FALSE(h->ignoresReportFolder());
    }
    {
        TempDir t;
        const QString card = t.file("TEST01");
        QDir().mkpath(card + "/ascmhl");
        for (const QString& n : QDir(samples + "/xsd_examples").entryList(QDir::Files))
            QFile::copy(samples + "/xsd_examples/" + n, card + "/ascmhl/" + n);
        const auto h = MHLReader::read(card);
        ASSERT_TRUE(h);
        // The format's own example carries a placeholder C4 id in its chain: the reader notices.
        EXPECT_EQ(h->chainProblems,
                  QStringList({"ASC MHL generation 0001 does not match the chain (the MHL file was changed)."}));
        // A C4 mismatch is a warning about the generation, not a reason to drop it: its patterns
        // and files are read all the same.
        ASSERT_EQ(h->generations.size(), 1u);
        EXPECT_EQ(h->ignore, QStringList({"*.DS_Store", "/tmp"}));
        EXPECT_EQ(h->files.size(), 3u);
        // The failed file keeps no good record; its metadata element is not taken for a hash.
        EXPECT_EQ(h->lastGood.count("Sidecar.txt"), 0u);
        // A failed file stays in files with its hash, so that the failure can be shown, but
        // lastGood has no entry to compare against.
        ASSERT_EQ(h->files.at("Sidecar.txt").hashes.size(), 1u);
        EXPECT_TRUE(h->files.at("Sidecar.txt").failed());
    }
}

TEST(MHLReader, NothingWithoutAHistory)
{
    TempDir t;
    // Three ways of having no history: no card folder at all, "ascmhl" being a file, and an
    // "ascmhl" folder with nothing in it. Each gives an empty result rather than a history with
    // problems.
    EXPECT_FALSE(MHLReader::read(t.file("none")));
    writeFile(t.file("file/ascmhl"), "x");
    EXPECT_FALSE(MHLReader::read(t.file("file")));
    QDir().mkpath(t.file("empty/ascmhl"));
    EXPECT_FALSE(MHLReader::read(t.file("empty")));
}

TEST(MHLReader, DamagedHistoriesBecomeProblems)
{
    // The two generations name different files, so neither hides a record of the other.
    const QByteArray g1 = generationXml(hashXml("A/a.mov", "0000000000000001", "original"));
    const QByteArray g2 = generationXml(hashXml("A/b.mov", "0000000000000002", "original"));
    const QString gen1 = "0001_C_2025-06-01_143005Z.mhl", gen2 = "0002_C_2025-06-02_143005Z.mhl";

    {   // Missing chain: read by the number in the name, lowest first.
        TempDir t;
        // The second generation is written first, so the expected order cannot come from the order
        // of creation.
        writeFile(t.file("C/ascmhl/" + gen2), g2);
        writeFile(t.file("C/ascmhl/" + gen1), g1);
        writeFile(t.file("C/ascmhl/notes.mhl"), g1);
        const auto h = MHLReader::read(t.file("C"));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->chainProblems, QStringList({"ascmhl_chain.xml is missing — generations are read by the number in the file name."}));
        ASSERT_EQ(h->generations.size(), 3u);
        EXPECT_EQ(h->generations[0].seq, 1);
        EXPECT_EQ(h->generations[1].seq, 2);
        EXPECT_EQ(h->generations[2].fileName, "notes.mhl");
        // A name without a leading number gets the largest possible value. It sorts after every
        // numbered generation and is still read.
        EXPECT_EQ(h->generations[2].seq, std::numeric_limits<int64_t>::max());
        EXPECT_TRUE(h->chain.empty());
    }
    {   // Wrong C4: reported, still read. A stray file is reported and not read.
        TempDir t;
        writeHistory(t.file("C"), {{gen1, g1}, {gen2, g2}});
        // A blank after the root element is legal XML. The C4 id no longer matches but the
        // document parses, which is why two generations are still expected below.
        writeFile(t.file("C/ascmhl/" + gen2), g2 + " ");
        writeFile(t.file("C/ascmhl/0003_C_stray.MHL"), g2);
        // The hidden file and the ".bak" file hold no XML. Had either been taken for a generation,
        // it would add a problem to the exact list below.
        writeFile(t.file("C/ascmhl/.0004_hidden.mhl"), "junk");
        writeFile(t.file("C/ascmhl/0005_x.MHL.bak"), "junk");
        const auto h = MHLReader::read(t.file("C"));
        ASSERT_TRUE(h);
        // The stray file ends in ".MHL", so the extension is matched without regard to case. It is
        // named in a problem but adds no third generation, since a readable chain decides what is
        // read.
        EXPECT_EQ(h->chainProblems,
                  QStringList({"ASC MHL generation 0002 does not match the chain (the MHL file was changed).",
                               "ASC MHL file not in the chain: 0003_C_stray.MHL"}));
        EXPECT_EQ(h->generations.size(), 2u);
        EXPECT_EQ(h->chain.size(), 2u);
    }
    {   // A gap: the chain lists a generation whose file is gone.
        TempDir t;
        writeHistory(t.file("C"), {{gen1, g1}, {gen2, g2}});
        QFile::remove(t.file("C/ascmhl/" + gen1));
        const auto h = MHLReader::read(t.file("C"));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->chainProblems,
                  QStringList({"The ASC MHL chain lists generation 0001, but its file is missing: " + gen1}));
        ASSERT_EQ(h->generations.size(), 1u);
        // The remaining generation keeps its number from the chain; it is not renumbered to 1 when
        // the first is gone.
        EXPECT_EQ(h->generations[0].seq, 2);
    }
    {   // Only a chain whose generation is gone: a history without generations.
        TempDir t;
        writeHistory(t.file("C"), {{gen1, g1}});
        QFile::remove(t.file("C/ascmhl/" + gen1));
        const auto h = MHLReader::read(t.file("C"));
        // Unlike an empty folder, a chain alone does count as a history. The caller gets a result
        // with no generations, one chain entry and the problem that explains it.
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->generations.empty());
        EXPECT_EQ(h->chain.size(), 1u);
        EXPECT_EQ(h->chainProblems.size(), 1);
    }
    {   // Broken XML in a generation and in the chain; a folder posing as a generation.
        TempDir t;
        // The chain holds the true C4 id of the broken document, so the parse error is the single
        // problem.
        writeHistory(t.file("C"), {{gen1, g1}, {gen2, "<hashlist xmlns=\"urn:ASC:MHL:v2.0\"><unclosed></hashlist>"}});
        auto h = MHLReader::read(t.file("C"));
        ASSERT_TRUE(h);
        ASSERT_EQ(h->chainProblems.size(), 1);
        EXPECT_TRUE(h->chainProblems[0].startsWith("Cannot read ASC MHL generation 0002: XML error"))
            << h->chainProblems[0].toStdString();
        EXPECT_EQ(h->generations.size(), 1u);

        // With the chain cut off, reading falls back to file names. That gives two problems, the
        // read error and then the notice of the fallback, before those of the generations.
        writeFile(t.file("C/ascmhl/ascmhl_chain.xml"), "<ascmhldirectory");
        QDir().mkpath(t.file("C/ascmhl/0009_dir.mhl"));
        h = MHLReader::read(t.file("C"));
        ASSERT_TRUE(h);
        // At least two, because the broken second generation from above is still there and adds
        // its own problem between these and the one for the folder.
        ASSERT_GE(h->chainProblems.size(), 2);
        EXPECT_TRUE(h->chainProblems[0].startsWith("Cannot read ascmhl_chain.xml: ")) << h->chainProblems[0].toStdString();
        EXPECT_EQ(h->chainProblems[1], "ascmhl_chain.xml is missing — generations are read by the number in the file name.");
        // The folder has the highest number, 0009, so generations read in number order put its
        // problem last.
        EXPECT_TRUE(h->chainProblems.last().startsWith("Cannot read ASC MHL generation 0009: "));
        EXPECT_TRUE(h->chain.empty());
    }
    {   // sequencenr: missing is 0, a word makes the whole chain unreadable.
        TempDir t;
        writeFile(t.file("C/ascmhl/" + gen1), g1);
        writeFile(t.file("C/ascmhl/ascmhl_chain.xml"), chainXml({{QString(), gen1, C4::of(g1)}}));
        // This form of readChain takes no list of problems; the one used below also says why a
        // chain was refused.
        auto chain = MHLReader::readChain(t.file("C/ascmhl"));
        ASSERT_TRUE(chain);
        ASSERT_EQ(chain->size(), 1u);
        EXPECT_EQ((*chain)[0].seq, 0);
        // One bad number refuses the whole chain instead of skipping the entry, since the order of
        // generations rests on these numbers.
        writeFile(t.file("C/ascmhl/ascmhl_chain.xml"), chainXml({{"two", gen1, C4::of(g1)}}));
        QStringList problems;
        EXPECT_FALSE(MHLReader::readChain(t.file("C/ascmhl"), problems));
        EXPECT_EQ(problems, QStringList({"Cannot read ascmhl_chain.xml: invalid value sequencenr"}));
    }
}

TEST(MHLReader, RefusesDocumentTypesAndEntities)
{
    const QString body = hashXml("a.mov", "0000000000000001", "original");
    const QByteArray plain = generationXml(body);
    const QByteArray withDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Cuts off the XML declaration. A document type must stand between the declaration and the
    // root element, so the two parts are joined again around it.
    const QByteArray rest = plain.mid(plain.indexOf("<hashlist"));
    // In turn: an entity that points to a local file, a document type kept at an outside address,
    // nested entities, and an entity used without being declared. In the nested case a is 10
    // characters, b is 10 times a and c is 10 times b, so one reference would grow to 1000.
    // QByteArray(rest) makes a copy because replace changes the array in place.
    const QByteArray hostile[] = {
        withDecl + "<!DOCTYPE hashlist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n" + QByteArray(rest).replace("<hostname>h<", "<hostname>&x;<"),
        withDecl + "<!DOCTYPE hashlist SYSTEM \"http://127.0.0.1:9/evil.dtd\">\n" + rest,
        withDecl + "<!DOCTYPE hashlist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                   "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n" + QByteArray(rest).replace("<hostname>h<", "<hostname>&c;<"),
        QByteArray(plain).replace("<hostname>h<", "<hostname>&undeclared;<"),
    };
    for (const QByteArray& doc : hostile) {
        // parseXml throws, whereas read, given the same bytes as a generation, must catch that and
        // turn it into one problem.
        EXPECT_THROW(MHLReader::parseXml(doc), MHLXmlError) << doc.toStdString();
        TempDir t;
        writeHistory(t.file("C"), {{"0001_C.mhl", doc}});
        const auto h = MHLReader::read(t.file("C"));
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->generations.empty());
        // Exactly one problem: the chain matches these bytes, so no C4 mismatch is added.
        ASSERT_EQ(h->chainProblems.size(), 1);
        EXPECT_TRUE(h->chainProblems[0].startsWith("Cannot read ASC MHL generation 0001: "));
        // The same in the chain file.
        writeFile(t.file("C/ascmhl/ascmhl_chain.xml"), doc);
        QStringList problems;
        EXPECT_FALSE(MHLReader::readChain(t.file("C/ascmhl"), problems));
        EXPECT_EQ(problems.size(), 1);
    }
    // The predefined entities and character references are plain text.
    const auto root = MHLReader::parseXml("<a xmlns=\"urn:ASC:MHL:v2.0\">&amp;&lt;&gt;&quot;&apos;&#233;</a>");
    // All five predefined entities must arrive decoded, and the character reference 233 as "é".
    // Refusing entities in general must not take these away, as file names with "&" need them.
    EXPECT_EQ(root->text, "&<>\"'é");
}

TEST(MHLReader, StrangeEntriesNeitherHangNorCrash)
{
    TempDir t;
    const QString dir = t.file("C/ascmhl");
    QDir().mkpath(dir);
    // A FIFO posing as a generation file and as the chain: refused at once, no waiting for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/0001_C.mhl").constData(), 0600), 0);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so a reader
    // that did not check the file type would hang the test here instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/ascmhl_chain.xml").constData(), 0600), 0);
    const auto h = MHLReader::read(t.file("C"));
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->generations.empty());
    // The three are the unreadable chain, the fallback to file names, and the generation that is
    // not a regular file.
    ASSERT_EQ(h->chainProblems.size(), 3);
    EXPECT_TRUE(h->chainProblems[0].startsWith("Cannot read ascmhl_chain.xml: "));
    EXPECT_TRUE(h->chainProblems[2].endsWith("is not a regular file")) << h->chainProblems[2].toStdString();
    // Absurdly deep nesting is refused instead of exhausting the stack.
    QByteArray deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    // The refusal must come as an exception that callers can catch; a stack overflow would end the
    // whole test program.
    EXPECT_THROW(MHLReader::parseXml(deep), MHLXmlError);
    // The counterpart to the limit: 100 levels below the root must still parse, so the limit
    // cannot be set as low as that.
    QByteArray fine = "<r xmlns=\"urn:ASC:MHL:v2.0\">";
    for (int i = 0; i < 100; ++i)
        fine += "<a>";
    for (int i = 0; i < 100; ++i)
        fine += "</a>";
    fine += "</r>";
    EXPECT_NO_THROW(MHLReader::parseXml(fine));
}

TEST(MHLReader, RecordsAcrossGenerations)
{
    TempDir t;
    // The first generation sets up what the second changes: a file to be renamed, one that fails
    // later, and odd sizes. The patterns include one with blanks around it and an empty one.
    const QByteArray g1 = generationXml(
        hashXml("A/old.mov", "0000000000000001", "original") + hashXml("Clip.MOV", "0000000000000002", "verified")
        + hashXml("B\\c.mov", "0000000000000003", "original", "size=\"007\"")
        + hashXml("d.mov", "0000000000000004", "original", "size=\"12 345\"")
        + hashXml("e.mov", "0000000000000005", "original", "size=\"-5\"")
        + hashXml("empty.mov", "ef46db3751d8e999", "original", ""),
        "<pattern> _REPORT </pattern><pattern></pattern><pattern>ascmhl</pattern>");
    // The second generation renames A/old.mov, fails Clip.MOV, and adds clip.mov and x.mov. One
    // hash element has no path and must vanish without a problem.
    const QByteArray g2 = generationXml(
        "    <hash><path>A/new.mov</path><md5 action=\"original\">ab</md5><xxh64 action=\"original\">01</xxh64>"
        "<previousPath>A/old.mov</previousPath></hash>\n"
        + hashXml("Clip.MOV", "0000000000000002", "failed") + hashXml("clip.mov", "0000000000000006", "original")
        + "    <hash><xxh64>no path</xxh64></hash>\n"
          "    <hash><path>x.mov</path><c4 action=\"original\">c4abc</c4><other:h xmlns:other=\"urn:x\">v</other:h></hash>\n",
        "<pattern>ascmhl</pattern><pattern>*.tmp</pattern>");
    writeHistory(t.file("C"), {{"0001_C.mhl", g1}, {"0002_C.mhl", g2}});
    const auto h = MHLReader::read(t.file("C"));
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->chainProblems.isEmpty());
    // Patterns of both generations are joined in the order first seen. " _REPORT " is trimmed, the
    // empty pattern is dropped, and "ascmhl" appears once although both generations name it.
    EXPECT_EQ(h->ignore, QStringList({"_REPORT", "ascmhl", "*.tmp"}));
    EXPECT_TRUE(h->ignoresReportFolder());
    // previousPath moves the record: the old name leaves both files and lastGood, so nothing goes
    // on looking for a file that was renamed.
    EXPECT_EQ(h->files.count("A/old.mov"), 0u);
    EXPECT_EQ(h->lastGood.count("A/old.mov"), 0u);
    EXPECT_EQ(h->files.at("A/new.mov").previousPath, QString("A/old.mov"));
    EXPECT_EQ(h->files.at("A/new.mov").hashes.size(), 2u);
    EXPECT_EQ(h->files.at("Clip.MOV").generation, 2);
    EXPECT_EQ(h->files.at("Clip.MOV").path, "Clip.MOV");
    // files holds the newest word on a name, here the failure in generation 2, while lastGood
    // stays at generation 1, the last time the hash was not failed.
    EXPECT_EQ(h->lastGood.at("Clip.MOV").generation, 1);
    // A name that differs only by letter case is a file of its own.
    EXPECT_EQ(h->files.at("clip.mov").generation, 2);
    EXPECT_EQ(h->lastGood.at("clip.mov").hashes.at(0).value, "0000000000000006");
    EXPECT_EQ(h->files.count("CLIP.MOV"), 0u);
    EXPECT_EQ(h->files.at("B\\c.mov").path, "B\\c.mov");
    // Sizes are read as decimal, so "007" is 7. "12 345", "-5" and a missing attribute all give no
    // size rather than 0, which would claim that the file is empty.
    EXPECT_EQ(h->files.at("B\\c.mov").size, 7);
    EXPECT_EQ(h->files.at("d.mov").size, std::nullopt);
    EXPECT_EQ(h->files.at("e.mov").size, std::nullopt);
    EXPECT_EQ(h->files.at("empty.mov").size, std::nullopt);
    const auto& x = h->files.at("x.mov");
    ASSERT_EQ(x.hashes.size(), 2u);
    EXPECT_EQ(x.hashes[0].algorithm, "c4");
    // An element from another namespace still counts as a hash, under its name without the prefix.
    // It has no action attribute, so its action is empty.
    EXPECT_EQ(x.hashes[1], (MHLHash{"h", "v", std::nullopt}));
    // The first generation has six names. The rename swaps one for another, and clip.mov and x.mov
    // come on top, which makes eight; the element without a path is not counted.
    EXPECT_EQ(h->files.size(), 8u);
}

// A name is read as it is written: a card can hold " a.mov" beside "a.mov", "trail " and names
// with tabs, and every tool that verifies a drive looks for the name the history spells. Trimming
// them made two files one record and sent the verification looking for files that do not exist.
TEST(MHLReader, NamesAreReadAsWritten)
{
    TempDir t;
    // Blanks at the start, at the end, inside a folder name and as the whole name, besides tabs
    // and a line feed: each would be lost or altered by trimming or by collapsing white space.
    const QStringList names{"a.mov", " a.mov", "trail ", " lead.txt", "tab\tname.mov", "\tboth\t", "D/ sub /x.mov",
                            "  ", "line\nfeed.mov"};
    // Each name gets its position plus one, padded to 16 digits, as its hash: "a.mov" has
    // 0000000000000001 and " a.mov" 0000000000000002. A mix-up of two names thus shows as a wrong
    // value.
    QString body;
    for (int i = 0; i < names.size(); ++i)
        body += hashXml(names[i], QString("%1").arg(i + 1, 16, 10, QChar('0')), "original");
    // A file renamed from a name with blanks at its ends to one with other blanks.
    body += "    <hash><path> renamed </path><xxh64 action=\"original\"> 00000000000000ff\n </xxh64>"
            "<previousPath> old name\t</previousPath></hash>\n";
    // The old name is recorded one generation earlier, so that the rename has a record to remove.
    const QByteArray g1 = generationXml(hashXml(" old name\t", "00000000000000ee", "original"));
    writeHistory(t.file("C"), {{"0001_C.mhl", g1}, {"0002_C.mhl", generationXml(body)}});

    const auto h = MHLReader::read(t.file("C"));
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->chainProblems.isEmpty()) << h->chainProblems.join("\n").toStdString();
    ASSERT_EQ(h->generations.size(), 2u);
    // One more than the names, for the renamed file. It was appended last, so index i in this list
    // still belongs to names[i].
    ASSERT_EQ(h->generations[1].files.size(), size_t(names.size() + 1));
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(h->generations[1].files[size_t(i)].path, names[i]);
        const auto record = h->record(names[i]);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->path, names[i]);
        EXPECT_EQ(record->hashes.front().value, QString("%1").arg(i + 1, 16, 10, QChar('0')));
    }
    // Two names that differ only by a blank are two files.
    EXPECT_NE(h->record("a.mov")->hashes, h->record(" a.mov")->hashes);
    // The trimmed spellings must find nothing, which shows that the lookup does not trim either.
    EXPECT_FALSE(h->record("lead.txt"));
    EXPECT_FALSE(h->record("trail"));
    // The rename takes the old name out as written; the hash value itself is read trimmed.
    const auto renamed = h->record(" renamed ");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->previousPath, QString(" old name\t"));
    EXPECT_EQ(renamed->hashes.front().value, "00000000000000ff");
    EXPECT_FALSE(h->record(" old name\t"));
    // The nine names and the renamed file make ten; the old name from the first generation is
    // gone.
    EXPECT_EQ(h->files.size(), size_t(names.size() + 1));
}

TEST(MHLReader, OtherVersionsAreProblemsNeverEmptyLists)
{
    TempDir t;
    const QByteArray good = generationXml(hashXml("a.mov", "01", "original"));
    // Each pair turns the good document into one the reader must refuse: an older namespace, a
    // newer one, none at all, another version attribute, and another root element.
    const std::vector<std::pair<QByteArray, QByteArray>> replacements{
        {"urn:ASC:MHL:v2.0", "urn:ASC:MHL:v1.1"},
        {"urn:ASC:MHL:v2.0", "urn:ASC:MHL:v2.1"},
        {" xmlns=\"urn:ASC:MHL:v2.0\"", ""},
        {"<hashlist version=\"2.0\"", "<hashlist version=\"2.1\""},
        {"<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">", "<list xmlns=\"urn:ASC:MHL:v2.0\">"},
    };
    int i = 0;
    for (const auto& [from, to] : replacements) {
        SCOPED_TRACE(to.toStdString());
        QByteArray g = good;
        g.replace(from, to);
        // The closing tag has to follow the new root name. Otherwise the document would be
        // malformed and refused for that, and the check of the root name would go untested.
        if (to.startsWith("<list")) g.replace("</hashlist>", "</list>");
        const QString card = t.file("C" + QString::number(i++));
        // The chain is built from the changed bytes, so the single problem expected below is about
        // the version and not about a C4 mismatch.
        writeHistory(card, {{"0001_C.mhl", g}});
        const auto h = MHLReader::read(card);
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->generations.empty());
        // An empty list without a problem would look like a card with no files, so the problem
        // checked next is what tells the two apart.
        EXPECT_TRUE(h->files.empty());
        ASSERT_EQ(h->chainProblems.size(), 1);
        EXPECT_TRUE(h->chainProblems[0].startsWith("Cannot read ASC MHL generation 0001: ")) << h->chainProblems[0].toStdString();
    }
    {   // A chain of another version is unreadable; the generations are then read by their names.
        const QString card = t.file("chain");
        writeHistory(card, {{"0001_C.mhl", good}});
        QByteArray chain = tarvotest::readFile(card + "/ascmhl/ascmhl_chain.xml");
        chain.replace("urn:ASC:MHL:DIRECTORY:v2.0", "urn:ASC:MHL:DIRECTORY:v2.1");
        writeFile(card + "/ascmhl/ascmhl_chain.xml", chain);
        const auto h = MHLReader::read(card);
        ASSERT_TRUE(h);
        // Two problems again: the refused chain and the fallback to file names. The generation
        // itself is good and is read.
        ASSERT_EQ(h->chainProblems.size(), 2);
        EXPECT_TRUE(h->chainProblems[0].startsWith("Cannot read ascmhl_chain.xml: not an ASC MHL 2.0 chain"))
            << h->chainProblems[0].toStdString();
        EXPECT_EQ(h->generations.size(), 1u);
    }
    // A prefixed but correct namespace reads.
    const QByteArray prefixed = "<m:hashlist xmlns:m=\"urn:ASC:MHL:v2.0\"><m:hashes><m:hash><m:path size=\"1\">p</m:path>"
                                "<m:xxh64 action=\"original\">01</m:xxh64></m:hash></m:hashes></m:hashlist>";
    writeFile(t.file("p.mhl"), prefixed);
    // parseGeneration takes one file and no chain. The number given, 4, goes into the generation
    // and into each file record, whatever the file is called.
    const auto gen = MHLReader::parseGeneration(t.file("p.mhl"), 4);
    ASSERT_EQ(gen.files.size(), 1u);
    EXPECT_EQ(gen.files[0].size, 1);
    EXPECT_EQ(gen.files[0].generation, 4);
    // A missing file throws the same type as bad XML, so a caller needs one handler for both.
    EXPECT_THROW(MHLReader::parseGeneration(t.file("missing.mhl"), 1), MHLXmlError);
}

TEST(MHLReader, Dates)
{
    // One moment in UTC that the different spellings below must all meet: 16:30:05 at +02:00 and
    // 09:30:05 at -05:00 are both 14:30:05 UTC.
    const QDateTime base(QDate(2025, 6, 1), QTime(14, 30, 5), QTimeZone::utc());
    EXPECT_EQ(MHLReader::parseDate("2025-06-01T14:30:05Z"), base);
    EXPECT_EQ(MHLReader::parseDate("2025-06-01T16:30:05+02:00"), base);
    EXPECT_EQ(MHLReader::parseDate("2025-06-01T14:30:05+00:00"), base);
    // A date without a zone is taken as UTC, not as local time, so the result does not depend on
    // the machine. Blanks around it are allowed.
    EXPECT_EQ(MHLReader::parseDate(" 2025-06-01T14:30:05 "), base);
    // QDateTime holds milliseconds, so .123456 is cut to 123 ms. The fraction is read by its place
    // value: .5 is 500 ms, not 5.
    EXPECT_EQ(MHLReader::parseDate("2025-06-01T14:30:05.123456Z"), base.addMSecs(123));
    EXPECT_EQ(MHLReader::parseDate("2025-06-01T14:30:05.5+00:00"), base.addMSecs(500));
    EXPECT_EQ(MHLReader::parseDate("2025-06-01T09:30:05-05:00"), base);
    // A date needs its time, a "T" between the two and a month that exists. A line feed at the end
    // is refused, although blanks there are accepted.
    for (const char* bad : {"2025-06-01", "", "junk", "2025-13-01T00:00:00Z", "2025-06-01T14:30:05\n",
                            "2025-06-01 14:30:05Z"})
        EXPECT_FALSE(MHLReader::parseDate(bad)) << bad;
}

TEST(MHLReader, LeadingNumbers)
{
    // The number counts only when digits start the name and an underscore follows, so "0001.mhl"
    // and "0001" have none. Leading zeros do not matter.
    EXPECT_EQ(MHLReader::leadingNumber("0001_A001_x.mhl"), 1);
    EXPECT_EQ(MHLReader::leadingNumber("12_b.mhl"), 12);
    EXPECT_FALSE(MHLReader::leadingNumber("0001.mhl"));
    EXPECT_FALSE(MHLReader::leadingNumber("A001_0001.mhl"));
    EXPECT_FALSE(MHLReader::leadingNumber("0001"));
    // Too many digits for a 64-bit integer give no number instead of one that has wrapped round,
    // which would sort the generation into a wrong place.
    EXPECT_FALSE(MHLReader::leadingNumber("99999999999999999999999_x.mhl"));
}
