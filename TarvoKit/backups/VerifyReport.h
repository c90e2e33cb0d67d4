#pragma once
// Everything a person or a program reads about the verification of an earlier backup: the JSON
// document, the one-line verdict with its tone, the warning lines, the basis text, the file names
// and folder of the saved report, and the command-line summary and problem lines. The HTML page
// and the self-contained HTML page. The PDF print comes from the printer the application hands in
// (a ReportPrinter); without one only the JSON document and the page are saved.

#include "backups/BackupVerifier.h"
#include "foundation/CardTone.h"

#include "records/Report.h"
#include "records/ReportPrinter.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <utility>

namespace tarvo {

namespace VerifyReport {

// The program version written into the report: the same as every other report of ours.
inline const QString& version = TarvoVersion::string;

struct Written {
    QString html;
    QString json;
    bool inside = true;
};

// Writes the JSON document and the page (and, when asked and a printer is given, the PDF) into the
// report folder; both files must be new. Throws TarvoError for a cancelled result, IOError or
// FileExists. A PDF that fails is only logged.
Written write(const VerifyResult& result, bool pdf, const std::function<void(const QString&)>& log = {},
              const ReportPrinter* printer = nullptr);

// The page: every text from the result escaped; forPrint gives the print style sheet. The footer
// shows `now` (the current time when not given).
QString html(const VerifyResult& result, bool forPrint, const QDateTime& now = QDateTime::currentDateTime());

// The JSON document: pretty-printed, sorted keys, "/" not escaped.
QByteArray jsonData(const VerifyResult& result);
// How many copies the check found damaged: changed, missing or unreadable. What a later finding
// counts (VerificationRecord::Finding reads the same from the document).
int64_t damagedCopies(const VerifyResult& result);
// The one-line verdict and its tone.
std::pair<QString, CardTone> summary(const VerifyResult& result);
QStringList warnings(const VerifyResult& result);
// What the backup was compared with ("ASC MHL, 2 generations, xxHash64 + MD5").
QString basis(const VerifyResult& result);
// The badge word of the page and its class ("ok", "bad", "warn").
std::pair<QString, QString> badge(const VerifyResult& result);

// The folder name (trailing slashes ignored), the report folder, the file-name stamp (UTC, without
// the "Z") and the three file names.
QString folderName(const VerifyResult& result);
QString reportDir(const VerifyResult& result);
QString stamp(const VerifyResult& result);
QString jsonPath(const VerifyResult& result);
QString htmlPath(const VerifyResult& result);
QString pdfPath(const VerifyResult& result);

// "yyyy-MM-ddTHH:mm:ssZ" in UTC.
QString iso(const QDateTime& date);
// Decimal with a comma between groups of three digits.
QString n(int64_t value);
// Bytes read per elapsed second as "%.0f MB/s"; "-" when no time passed.
QString speed(const VerifyResult& result);

extern const QString unfinishedText;
QString reportOutsideNote(const QString& path);

QString cliSummary(const VerifyResult& result, double seconds);
QStringList machineLines(const VerifyResult& result);

} // namespace VerifyReport
} // namespace tarvo
