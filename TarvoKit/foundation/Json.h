#pragma once
// The one JSON writer of the engine, and the one reader of JSON members.
//
// Qt's own writer cannot give the exact forms our files need (it never escapes "/", prints big
// numbers in exponent form and has a single pretty style), so every record, report and settings
// text is written here, over a QJsonValue tree.
//
// Output forms (all UTF-8, no byte order mark, no trailing line feed):
//
//   Style::Compact  no whitespace at all:            {"a":1,"b":[true,null]}
//   Style::Pretty   two spaces per level, " : " between key and value, one member or element
//                   per line, the closing bracket on its own line at the parent's indentation:
//                       {
//                         "a" : 1,
//                         "b" : [
//                           true,
//                           null
//                         ]
//                       }
//                   An empty object is "{}" and an empty array "[]" in both styles.
//
//   Keys            always sorted, by UTF-16 code unit (the order QString::compare gives without
//                   a locale): "B" < "a" < "b" < "é".
//   Slash           escapeSlashes true writes "/" inside texts as "\/"; false writes it as is.
//   Texts           '"' and '\' are escaped; \b \f \n \r \t by their short forms; other
//                   control characters as \u00XX (lower-case hex). Everything else, non-ASCII
//                   included, is written as raw UTF-8.
//   Integers        a number holding a whole value that fits int64 is written as plain digits,
//                   exactly (9007199254740993 stays 9007199254740993). Whole numbers beyond
//                   int64 cannot be held exactly by QJsonValue: build them with unsignedValue()
//                   and they are written as exact uint64 digits.
//   Other numbers   the shortest text that reads back to the same double, independent of the
//                   locale: 0.1, 1.5, 1e+21, 1e-07. Not-a-number and infinities become null.
//   Undefined       a QJsonValue::Undefined is written as null.

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tarvo::Json {

// A record could not be read from its JSON form (a required key missing, a value of the wrong
// type). The message names the key.
class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

enum class Style { Compact, Pretty };

struct Options {
    Style style = Style::Compact;
    bool escapeSlashes = false;
};

// Writes the value in the form the options ask for.
QByteArray write(const QJsonValue& value, const Options& options);

// Shorthands.
inline QByteArray compact(const QJsonValue& value, bool escapeSlashes = false)
{
    return write(value, Options{Style::Compact, escapeSlashes});
}
inline QByteArray pretty(const QJsonValue& value, bool escapeSlashes = false)
{
    return write(value, Options{Style::Pretty, escapeSlashes});
}

// The number text the writer uses for a double ("0.1", "1e+21", "3" for 3.0).
QByteArray formatDouble(double value);

// A JSON number holding an exact uint64. Values up to INT64_MAX are plain integers; larger ones
// are carried in a tagged text the writer prints as bare digits (read them with toUInt64).
QJsonValue unsignedValue(uint64_t value);

// ---- Parsing and numbers ----------------------------------------------------------------------

// Parses bytes as a JSON document whose top level is an object; nullopt on any parse error or
// when the top level is not an object.
std::optional<QJsonObject> parseObject(const QByteArray& bytes);

// Whole numbers: a JSON number with an integral value that fits the type (1 and 1.0 are 1;
// 1.5, "1", true are not). toUInt64 also accepts the tagged form of unsignedValue().
std::optional<int64_t> toInt64(const QJsonValue& value);
std::optional<uint64_t> toUInt64(const QJsonValue& value);
std::optional<int> toInt(const QJsonValue& value);

// Writes the member only when there is a value: records leave absent optional members out.
template <typename T>
void insertIf(QJsonObject& object, const QString& key, const std::optional<T>& value)
{
    if (value) object.insert(key, QJsonValue(*value));
}

// ---- Member readers ----------------------------------------------------------------------
//
// The one way members are read. A missing member and a null one are the same: nothing. What a
// member of another type means is the caller's explicit choice:
//   Mode::strict   a record read back from a file: a value of the wrong type means the file is
//                  not what it claims, and DecodeError names the key ("the value of \"size\" is
//                  not a whole number").
//   Mode::lenient  hints and settings, where a wrong value falls back to its default: nothing.
// The req… readers are always strict and also refuse a missing or null member ("the key \"size\"
// is missing").

enum class Mode { strict, lenient };

std::optional<QString> optString(const QJsonObject& object, const QString& key, Mode mode);
std::optional<bool> optBool(const QJsonObject& object, const QString& key, Mode mode);
std::optional<double> optDouble(const QJsonObject& object, const QString& key, Mode mode);
std::optional<int64_t> optInt64(const QJsonObject& object, const QString& key, Mode mode);
std::optional<int> optInt(const QJsonObject& object, const QString& key, Mode mode);
// An ISO 8601 date as parseIsoDate reads it.
std::optional<QDateTime> optDate(const QJsonObject& object, const QString& key, Mode mode);
// A list of texts; in lenient mode a list holding anything else gives nothing.
std::optional<QStringList> optStringList(const QJsonObject& object, const QString& key, Mode mode);

// A whole number that must lie in [low, high]: one outside is never cut to fit, it is a wrong
// value ("the value of \"count\" is out of range" when strict, nothing when lenient).
std::optional<int64_t> optInt64In(const QJsonObject& object, const QString& key, int64_t low,
                                  int64_t high, Mode mode);

QString reqString(const QJsonObject& object, const QString& key);
bool reqBool(const QJsonObject& object, const QString& key);
int64_t reqInt64(const QJsonObject& object, const QString& key);
int64_t reqInt64In(const QJsonObject& object, const QString& key, int64_t low, int64_t high);
double reqDouble(const QJsonObject& object, const QString& key);
QDateTime reqDate(const QJsonObject& object, const QString& key);
QJsonArray reqArray(const QJsonObject& object, const QString& key);
QStringList reqStringList(const QJsonObject& object, const QString& key);
// The value as an object; DecodeError "<what> is not an object" otherwise.
QJsonObject reqObject(const QJsonValue& value, const QString& what);

// What a member holds, for readers that must tell "missing" from "present but unreadable".
enum class Presence { Missing, Null, Present };
Presence presence(const QJsonObject& object, const QString& key);

// ---- Dates --------------------------------------------------------------------------------

// ISO 8601 internet date-time in UTC with whole seconds: "2024-05-01T10:20:30Z".
QString isoDate(const QDateTime& date);
// Reads "2024-05-01T10:20:30Z" and offsets such as "+02:00"; fractions of a second are accepted
// and dropped. nullopt when the text is not such a date.
std::optional<QDateTime> parseIsoDate(const QString& text);

} // namespace tarvo::Json

namespace tarvo {
// The error of every record read back from JSON.
using RecordDecodeError = Json::DecodeError;
} // namespace tarvo
