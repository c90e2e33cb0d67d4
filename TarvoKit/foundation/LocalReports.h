#pragma once
// Copies of every card's report folder and ASC MHL history on this computer:
// <root>/<date>/<card name>/_REPORT/… and …/ascmhl/…, where <root> is the local reports folder.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarvo::LocalReports {

inline const QString folderName = QStringLiteral("Kestrix reports");
// Older folder names beside it in the documents folder (the second really ends in "reporty").
inline const QStringList oldFolderNames = {QStringLiteral("Brellum reports"),
                                           QStringLiteral("Tarvo reporty"),
                                           QStringLiteral("Tarvo reports")};
inline const QStringList reportsDirVariables = {QStringLiteral("KESTRIX_REPORTS_DIR"),
                                                QStringLiteral("BRELLUM_REPORTS_DIR"),
                                                QStringLiteral("TARVO_REPORTS_DIR")};

// The folder that holds the copies: the first non-empty reports-folder variable, else the XDG
// documents folder + "/Kestrix reports". Computed once per process, then kept until set.
QString root();
void setRoot(const QString& path);
// What `root()` starts as, computed from the environment now.
QString defaultRoot();

// Whether `sync` copies anything: true, except inside a unit-test program (computed once).
bool enabled();
void setEnabled(bool on);

using LogFn = std::function<void(const QString&)>;

// Copies "_REPORT" and "ascmhl" of the first card folder that has a "_REPORT" to
// <root>/<date>/<cardName>/ (hidden entries left out, same-named entries replaced). Returns that
// folder, or none when disabled, when no card folder has reports, or on a failure (which is
// logged as "local copy of the report: …" and written to standard error; never thrown).
std::optional<QString> sync(const QString& date, const QString& cardName,
                            const QStringList& cardPaths, const LogFn& log = {});

// Copies a file, a symbolic link or a folder with everything in it to `to`, which must not
// exist; file modes and modification times are kept. Throws IOError.
void copyItem(const QString& from, const QString& to);

} // namespace tarvo::LocalReports
