/*
 * Makes and recognizes the file names of verification records, and reads from a record's JSON the
 * facts a later finding needs. jsonName() and isJsonName() build on the same prefix and ending, so
 * a change there reaches both.
 */
#include "records/VerificationRecord.h"

#include "foundation/Json.h"

#include <QJsonArray>

namespace tarvo::VerificationRecord {

namespace {

const QString insidePrefix = QStringLiteral("tarvo_verify_");
const QString besideInfix = QStringLiteral("_verify_");
const QString ending = QStringLiteral("Z.json");

QString prefix(const QString& folderName, bool inside)
{
    return inside ? insidePrefix : folderName + besideInfix;
}

} // namespace

QString jsonName(const QString& folderName, const QString& stamp, bool inside)
{
    return prefix(folderName, inside) + stamp + ending;
}

bool isJsonName(const QString& fileName, const QString& folderName, bool inside)
{
    const QString start = prefix(folderName, inside);
    // The size must exceed both ends together, which refuses a name with an empty stamp; the
    // stamp's own form is not checked.
    return fileName.size() > start.size() + ending.size() && fileName.startsWith(start) && fileName.endsWith(ending);
}

Finding Finding::fromJson(const QJsonObject& object)
{
    Finding f;
    f.finished = Json::reqDate(object, Key::finished);
    f.success = Json::reqBool(object, Key::success);
    // Entries are counted, not looked into: two changed and one missing make 3.
    for (const QString& key : {Key::changed, Key::missing, Key::unreadable})
        f.damaged += object.value(key).toArray().size();
    return f;
}

} // namespace tarvo::VerificationRecord
