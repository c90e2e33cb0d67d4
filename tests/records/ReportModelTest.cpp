/*
 * Pins how TarvoReport goes out to JSON and comes back, and how its verdicts and timings are
 * derived. Reports from reportfixtures are written and read again, while a hand-written older
 * record goes through the same reader with keys missing, unknown or mistyped. A missing or
 * mistyped core field throws RecordDecodeError, but damaged clips or proxy settings are dropped
 * and the rest is still read. The last test changes a plain report in memory and checks failed
 * files, format safety and pause arithmetic without any JSON.
 */
#include "ReportFixtures.h"

#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarvo;
using reportfixtures::utc;

namespace {

// Text that isn't valid JSON gives an empty object here, not an error, so a slip in a literal
// shows up later as missing keys.
QJsonObject parse(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }

// A report as an older version wrote it: only the keys that were always there.
QJsonObject oldReport()
{
    // There are no totals, so the reader has to work them out: two files, 10 + 32 = 42 bytes.
    // proxyEncoder and unbuffered are read but not written; someFutureKey is one the reader
    // doesn't know.
    return parse(R"({
        "cardName": "A001", "date": "2024-05-01", "source": "/Volumes/A001",
        "started": "2024-05-01T10:00:00Z",
        "destinations": [{"root": "/Volumes/B", "cardPath": "/Volumes/B/2024-05-01/A001",
                          "filesystem": "apfs", "filesOK": 2, "filesFailed": 0, "unbuffered": true}],
        "files": [
          {"path": "a.mov", "size": 10, "modified": "2024-04-30T08:00:00Z",
           "destinations": ["verified"], "errors": [null]},
          {"path": "b.mov", "size": 32, "modified": "2024-04-30T08:00:00Z",
           "destinations": ["verified"], "errors": [null]}],
        "proxyEncoder": "videotoolbox",
        "someFutureKey": {"nested": [1, 2, 3]}
    })");
}

} // namespace

TEST(ReportJsonTest, WrittenReportsReadBackEqual)
{
    const TarvoReport r = reportfixtures::fullReport();
    const QByteArray bytes = r.jsonData();
    const TarvoReport back = TarvoReport::fromJson(parse(bytes));
    EXPECT_EQ(back, r);
    // Equal bytes also catch a difference that operator== might pass over.
    EXPECT_EQ(back.jsonData(), bytes);
    EXPECT_TRUE(back.clips[0].info.has_value());
    EXPECT_EQ(back.clips[0].lut->reason, "off in settings");

    // Pretty, sorted keys, escaped slashes, whole-second UTC dates.
    EXPECT_TRUE(bytes.startsWith("{\n  \"cardName\" : \"A001\""));
    EXPECT_TRUE(bytes.contains(R"("source" : "\/media\/card\/A001")"));
    EXPECT_TRUE(bytes.contains(R"("started" : "2024-05-01T10:00:00Z")"));
    EXPECT_TRUE(bytes.contains("null"));
    EXPECT_LT(bytes.indexOf("\"clips\""), bytes.indexOf("\"copyFinished\""));
}

TEST(ReportJsonTest, WriterLeavesOutDefaultsAndReadOnlyKeys)
{
    // The values set below either equal what a missing key already means (generation 1, false, an
    // empty list) or belong to keys that are read but not written. plainReport() itself sets no
    // proxy, hashAlgorithms or kind.
    TarvoReport r = reportfixtures::plainReport();
    r.generation = 1;
    r.verifyPending = false;
    r.verifyNotes = QStringList{};
    r.setAside = QList<SetAsideCopy>{};
    r.destinations[0].unbuffered = true;
    r.proxyEncoder = "x";
    // The extra 400 ms must be cut from the written date, which stays at 10:00:00Z.
    r.started = r.started.addMSecs(400);
    const QJsonObject o = r.toJson();
    for (const char* key : {"generation", "verifyPending", "verifyIncomplete", "verifyNotes",
                            "setAside", "proxyEncoder", "proxy", "hashAlgorithms", "kind"})
        EXPECT_FALSE(o.contains(key)) << key;
    EXPECT_FALSE(o["destinations"].toArray()[0].toObject().contains("unbuffered"));
    EXPECT_EQ(o["started"].toString(), "2024-05-01T10:00:00Z");
    r.generation = 0;
    EXPECT_FALSE(r.toJson().contains("generation"));
    r.generation = 3;
    EXPECT_EQ(r.toJson()["generation"].toInt(), 3);

    const TarvoReport back = TarvoReport::fromJson(reportfixtures::plainReport().toJson());
    EXPECT_EQ(back.generationNumber(), 1);
    EXPECT_FALSE(back.verifyPending);
}

TEST(ReportJsonTest, OlderReportsReadWithDefaultsAndUnknownKeysAreIgnored)
{
    const TarvoReport r = TarvoReport::fromJson(oldReport());
    EXPECT_EQ(r.tool, "tarvo");
    EXPECT_EQ(r.version, "?");
    EXPECT_EQ(r.hashAlgorithm, "xxh64");
    EXPECT_EQ(r.algorithms(), QStringList{"xxh64"});
    EXPECT_EQ(r.sourceFilesystem, "?");
    // Without copyFinished and finished, both fall back to started, so the run reads as having
    // taken no time.
    EXPECT_EQ(r.copyFinished, utc("2024-05-01T10:00:00Z"));
    EXPECT_EQ(r.finished, r.started);
    // A missing key means not verified, even though both files' states say "verified".
    EXPECT_FALSE(r.verified);
    EXPECT_EQ(r.totalFiles, 2);
    EXPECT_EQ(r.totalBytes, 42);
    EXPECT_TRUE(r.skipped.isEmpty());
    EXPECT_TRUE(r.clips.isEmpty());
    EXPECT_EQ(r.proxyEncoder, "videotoolbox");
    EXPECT_EQ(r.destinations[0].unbuffered, true);
    EXPECT_EQ(r.generationNumber(), 1);

    // Written again, what this version never writes is gone.
    const QJsonObject again = r.toJson();
    EXPECT_FALSE(again.contains("proxyEncoder"));
    EXPECT_FALSE(again.contains("someFutureKey"));
    EXPECT_FALSE(again["destinations"].toArray()[0].toObject().contains("unbuffered"));
}

TEST(ReportJsonTest, RequiredKeysAndTypesFailTheRead)
{
    // Each change breaks one thing in a record that otherwise reads. An optional key such as
    // verified may be absent, but present with the wrong type it still fails the read.
    struct Case { const char* what; std::function<void(QJsonObject&)> change; };
    const std::vector<Case> cases{
        {"no cardName", [](QJsonObject& o) { o.remove("cardName"); }},
        {"no started", [](QJsonObject& o) { o.remove("started"); }},
        {"no files", [](QJsonObject& o) { o.remove("files"); }},
        {"no destinations", [](QJsonObject& o) { o.remove("destinations"); }},
        {"bad date", [](QJsonObject& o) { o["started"] = "yesterday"; }},
        {"verified as text", [](QJsonObject& o) { o["verified"] = "true"; }},
        {"proxyEncoder not text", [](QJsonObject& o) { o["proxyEncoder"] = 3; }},
        {"states not a list", [](QJsonObject& o) {
             // toArray() and toObject() return copies, so the altered file goes back into the
             // array and the array into the record, or the change would be lost.
             QJsonArray files = o["files"].toArray();
             QJsonObject f = files[0].toObject();
             f["destinations"] = "verified";
             files[0] = f;
             o["files"] = files;
         }},
        {"destination without filesOK", [](QJsonObject& o) {
             QJsonArray d = o["destinations"].toArray();
             QJsonObject first = d[0].toObject();
             first.remove("filesOK");
             d[0] = first;
             o["destinations"] = d;
         }},
    };
    for (const Case& c : cases) {
        QJsonObject o = oldReport();
        c.change(o);
        EXPECT_THROW(TarvoReport::fromJson(o), RecordDecodeError) << c.what;
    }
}

TEST(ReportJsonTest, ClipsAndProxySettingsAreReadLeniently)
{
    QJsonObject o = reportfixtures::fullReport().toJson();
    QJsonArray clips = o["clips"].toArray();
    // A null entry is skipped, leaving the fixture's four clips.
    clips.insert(1, QJsonValue::Null);
    o["clips"] = clips;
    EXPECT_EQ(TarvoReport::fromJson(o).clips.size(), 4);

    // Index 2 is A002, moved up one by the null. Its unknown proxyStatus empties the whole clip
    // list, where the null cost only itself; the three files are still read.
    QJsonObject bad = clips[2].toObject();
    bad["proxyStatus"] = "rendering";
    clips[2] = bad;
    o["clips"] = clips;
    o["proxy"] = "fast";
    const TarvoReport r = TarvoReport::fromJson(o);
    EXPECT_TRUE(r.clips.isEmpty());
    EXPECT_FALSE(r.proxy);
    EXPECT_EQ(r.files.size(), 3);
}

TEST(ReportModelTest, FailedFilesAndDerivedValues)
{
    struct Case { QStringList states; bool verified; std::optional<QString> sourceError; bool failed; };
    // In a verified report a copy must read exactly "verified": "written" fails, and so does
    // "Verified" with a capital. In an unverified one "written" is enough. An empty state list is
    // no failure by itself, but a source error is.
    const std::vector<Case> cases{
        {{"written", "verified"}, true, {}, true},
        {{"written", "verified"}, false, {}, false},
        {{"verified", "failed"}, true, {}, true},
        {{"verified", "failed"}, false, {}, true},
        {{"pending"}, false, {}, true},
        {{"Verified"}, true, {}, true},
        {{}, true, {}, false},
        {{}, true, QString("gone"), true},
    };
    for (const Case& c : cases) {
        TarvoReport r = reportfixtures::plainReport();
        r.verified = c.verified;
        r.files[0].destinations = c.states;
        r.files[0].sourceError = c.sourceError;
        EXPECT_EQ(r.isFailed(r.files[0]), c.failed) << c.states.join(",").toStdString() << c.verified;
        // The report has a single file, so that file alone decides success().
        EXPECT_EQ(r.success(), !c.failed);
    }

    TarvoReport r = reportfixtures::plainReport();
    EXPECT_TRUE(r.safeToFormat());
    // An explicit false counts the same as the mark being absent.
    r.verifyPending = false;
    EXPECT_TRUE(r.safeToFormat());
    r.verifyIncomplete = true;
    EXPECT_FALSE(r.safeToFormat());

    r.copyPausedSeconds = 30;         // longer than the 10 s copy
    EXPECT_EQ(r.copySeconds(), 0);
    r.verifyPausedSeconds = 0.5;
    // Verifying ran from 10:00:10 to 10:00:12, so 2 s less the 0.5 s pause leaves 1.5 s.
    // pausedSeconds() adds the pauses as recorded, 30 + 0.5, even though copySeconds() stopped at
    // 0.
    EXPECT_DOUBLE_EQ(r.verifySeconds(), 1.5);
    EXPECT_DOUBLE_EQ(r.pausedSeconds(), 30.5);

    const TarvoReport full = reportfixtures::fullReport();
    ASSERT_EQ(full.contentWarnings().size(), 2);
    EXPECT_EQ(full.contentWarnings()[1].clip.name, "A003");
    EXPECT_EQ(full.failedFiles().size(), 2);
}
