#include "records/Report.h"

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Json.h"
#include "foundation/Layout.h"

#include "records/HTMLReport.h"
#include "records/MHL.h"
#include "records/RecordFiles.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSysInfo>

#include "platform/FileCalls.h"

#include <cerrno>
#include <future>

namespace tarvo {

namespace {

QString numbered(int generation)
{
    return QStringLiteral("%1").arg(generation, 4, 10, QLatin1Char('0'));
}

QString reportDir(const QString& cardPath)
{
    return cardPath + QLatin1Char('/') + Layout::reportDirName;
}

} // namespace

QString TarvoReport::jsonName(int generation)
{
    return generation <= 1 ? QStringLiteral("tarvo_report.json")
                           : QStringLiteral("tarvo_report_") + numbered(generation) + QStringLiteral(".json");
}

QString TarvoReport::textName(int generation)
{
    return generation <= 1 ? QStringLiteral("tarvo_report.txt")
                           : QStringLiteral("tarvo_report_") + numbered(generation) + QStringLiteral(".txt");
}

QString TarvoReport::htmlName(const QString& cardName, int generation)
{
    return generation <= 1 ? cardName + QStringLiteral("_report.html")
                           : cardName + QStringLiteral("_report_") + numbered(generation) + QStringLiteral(".html");
}

QString TarvoReport::pdfName(const QString& cardName, int generation)
{
    return generation <= 1 ? cardName + QStringLiteral("_report.pdf")
                           : cardName + QStringLiteral("_report_") + numbered(generation) + QStringLiteral(".pdf");
}

void TarvoReport::requireSafeCardName(const QString& cardName, const QString& cardPath)
{
    // The card name of a report read from a disk is whatever that file says; as part of a file
    // name it must never lead a write out of the report folder.
    if (cardName.contains(QChar(0)) || Layout::sanitize(cardName) != cardName) {
        throw TarvoError::failed(
            QStringLiteral("The report in %1 names the card \u201C%2\u201D, which cannot be part of a "
                           "file name \u2014 no report files were written for it.")
                .arg(cardPath, QString(cardName).replace(QChar(0), QStringLiteral("\\0"))));
    }
}

QString TarvoReport::pdfPath(const QString& cardPath) const
{
    requireSafeCardName(cardName, cardPath);
    return reportDir(cardPath) + QLatin1Char('/') + pdfName(cardName, generationNumber());
}

TarvoReport TarvoReport::fromBytes(const QByteArray& bytes)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError)
        throw RecordDecodeError(QStringLiteral("the report is not valid JSON: %1").arg(err.errorString()));
    if (!doc.isObject()) throw RecordDecodeError(QStringLiteral("the report is not a JSON object"));
    return TarvoReport::fromJson(doc.object());
}

TarvoReport TarvoReport::read(const CardFolder& folder, const QString& relative)
{
    // A report on a disk is outside input: a FIFO or device under its name must not hang the
    // read, a link must not lead it elsewhere, and a huge file must not exhaust memory.
    return fromBytes(RecordFiles::read(folder, relative));
}

TarvoReport::FileTexts TarvoReport::texts() const
{
    // Each walks every file of the card, and a card of many files waits for them after its
    // read-back: the three are made at once.
    std::future<QByteArray> text = std::async(std::launch::async, [this] { return summary().toUtf8(); });
    std::future<QByteArray> html =
        std::async(std::launch::async, [this] { return HTMLReport::render(*this, false).toUtf8(); });
    FileTexts made;
    made.json = jsonData();
    made.text = text.get();
    made.html = html.get();
    return made;
}

void TarvoReport::writeReports(const CardFolder& folder, bool create) const
{
    requireSafeCardName(cardName, folder.path());
    writeReports(folder, create, texts());
}

void TarvoReport::writeReports(const CardFolder& folder, bool create, const FileTexts& made) const
{
    requireSafeCardName(cardName, folder.path());
    RecordFiles::ownFolder(folder, Layout::reportDirName);

    const int g = generationNumber();
    const QString dir = Layout::reportDirName + QLatin1Char('/');
    const QString paths[3] = {dir + jsonName(g), dir + textName(g), dir + htmlName(cardName, g)};
    // Every content is made before anything is written, so a failure there writes nothing.
    const QByteArray* contents[3] = {&made.json, &made.text, &made.html};

    if (create) {
        for (const QString& p : paths) {
            if (IO::fileFacts(folder, p)) throw FileExists(folder.pathOf(p));
        }
        for (int i = 0; i < 3; ++i) IO::writeFileNew(folder, paths[i], *contents[i]);
    } else {
        for (int i = 0; i < 3; ++i) IO::writeFileDurably(folder, paths[i], *contents[i]);
    }
}

bool TarvoReport::sameRunIn(const CardFolder& folder) const
{
    try {
        const QString name = Layout::reportDirName + QLatin1Char('/') + jsonName(generationNumber());
        const std::optional<QJsonObject> object = Json::parseObject(IO::readRegularFile(folder, name, RecordFiles::maxBytes));
        if (!object) return false;
        const TarvoReport there = fromJson(*object);
        return there.generationNumber() == generationNumber() &&
               there.started.toSecsSinceEpoch() == started.toSecsSinceEpoch();
    } catch (const std::exception&) {
        return false;
    }
}

void TarvoReport::refuseLinkedRecords(const CardFolder& folder) const
{
    requireSafeCardName(cardName, folder.path());
    const QString dir = Layout::reportDirName;
    const int g = generationNumber();
    const QString history = Layout::mhlDirName;
    // The two folders first, so that a linked one is told in the words of a link (a name below it
    // is refused by the look through the folder held, in other words).
    QStringList names = {dir, history, history + QLatin1Char('/') + Layout::mhlChainName,
                         dir + QLatin1Char('/') + jsonName(g), dir + QLatin1Char('/') + textName(g),
                         dir + QLatin1Char('/') + htmlName(cardName, g)};
    names += hashListNames();
    for (const QString& name : names) RecordFiles::refuseLinkIn(folder, name);
}

void TarvoReport::write(const CardFolder& folder, bool includeHashRecords,
                        std::optional<bool> createNew) const
{
    refuseLinkedRecords(folder);
    const bool create = createNew ? *createNew
                                  : (includeHashRecords && generation && *generation >= 2);
    writeReports(folder, create);
    if (!includeHashRecords) return;
    MHL::write(*this, folder, QDateTime::currentDateTimeUtc(), QSysInfo::machineHostName());
    writeHashLists(folder, false);
}

void TarvoReport::commit(const CardFolder& folder) const
{
    if (verifyPending.value_or(false))
        throw TarvoError::failed(
            QStringLiteral("A report whose verification is still pending is never committed."));
    refuseLinkedRecords(folder);
    if (!MHL::hasGeneration(*this, folder))
        MHL::write(*this, folder, QDateTime::currentDateTimeUtc(), QSysInfo::machineHostName());
    writeReports(folder, false);
    writeHashLists(folder, true);
}

} // namespace tarvo
