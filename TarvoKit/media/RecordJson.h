#pragma once
// Reading JSON records from files on disks that may come from elsewhere: a missing key, a value of
// the wrong type or an unknown enumeration text is an error that names the key, never a silent
// default, so a damaged report is noticed instead of being misread.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tarvo {

// A JSON record read from a file did not have the shape its reader needs (a required key missing,
// a value of the wrong type, an unknown enumeration text). The text names the key.
class RecordDecodeError : public std::runtime_error {
public:
    explicit RecordDecodeError(const QString& message);
};



// ---- Shared JSON reading helpers for records read from disks ----------------------------------

namespace RecordJson {
// Throws RecordDecodeError naming the key when the member is missing, null or not of the type.
QString reqString(const QJsonObject& o, const QString& key);
bool reqBool(const QJsonObject& o, const QString& key);
int64_t reqInt64(const QJsonObject& o, const QString& key);
double reqDouble(const QJsonObject& o, const QString& key);
QDateTime reqDate(const QJsonObject& o, const QString& key);
QJsonArray reqArray(const QJsonObject& o, const QString& key);
QJsonObject reqObject(const QJsonValue& v, const QString& what);
// Nothing when missing or null; throws RecordDecodeError when present with another type.
std::optional<QString> optString(const QJsonObject& o, const QString& key);
std::optional<bool> optBool(const QJsonObject& o, const QString& key);
std::optional<int64_t> optInt64(const QJsonObject& o, const QString& key);
std::optional<int> optInt(const QJsonObject& o, const QString& key);
std::optional<double> optDouble(const QJsonObject& o, const QString& key);
std::optional<QDateTime> optDate(const QJsonObject& o, const QString& key);
std::optional<QStringList> optStringList(const QJsonObject& o, const QString& key);
QStringList reqStringList(const QJsonObject& o, const QString& key);
} // namespace RecordJson


} // namespace tarvo
