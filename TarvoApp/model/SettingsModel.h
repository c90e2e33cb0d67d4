#pragma once
// The settings screen's side of the view model: the fields of the folders, verify, analysis,
// report, decoders and hardware pages as typed properties, and every text those pages show.
// It keeps no settings of its own: each write goes through the application model, which saves
// the whole record at once and lets the main window follow.

#include "model/AppModel.h"

#include "hardware/HwTest.h"
#include "media/Tools.h"
#include "settings/AppSettings.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace tarvoapp {

// The rules that make the texts of the settings pages; pure functions, tested by table.
namespace SettingsTexts {

inline const QString screenTitle = QStringLiteral("Settings");
inline const QString done = QStringLiteral("Done");

// The sidebar's title of a section.
QString sectionTitle(SettingsSection section);
// Every section in sidebar order.
QList<SettingsSection> sections();

// Folders page.
// "<disk>/" + the date folder + "/<card name>/": the placeholders stay as written.
QString structureLine(const QString& date);
// A typed custom date: exactly "yyyy-MM-dd" naming a real day; none for anything else.
std::optional<QDate> parseDate(const QString& text);
QString dateText(const QDate& date);
// What the date field says under a date it cannot read.
QString dateProblem(const QString& text);
// "December 2026".
QString monthTitle(int year, int month);
// The six weeks of the month grid, Monday first: the first cell is the Monday on or before the
// first of the month.
QList<QDate> monthCells(int year, int month);
// "Mo" … "Su", in the grid's column order.
QStringList weekdayHeads();
// The stored appearance values with their labels, in picker order.
QStringList appearanceOptions();
QStringList appearanceLabels();

// Verify page.
QStringList primaryOptions();
QStringList primaryLabels();
// The warning under "Checksum" while verification is off; none while it is on.
std::optional<QString> verifyOffWarning(bool verify);
QString verifyBackupHelp();

// Analysis page.
// The tools notice: none while neither analysis nor proxies are asked for, or both ffmpeg and
// ffprobe are there.
std::optional<QString> toolsNotice(const tarvo::AppSettings& settings, const tarvo::ExternalTools& tools);
// The LUT problem as this page shows it: only while proxies are off (the proxy page shows it
// otherwise).
std::optional<QString> lutNotice(const tarvo::AppSettings& settings, const std::optional<QString>& lutProblem);

// Report page: the outputs always written, each a name and a detail.
struct Output {
    QString name;
    QString detail;
};
QList<Output> outputs();

// Decoders page: one row per tool, in the page's order.
struct ToolRow {
    QString key;      // the field of the tool paths, as AppModel::pickTool takes it
    QString name;
    QString purpose;
    std::optional<QString> path;
    // Why the file the person chose for this tool is not run, or empty.
    QString refused;
    // The path, or "not found".
    QString pathLine() const;
    // The whole path, or the empty text.
    QString tip() const { return path.value_or(QString()); }
};
// The rows over the tools in use (`tools`); a file chosen in `chosen` that cannot be used is
// named with the reason, since the tool is then looked for elsewhere or left out. Asks the disks
// of the chosen files: never on the GUI thread.
QList<ToolRow> toolRows(const tarvo::ExternalTools& tools, const tarvo::ExternalTools& chosen = {});
// The same with the reasons already worked out (row key → reason, see checkTools): no disk asked.
QList<ToolRow> toolRows(const tarvo::ExternalTools& tools, const QHash<QString, QString>& refused);
// Why a chosen tool file is not run ("<path> is not used — it is not executable", …), or empty
// when it can be used or none was chosen. The file's disk is asked from a child process first:
// a file on a disk that does not answer is not used, and the question never hangs.
QString toolRefusal(const std::optional<QString>& chosen);
// What the chosen tool files come to, asked once per file: the reason of each refused file by
// its row's key, and the chosen paths with every file whose disk did not answer left out, so that
// looking for the tools in use never touches that disk. Asks the disks: never on the GUI thread.
struct ToolCheck {
    tarvo::ExternalTools answered;
    QHash<QString, QString> refused;
};
ToolCheck checkTools(const tarvo::ExternalTools& chosen);
QString decodersNotice();

QString portsHelp();

// Every fixed text of the pages, by name, as the views read them.
QVariantMap fixedTexts();

} // namespace SettingsTexts

class SettingsModel : public QObject {
    Q_OBJECT

    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    Q_PROPERTY(QVariantList sections READ sectionList CONSTANT)

    // Folders.
    Q_PROPERTY(QString structureLine READ structureLine NOTIFY changed)
    Q_PROPERTY(bool useCustomDate READ useCustomDate WRITE setUseCustomDate NOTIFY changed)
    Q_PROPERTY(QString customDate READ customDate NOTIFY changed)
    // The month of the custom date as one number, year × 12 + month − 1: the month grid steps
    // through months by adding or taking one.
    Q_PROPERTY(int customMonth READ customMonth NOTIFY changed)
    Q_PROPERTY(QString dateProblem READ dateProblem NOTIFY dateProblemChanged)
    Q_PROPERTY(QStringList weekdayHeads READ weekdayHeads CONSTANT)
    Q_PROPERTY(bool suggestFromClips READ suggestFromClips WRITE setSuggestFromClips NOTIFY changed)
    Q_PROPERTY(bool oneJobAtATime READ oneJobAtATime WRITE setOneJobAtATime NOTIFY changed)
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY changed)
    Q_PROPERTY(QStringList appearanceOptions READ appearanceOptions CONSTANT)
    Q_PROPERTY(QStringList appearanceLabels READ appearanceLabels CONSTANT)
    Q_PROPERTY(bool autoDestinations READ autoDestinations WRITE setAutoDestinations NOTIFY changed)

    // Verify.
    Q_PROPERTY(bool verify READ verify WRITE setVerify NOTIFY changed)
    Q_PROPERTY(QString verifyOffWarning READ verifyOffWarning NOTIFY changed)
    Q_PROPERTY(bool verifyInProxy READ verifyInProxy WRITE setVerifyInProxy NOTIFY changed)
    Q_PROPERTY(QString verifyPrimary READ verifyPrimary WRITE setVerifyPrimary NOTIFY changed)
    Q_PROPERTY(QStringList primaryOptions READ primaryOptions CONSTANT)
    Q_PROPERTY(QStringList primaryLabels READ primaryLabels CONSTANT)
    Q_PROPERTY(bool saveVerifyReport READ saveVerifyReport WRITE setSaveVerifyReport NOTIFY changed)

    // Analysis.
    Q_PROPERTY(bool analyzeClips READ analyzeClips WRITE setAnalyzeClips NOTIFY changed)
    Q_PROPERTY(QString toolsNotice READ toolsNotice NOTIFY changed)
    Q_PROPERTY(QString lutNotice READ lutNotice NOTIFY changed)

    // Report.
    Q_PROPERTY(QVariantList outputs READ outputList CONSTANT)
    Q_PROPERTY(bool dayReport READ dayReport WRITE setDayReport NOTIFY changed)

    // Decoders.
    Q_PROPERTY(QVariantList tools READ toolList NOTIFY changed)

    // Hardware.
    Q_PROPERTY(QString hardwareSummary READ hardwareSummary NOTIFY hardwareSummaryChanged)

public:
    explicit SettingsModel(AppModel* app);

    QVariantMap texts() const
    {
        static const QVariantMap fixed = SettingsTexts::fixedTexts();
        return fixed;
    }
    QVariantList sectionList() const;

    QString structureLine() const;
    bool useCustomDate() const;
    void setUseCustomDate(bool on);
    QString customDate() const;
    int customMonth() const;
    QString dateProblem() const { return dateProblem_; }
    QStringList weekdayHeads() const { return SettingsTexts::weekdayHeads(); }
    bool suggestFromClips() const;
    void setSuggestFromClips(bool on);
    bool oneJobAtATime() const;
    void setOneJobAtATime(bool on);
    QString appearance() const;
    void setAppearance(const QString& value);
    QStringList appearanceOptions() const { return SettingsTexts::appearanceOptions(); }
    QStringList appearanceLabels() const { return SettingsTexts::appearanceLabels(); }
    bool autoDestinations() const;
    void setAutoDestinations(bool on);

    bool verify() const;
    void setVerify(bool on);
    QString verifyOffWarning() const;
    bool verifyInProxy() const;
    void setVerifyInProxy(bool on);
    QString verifyPrimary() const;
    void setVerifyPrimary(const QString& value);
    QStringList primaryOptions() const { return SettingsTexts::primaryOptions(); }
    QStringList primaryLabels() const { return SettingsTexts::primaryLabels(); }
    bool saveVerifyReport() const;
    void setSaveVerifyReport(bool on);

    bool analyzeClips() const;
    void setAnalyzeClips(bool on);
    QString toolsNotice() const;
    QString lutNotice() const;

    QVariantList outputList() const;
    bool dayReport() const;
    void setDayReport(bool on);

    QVariantList toolList() const;

    QString hardwareSummary() const { return hardwareSummary_; }

    // The typed custom date: taken when it names a day, else kept as it was and the problem
    // shown under the field. Returns whether it was taken.
    Q_INVOKABLE bool setCustomDateText(const QString& text);
    // The field's text while it is typed: taken as soon as it names a day, so that a date typed
    // and left without Enter (Done, Escape, another page) is not lost; nothing is said yet about
    // a text still being typed.
    Q_INVOKABLE void typeCustomDate(const QString& text);
    // A day clicked in the month grid ("yyyy-MM-dd").
    Q_INVOKABLE void pickDate(const QString& date);
    // The grid of one month (year × 12 + month − 1): one map per cell with its day number, its
    // date text, whether it lies in the month and whether it is the chosen day.
    Q_INVOKABLE QVariantList monthCells(int month) const;
    Q_INVOKABLE QString monthTitle(int month) const;

Q_SIGNALS:
    void changed();
    void dateProblemChanged();
    void hardwareSummaryChanged();

private:
    template <typename Change>
    void edit(Change change);
    void setDateProblem(const QString& text);
    // From the first showing of the hardware page on, the line follows the hardware window's
    // model, the one that runs the checks and saves them.
    void watchHardware();
    void updateHardwareSummary();

    QPointer<AppModel> app_;
    QString dateProblem_;
    QString hardwareSummary_;
    QPointer<HardwareModel> hw_;
};

} // namespace tarvoapp
