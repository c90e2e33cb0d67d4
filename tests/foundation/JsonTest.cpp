/*
 * Fixes the exact bytes the JSON writer produces and how the typed readers treat right, wrong,
 * null and missing members. One sample tree, with unsorted keys, empty containers and characters
 * that need escaping, feeds the compact form, a cross-check with Python and a round trip through
 * the parser. The number tests cover both directions, since values beyond a signed 64-bit integer
 * travel inside the tree as a marked text. Reader tests parse literal JSON and ask for the same
 * members in strict and lenient mode. The last test covers dates.
 */
#include "foundation/Json.h"

#include "support/TestSupport.h"

#include <QJsonDocument>

#include <clocale>
#include <cmath>
#include <limits>

using namespace tarvo;

namespace {

QJsonObject sample()
{
    return QJsonObject{
        {"b", QJsonArray{1, true, QJsonValue::Null, "x/y"}},
        {"a", QJsonObject{{"z", 1.5}, {"y", QJsonObject{}}, {"x", QJsonArray{}}}},
        {"B", "caf\u00e9 \u2014 \"q\" \\ \n\t\x01"},
    };
}

} // namespace

TEST(JsonWriter, CompactFormWithSortedKeysAndEscapes)
{
    // Upper case sorts first because "B" is 0x42 and "a" is 0x61. Characters beyond ASCII are
    // written as UTF-8, not as escapes.
    EXPECT_EQ(Json::compact(sample()),
              QByteArray("{\"B\":\"caf\xc3\xa9 \xe2\x80\x94 \\\"q\\\" \\\\ \\n\\t\\u0001\","
                         "\"a\":{\"x\":[],\"y\":{},\"z\":1.5},\"b\":[1,true,null,\"x/y\"]}"));
    // Slash escaping is the only difference between the two escaping choices.
    EXPECT_EQ(Json::compact(sample(), true), Json::compact(sample()).replace("x/y", "x\\/y"));
}

TEST(JsonWriter, PrettyFormIsTwoSpacesWithSpacedColon)
{
    // Empty containers stay on one line at any depth, and no newline follows the last brace.
    const QByteArray expected = "{\n"
                                "  \"a\" : {\n"
                                "    \"x\" : [],\n"
                                "    \"y\" : {},\n"
                                "    \"z\" : [\n"
                                "      \"a/b\",\n"
                                "      -2\n"
                                "    ]\n"
                                "  },\n"
                                "  \"b\" : false\n"
                                "}";
    const QJsonObject o{{"b", false},
                        {"a", QJsonObject{{"z", QJsonArray{"a/b", -2}}, {"y", QJsonObject{}}, {"x", QJsonArray{}}}}};
    EXPECT_EQ(Json::pretty(o), expected);
    // An empty container at the top is written the same way.
    EXPECT_EQ(Json::pretty(QJsonArray{}), "[]");
    EXPECT_EQ(Json::pretty(o, true), QByteArray(expected).replace("a/b", "a\\/b"));
}

TEST(JsonWriter, PrettyMatchesPythonsWriter)
{
    SKIP_WITHOUT_TOOL("python3");
    tarvotest::TempDir dir;
    const QByteArray ours = Json::pretty(sample());
    tarvotest::writeFile(dir.file("in.json"), ours);
    // Python parses our text and writes it again with the same layout, so equal bytes confirm both
    // syntax and form. It sorts keys by code point, which agrees with our order here because the
    // sample's keys are plain ASCII.
    const auto r = tarvotest::run("python3",
                                  {"-c",
                                   "import json,sys; d=json.load(open(sys.argv[1])); "
                                   "sys.stdout.write(json.dumps(d, indent=2, sort_keys=True, "
                                   "ensure_ascii=False, separators=(',', ' : ')))",
                                   dir.file("in.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, ours);
}

TEST(JsonWriter, KeysSortByUtf16CodeUnit)
{
    // Digits are compared as characters, so "a10" comes before "a2". The last two keys tell UTF-16
    // order from code point order, which would put U+FF21 first.
    const QJsonObject o{{"\u00e9", 1}, {"b", 2}, {"a", 3}, {"B", 4}, {"a10", 5}, {"a2", 6}, {"\U0001F600", 7}, {"\uFF21", 8}};
    // U+1F600 is a surrogate pair (0xD83D…), so it sorts before U+FF21.
    EXPECT_EQ(Json::compact(o),
              QByteArray("{\"B\":4,\"a\":3,\"a10\":5,\"a2\":6,\"b\":2,\"\xc3\xa9\":1,"
                         "\"\xf0\x9f\x98\x80\":7,\"\xef\xbc\xa1\":8}"));
}

TEST(JsonWriter, IntegersAreExact)
{
    struct Case {
        // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; passing
        // through one would turn it into 9007199254740992. The largest uint64_t does not fit a
        // qint64 either, so it takes the route through unsignedValue. A double without a fraction,
        // 3.0, is written as an integer.
        QJsonValue value;
        const char* text;
    } cases[] = {
        {QJsonValue(qint64(9007199254740993LL)), "9007199254740993"},
        {QJsonValue(std::numeric_limits<qint64>::max()), "9223372036854775807"},
        {QJsonValue(std::numeric_limits<qint64>::min()), "-9223372036854775808"},
        {QJsonValue(0), "0"},
        {QJsonValue(-42), "-42"},
        {QJsonValue(3.0), "3"},
        {Json::unsignedValue(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {Json::unsignedValue(12), "12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Json::compact(QJsonArray{c.value}), QByteArray("[") + c.text + "]") << c.text;

    // A number read from text keeps its digits too.
    const auto parsed = Json::parseObject("{\"n\":9007199254740993}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(Json::compact(*parsed), "{\"n\":9007199254740993}");
    // The marked text is turned back into the number by toUInt64.
    EXPECT_EQ(Json::toUInt64(Json::unsignedValue(std::numeric_limits<uint64_t>::max())),
              std::numeric_limits<uint64_t>::max());
    // A negative number has no unsigned value, so there is no result rather than a wrapped one.
    EXPECT_EQ(Json::toUInt64(QJsonValue(-1)), std::nullopt);

    // A text from outside that only starts like the private big-number form stays a quoted text:
    // a file name must never be able to write raw JSON into a report.
    const QString tag = QString::fromUtf8(Json::unsignedValue(std::numeric_limits<uint64_t>::max())
                                              .toString()
                                              .chopped(20)
                                              .toUtf8());
    // The largest value has 20 digits, so cutting 20 characters off its marked text leaves the
    // bare mark. It is then followed by raw JSON, by nothing, and by more digits than a uint64_t
    // can have.
    for (const QString& hostile : {tag + "1,\"x\":2", tag, tag + "99999999999999999999999"}) {
        const QByteArray out = Json::compact(QJsonObject{{"name", hostile}});
        const auto back = Json::parseObject(out);
        ASSERT_TRUE(back) << out.toStdString();
        EXPECT_EQ(back->value("name"), QJsonValue(hostile)) << out.toStdString();
        // Had the text been written raw, the "x" in it would have become a second member.
        EXPECT_EQ(back->size(), 1);
    }
}

TEST(JsonWriter, DoublesAreShortestAndIgnoreTheLocale)
{
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, as the next setlocale may overwrite the text that old points to.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // a decimal comma must not leak in
    struct Case {
        // 0.1 + 0.2 needs all 17 digits to be told from 0.3, while 0.1 needs one. JSON has no NaN
        // or infinity, so both become null.
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},       {1.5, "1.5"},       {-2.25, "-2.25"},   {1e21, "1e+21"},
        {1e-7, "1e-07"},    {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "0"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json::formatDouble(c.value), QByteArray(c.text)) << c.text;
        if (std::isfinite(c.value)) {
            // Negative zero passes too although its sign is lost, because -0.0 equals 0.0.
            EXPECT_EQ(Json::formatDouble(c.value).toDouble(), c.value) << c.text; // round trip
        }
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(JsonWriter, OutputReadsBackToTheSameTree)
{
    const QJsonObject o = sample();
    // Between them the two option sets cover both styles and both slash choices; an escaped slash
    // must read back as a plain one.
    for (const auto& options : {Json::Options{Json::Style::Compact, false}, Json::Options{Json::Style::Pretty, true}}) {
        const auto back = Json::parseObject(Json::write(o, options));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, o);
    }
}

TEST(JsonReaders, TypeChecked)
{
    const auto o = Json::parseObject(
        R"({"i":7,"w":7.0,"f":7.5,"s":"7","b":true,"n":null,"big":1e30,"neg":-3})");
    ASSERT_TRUE(o);
    EXPECT_EQ(Json::optInt64(*o, "i", Json::Mode::lenient), 7);
    // 7.0 counts as an integer because nothing is lost, whereas 7.5 below is refused rather than
    // cut.
    EXPECT_EQ(Json::optInt64(*o, "w", Json::Mode::lenient), 7);
    EXPECT_EQ(Json::optInt64(*o, "f", Json::Mode::lenient), std::nullopt);
    EXPECT_EQ(Json::optInt64(*o, "s", Json::Mode::lenient), std::nullopt);
    // Kinds are not converted into each other: true is not 1, the text "7" is not a number, and 7
    // is not a truth value.
    EXPECT_EQ(Json::optInt64(*o, "b", Json::Mode::lenient), std::nullopt);
    // 1e30 is a whole number, but far beyond the range of int64_t.
    EXPECT_EQ(Json::optInt64(*o, "big", Json::Mode::lenient), std::nullopt);
    EXPECT_EQ(Json::optInt(*o, "neg", Json::Mode::lenient), -3);
    EXPECT_EQ(Json::optString(*o, "s", Json::Mode::lenient), QString("7"));
    EXPECT_EQ(Json::optString(*o, "i", Json::Mode::lenient), std::nullopt);
    EXPECT_EQ(Json::optBool(*o, "b", Json::Mode::lenient), true);
    EXPECT_EQ(Json::optBool(*o, "i", Json::Mode::lenient), std::nullopt);
    EXPECT_EQ(Json::optDouble(*o, "f", Json::Mode::lenient), 7.5);
    // The optional readers give nothing for null and for a missing key alike; presence is the way
    // to tell them apart.
    EXPECT_EQ(Json::presence(*o, "n"), Json::Presence::Null);
    EXPECT_EQ(Json::presence(*o, "missing"), Json::Presence::Missing);
    EXPECT_EQ(Json::presence(*o, "i"), Json::Presence::Present);

    // Valid JSON whose top is an array is still no object, and cut-off or empty text gives no
    // result either.
    EXPECT_FALSE(Json::parseObject("[1,2]"));
    EXPECT_FALSE(Json::parseObject("{\"a\":"));
    EXPECT_FALSE(Json::parseObject(""));
}

// The same member read in both modes: lenient gives nothing for a wrong type, strict names the
// key; missing and null are nothing in both, and the required readers refuse them.
TEST(JsonReaders, StrictAndLenientDifferOnlyOnTheWrongType)
{
    const auto o = Json::parseObject(
        R"({"s":7,"l":["a",1],"d":"yesterday","ok":"x","n":null,"big":1e30,"list":["a","b"]})");
    ASSERT_TRUE(o);
    EXPECT_EQ(Json::optString(*o, "s", Json::Mode::lenient), std::nullopt);
    // One element of the wrong type spoils the whole list; it is not skipped to return just "a".
    EXPECT_EQ(Json::optStringList(*o, "l", Json::Mode::lenient), std::nullopt);
    EXPECT_EQ(Json::optDate(*o, "d", Json::Mode::lenient), std::nullopt);
    EXPECT_EQ(Json::optInt(*o, "big", Json::Mode::lenient), std::nullopt);
    try {
        Json::optString(*o, "s", Json::Mode::strict);
        FAIL() << "a number read as a text";
    } catch (const Json::DecodeError& e) {
        // The message names the key, so the exact wording is part of what is checked.
        EXPECT_STREQ(e.what(), "the value of \"s\" is not a text");
    }
    EXPECT_THROW(Json::optStringList(*o, "l", Json::Mode::strict), Json::DecodeError);
    EXPECT_THROW(Json::optDate(*o, "d", Json::Mode::strict), Json::DecodeError);
    EXPECT_THROW(Json::optInt(*o, "big", Json::Mode::strict), Json::DecodeError);
    for (const auto mode : {Json::Mode::strict, Json::Mode::lenient}) {
        EXPECT_EQ(Json::optString(*o, "ok", mode), QString("x"));
        EXPECT_EQ(Json::optString(*o, "n", mode), std::nullopt);
        EXPECT_EQ(Json::optString(*o, "missing", mode), std::nullopt);
        EXPECT_EQ(Json::optStringList(*o, "list", mode), QStringList({"a", "b"}));
    }
    EXPECT_EQ(Json::reqString(*o, "ok"), "x");
    try {
        // A required member that is null is reported as missing, not as having the wrong type.
        Json::reqString(*o, "n");
        FAIL() << "null read as a text";
    } catch (const Json::DecodeError& e) {
        EXPECT_STREQ(e.what(), "the key \"n\" is missing");
    }
    EXPECT_THROW(Json::reqInt64(*o, "ok"), Json::DecodeError);
    EXPECT_THROW(Json::reqObject(QJsonValue(3), "a thing"), Json::DecodeError);

    // Numbers outside their range are wrong values, never cut to fit.
    const auto n = Json::parseObject(R"({"count":4294967296,"small":3})");
    ASSERT_TRUE(n);
    // 4294967296 is 2^32: cut down to 32 bits it would become 0, which lies within the allowed
    // range and would go unnoticed.
    EXPECT_THROW(Json::reqInt64In(*n, "count", 0, 2147483647), Json::DecodeError);
    EXPECT_THROW(Json::optInt64In(*n, "count", 0, 2147483647, Json::Mode::strict), Json::DecodeError);
    EXPECT_EQ(Json::optInt64In(*n, "count", 0, 2147483647, Json::Mode::lenient), std::nullopt);
    // The upper bound belongs to the range: 3 is accepted in 0 to 3.
    EXPECT_EQ(Json::reqInt64In(*n, "small", 0, 3), 3);
    // Strict mode objects to wrong values only, so a missing optional number is still nothing.
    EXPECT_EQ(Json::optInt64In(*n, "missing", 0, 3, Json::Mode::strict), std::nullopt);
}

TEST(JsonDates, WholeSecondsInUtc)
{
    // 12:20:30.999 at two hours ahead of UTC is 10:20:30.999 in UTC. The fraction is dropped, as
    // rounding would give second 31.
    const QDateTime local(QDate(2024, 5, 1), QTime(12, 20, 30, 999), Qt::OffsetFromUTC, 2 * 3600);
    EXPECT_EQ(Json::isoDate(local), "2024-05-01T10:20:30Z");
    const auto back = Json::parseIsoDate("2024-05-01T12:20:30+02:00");
    ASSERT_TRUE(back);
    EXPECT_EQ(Json::isoDate(*back), "2024-05-01T10:20:30Z");
    // A fraction is accepted when reading; it disappears when the date is written again.
    EXPECT_EQ(Json::isoDate(*Json::parseIsoDate("2024-05-01T10:20:30.75Z")), "2024-05-01T10:20:30Z");
    // Refused are a time without a zone, a space in place of the "T", a day that February does not
    // have, and text that is no date.
    for (const char* bad : {"2024-05-01T10:20:30", "2024-05-01 10:20:30Z", "2024-02-30T10:20:30Z", "", "yesterday"})
        EXPECT_FALSE(Json::parseIsoDate(bad)) << bad;
}
