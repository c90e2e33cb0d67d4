#pragma once
// The summary report over many backed-up cards: finding every card's best report (on a connected
// disk, else in the copy of its reports on this computer, else only its card-history entry),
// joining inputs that are one card, the page, and saving it as HTML and PDF without ever
// overwriting anything — in the local reports folder and, on request, in a folder the user picked.

#include "reports/DayReport.h"
#include "reports/SummaryModel.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarvo {

class ReportPrinter;

namespace SummaryReport {

using LogFn = std::function<void(const QString&)>;

struct Note {
    QString card;
    QString text;
    bool bad = false;
    bool operator==(const Note&) const = default;
};

struct TargetVolume {
    QString root;
    bool removable = false;
    bool readOnly = false;
};

inline const QString folderName = QStringLiteral("summary");

// ---- Cells and counters ----
// Spaces and tabs off both ends; line breaks stay.
QString trimSpacesTabs(const QString& text);
// (class, text) of a card's Verification cell.
std::pair<QString, QString> state(const SummaryCard& card);
// The warnings of the page, in plain text with every name between the Unicode isolates; with
// `html` the card and text are HTML, escaped, every name in a bdi element.
QList<Note> notes(const SummaryModel& model, bool html = false);
QString clapCell(const std::optional<SummaryClap>& clap, bool withDate);
QStringList camerasOf(const QList<ClipEntry>& clips);
bool timeOfDay(const ClipEntry& clip);
QSet<QString> identity(const SummaryCard& card);
std::optional<QString> shapeOf(const CardRecord& record);
SummaryClap clapOf(const SummaryCard& card, const ClipEntry& entry);

// ---- The page ----
QString html(const SummaryModel& model, bool forPrint, const std::optional<QString>& pdfName,
             const QDateTime& created);

// ---- Report copies on this computer ----
// The local copy <root>/<date>/<name> of a card's reports, or none.
std::optional<QString> findLocal(const QStringList& roots, const QString& date, const QString& folderName,
                                 const CardRecord* record, const HistoryEntry* entry);
// The origin text of a card folder: its ".tarvo-origin" file (a regular file, its first KiB
// only), else "<started>|<card name>|<source>" of its first report; none without either.
std::optional<QString> originOf(const QString& folder);
// "<started, ISO 8601 UTC>|<card name>|<source>" of a report.
QString originText(const TarvoReport& report);
// Whether the record proves the copy in cardPath (CopyStates), its disk found by the serial the
// reports name for that folder.
bool verifiedAt(const CardRecord& record, const QString& cardPath);
// The volume serial the record's reports name for the card folder; none when they name none.
std::optional<QString> serialAt(const CardRecord& record, const QString& cardPath);

// ---- Loading ----
QString localRoot();
QStringList localRoots();
// Words of a command line (history ids, card folders, day folders) as inputs; throws TarvoError.
QList<SummaryInput> inputs(const QStringList& words, const QList<HistoryEntry>& history);
SummaryModel load(const QList<SummaryInput>& inputs, const QStringList& localRoots);
SummaryCard fromEntry(const HistoryEntry& entry, const QStringList& localRoots, QHash<QString, bool>& roots);
SummaryCard fromFolder(const QString& folder, const QStringList& localRoots, QHash<QString, bool>& roots);
SummaryCard join(const QList<SummaryCard>& cards);
struct Candidate {
    QString root;
    QString cardPath;
};
SummaryCard build(const std::optional<HistoryEntry>& entry, const QList<Candidate>& copies,
                  const std::optional<QString>& localFolder, const QString& folderName, const QString& date,
                  const QStringList& localRoots, QHash<QString, bool>& roots);

// ---- Files ----
QString baseName(const QDateTime& date);
QString freeName(const QString& folder, const QString& base);
TargetVolume volumeOf(const QString& path);
bool hasTarvoOutput(const QString& root);
void checkTarget(const QString& folder, const QStringList& cards);
// Renders the page into a new private temporary folder and writes it to target as a new file
// (never replacing one); the folder is removed afterwards. Throws the first failure.
void writePDFNew(const QString& html, const QString& target, const ReportPrinter& printer);
// Writes <localRoot>/summary/<name>.html (and .pdf with a printer) and the pair in the extra
// folder. Throws when the local HTML cannot be written.
SummaryFiles save(const SummaryModel& model, const QString& localRoot, const std::optional<QString>& extraFolder,
                  const QDateTime& now, const QStringList& cards, const ReportPrinter* pdf, const LogFn& log = {});

} // namespace SummaryReport
} // namespace tarvo
