#include "records/RecordsOwed.h"

#include "foundation/CardFolder.h"
#include "foundation/IO.h"
#include "foundation/Json.h"
#include "foundation/Layout.h"
#include "platform/DoorStep.h"
#include "records/RecordFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace tarvo::RecordsOwed {

namespace {

QString hashed(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// One folder per destination root, so that a job reads only the records of the roots it reaches.
QString recordsIn(const QString& recordFolder, const QString& root)
{
    return recordFolder + QStringLiteral("/records-owed/") + hashed(QDir::cleanPath(root));
}

// One record per card folder and generation: a later verdict of the same run replaces it.
QString recordName(const QString& cardPath, int generation)
{
    return hashed(QDir::cleanPath(cardPath) + QLatin1Char('#') + QString::number(generation)) + QStringLiteral(".json");
}

} // namespace

void note(const QString& recordFolder, const QString& root, const QString& cardPath, const TarvoReport& report)
{
    if (recordFolder.isEmpty() || root.isEmpty() || cardPath.isEmpty()) return;
    const QString folder = recordsIn(recordFolder, root);
    if (!QDir().mkpath(folder)) return;
    QJsonObject o;
    o.insert(QStringLiteral("root"), QDir::cleanPath(root));
    o.insert(QStringLiteral("cardPath"), QDir::cleanPath(cardPath));
    o.insert(QStringLiteral("report"), report.toJson());
    QSaveFile file(folder + QLatin1Char('/') + recordName(cardPath, report.generationNumber()));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    file.commit();
}

QList<Owed> at(const QString& recordFolder, const QString& root)
{
    QList<Owed> out;
    if (recordFolder.isEmpty() || root.isEmpty()) return out;
    const QString folder = recordsIn(recordFolder, root);
    const QString clean = QDir::cleanPath(root);
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QString path = folder + QLatin1Char('/') + name;
        try {
            const std::optional<QJsonObject> o = Json::parseObject(RecordFiles::read(path));
            if (!o || o->value(QStringLiteral("root")).toString() != clean) continue;
            Owed owed;
            owed.record = path;
            owed.root = clean;
            owed.cardPath = o->value(QStringLiteral("cardPath")).toString();
            owed.report = TarvoReport::fromJson(o->value(QStringLiteral("report")).toObject());
            if (owed.cardPath.isEmpty()) continue;
            out << owed;
        } catch (const std::exception&) {
            // A record that cannot be read owes nothing anyone could write: it goes.
            QFile::remove(path);
        }
    }
    return out;
}

bool pay(const Owed& owed, const std::optional<QByteArray>& pdf)
{
    bool wrote = false;
    try {
        const CardFolder folder = CardFolder::open(owed.root, owed.cardPath);
        const QString json = Layout::reportDirName + QLatin1Char('/') + TarvoReport::jsonName(owed.report.generationNumber());
        std::optional<TarvoReport> there;
        if (owed.report.sameRunIn(folder)) {
            if (const std::optional<QJsonObject> o = Json::parseObject(IO::readRegularFile(folder, json, RecordFiles::maxBytes)))
                there = TarvoReport::fromJson(*o);
        }
        if (there && !there->verifyPending.value_or(false) && DoorStep::stillAsked()) {
            if (!(*there == owed.report)) {
                owed.report.writeReports(folder, false);
                wrote = true;
            }
            if (pdf && DoorStep::stillAsked()) {
                IO::writeFileDurably(folder, Layout::reportDirName + QLatin1Char('/') +
                                                 TarvoReport::pdfName(owed.report.cardName, owed.report.generationNumber()),
                                     *pdf);
                wrote = true;
            }
        }
        folder.letGo();
    } catch (const std::exception&) {
        // Not there any more, or not reached as it was: nothing of that backup to correct there.
    }
    // Kept while the disk did not answer the whole call: the next job that reaches it tries again.
    if (DoorStep::stillAsked()) QFile::remove(owed.record);
    return wrote;
}

} // namespace tarvo::RecordsOwed
