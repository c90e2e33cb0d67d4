/*
 * Pins down how settings pass between stored bytes and an AppSettings record. Decoding takes a
 * JSON object key by key, keeps defaults where a value is absent or does not fit, and normalises
 * the result; encoding lays the known keys over the object that was loaded, so foreign keys
 * survive. Two fields of the record carry this from load to save: raw holds the loaded object and
 * unreadable the keys that failed, whose stored values are written back as they were.
 * SettingsDefaults keeps the bytes under one key of an INI file. The last tests cover the proxy
 * checks, which turn the state of a LUT, a folder or a tool into the text shown to the user.
 */
#include "settings/AppSettings.h"

#include "foundation/Json.h"
#include "settings/ProxyPreflight.h"
#include "settings/SettingsDefaults.h"
#include "settings/SettingsStore.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cmath>
#include <future>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>

using namespace tarvo;

namespace {

// Builds a catalogue from ids alone. The files under /luts are not created, since these tests only
// ask whether an id is known.
LutCatalog catalogWith(std::initializer_list<const char*> ids)
{
    std::vector<BuiltinLut> luts;
    for (const char* id : ids) {
        BuiltinLut lut;
        lut.id = id;
        lut.name = id;
        lut.file = QString(id) + ".cube";
        luts.push_back(lut);
    }
    return LutCatalog(QString("/luts"), luts);
}

// The default catalogue is empty and so rejects no LUT id; tests about ids pass one of their own.
AppSettings decodeText(const QByteArray& text, const LutCatalog& catalog = {})
{
    return SettingsStore::decode(text, catalog);
}

// Parses the saved bytes again, so that tests compare values and not text. The checks are EXPECT
// because ASSERT needs a function returning void, and value_or keeps a failed step from reading an
// empty optional.
QJsonObject encodedObject(const AppSettings& s)
{
    const auto bytes = SettingsStore::encode(s);
    EXPECT_TRUE(bytes);
    const auto o = Json::parseObject(bytes.value_or(QByteArray()));
    EXPECT_TRUE(o);
    return o.value_or(QJsonObject());
}

} // namespace

// ---- Model ----------------------------------------------------------------------------------

TEST(AppSettingsModel, DefaultRecordSavedOverNothingIsOneCompactSortedObject)
{
    const auto bytes = SettingsStore::encode(AppSettings());
    ASSERT_TRUE(bytes);
    // With nothing loaded before, the text holds the known keys and no others. The proxy section
    // has no lutMode: encoding does not normalise, and an optional value that is not set is left
    // out.
    EXPECT_EQ(*bytes,
              "{\"analyzeClips\":true,\"appearance\":\"dark\",\"autoDestinations\":true,\"destRoots\":[],"
              "\"hash\":\"xxh64\",\"ignoredVolumes\":[],\"naming\":{\"suggestFromClips\":true},"
              "\"oneJobAtATime\":false,\"outputs\":{\"clipListAle\":false,\"clipListCsv\":true,\"dayReport\":true},"
              "\"portNames\":{},\"proxy\":{\"audio\":true,\"bitrateMbps\":10,\"burnFilename\":true,"
              "\"burnTimecode\":true,\"codec\":\"h264\",\"copyToAllDestinations\":true,\"enabled\":false,"
              "\"frameScale\":1,\"height\":1080,\"skipCameraProxies\":true,\"skipLighterSources\":true},"
              "\"tools\":{},\"verify\":true,\"verifyInProxy\":true,\"verifyPrimary\":\"fastest\"}");
    EXPECT_EQ(AppSettings().toJson().keys().size(), 15);
}

// Two records are equal when their settings are. What they remember about the stored object does
// not count, or a loaded record would differ from a fresh one with the same settings.
TEST(AppSettingsModel, EqualityIgnoresRawAndUnreadable)
{
    AppSettings a, b;
    b.raw.insert("foreign", 1);
    b.unreadable.insert("verify");
    EXPECT_EQ(a, b);
    b.proxy.frameScale = 0.9;
    EXPECT_NE(a, b);
    AppSettings c;
    c.portNames.insert("p", "Front");
    EXPECT_NE(a, c);
}

TEST(AppSettingsModel, Sections)
{
    EXPECT_EQ(NamingSettings::fromJson(QJsonObject{}), NamingSettings());
    // A section fills the sub-keys it does not find with their defaults, so one given key leaves
    // the other two as they were.
    const OutputSettings out = OutputSettings::fromJson(QJsonObject{{"dayReport", false}});
    EXPECT_FALSE(out.dayReport);
    EXPECT_TRUE(out.clipListCsv);
    EXPECT_FALSE(out.clipListAle);
    EXPECT_THROW(NamingSettings::fromJson(QJsonObject{{"suggestFromClips", "yes"}}), Json::DecodeError);
    // The same fault that makes fromJson throw gives an empty result here, so a caller can mark
    // the section and go on.
    EXPECT_FALSE(SettingsStore::namingSection(QJsonObject{{"suggestFromClips", 1}}));
    EXPECT_FALSE(SettingsStore::outputsSection(QJsonArray{}));
    // A foreign sub-key is no fault, even with a value of an unexpected kind.
    EXPECT_TRUE(SettingsStore::outputsSection(QJsonObject{{"other", "x"}}));
}

// The strict reading is for whole records written by toJson: one missing key is an error, where
// decoding stored settings would take the default.
TEST(AppSettingsModel, StrictWholeRecordNeedsEveryKey)
{
    AppSettings s;
    s.destRoots = {"/a"};
    s.portNames.insert("1-2", "Left");
    s.proxy.lutMode = LutMode::off;
    EXPECT_EQ(AppSettings::fromJson(s.toJson()), s);
    QJsonObject missing = s.toJson();
    missing.remove("appearance");
    EXPECT_THROW(AppSettings::fromJson(missing), Json::DecodeError);
}

// ---- Store: loading ---------------------------------------------------------------------------

TEST(SettingsStoreLoad, NothingOrBrokenBytesGiveDefaultsNormalisedLikeAnyLoad)
{
    // The first start has nothing stored: its record is normalised like every later load, so it
    // is the same record the first save then reads back.
    const AppSettings stored = SettingsStore::decode(QByteArray("{}"), catalogWith({"x"}));
    EXPECT_EQ(stored.proxy.lutMode, LutMode::auto_);
    // Nothing stored, text that is not JSON, JSON that is no object in two forms, and no bytes at
    // all: each has to end in the same record as an empty object.
    for (const std::optional<QByteArray>& bytes :
         {std::optional<QByteArray>(), std::optional<QByteArray>("not json"), std::optional<QByteArray>("[1]"),
          std::optional<QByteArray>("\"text\""), std::optional<QByteArray>("")}) {
        const AppSettings s = SettingsStore::decode(bytes, catalogWith({"x"}));
        EXPECT_EQ(s, stored);
        EXPECT_EQ(s, SettingsStore::normalize(AppSettings(), catalogWith({"x"})));
        EXPECT_TRUE(s.raw.isEmpty());
        EXPECT_TRUE(s.unreadable.isEmpty());
        // Saving this record and loading it again must change nothing, so the derived LUT mode has
        // to be stable over the round trip.
        EXPECT_EQ(SettingsStore::decode(SettingsStore::encode(s), catalogWith({"x"})), s);
    }
    // The next save writes a fresh object.
    const AppSettings s = decodeText("not json");
    EXPECT_EQ(encodedObject(s), Json::parseObject(*SettingsStore::encode(stored)).value());
}

TEST(SettingsStoreLoad, WrongTypeCostsOnlyItsKeyAndIsWrittenBackUnchanged)
{
    // Four keys have a wrong type and two are fine. The wrong ones keep their defaults and are
    // marked; the fine ones beside them are still read.
    AppSettings s = decodeText(R"({"verify":1,"analyzeClips":false,"hash":7,"destRoots":"/x",
                                  "portNames":[],"appearance":"light"})");
    EXPECT_TRUE(s.verify);
    EXPECT_FALSE(s.analyzeClips);
    EXPECT_EQ(s.hash, "xxh64");
    EXPECT_EQ(s.appearance, "light");
    EXPECT_EQ(s.unreadable, (QSet<QString>{"verify", "hash", "destRoots", "portNames"}));

    s.verify = false; // the user changes the setting: the stored value still wins until a restart
    s.destRoots = {"/new"};
    const QJsonObject saved = encodedObject(s);
    // The record says false, but the key is marked unreadable, so the stored 1 is written back.
    EXPECT_EQ(saved.value("verify"), QJsonValue(1));
    EXPECT_EQ(saved.value("hash"), QJsonValue(7));
    EXPECT_EQ(saved.value("destRoots"), QJsonValue("/x"));
    EXPECT_EQ(saved.value("portNames"), QJsonValue(QJsonArray{}));
    EXPECT_EQ(saved.value("analyzeClips"), QJsonValue(false));
    // ...and the next load fails on it again.
    EXPECT_TRUE(decodeText(Json::compact(saved)).unreadable.contains("verify"));
}

// A null counts as a key that is absent. The default applies and nothing is marked, so unlike a
// wrong type it is replaced by the next save.
TEST(SettingsStoreLoad, NullIsSkippedNotMarked)
{
    AppSettings s = decodeText(R"({"verify":null,"proxy":null})");
    EXPECT_TRUE(s.verify);
    EXPECT_TRUE(s.unreadable.isEmpty());
    s.verify = false;
    const QJsonObject saved = encodedObject(s);
    EXPECT_EQ(saved.value("verify"), QJsonValue(false));
    EXPECT_TRUE(saved.value("proxy").isObject());
}

TEST(SettingsStoreLoad, ListsAndMapsDropForeignElementsSilently)
{
    // Entries are trimmed first and then compared: "/Volumes/A " becomes a duplicate of the second
    // entry and goes, as do the number, the empty text and the tab. Of the ports only 1-2 remains;
    // the others have a number for a name, a blank key or a blank name.
    const AppSettings s = decodeText(R"({"destRoots":["/Volumes/A ","/Volumes/A",3,"","/B","\t"],
                                        "ignoredVolumes":["X",false],
                                        "portNames":{" 1-2 ":" Left ","3":4," ":"x","4":" "}})");
    EXPECT_EQ(s.destRoots, QStringList({"/Volumes/A", "/B"}));
    EXPECT_EQ(s.ignoredVolumes, QStringList({"X"}));
    EXPECT_EQ(s.portNames, (QMap<QString, QString>{{"1-2", "Left"}}));
    // Dropped elements do not mark their key, so the next save writes the cleaned list over the
    // stored one.
    EXPECT_TRUE(s.unreadable.isEmpty());
    // Folders whose names differ only in letter case are different folders here.
    EXPECT_EQ(decodeText(R"({"destRoots":["/media/me/A","/media/me/a"]})").destRoots,
              QStringList({"/media/me/A", "/media/me/a"}));
}

TEST(SettingsStoreLoad, TextsKeepAnyValueButEmpty)
{
    const AppSettings e = decodeText(R"({"hash":"","verifyPrimary":"","appearance":""})");
    EXPECT_EQ(e.hash, "xxh64");
    EXPECT_EQ(e.verifyPrimary, "fastest");
    EXPECT_EQ(e.appearance, "dark");
    // Words are taken as they are and not checked against the known ones, nor is their letter case
    // changed.
    const AppSettings o = decodeText(R"({"hash":"md5","verifyPrimary":"First","appearance":"Light"})");
    EXPECT_EQ(o.hash, "md5");
    EXPECT_EQ(o.verifyPrimary, "First");
    EXPECT_EQ(o.appearance, "Light");
    // Text is not trimmed either: only an empty one is replaced.
    EXPECT_EQ(decodeText(R"({"hash":" "})").hash, " ");
}

TEST(SettingsStoreLoad, SectionOfWrongTypeIsMarkedWhole)
{
    // One bad sub-key costs the whole section: the height is a text, so the valid "enabled" beside
    // it is not taken either and reads as its default.
    const QByteArray stored = R"({"proxy":{"height":"1080","enabled":true,"foreign":1},"naming":{"suggestFromClips":0}})";
    AppSettings s = decodeText(stored);
    EXPECT_FALSE(s.proxy.enabled);
    EXPECT_EQ(s.unreadable, (QSet<QString>{"proxy", "naming"}));
    s.proxy.enabled = true;
    const QJsonObject saved = encodedObject(s);
    // The change made to the record is not saved. The section goes back exactly as stored, with
    // the text height and the foreign key in it.
    EXPECT_EQ(saved.value("proxy"), Json::parseObject(stored)->value("proxy"));
    EXPECT_EQ(saved.value("naming"), QJsonValue(QJsonObject{{"suggestFromClips", 0}}));
}

// ---- Store: normalisation ---------------------------------------------------------------------

TEST(SettingsStoreNormalize, ProxyRangesAndForeignSubKeySurvives)
{
    // Each value lies outside its range and is moved, not rejected: height 1000 becomes 1080, 80
    // Mbps becomes 50, and a scale of 0.2 becomes 0.5. The blank path is dropped, and a built-in
    // id without a stored mode still gives auto.
    const AppSettings s = decodeText(
        R"({"proxy":{"height":1000,"bitrateMbps":80,"frameScale":0.2,"lutPath":"  ","lutBuiltin":"x","future":{"a":[1]}}})");
    EXPECT_EQ(s.proxy.height, 1080);
    EXPECT_EQ(s.proxy.bitrateMbps, 50);
    EXPECT_EQ(s.proxy.frameScale, 0.5);
    EXPECT_FALSE(s.proxy.lutPath);
    ASSERT_TRUE(s.proxy.lutMode);
    EXPECT_EQ(*s.proxy.lutMode, LutMode::auto_);
    EXPECT_TRUE(s.unreadable.isEmpty());

    const QJsonObject proxy = encodedObject(s).value("proxy").toObject();
    EXPECT_EQ(proxy.value("future"), QJsonValue(QJsonObject{{"a", QJsonArray{1}}}));
    EXPECT_EQ(proxy.value("lutMode"), QJsonValue("auto"));
    // The blank path was in the stored object. As a known sub-key without a value it must be
    // removed on saving, while the foreign "future" stays.
    EXPECT_FALSE(proxy.contains("lutPath"));
    // Merging with the stored section must not lose any sub-key that the record itself writes.
    for (const QString& key : s.proxy.toJson().keys())
        EXPECT_TRUE(proxy.contains(key)) << key.toStdString();
}

TEST(SettingsStoreNormalize, RulesInOrder)
{
    ProxySettings p;
    AppSettings in;

    // The mode is derived after the path is cleaned: a blank path gives auto, a real one custom.
    in.proxy.lutPath = "\t ";
    EXPECT_EQ(*SettingsStore::normalize(in, {}).proxy.lutMode, LutMode::auto_);
    // This path is trimmed only to decide whether it is blank. The blanks may belong to the file's
    // name, so the value itself keeps them.
    in.proxy.lutPath = " /luts/mine.cube ";
    auto out = SettingsStore::normalize(in, {});
    EXPECT_EQ(*out.proxy.lutMode, LutMode::custom);
    EXPECT_EQ(out.proxy.lutPath, QString(" /luts/mine.cube ")); // kept exactly as typed
    // A path of a line break is not blank.
    in.proxy.lutPath = "\n";
    EXPECT_EQ(SettingsStore::normalize(in, {}).proxy.lutPath, QString("\n"));

    // A mode that is set stays.
    in = AppSettings();
    // A real path would give custom if the mode were derived; a mode chosen before must win over
    // that.
    in.proxy.lutMode = LutMode::off;
    in.proxy.lutPath = "/x.cube";
    EXPECT_EQ(*SettingsStore::normalize(in, {}).proxy.lutMode, LutMode::off);

    // Frame lines and extra folder.
    in = AppSettings();
    // NaN fails every comparison, so a plain clamp between two limits could let it through; it has
    // to end as the default 1.0.
    in.proxy.frameScale = std::numeric_limits<double>::quiet_NaN();
    in.proxy.frameAspect = -1.0;
    // The folder is trimmed, including the no-break space U+00A0 in front, unlike the LUT path
    // above.
    in.proxy.extraFolder = "\u00a0/media/x/proxies\t";
    in.proxy.height = 2160;
    in.proxy.bitrateMbps = 0;
    out = SettingsStore::normalize(in, {});
    EXPECT_EQ(out.proxy.frameScale, 1.0);
    EXPECT_FALSE(out.proxy.frameAspect);
    EXPECT_EQ(out.proxy.extraFolder, QString("/media/x/proxies"));
    EXPECT_EQ(out.proxy.height, 2160);
    // The lower end of the bitrate: 0 becomes 2. With the 80 that became 50 in the test before,
    // the range is 2 to 50.
    EXPECT_EQ(out.proxy.bitrateMbps, 2);
    in.proxy.extraFolder = "  ";
    // Too large a scale comes down to 1.0, the upper end. An aspect that is negative or infinite
    // has no nearest sensible value and is removed.
    in.proxy.frameScale = 3;
    in.proxy.frameAspect = std::numeric_limits<double>::infinity();
    out = SettingsStore::normalize(in, {});
    EXPECT_FALSE(out.proxy.extraFolder);
    EXPECT_EQ(out.proxy.frameScale, 1.0);
    EXPECT_FALSE(out.proxy.frameAspect);

    // Everything else stays, raw and unreadable included.
    in = AppSettings();
    in.hash = "  both ";
    in.ignoredVolumes = {" X ", "x"};
    in.raw.insert("k", 1);
    // Both notes have to pass through normalising untouched, because the next save reads them to
    // decide what is written back.
    in.unreadable.insert("k");
    out = SettingsStore::normalize(in, {});
    EXPECT_EQ(out.hash, "  both ");
    EXPECT_EQ(out.ignoredVolumes, in.ignoredVolumes);
    EXPECT_EQ(out.raw, in.raw);
    EXPECT_EQ(out.unreadable, in.unreadable);
}

TEST(SettingsStoreNormalize, LutIdsAgainstTheCatalogue)
{
    // Starts with two ids that no catalogue in this test knows, and with the mode that depends on
    // one of them.
    AppSettings in;
    in.proxy.lutMode = LutMode::builtin;
    in.proxy.lutBuiltin = "gone";
    in.proxy.lutFallback = "also-gone";

    // An empty catalogue knows nothing, so it judges nothing.
    auto out = SettingsStore::normalize(in, {});
    EXPECT_EQ(out.proxy.lutBuiltin, QString("gone"));
    EXPECT_EQ(out.proxy.lutFallback, QString("also-gone"));
    EXPECT_EQ(*out.proxy.lutMode, LutMode::builtin);

    const LutCatalog catalog = catalogWith({"arri-logc3-awg3", "bmd-film-gen5"});
    out = SettingsStore::normalize(in, catalog);
    EXPECT_FALSE(out.proxy.lutBuiltin);
    EXPECT_FALSE(out.proxy.lutFallback);
    // The built-in mode has lost its id and would point at nothing, so it falls back to auto. This
    // works only if the ids are checked before the mode is settled.
    EXPECT_EQ(*out.proxy.lutMode, LutMode::auto_);

    in.proxy.lutBuiltin = "bmd-film-gen5";
    in.proxy.lutFallback = "ARRI-LOGC3-AWG3"; // ids are case-sensitive
    out = SettingsStore::normalize(in, catalog);
    EXPECT_EQ(out.proxy.lutBuiltin, QString("bmd-film-gen5"));
    // The fallback is judged on its own: losing it leaves the valid built-in id and its mode as
    // they are.
    EXPECT_FALSE(out.proxy.lutFallback);
    EXPECT_EQ(*out.proxy.lutMode, LutMode::builtin);

    // A custom mode is not touched by unknown built-in ids.
    in.proxy.lutMode = LutMode::custom;
    in.proxy.lutBuiltin = "gone";
    EXPECT_EQ(*SettingsStore::normalize(in, catalog).proxy.lutMode, LutMode::custom);
}

// ---- Store: saving ------------------------------------------------------------------------------

TEST(SettingsStoreSave, UnknownKeysSurviveAndKnownOnesAreReplaced)
{
    // Mixes foreign keys at the top level and inside sections with known ones, so that each way of
    // merging is seen in a single save.
    const QByteArray stored =
        R"({"zFuture":{"deep":[1,{"x":null}]},"legacyName":"a/b","tools":{"ffmpeg":"/opt/ff/ffmpeg","vendorTool":"/v"},
            "portNames":{"old":"Gone"},"destRoots":["/A","/B"],"outputs":{"dayReport":false,"pdf":true}})";
    AppSettings s = decodeText(stored);
    EXPECT_EQ(s.tools.ffmpeg, QString("/opt/ff/ffmpeg"));
    EXPECT_FALSE(s.outputs.dayReport);

    // Clearing a known sub-key has to remove it from the stored section, not just skip it;
    // vendorTool beside it must stay.
    s.tools.ffmpeg.reset();
    // Port names are not a merged section. The map is written whole, so "old" disappears and is
    // not taken for a foreign key.
    s.portNames.clear();
    s.destRoots = {"/B"};
    s.outputs.clipListAle = true;
    const auto bytes = SettingsStore::encode(s);
    ASSERT_TRUE(bytes);
    const QJsonObject saved = *Json::parseObject(*bytes);

    EXPECT_EQ(saved.value("zFuture"), Json::parseObject(stored)->value("zFuture"));
    EXPECT_EQ(saved.value("legacyName"), QJsonValue("a/b"));
    EXPECT_EQ(saved.value("tools"), QJsonValue(QJsonObject{{"vendorTool", "/v"}}));
    EXPECT_EQ(saved.value("portNames"), QJsonValue(QJsonObject{}));
    EXPECT_EQ(saved.value("destRoots"), QJsonValue(QJsonArray{"/B"}));
    // The foreign "pdf" stays, the stored false is kept, and the sub-key that was not stored is
    // added with its default.
    EXPECT_EQ(saved.value("outputs"),
              QJsonValue(QJsonObject{{"dayReport", false}, {"clipListCsv", true}, {"clipListAle", true}, {"pdf", true}}));
    // The 15 known keys and the two foreign ones, zFuture and legacyName.
    EXPECT_EQ(saved.size(), 17);

    // Compact, sorted, slashes escaped; a second load and save changes nothing.
    EXPECT_TRUE(bytes->startsWith("{\"analyzeClips\":true,"));
    EXPECT_TRUE(bytes->contains("\"legacyName\":\"a\\/b\""));
    EXPECT_FALSE(bytes->contains('\n'));
    EXPECT_FALSE(bytes->contains(": "));
    // Loading what was saved and saving it again must give the same bytes, or the file would drift
    // with each start.
    EXPECT_EQ(SettingsStore::encode(decodeText(*bytes)), bytes);
}

TEST(SettingsStoreSave, SectionStoredAsNonObjectIsReplacedByTheFreshSection)
{
    // "tools" stored as a text fails and stays; "naming" stored as an array fails and stays too.
    AppSettings s = decodeText(R"({"tools":"ffmpeg","naming":[]})");
    EXPECT_EQ(s.unreadable, (QSet<QString>{"tools", "naming"}));
    QJsonObject saved = encodedObject(s);
    EXPECT_EQ(saved.value("tools"), QJsonValue("ffmpeg"));
    // Without a failed read, a fresh section goes in whole.
    s.unreadable.clear();
    // The stored object still has a text under "tools" and an array under "naming", which cannot
    // be merged with an object, so the fresh section takes their place. No tool is set, hence the
    // empty object.
    saved = encodedObject(s);
    EXPECT_EQ(saved.value("tools"), QJsonValue(QJsonObject{}));
    EXPECT_EQ(saved.value("naming"), QJsonValue(QJsonObject{{"suggestFromClips", true}}));
}

TEST(SettingsStoreSave, UnwritableNumberGivesNothing)
{
    AppSettings s;
    // JSON has no form for an infinite number, so there is no honest text to write and encoding
    // gives nothing at all.
    s.proxy.frameScale = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(SettingsStore::encode(s));
    tarvotest::TempDir dir;
    SettingsDefaults defaults(dir.file("k.conf"));
    ASSERT_TRUE(defaults.write("{\"verify\":false}"));
    EXPECT_FALSE(defaults.save(s));
    // A save that cannot be encoded must stop before the file is touched; the earlier settings are
    // still there.
    EXPECT_EQ(defaults.read(), QByteArray("{\"verify\":false}"));
}

// These lists separate known sub-keys from foreign ones when a section is merged, so a new field
// in a section has to appear here too.
TEST(SettingsStoreSave, MergedSectionsListTheKnownSubKeys)
{
    const auto& sections = SettingsStore::mergedSections();
    ASSERT_EQ(sections.size(), 4u);
    // More than the 11 that a default record writes: the other six are optional and left out while
    // unset. They must be listed all the same, or a value once stored could not be removed again.
    EXPECT_EQ(sections.at("proxy").size(), 17);
    EXPECT_TRUE(sections.at("proxy").contains("frameAspect"));
    EXPECT_EQ(sections.at("tools"), (QSet<QString>{"ffmpeg", "ffprobe", "redline", "artCmd", "brawDecoder"}));
    EXPECT_EQ(sections.at("naming"), (QSet<QString>{"suggestFromClips"}));
    EXPECT_EQ(sections.at("outputs"), (QSet<QString>{"dayReport", "clipListCsv", "clipListAle"}));
}

// ---- Storage on this machine ---------------------------------------------------------------------

TEST(SettingsDefaultsFile, RoundTripThroughAnIniFile)
{
    tarvotest::TempDir dir;
    // The conf folder does not exist yet, so the save further down also has to create it.
    const QString path = dir.file("conf/Kestrix.conf");
    SettingsDefaults defaults(path);
    EXPECT_FALSE(defaults.read());
    EXPECT_EQ(defaults.load({}), SettingsStore::normalize(AppSettings(), {}));

    AppSettings s = defaults.load({});
    // Comma, quotes, semicolon, equals sign and brackets all mean something in an INI file, and
    // the port name below is not plain ASCII. The bytes must come back unchanged in spite of that.
    s.destRoots = {"/media/me/RAID, \"A\"; =[x]", "/mnt/b"};
    s.portNames.insert("usb:1-2", "Front \u00b7 left");
    s.proxy.enabled = true;
    ASSERT_TRUE(defaults.save(s));

    EXPECT_EQ(defaults.read(), SettingsStore::encode(s));
    AppSettings back = defaults.load({});
    EXPECT_EQ(back, SettingsStore::normalize(s, {}));
    // The loaded record remembers the object it came from; the next save needs it to keep foreign
    // keys.
    EXPECT_FALSE(back.raw.isEmpty());

    // A value of another kind under the key reads as nothing stored.
    {
        // The block ends the life of this QSettings, which writes its change to the file before
        // the next read.
        QSettings raw(path, QSettings::IniFormat);
        raw.setValue("settings", QStringList{"a", "b"});
    }
    EXPECT_FALSE(defaults.read());
}

// What stands at the settings path but is not a plain file (a FIFO, a folder) is never waited
// on: reading gives nothing stored, the start goes on with the defaults, and it is not written
// over.
TEST(SettingsDefaultsFile, SomethingOtherThanAFileIsNeverWaitedOn)
{
    tarvotest::TempDir dir;
    const QString fifo = dir.file("fifo.conf");
    // Opening a FIFO for reading normally blocks until a writer comes, and here none does.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(dir.file("folder.conf"));
    for (const QString& path : {fifo, dir.file("folder.conf")}) {
        SCOPED_TRACE(path.toStdString());
        SettingsDefaults defaults(path);
        // Reads on a second thread, so that a blocked read shows as a timeout here and does not
        // hang the whole test program.
        auto reading = std::async(std::launch::async, [&] { return std::make_pair(defaults.read(), defaults.load({})); });
        if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "reading waits on what stands at the path";
            // Free the reader: a writer that comes and goes ends its wait.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
            if (fd >= 0) ::close(fd);
        }
        // Has to come after the rescue above: get() waits for the reader, and would wait for good
        // if that were still blocked.
        const auto [bytes, settings] = reading.get();
        EXPECT_FALSE(bytes);
        EXPECT_EQ(settings, SettingsStore::normalize(AppSettings(), {}));
        EXPECT_FALSE(defaults.write("{\"verify\":false}"));
    }
    struct stat st {};
    // Looks at the entry itself after the refused write. Had the write put a new file in its
    // place, this would no longer be a FIFO.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The bytes under the key are written without touching the file's other keys.
TEST(SettingsDefaultsFile, OtherKeysOfTheFileStay)
{
    tarvotest::TempDir dir;
    const QString path = dir.file("k.conf");
    {
        // Another key is put into the file first, and this object is gone before the settings are
        // written, so its value is on disk by then.
        QSettings raw(path, QSettings::IniFormat);
        raw.setValue("window/geometry", "10,20");
    }
    SettingsDefaults defaults(path);
    ASSERT_TRUE(defaults.write("{\"verify\":false}"));
    EXPECT_EQ(defaults.read(), QByteArray("{\"verify\":false}"));
    QSettings raw(path, QSettings::IniFormat);
    EXPECT_EQ(raw.value("window/geometry").toString(), "10,20");
}

// ---- Proxy checks -------------------------------------------------------------------------------

TEST(ProxyPreflightChecks, CustomLutInUse)
{
    ProxySettings p;
    p.lutPath = "/luts/My Look.cube";
    p.lutMode = LutMode::custom;
    // The second argument says whether clips are analysed. Proxies are off in p, so with false
    // nothing would use the LUT and there is nothing to check.
    EXPECT_FALSE(ProxyPreflight::lutInUse(p, false)); // neither proxies nor analysis
    EXPECT_EQ(ProxyPreflight::lutInUse(p, true), QString("/luts/My Look.cube"));
    // A mode that is not set is treated as in normalising: a real path means custom.
    p.lutMode.reset(); // derived from the path
    EXPECT_EQ(ProxyPreflight::lutInUse(p, true), QString("/luts/My Look.cube"));
    p.lutMode = LutMode::auto_;
    EXPECT_FALSE(ProxyPreflight::lutInUse(p, true));
    p.lutMode = LutMode::custom;
    // Custom mode with a blank path names no LUT, so it counts as none in use.
    p.lutPath = " \t";
    EXPECT_FALSE(ProxyPreflight::lutInUse(p, true));

    p.lutPath = "/luts/My Look.cube";
    // From here on proxies alone put the LUT in use, which is why the calls below can pass false
    // for the analysis.
    p.enabled = true;
    // What is said for each thing a look can find: only a LUT found missing is called not found; a
    // disk that did not answer is said not to, and one that could not be asked is not blamed.
    using Pr = ProxyPreflight::Presence;
    // Each row pairs what a look found with the text that blocks the start; no text means that
    // nothing blocks. An absent look must not be taken for a missing file.
    const struct {
        std::optional<Pr> look;
        std::optional<QString> text;
    } cases[] = {
        {std::nullopt, std::nullopt}, // existence not checked
        {Pr::there, std::nullopt},
        {Pr::missing, QString("LUT not found: My Look.cube \u2014 choose another one or remove it.")},
        {Pr::silent, QString("/luts/My Look.cube does not answer: its disk did not respond within 5 s. Check the disk "
                             "and its cable, or the network share.")},
        {Pr::unasked, QString("/luts/My Look.cube could not be checked: Kestrix could not start the helper process "
                              "that asks the disks (its launcher processes do not answer). Its disk was not found at "
                              "fault. Quit Kestrix and start it again; the system log says more.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.look ? int(*c.look) : -1);
        EXPECT_EQ(ProxyPreflight::blocking(p, false, c.look), c.text);
        ProxySettings f;
        f.enabled = true;
        f.extraFolder = QString("/luts/My Look.cube");
        // Folder and LUT share the texts for a disk that is silent or was not asked. Only the
        // missing case has words of its own, so the other rows reuse the text of the LUT.
        const std::optional<QString> folderText =
            c.look == Pr::missing ? std::optional<QString>("Folder for proxies is not available: /luts/My Look.cube")
                                  : c.text;
        EXPECT_EQ(ProxyPreflight::extraFolderBlocking(f, c.look), folderText);
    }
}

TEST(ProxyPreflightChecks, ToolsAndExtraFolder)
{
    ProxySettings p;
    ExternalTools found;
    found.ffmpeg = "/usr/bin/ffmpeg";
    found.ffprobe = "/usr/bin/ffprobe";
    EXPECT_FALSE(ProxyPreflight::warning(p, true, found));
    // One tool of the two is enough for the warning, which names both. It is given only when
    // something needs them: with proxies off and the flag false it stays away.
    found.ffprobe.reset();
    EXPECT_FALSE(ProxyPreflight::warning(p, false, found));
    EXPECT_EQ(ProxyPreflight::warning(p, true, found),
              QString("ffmpeg/ffprobe not found \u2014 thumbnails and proxies will be skipped, copy and "
                      "verification will run."));

    tarvotest::TempDir dir;
    p.extraFolder = dir.file("missing");
    EXPECT_FALSE(ProxyPreflight::extraFolderInUse(p));
    EXPECT_FALSE(ProxyPreflight::extraFolderBlocking(p)); // proxies off
    p.enabled = true;
    EXPECT_EQ(ProxyPreflight::extraFolderInUse(p), dir.file("missing"));
    // No look is passed in this time, so the check has to go to the disk itself to find the folder
    // missing.
    EXPECT_EQ(ProxyPreflight::extraFolderBlocking(p), "Folder for proxies is not available: " + dir.file("missing"));

    // A link to a folder counts as the folder; a file does not.
    QDir().mkpath(dir.file("real"));
    QFile::link(dir.file("real"), dir.file("link"));
    tarvotest::writeFile(dir.file("file"), "x");
    EXPECT_EQ(ProxyPreflight::folderAt(dir.file("link")), ProxyPreflight::Presence::there);
    // Something is there, but not a folder, so as a place for proxies it counts as missing. The
    // same file is accepted where a LUT is looked for.
    EXPECT_EQ(ProxyPreflight::folderAt(dir.file("file")), ProxyPreflight::Presence::missing);
    EXPECT_EQ(ProxyPreflight::lutAt(dir.file("file")), ProxyPreflight::Presence::there);
    EXPECT_EQ(ProxyPreflight::lutAt(dir.file("missing")), ProxyPreflight::Presence::missing);
    p.extraFolder = dir.file("link");
    // The link passes the whole check too, not just the look at the path.
    EXPECT_FALSE(ProxyPreflight::extraFolderBlocking(p));
}
