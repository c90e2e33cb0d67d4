#pragma once
// The verification report of an earlier backup as a record on the disk: the name of its JSON
// document and the document's keys, written by "Verify backup" (backups/VerifyReport) and read
// again wherever a later finding is shown (cards/LaterFinding: the card's line, the day report any
// computer makes from the disk alone). One definition for both sides: a key or a name changed here
// changes the writer and the reader alike, never one of them in silence.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace tarvo::VerificationRecord {

// The keys of the JSON document.
namespace Key {
inline const QString backupEnded = QStringLiteral("backupEnded");
inline const QString basis = QStringLiteral("basis");
inline const QString cardFiles = QStringLiteral("cardFiles");
inline const QString cardPath = QStringLiteral("cardPath");
inline const QString chainProblems = QStringLiteral("chainProblems");
inline const QString changed = QStringLiteral("changed");
inline const QString extra = QStringLiteral("extra");
inline const QString failedAtCopy = QStringLiteral("failedAtCopy");
inline const QString failedSuperseded = QStringLiteral("failedSuperseded");
inline const QString finished = QStringLiteral("finished");
inline const QString generations = QStringLiteral("generations");
inline const QString hashAlgorithms = QStringLiteral("hashAlgorithms");
inline const QString heldFiles = QStringLiteral("heldFiles");
inline const QString missing = QStringLiteral("missing");
inline const QString nothingCompared = QStringLiteral("nothingCompared");
inline const QString ok = QStringLiteral("ok");
inline const QString started = QStringLiteral("started");
inline const QString success = QStringLiteral("success");
inline const QString tool = QStringLiteral("tool");
inline const QString totalBytes = QStringLiteral("totalBytes");
inline const QString totalFiles = QStringLiteral("totalFiles");
inline const QString unfinished = QStringLiteral("unfinished");
inline const QString unreadable = QStringLiteral("unreadable");
inline const QString version = QStringLiteral("version");
// The members of one entry of "unreadable".
inline const QString error = QStringLiteral("error");
inline const QString path = QStringLiteral("path");
} // namespace Key

// The JSON document's file name for a check started at `stamp` (UTC "yyyy-MM-dd_HHmmss"):
// "tarvo_verify_<stamp>Z.json" in the card folder's own report folder (`inside`), else
// "<folder name>_verify_<stamp>Z.json" in the report folder of the day folder beside it.
QString jsonName(const QString& folderName, const QString& stamp, bool inside);
// Whether a file name is one of those documents, of that card folder and place.
bool isJsonName(const QString& fileName, const QString& folderName, bool inside);

// What a later finding needs of one document: when the check ended, whether it proved the folder,
// and how many copies it found damaged (changed, missing or unreadable).
struct Finding {
    QDateTime finished;
    bool success = false;
    int64_t damaged = 0;

    // Throws Json::DecodeError when the document lacks a member or holds another type.
    static Finding fromJson(const QJsonObject& object);
};

} // namespace tarvo::VerificationRecord
