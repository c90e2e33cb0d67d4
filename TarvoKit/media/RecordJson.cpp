/*
 * Reads typed members out of JSON objects and throws an error naming the key when the shape is
 * wrong. The required readers fetch through present, which throws on a missing or null member; the
 * optional ones go through absent and return nothing in that case. After that both groups check
 * the type alike, so a wrong type is an error even for an optional member. No state is kept
 * between calls.
 */
#include "media/RecordJson.h"

#include "foundation/Json.h"

namespace tarvo {

RecordDecodeError::RecordDecodeError(const QString& message)
    : std::runtime_error(message.toStdString())
{
}

// ---- RecordJson -----------------------------------------------------------------------------

namespace RecordJson {

namespace {

// Being noreturn, this and wrongType let the readers use a value straight after the check without
// a further branch.
[[noreturn]] void missing(const QString& key)
{
    throw RecordDecodeError(QStringLiteral("the key \"%1\" is missing").arg(key));
}

[[noreturn]] void wrongType(const QString& key, const char* type)
{
    throw RecordDecodeError(
        QStringLiteral("the value of \"%1\" is not %2").arg(key, QString::fromLatin1(type)));
}

// A JSON null counts as missing, just as in absent.
QJsonValue present(const QJsonObject& o, const QString& key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull() || it->isUndefined()) missing(key);
    return *it;
}

// Writes out only when it returns false; callers must not use the value otherwise.
bool absent(const QJsonObject& o, const QString& key, QJsonValue& out)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull() || it->isUndefined()) return true;
    out = *it;
    return false;
}

} // namespace

QString reqString(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = present(o, key);
    if (!v.isString()) wrongType(key, "a text");
    return v.toString();
}

// No conversion takes place: 1 or the text "true" is refused.
bool reqBool(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = present(o, key);
    if (!v.isBool()) wrongType(key, "true or false");
    return v.toBool();
}

int64_t reqInt64(const QJsonObject& o, const QString& key)
{
    const auto n = Json::toInt64(present(o, key));
    if (!n) wrongType(key, "a whole number");
    return *n;
}

double reqDouble(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = present(o, key);
    // JSON has a single number type, so 25 passes here as well as 25.5.
    if (!v.isDouble()) wrongType(key, "a number");
    return v.toDouble();
}

// Fails in two stages with different messages: a value that is no text is "not a date", a text
// that can't be parsed is "not an ISO 8601 date".
QDateTime reqDate(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = present(o, key);
    if (!v.isString()) wrongType(key, "a date");
    const auto d = Json::parseIsoDate(v.toString());
    if (!d) wrongType(key, "an ISO 8601 date");
    return *d;
}

QJsonArray reqArray(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = present(o, key);
    if (!v.isArray()) wrongType(key, "a list");
    return v.toArray();
}

// Takes the value itself instead of an object and key, so it also serves list elements, which have
// no key; what stands in for the key in the message.
QJsonObject reqObject(const QJsonValue& v, const QString& what)
{
    if (!v.isObject())
        throw RecordDecodeError(QStringLiteral("%1 is not an object").arg(what));
    return v.toObject();
}

// An empty text is present and comes back as an empty string, not as nothing.
std::optional<QString> optString(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    if (!v.isString()) wrongType(key, "a text");
    return v.toString();
}

std::optional<bool> optBool(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    if (!v.isBool()) wrongType(key, "true or false");
    return v.toBool();
}

std::optional<int64_t> optInt64(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    const auto n = Json::toInt64(v);
    if (!n) wrongType(key, "a whole number");
    return n;
}

// A number that Json::toInt turns down is reported as a wrong type, so callers can't mistake it
// for a missing one.
std::optional<int> optInt(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    const auto n = Json::toInt(v);
    if (!n) wrongType(key, "a whole number");
    return n;
}

std::optional<double> optDouble(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    if (!v.isDouble()) wrongType(key, "a number");
    return v.toDouble();
}

std::optional<QDateTime> optDate(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    if (!v.isString()) wrongType(key, "a date");
    const auto d = Json::parseIsoDate(v.toString());
    if (!d) wrongType(key, "an ISO 8601 date");
    return d;
}

// One element that is not a text rejects the whole list instead of being skipped. An empty list is
// valid and stays distinct from the nothing optStringList returns for a missing key.
static QStringList stringsOf(const QJsonValue& v, const QString& key)
{
    if (!v.isArray()) wrongType(key, "a list");
    QStringList out;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isString()) wrongType(key, "a list of texts");
        out.append(e.toString());
    }
    return out;
}

std::optional<QStringList> optStringList(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    return stringsOf(v, key);
}

QStringList reqStringList(const QJsonObject& o, const QString& key)
{
    return stringsOf(present(o, key), key);
}

} // namespace RecordJson

} // namespace tarvo
