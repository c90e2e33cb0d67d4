/*
 * Pins how a history entry behaves in memory, as JSON and under comparison. Most cases start from
 * one well-filled sample entry or from a short JSON literal, pass it through fromJson or toJson,
 * and check the result field by field or with operator==. Reading is lenient about absent keys
 * that have a default and strict about wrong types, while writing normalises some values, so what
 * is written can differ from what was held in memory.
 */
#include "cards/HistoryEntry.h"

#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// Text that is not valid JSON yields an empty object here instead of an error, so a typo in a
// literal would look like an entry with no keys at all.
QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The trailing Z in the text makes the result UTC; the fraction of a second is optional.
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// Leaves fileList, failedFiles and both unfinished flags unset; tests that need them set them on
// their own copy.
HistoryEntry fullEntry()
{
    HistoryEntry e("20250314T092653Z-0a1b2c3d", "/media/u/A001", "A001", "2025-03-14", utc("2025-03-14T09:26:53Z"));
    // The capacity, like the byte count below, exceeds 32 bits (4294967296), so a narrowed integer
    // would show up in the round trip.
    e.card = HistoryCard(QString("uuid:1234-ABCD"), "1234ABCD", 64000000000, QString("A001"), QString("ExFAT"));
    e.project = "Feature";
    e.success = true;
    e.verified = true;
    // Differs from the default of xxh64 alone, so a reader that fell back to the default would be
    // noticed.
    e.hashAlgorithms = {"xxh64", "md5"};
    e.files = 12;
    e.bytes = 123456789012;
    e.fingerprint = QString(64, 'a');
    e.shape = QString(64, 'b');
    e.destinations = {HistoryDestination("/media/u/RAID/", "/media/u/RAID/2025-03-14/A001"),
                      HistoryDestination("/mnt/T7", "/mnt/T7/2025-03-14/A001")};
    e.generations = {HistoryGeneration(1, "full", utc("2025-03-14T09:26:53Z"), 10, 100, true),
                     HistoryGeneration(2, "append", utc("2025-03-14T11:00:00Z"), 2, 20, false)};
    e.reels = {"A001", "B002"};
    return e;
}

} // namespace

TEST(HistoryEntry, FreshValues)
{
    const HistoryEntry e("id1", "/src", "CARD", "2025-01-02", utc("2025-01-02T03:04:05Z"));
    EXPECT_FALSE(e.card);
    EXPECT_FALSE(e.success);
    EXPECT_FALSE(e.verified);
    EXPECT_FALSE(e.failedFiles);
    EXPECT_EQ(e.hashAlgorithms, QStringList{"xxh64"});
    EXPECT_EQ(e.files, 0);
    EXPECT_TRUE(e.fingerprint.isEmpty());
    EXPECT_FALSE(e.fileList);
    EXPECT_FALSE(e.unfinished);
}

TEST(HistoryEntry, RoundTripKeepsEveryField)
{
    HistoryEntry e = fullEntry();
    // toJson writes this path even when fileList is unset, so without this line the entry read
    // back would hold a value the original lacks.
    e.fileList = "history/" + e.id + ".files.gz";
    const HistoryEntry back = HistoryEntry::fromJson(QJsonDocument::fromJson(Json::compact(e.toJson())).object());
    EXPECT_EQ(back, e);
    // Checked directly, so that these two do not depend on what operator== compares.
    EXPECT_EQ(back.generations[1].kind, "append");
    EXPECT_EQ(back.card->label, QString("A001"));
}

TEST(HistoryEntry, MinimalEntryReadsWithDefaults)
{
    // An explicit null counts as absent: success becomes false, whereas the number 1 in its place
    // is refused.
    const HistoryEntry e = HistoryEntry::fromJson(parse(R"({"id":"x","finished":"2025-03-14T09:26:53Z","project":null,"success":null})"));
    EXPECT_EQ(e.id, "x");
    EXPECT_FALSE(e.card);
    EXPECT_TRUE(e.source.isEmpty() && e.cardName.isEmpty() && e.date.isEmpty());
    EXPECT_FALSE(e.project);
    EXPECT_FALSE(e.success);
    EXPECT_FALSE(e.verified);
    EXPECT_FALSE(e.failedFiles);
    EXPECT_EQ(e.hashAlgorithms, QStringList{"xxh64"});
    EXPECT_EQ(e.files, 0);
    EXPECT_EQ(e.bytes, 0);
    EXPECT_TRUE(e.fingerprint.isEmpty() && e.shape.isEmpty());
    EXPECT_FALSE(e.fileList);
    EXPECT_TRUE(e.destinations.isEmpty() && e.generations.isEmpty() && e.reels.isEmpty());
    EXPECT_FALSE(e.unfinished);
}

TEST(HistoryEntry, UnreadableEntries)
{
    // Nothing is converted or skipped: "files" as the text "3" is refused, and one number among
    // the reels rejects the whole entry.
    const char* bad[] = {
        R"({"finished":"2025-03-14T09:26:53Z"})",
        R"({"id":"x"})",
        R"({"id":"x","finished":"yesterday"})",
        R"({"id":"x","finished":"2025-03-14T09:26:53Z","files":"3"})",
        R"({"id":"x","finished":"2025-03-14T09:26:53Z","success":1})",
        R"({"id":"x","finished":"2025-03-14T09:26:53Z","card":{"fsSerial":"1"}})",
        R"({"id":"x","finished":"2025-03-14T09:26:53Z","card":"A"})",
        R"({"id":"x","finished":"2025-03-14T09:26:53Z","destinations":[{"root":"/a"}]})",
        R"({"id":"x","finished":"2025-03-14T09:26:53Z","generations":[{"seq":1,"kind":"full","finished":"2025-03-14T09:26:53Z","files":1,"bytes":1}]})",
        R"({"id":"x","finished":"2025-03-14T09:26:53Z","reels":["A",1]})",
    };
    for (const char* text : bad) EXPECT_THROW(HistoryEntry::fromJson(parse(text)), RecordDecodeError) << text;
}

TEST(HistoryEntry, WrittenForm)
{
    HistoryEntry e = fullEntry();
    e.failedFiles = 3;   // kept in memory while successful, never written then
    // An unset label drops its key, whereas an unset card or project is written as null.
    e.card->label.reset();
    const QJsonObject ok = e.toJson();
    EXPECT_FALSE(ok.contains("failedFiles"));
    EXPECT_FALSE(ok.contains("unfinished"));
    EXPECT_FALSE(ok.contains("reportsUnfinished"));
    // A backup whose copies are proven and whose reports are not complete says so, and reads back
    // as such.
    HistoryEntry reports = fullEntry();
    reports.reportsUnfinished = true;
    const QJsonObject r = reports.toJson();
    EXPECT_EQ(r["reportsUnfinished"], QJsonValue(true));
    EXPECT_TRUE(HistoryEntry::fromJson(r).reportsUnfinished);
    EXPECT_FALSE(HistoryEntry::fromJson(ok).reportsUnfinished);
    EXPECT_FALSE(ok["card"].toObject().contains("label"));
    EXPECT_EQ(ok["fileList"].toString(), "history/" + e.id + ".files.gz");
    // Reading keeps the count even beside success true, though writing that entry again would drop
    // it.
    EXPECT_EQ(HistoryEntry::fromJson(parse(R"({"id":"x","finished":"2025-03-14T09:26:53Z","success":true,"failedFiles":3})")).failedFiles,
              std::optional<int64_t>(3));

    // The 740 ms are cut off on writing, not rounded up to second 54.
    HistoryEntry bad("x", "/s", "C", "d", utc("2025-03-14T09:26:53.740Z"));
    bad.unfinished = true;
    // The written path is derived from the id, so this value is replaced by history/x.files.gz.
    bad.fileList = "elsewhere.gz";
    const QJsonObject b = bad.toJson();
    EXPECT_EQ(b["failedFiles"].toInteger(), 0);
    EXPECT_EQ(b["unfinished"], QJsonValue(true));
    EXPECT_TRUE(b["card"].isNull());
    EXPECT_TRUE(b["project"].isNull());
    EXPECT_EQ(b["fileList"].toString(), "history/x.files.gz");
    EXPECT_EQ(b["finished"].toString(), "2025-03-14T09:26:53Z");
    EXPECT_EQ(HistoryEntry::fromJson(b).finished, utc("2025-03-14T09:26:53Z"));
    EXPECT_EQ(QStringList(b.keys()).size(), 20);   // every key but none left out

    const QJsonObject g = fullEntry().generations[0].toJson();
    // QJsonObject returns its keys sorted, hence the alphabetical list.
    EXPECT_EQ(QStringList(g.keys()), (QStringList{"bytes", "files", "finished", "kind", "seq", "verified"}));
}

TEST(HistoryEntry, Equality)
{
    const HistoryEntry a = fullEntry();
    HistoryEntry b = a;
    EXPECT_EQ(a, b);
    b.reels[1] = "B003";
    EXPECT_NE(a, b);
    // Starting again from the sample leaves one difference at a time, so each inequality is owed
    // to a single field.
    b = a;
    b.generations[0].verified = false;
    EXPECT_NE(a, b);
    b = a;
    b.card.reset();
    EXPECT_NE(a, b);
    // Canonically equivalent texts: precomposed and decomposed "é".
    b = a;
    // One code point (U+00E9) here against e plus U+0301 below: 4 and 5 UTF-16 units, which a
    // plain QString comparison would call different.
    b.cardName = QString::fromUtf8("Caf\xc3\xa9");
    HistoryEntry c = a;
    c.cardName = QString::fromUtf8("Cafe\xcc\x81");
    EXPECT_EQ(b, c);
}

TEST(HistoryEntry, WriteOutcomes)
{
    // Adding or reordering enumerators must leave these numbers and the text form unchanged.
    EXPECT_EQ(int(HistoryWrite::written), 0);
    EXPECT_EQ(int(HistoryWrite::failed), 3);
    EXPECT_EQ(rawValue(HistoryWrite::busy), "busy");
}
