/*
 * Turns a QJsonValue tree into JSON bytes and reads typed members back out of parsed objects.
 * Writing runs from write() into writeValue(), which calls itself for nested arrays and objects
 * and appends everything to one byte array. Reading pairs a small converter, one per type, with
 * optional() or requiredOf(); these fetch the member, convert it and decide whether a bad value
 * throws DecodeError or gives nothing. Both sides share the tag of unsignedValue(): the writer
 * prints such a text as bare digits, toUInt64() reads it as a number and asText() refuses it, so a
 * change to the tagged form must reach all of them.
 */
#include "foundation/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tarvo::Json {

namespace {

// Marks a text that stands for a whole number beyond int64: private-use characters that no real
// text of ours starts with.
const QString& unsignedTag()
{
    // Built once, on first use, even when several threads arrive together; afterwards it is only
    // read.
    static const QString tag = QStringLiteral("\uF8FF\uF8FEu64:");
    return tag;
}

// Only the exact form unsignedValue() makes: the tag and nothing but the digits of a uint64. A
// text from outside (a file name, a stored setting) that merely starts with the tag stays a
// text, so it can never be written out unquoted.
bool isTaggedUnsigned(const QString& text)
{
    if (!text.startsWith(unsignedTag()))
        return false;
    const QStringView digits = QStringView(text).mid(unsignedTag().size());
    // UINT64_MAX, 18446744073709551615, has 20 digits, so a longer run cannot be a uint64. The tag
    // alone is refused as well, since it would print as nothing where a value must stand.
    if (digits.isEmpty() || digits.size() > 20)
        return false;
    // The digits are checked by hand because Qt's number reading also passes over surrounding
    // white space, which would then reach the output unquoted.
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // Twenty digits can still be too large: 99999999999999999999 passes the checks above and fails
    // only here.
    bool ok = false;
    (void)digits.toULongLong(&ok);
    return ok;
}

void writeString(QByteArray& out, const QString& text, bool escapeSlashes)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    // Escaping works byte by byte after the conversion to UTF-8. Every byte of a multi-byte
    // character is 0x80 or above, so none can be mistaken for a quote, a backslash or a control
    // character.
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the test for values
        // below 0x20; the unsigned form keeps it out of the escapes.
        const auto u = static_cast<unsigned char>(c);
        switch (u) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/':
            if (escapeSlashes)
                out.append("\\/");
            else
                out.append('/');
            break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (u < 0x20) {
                out.append("\\u00");
                out.append(hex[u >> 4]);
                out.append(hex[u & 0xF]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// Starts a new line and indents it, two spaces per level: level 2 gives a line feed and four
// spaces. The line feed comes first, so the output never ends in one.
void indent(QByteArray& out, int level)
{
    out.append('\n');
    out.append(QByteArray(level * 2, ' '));
}

void writeNumber(QByteArray& out, const QJsonValue& value)
{
    // QJsonValue keeps integers that fit int64 exactly (and gives whole doubles as integers).
    const qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 i = value.toInteger(sentinel);
    // The smallest int64 is also the fallback toInteger() returns for a number that is not whole
    // or does not fit. When it comes back, the variant's type tells a stored integer of that value
    // from a double that had no integer form.
    if (i != sentinel || value.toVariant().typeId() == QMetaType::LongLong) {
        // The longest int64 text, -9223372036854775808, takes 20 characters, so the conversion
        // cannot run out of room and its error code needs no test.
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(i));
        out.append(buf, static_cast<qsizetype>(r.ptr - buf));
        return;
    }
    out.append(formatDouble(value.toDouble()));
}

// Appends one value and whatever it contains. `level` is the depth of the line the value begins
// on: children are indented at level + 1 and the closing bracket at level, so pretty output
// depends on each recursive call passing level + 1.
void writeValue(QByteArray& out, const QJsonValue& value, const Options& options, int level)
{
    const bool pretty = options.style == Style::Pretty;
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        return;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        return;
    case QJsonValue::Double:
        writeNumber(out, value);
        return;
    case QJsonValue::String: {
        const QString text = value.toString();
        // This test must come before writeString(), or a large unsigned number would be written as
        // a quoted text with its tag in it.
        if (isTaggedUnsigned(text)) {
            out.append(text.mid(unsignedTag().size()).toLatin1());
            return;
        }
        writeString(out, text, options.escapeSlashes);
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out.append("[]");
            return;
        }
        out.append('[');
        bool first = true;
        for (const QJsonValue& element : array) {
            if (!first)
                out.append(',');
            first = false;
            if (pretty)
                indent(out, level + 1);
            writeValue(out, element, options, level + 1);
        }
        if (pretty)
            indent(out, level);
        out.append(']');
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            out.append("{}");
            return;
        }
        // The keys are sorted here, so the output does not depend on the order in which the object
        // hands them over.
        QStringList keys = object.keys();
        // Plain UTF-16 code unit order, never a locale's collation.
        std::sort(keys.begin(), keys.end(),
                  [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
        out.append('{');
        bool first = true;
        for (const QString& key : keys) {
            if (!first)
                out.append(',');
            first = false;
            if (pretty)
                indent(out, level + 1);
            // A key goes straight to writeString() without the tag test, so it is quoted whatever
            // it contains.
            writeString(out, key, options.escapeSlashes);
            out.append(pretty ? " : " : ":");
            writeValue(out, object.value(key), options, level + 1);
        }
        if (pretty)
            indent(out, level);
        out.append('}');
        return;
    }
    }
}

} // namespace

QByteArray write(const QJsonValue& value, const Options& options)
{
    QByteArray out;
    writeValue(out, value, options, 0);
    return out;
}

QByteArray formatDouble(double value)
{
    if (!std::isfinite(value))
        return QByteArrayLiteral("null");
    // Negative zero compares equal to 0 and ends here too; to_chars would write it as "-0".
    if (value == 0)
        return QByteArrayLiteral("0");
    // The shortest form of a double needs about 24 characters at most, as in
    // -2.2250738585072014e-308, so 64 is ample and the result's error code is not looked at.
    char buf[64];
    // The shortest form that reads back to the same double; to_chars never looks at the locale.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return QByteArray(buf, static_cast<qsizetype>(r.ptr - buf));
}

QJsonValue unsignedValue(uint64_t value)
{
    // 9223372036854775807 is still stored as a number; 9223372036854775808, one more, becomes a
    // tagged text, because the signed cast would change its value.
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return QJsonValue(static_cast<qint64>(value));
    return QJsonValue(unsignedTag() + QString::number(value));
}

std::optional<QJsonObject> parseObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON with an array at the top gives nothing, just as broken JSON does; the caller
    // cannot tell the two apart.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<int64_t> toInt64(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 i = value.toInteger(sentinel);
    if (i != sentinel)
        return static_cast<int64_t>(i);
    // Reaching this point means toInteger() gave the sentinel: either the value really is -2^63,
    // which a double holds exactly and the comparison recognises, or it is a number such as 1.5
    // that has no int64 form.
    const double d = value.toDouble();
    if (d == -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return std::nullopt;
}

// Tries three forms in turn: the tagged text, a number that fits int64, and a large whole double.
// A text without the exact tagged form gives nothing, even "5", and so does a negative number.
std::optional<uint64_t> toUInt64(const QJsonValue& value)
{
    if (value.isString()) {
        const QString text = value.toString();
        if (!isTaggedUnsigned(text))
            return std::nullopt;
        bool ok = false;
        const qulonglong v = text.mid(unsignedTag().size()).toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        return static_cast<uint64_t>(v);
    }
    if (const auto i = toInt64(value)) {
        if (*i < 0)
            return std::nullopt;
        return static_cast<uint64_t>(*i);
    }
    if (value.isDouble()) {
        // A whole double between 2^63 and 2^64 (as a parser hands big integers over).
        const double d = value.toDouble();
        // The upper bound is exclusive because 2^64 itself would overflow the cast. Doubles in
        // this range lie 2048 apart, so the largest one accepted is 18446744073709549568;
        // UINT64_MAX read as a double rounds up to 2^64 and gives nothing.
        if (std::isfinite(d) && d >= 9223372036854775808.0 && d < 18446744073709551616.0 && std::floor(d) == d)
            return static_cast<uint64_t>(d);
    }
    return std::nullopt;
}

std::optional<int> toInt(const QJsonValue& value)
{
    const auto i = toInt64(value);
    // The range is tested on the 64-bit value before the cast, so 2147483648 gives nothing instead
    // of wrapping to a negative int.
    if (!i || *i < std::numeric_limits<int>::min() || *i > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*i);
}

namespace {

// Being [[noreturn]] is part of the contract: required() reads its optional right after the call,
// which is valid only because this always throws.
[[noreturn]] void missing(const QString& key)
{
    throw DecodeError(QStringLiteral("the key \"%1\" is missing").arg(key));
}

[[noreturn]] void wrongType(const QString& key, const char* type)
{
    // Both texts go into one arg() call, which replaces the markers in a single pass; with two
    // chained calls, a key that itself contained "%2" would be filled in as well.
    throw DecodeError(QStringLiteral("the value of \"%1\" is not %2").arg(key, QString::fromLatin1(type)));
}

// The member, or nothing when it is missing or null.
std::optional<QJsonValue> member(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    // Null and missing are merged here, so the opt and req readers treat them alike; presence() is
    // the one that keeps them apart.
    if (it == object.constEnd() || it->isNull() || it->isUndefined()) return std::nullopt;
    return *it;
}

QJsonValue required(const QJsonObject& object, const QString& key)
{
    auto v = member(object, key);
    if (!v) missing(key);
    return *v;
}

// Each type's reading once: the value converted, or nothing when it is of another type.
std::optional<QString> asText(const QJsonValue& v)
{
    // A tagged number is not a text: letting it through would hand the private tag characters to
    // the caller.
    if (!v.isString() || isTaggedUnsigned(v.toString())) return std::nullopt;
    return v.toString();
}
std::optional<bool> asBool(const QJsonValue& v)
{
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}
std::optional<double> asDouble(const QJsonValue& v)
{
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}
std::optional<QDateTime> asDate(const QJsonValue& v)
{
    if (!v.isString()) return std::nullopt;
    // A text that is no valid date gives nothing, so a strict reader reports it as a wrong type
    // rather than as a missing key.
    return parseIsoDate(v.toString());
}
std::optional<QJsonArray> asArray(const QJsonValue& v)
{
    if (!v.isArray()) return std::nullopt;
    return v.toArray();
}
std::optional<QStringList> asStringList(const QJsonValue& v)
{
    if (!v.isArray()) return std::nullopt;
    QStringList out;
    for (const QJsonValue& e : v.toArray()) {
        const auto text = asText(e);
        // One element that is not a text discards the whole list, so a caller never gets a
        // shortened one. An empty array is still a value and gives an empty list.
        if (!text) return std::nullopt;
        out.append(*text);
    }
    return out;
}

// The shared path of the opt readers. A missing or null member gives nothing in both modes;
// Mode::strict matters only for a member that is there but does not convert. With "size": "12"
// read as a whole number, strict throws and lenient gives nothing. The return type is the
// converter's own optional, so a new type needs only a converter and a phrase.
template <typename Convert>
auto optional(const QJsonObject& object, const QString& key, Mode mode, Convert convert, const char* type)
    -> decltype(convert(QJsonValue()))
{
    const auto v = member(object, key);
    if (!v) return std::nullopt;
    auto converted = convert(*v);
    if (!converted && mode == Mode::strict) wrongType(key, type);
    return converted;
}

template <typename Convert>
auto requiredOf(const QJsonObject& object, const QString& key, Convert convert, const char* type)
{
    // required() throws for a missing or null member before the converter runs, so the message
    // tells an absent key from a value of the wrong type.
    auto converted = convert(required(object, key));
    if (!converted) wrongType(key, type);
    return *converted;
}

// Each phrase completes the sentence "the value of … is not …" in wrongType(), hence the article
// in front.
const char* const aText = "a text";
const char* const aFlag = "true or false";
const char* const aNumber = "a number";
const char* const aWholeNumber = "a whole number";
const char* const aDate = "an ISO 8601 date";
const char* const aList = "a list";
const char* const aListOfTexts = "a list of texts";

} // namespace

std::optional<QString> optString(const QJsonObject& object, const QString& key, Mode mode)
{
    return optional(object, key, mode, asText, aText);
}

std::optional<bool> optBool(const QJsonObject& object, const QString& key, Mode mode)
{
    return optional(object, key, mode, asBool, aFlag);
}

std::optional<double> optDouble(const QJsonObject& object, const QString& key, Mode mode)
{
    return optional(object, key, mode, asDouble, aNumber);
}

std::optional<int64_t> optInt64(const QJsonObject& object, const QString& key, Mode mode)
{
    return optional(object, key, mode, toInt64, aWholeNumber);
}

std::optional<int> optInt(const QJsonObject& object, const QString& key, Mode mode)
{
    return optional(object, key, mode, toInt, aWholeNumber);
}

std::optional<QDateTime> optDate(const QJsonObject& object, const QString& key, Mode mode)
{
    return optional(object, key, mode, asDate, aDate);
}

std::optional<QStringList> optStringList(const QJsonObject& object, const QString& key, Mode mode)
{
    return optional(object, key, mode, asStringList, aListOfTexts);
}

std::optional<int64_t> optInt64In(const QJsonObject& object, const QString& key, int64_t low,
                                  int64_t high, Mode mode)
{
    // A wrong type in strict mode already throws inside this call, so what remains is an absent
    // value, returned as nothing, or a number to test. Both bounds are inclusive: with 0 and 10,
    // 10 passes and 11 does not.
    const auto n = optInt64(object, key, mode);
    if (!n || (*n >= low && *n <= high)) return n;
    if (mode == Mode::strict) throw DecodeError(QStringLiteral("the value of \"%1\" is out of range").arg(key));
    return std::nullopt;
}

int64_t reqInt64In(const QJsonObject& object, const QString& key, int64_t low, int64_t high)
{
    const int64_t n = reqInt64(object, key);
    if (n < low || n > high) throw DecodeError(QStringLiteral("the value of \"%1\" is out of range").arg(key));
    return n;
}

QString reqString(const QJsonObject& object, const QString& key)
{
    return requiredOf(object, key, asText, aText);
}

bool reqBool(const QJsonObject& object, const QString& key)
{
    return requiredOf(object, key, asBool, aFlag);
}

int64_t reqInt64(const QJsonObject& object, const QString& key)
{
    return requiredOf(object, key, toInt64, aWholeNumber);
}

double reqDouble(const QJsonObject& object, const QString& key)
{
    // A whole number such as 3 is accepted too, since JSON has one number type. A not-a-number
    // value that was written as null counts as missing here and throws.
    return requiredOf(object, key, asDouble, aNumber);
}

QDateTime reqDate(const QJsonObject& object, const QString& key)
{
    return requiredOf(object, key, asDate, aDate);
}

QJsonArray reqArray(const QJsonObject& object, const QString& key)
{
    // Only the array itself is checked; its elements may be of any type and are left to the
    // caller.
    return requiredOf(object, key, asArray, aList);
}

QStringList reqStringList(const QJsonObject& object, const QString& key)
{
    return requiredOf(object, key, asStringList, aListOfTexts);
}

// Takes the value itself rather than a key, so it also serves elements of a list; `what` is used
// only to name the value in the message.
QJsonObject reqObject(const QJsonValue& value, const QString& what)
{
    if (!value.isObject()) throw DecodeError(QStringLiteral("%1 is not an object").arg(what));
    return value.toObject();
}

Presence presence(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return Presence::Missing;
    if (it->isNull() || it->isUndefined())
        return Presence::Null;
    // Present says nothing about the type: a member that no reader could convert is reported as
    // Present too.
    return Presence::Present;
}

QString isoDate(const QDateTime& date)
{
    const QDateTime utc = date.toUTC();
    // Rebuilding the date from whole seconds drops the milliseconds: 12:20:30.987 at +02:00
    // becomes 10:20:30Z.
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(utc.toSecsSinceEpoch(), Qt::UTC);
    return whole.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parseIsoDate(const QString& text)
{
    // Only the internet form: a date, "T", a time, and "Z" or an offset. Qt's own ISO reader
    // also takes dates without a zone (as local time), which would shift them silently.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks only the number of digits, so 2024-02-30 or 25:00:00 gets this far and is
    // refused here. So is a leap second written as :60, which QTime does not accept.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    const QString zone = m.captured(7);
    if (zone != QLatin1String("Z")) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The sign applies to hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800
        // seconds.
        offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // The clock time is taken as local to its offset and then moved to UTC: 12:20:30 with +02:00,
    // an offset of 7200, becomes 10:20:30Z.
    const QDateTime local(date, time, Qt::OffsetFromUTC, offset);
    return local.toUTC();
}

} // namespace tarvo::Json
