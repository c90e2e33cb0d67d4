/*
 * Turns the application's settings into the values, texts and lists of a settings screen, and
 * writes changes back. The SettingsTexts functions work from their arguments: they parse and
 * format dates, lay out a month grid, explain why a chosen tool is refused and supply fixed
 * wording. SettingsModel reads the live state from the application model and passes it through
 * those functions. Its setters either go through edit(), which saves a changed copy of the
 * settings, or call a dedicated setter of the application model. The hardware line is fed
 * separately, by a hardware model that is attached when its section is opened.
 */
#include "model/SettingsModel.h"

#include "texts/SetupTexts.h"
#include "texts/Shortcuts.h"
#include "texts/WindowText.h"

#include "verify/VerifyCommit.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace tarvoapp {

namespace SettingsTexts {

// There is no default case, so a compiler that warns about switches can point out a section added
// without a title; a value outside the enumerators gets an empty string.
QString sectionTitle(SettingsSection section)
{
    switch (section) {
    case SettingsSection::folders: return QStringLiteral("Folders");
    case SettingsSection::verify: return QStringLiteral("Verify");
    case SettingsSection::analysis: return QStringLiteral("Analysis");
    case SettingsSection::proxy: return QStringLiteral("Proxy");
    case SettingsSection::report: return QStringLiteral("Report");
    case SettingsSection::decoders: return QStringLiteral("Decoders");
    case SettingsSection::hardware: return QStringLiteral("Hardware");
    }
    return QString();
}

// The order here is the order in which sectionList() hands the sections to the views.
QList<SettingsSection> sections()
{
    return {SettingsSection::folders, SettingsSection::verify,   SettingsSection::analysis, SettingsSection::proxy,
            SettingsSection::report,  SettingsSection::decoders, SettingsSection::hardware};
}

// The bracketed words are literal placeholders and only the date is filled in: "2025-03-14" gives
// "<disk>/2025-03-14/<card name>/".
QString structureLine(const QString& date)
{
    return QStringLiteral("<disk>/") + date + QStringLiteral("/<card name>/");
}

// Returns the day for text in exactly the form that dateText() writes, or nothing. Callers trim
// the text first, because surrounding spaces fail the pattern.
std::optional<QDate> parseDate(const QString& text)
{
    // Four-digit year, two-digit month and day, nothing around them: "2026-3-4" or a date with
    // spaces is not taken as some other day.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    // The pattern checks only the shape, so the calendar check is still needed: "2025-02-30"
    // matches it but gives an invalid date.
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid() || date.year() < 1) return std::nullopt;
    return date;
}

// The C locale keeps the result independent of the user's language and digits, so that parseDate()
// can read it back.
QString dateText(const QDate& date)
{
    return QLocale::c().toString(date, QStringLiteral("yyyy-MM-dd"));
}

// Text made only of spaces counts as empty; anything else is quoted as it was typed, spaces
// included, so the user recognises the entry.
QString dateProblem(const QString& text)
{
    const QString shown = text.trimmed().isEmpty() ? QStringLiteral("An empty date") : QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
    return shown + QStringLiteral(" is not a date. Type it as yyyy-MM-dd, for example 2025-03-14.");
}

// Months count from 1 here. A year and month that form no date, such as month 13, give an empty
// title, and the C locale gives English month names.
QString monthTitle(int year, int month)
{
    const QDate first(year, month, 1);
    if (!first.isValid()) return QString();
    return QLocale::c().toString(first, QStringLiteral("MMMM yyyy"));
}

// Gives six full weeks from Monday to Sunday that contain the month, padded with days of its
// neighbours. An invalid year or month gives an empty list.
QList<QDate> monthCells(int year, int month)
{
    const QDate first(year, month, 1);
    if (!first.isValid()) return {};
    // March 2025 begins on a Saturday, day 6, so the start moves by 1 - 6 = -5 days to Monday 24
    // February, and the 42nd cell is 6 April. A month that begins on a Monday starts at its own
    // first day.
    const QDate start = first.addDays(1 - first.dayOfWeek());   // Monday is day 1
    QList<QDate> out;
    // At most 6 leading days and 31 days of the month make 37 cells, so 42 always hold the month,
    // and the grid keeps the same height from month to month.
    for (int i = 0; i < 42; ++i) out << start.addDays(i);
    return out;
}

// Starts with Monday to match the columns of monthCells(); changing the first day of the week
// means changing both.
QStringList weekdayHeads()
{
    return {QStringLiteral("Mo"), QStringLiteral("Tu"), QStringLiteral("We"), QStringLiteral("Th"),
            QStringLiteral("Fr"), QStringLiteral("Sa"), QStringLiteral("Su")};
}

// The values pair with appearanceLabels() by position, so both lists must keep the same order and
// length.
QStringList appearanceOptions() { return {QStringLiteral("dark"), QStringLiteral("light"), QStringLiteral("system")}; }
QStringList appearanceLabels() { return {QStringLiteral("Dark"), QStringLiteral("Light"), QStringLiteral("System")}; }

// These values pair by position with primaryLabels(). They come from the verify options' own
// constants, so the choice offered and the value compared there cannot drift apart.
QStringList primaryOptions() { return {tarvo::VerifyOptions::fastest, tarvo::VerifyOptions::first}; }
QStringList primaryLabels() { return {QStringLiteral("Fastest in the copy"), QStringLiteral("First destination")}; }

// Returns nothing while verification is on, which the model turns into an empty string.
std::optional<QString> verifyOffWarning(bool verify)
{
    if (verify) return std::nullopt;
    return QStringLiteral("Without verification you can't be sure the data on the disk is good.");
}

QString verifyBackupHelp()
{
    return QStringLiteral("Checks an earlier backup on a destination against its ASC MHL, without the card (") +
           Shortcuts::verifyBackup + QStringLiteral(").");
}

std::optional<QString> toolsNotice(const tarvo::AppSettings& settings, const tarvo::ExternalTools& tools)
{
    return AfterCopyTexts::toolsNotice(settings, tools);
}

// Passes the LUT problem on only while proxies are off; with proxies on it returns nothing, even
// if there is a problem.
std::optional<QString> lutNotice(const tarvo::AppSettings& settings, const std::optional<QString>& lutProblem)
{
    if (!lutProblem || settings.proxy.enabled) return std::nullopt;
    return lutProblem;
}

QList<Output> outputs()
{
    return {{QStringLiteral("PDF and HTML report"), QStringLiteral("clips, thumbnails, LUTs")},
            {QStringLiteral("ASC MHL"), QStringLiteral("hash list for post")},
            {QStringLiteral("Text and JSON report"), QStringLiteral("every file, every disk")}};
}

// Shows the path of the tool that was found. A refused choice does not appear here but in the
// row's own refusal text.
QString ToolRow::pathLine() const
{
    return path.value_or(QStringLiteral("not found"));
}

namespace {

// The tools of the rows, each with its row's key and its field of the tool paths.
using ToolField = std::optional<QString> tarvo::ExternalTools::*;
// The keys must be spelled as in toolRows(): checkTools() files a refusal under the key and the
// row looks it up by the same key. A mismatch would raise no error; the reason would simply stay
// empty.
const std::pair<const char*, ToolField> toolFields[] = {
    {"ffmpeg", &tarvo::ExternalTools::ffmpeg},           {"ffprobe", &tarvo::ExternalTools::ffprobe},
    {"brawDecoder", &tarvo::ExternalTools::brawDecoder}, {"redline", &tarvo::ExternalTools::redline},
    {"artCmd", &tarvo::ExternalTools::artCmd}};

// Puts the path as chosen before the reason, so the user sees which choice was turned down.
QString refusalText(const QString& chosen, const QString& why)
{
    return chosen + QStringLiteral(" is not used \u2014 ") + why;
}

// Why a chosen file whose disk has answered is not run, or empty.
QString answeredRefusal(const QString& chosen)
{
    // This call alone decides whether the file is accepted; the checks below it only pick the
    // wording. The first that applies wins, so a missing file is reported as missing and not as
    // lacking execute permission.
    if (tarvo::ExternalTools::isUsable(chosen)) return QString();
    const QFileInfo file(chosen);
    QString why;
    if (!file.exists()) why = QStringLiteral("the file is not there");
    else if (file.isDir()) why = QStringLiteral("it is a folder");
    else if (!tarvo::ExternalTools::isExecutable(chosen)) why = QStringLiteral("it is not executable");
    // What is left is the trust rule: a program that others could replace is never run.
    else why = QStringLiteral("other users can change it or a folder above it");
    return refusalText(chosen, why);
}

// Why a chosen file is not used, or empty; `answered`: whether its disk answered.
QString refusal(const std::optional<QString>& chosen, bool answered)
{
    // An empty path is no choice: the tool is simply looked for.
    if (!chosen || chosen->isEmpty()) return QString();
    // Read from the text alone: no disk was asked for it.
    if (!QFileInfo(*chosen).isAbsolute()) return refusalText(*chosen, QStringLiteral("it is not a full path"));
    // Must stay ahead of answeredRefusal(), which queries the file itself and could hang on a disk
    // that does not respond.
    if (!answered) return refusalText(*chosen, QStringLiteral("its disk does not answer"));
    return answeredRefusal(*chosen);
}

} // namespace

// Works out the refusals itself, which means asking the disks of the chosen files. Where waiting
// is not acceptable, use the overload that takes refusals already worked out.
QList<ToolRow> toolRows(const tarvo::ExternalTools& tools, const tarvo::ExternalTools& chosen)
{
    return toolRows(tools, checkTools(chosen).refused);
}

// Builds the rows from results at hand, without touching a disk. The path shown is that of the
// tool in use, while the refusal concerns the user's choice, so a row can have both when another
// copy was found.
QList<ToolRow> toolRows(const tarvo::ExternalTools& tools, const QHash<QString, QString>& refused)
{
    // A key that is not in the map yields an empty string, which stands for no refusal.
    const auto reason = [&refused](const char* key) { return refused.value(QString::fromLatin1(key)); };
    return {{QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg"), QStringLiteral("proxies, thumbnails"), tools.ffmpeg,
             reason("ffmpeg")},
            {QStringLiteral("ffprobe"), QStringLiteral("ffprobe"), QStringLiteral("clip metadata"), tools.ffprobe,
             reason("ffprobe")},
            {QStringLiteral("brawDecoder"), QStringLiteral("braw-decode"), QStringLiteral("Blackmagic RAW"),
             tools.brawDecoder, reason("brawDecoder")},
            {QStringLiteral("redline"), QStringLiteral("REDline"), QStringLiteral("RED R3D"), tools.redline,
             reason("redline")},
            {QStringLiteral("artCmd"), QStringLiteral("art-cmd"), QStringLiteral("ARRIRAW"), tools.artCmd,
             reason("artCmd")}};
}

// Checks a single path by placing it in the ffmpeg field and reading that field's result. Any
// field would do, because the refusal rules do not depend on which tool it is.
QString toolRefusal(const std::optional<QString>& chosen)
{
    tarvo::ExternalTools one;
    one.ffmpeg = chosen;
    return checkTools(one).refused.value(QStringLiteral("ffmpeg"));
}

// Returns two things from one pass: the choices whose disks answered, and the refusals by tool
// key. The disks are asked once for the whole set, before the loop, and each refusal is then
// judged against that answer.
ToolCheck checkTools(const tarvo::ExternalTools& chosen)
{
    ToolCheck check;
    // A file on a disk that does not answer is left out: the tool is looked for elsewhere.
    check.answered = chosen.answeringChoices();
    for (const auto& [key, field] : toolFields) {
        // A choice that is set but absent from the answered set means that its disk did not
        // respond. A tool without a choice is absent from both, and refusal() returns early for
        // it, so it is not reported.
        const QString why = refusal(chosen.*field, (check.answered.*field).has_value());
        if (!why.isEmpty()) check.refused.insert(QString::fromLatin1(key), why);
    }
    return check;
}

QString decodersNotice()
{
    return QStringLiteral("Canon Cinema RAW Light and Sony X-OCN are copied and verified; proxies for them can't be "
                          "made on Linux yet.");
}

QString portsHelp()
{
    return QStringLiteral("Name your USB ports in the Hardware window (") + Shortcuts::hardware +
           QStringLiteral(") \u2014 the names show in the speed table and the advice.");
}

// Gathers the wording that does not depend on settings or state, keyed by name. The map is built
// anew on each call, and a lookup with a misspelled key gives an empty value instead of an error,
// so rename a key together with its users.
QVariantMap fixedTexts()
{
    QVariantMap t;
    t[QStringLiteral("screenTitle")] = screenTitle;
    t[QStringLiteral("productName")] = WindowText::productName();
    t[QStringLiteral("back")] = WindowText::back();
    t[QStringLiteral("done")] = done;

    t[QStringLiteral("foldersTitle")] = QStringLiteral("Folders");
    t[QStringLiteral("foldersSubtitle")] = QStringLiteral("Where each card lands on every destination disk.");
    t[QStringLiteral("structureRow")] = QStringLiteral("Structure");
    t[QStringLiteral("dateRow")] = QStringLiteral("Date folder");
    t[QStringLiteral("customDate")] = QStringLiteral("Custom date");
    t[QStringLiteral("dateFieldName")] = QStringLiteral("Date of the date folder (yyyy-MM-dd)");
    t[QStringLiteral("monthGridButton")] = QStringLiteral("Choose the day in a calendar");
    t[QStringLiteral("previousMonth")] = QStringLiteral("Previous month");
    t[QStringLiteral("nextMonth")] = QStringLiteral("Next month");
    t[QStringLiteral("cardNameRow")] = QStringLiteral("Card name");
    t[QStringLiteral("suggestFromClips")] = QStringLiteral("Suggest the card name from the clips");
    t[QStringLiteral("suggestHelp")] =
        QStringLiteral("Set per card in step 1. Empty uses the reel of the clip names (A001C003\u2026 \u2192 A001), the "
                       "next in line of the day (A002 after A001), or the card's own name.");
    t[QStringLiteral("queueRow")] = QStringLiteral("Queue");
    t[QStringLiteral("oneJobAtATime")] = QStringLiteral("One card at a time");
    t[QStringLiteral("oneJobHelp")] =
        QStringLiteral("The next card starts only when the previous one is completely finished \u2014 copy, "
                       "verification, proxies and report. Off: the next card copies while the previous one's proxies "
                       "render. Applies to cards added from now on.");
    t[QStringLiteral("appearanceRow")] = QStringLiteral("Appearance");
    t[QStringLiteral("disksRow")] = QStringLiteral("Disks");
    t[QStringLiteral("autoDestinations")] = QStringLiteral("Add connected disks automatically");
    t[QStringLiteral("autoHelp")] =
        QStringLiteral("A writable external disk that doesn't look like a card joins the destinations when it's "
                       "connected and leaves when it's unplugged. A disk you removed by hand isn't added again.");

    t[QStringLiteral("verifyTitle")] = QStringLiteral("Verify");
    t[QStringLiteral("verifySubtitle")] = QStringLiteral("Every file is read back from each disk and compared with the card.");
    t[QStringLiteral("checksumRow")] = QStringLiteral("Checksum");
    t[QStringLiteral("checksum")] = QStringLiteral("xxHash64");
    t[QStringLiteral("duringProxiesRow")] = QStringLiteral("During proxies");
    t[QStringLiteral("verifyInProxy")] = QStringLiteral("Verify the primary drive during proxy render");
    t[QStringLiteral("verifyInProxyHelp")] =
        QStringLiteral("With proxies the card is safe to eject right after the copy; every drive is read in full while "
                       "the proxies render, and the card is safe to format once all are verified. Off, or without "
                       "proxies: read back after the copy.");
    t[QStringLiteral("primaryRow")] = QStringLiteral("Primary drive");
    t[QStringLiteral("verifyBackupRow")] = QStringLiteral("Verify backup");
    t[QStringLiteral("verifyBackupHelp")] = verifyBackupHelp();
    t[QStringLiteral("verifyBackupButton")] = QStringLiteral("Verify backup\u2026");
    t[QStringLiteral("saveVerifyReport")] = QStringLiteral("Save a verification report");

    t[QStringLiteral("analysisTitle")] = QStringLiteral("Analysis");
    t[QStringLiteral("analysisSubtitle")] =
        QStringLiteral("After verification: clip metadata and three frames per clip in the report.");
    t[QStringLiteral("thumbnailsRow")] = QStringLiteral("Thumbnails");
    t[QStringLiteral("thumbnails")] = QStringLiteral("3 frames / clip (first, middle, last) \u00B7 the proxy LUT applies");

    t[QStringLiteral("reportTitle")] = QStringLiteral("Report");
    t[QStringLiteral("reportSubtitle")] =
        QStringLiteral("Always written \u2014 into the card folder on every disk and on this computer.");
    t[QStringLiteral("dayReportRow")] = QStringLiteral("Day report");
    t[QStringLiteral("dayReport")] = QStringLiteral("Day report after each card");
    t[QStringLiteral("dayReportHelp")] =
        QStringLiteral("<date>/_REPORT/<date>_day_report.html and .pdf on every disk: every card of the day, "
                       "verification, problems.");
    t[QStringLiteral("dayReportButton")] = QStringLiteral("Day report\u2026");

    t[QStringLiteral("decodersTitle")] = QStringLiteral("Decoders");
    t[QStringLiteral("decodersSubtitle")] = QStringLiteral("Tools for thumbnails and proxies. Copy and verify never need them.");
    t[QStringLiteral("choose")] = QStringLiteral("Choose\u2026");
    t[QStringLiteral("chooseTip")] = QStringLiteral("Choose the tool's path");
    t[QStringLiteral("decodersNotice")] = decodersNotice();

    t[QStringLiteral("hardwareTitle")] = QStringLiteral("Hardware");
    t[QStringLiteral("hardwareSubtitle")] = QStringLiteral("Where the cards and disks are connected, and how fast.");
    t[QStringLiteral("lastCheckRow")] = QStringLiteral("Last check");
    t[QStringLiteral("portsRow")] = QStringLiteral("Ports");
    t[QStringLiteral("checkPorts")] = QStringLiteral("Check ports and disks\u2026");
    t[QStringLiteral("portsHelp")] = portsHelp();
    return t;
}

} // namespace SettingsTexts

// The hardware line starts with the summary for no check, the same text that
// updateHardwareSummary() uses while no hardware model is attached.
SettingsModel::SettingsModel(AppModel* app) : QObject(app), app_(app), hardwareSummary_(HardwareText::summary(std::nullopt))
{
    // One shared notification covers these sources, so a change in any of them makes bound
    // properties be read again. The list needs signals of one identical type; a signal with other
    // parameters has to be connected on its own.
    for (auto signal : {&AppModel::settingsChanged, &AppModel::stateChanged, &AppModel::toolsChanged,
                        &AppModel::useCustomDateChanged, &AppModel::customDateChanged,
                        &AppModel::saveVerifyReportChanged})
        connect(app, signal, this, &SettingsModel::changed);
    // The hardware page shows the last check as the hardware window's model knows it: opening the
    // page makes that model (it reads the check saved on this computer), and a check that ends or
    // a measurement saved while the page is shown changes the line at once.
    connect(app, &AppModel::settingsSectionChanged, this, [this] {
        if (app_ && app_->settingsSection() == SettingsSection::hardware) watchHardware();
    });
}

// The common path for setters of plain settings fields: copy the current settings, let the
// callback change the copy, and store it whole. The callback should touch only its own field,
// since everything else in the copy is written back as well.
template <typename Change>
void SettingsModel::edit(Change change)
{
    if (!app_) return;
    tarvo::AppSettings s = app_->settings();
    change(s);
    // A control that sets the value it already shows ends here, so no save and no change
    // notification follow from it.
    if (s == app_->settings()) return;
    app_->setSettings(s);
}

// Pairs each section's key, which identifies it, with the title to display, in the order of
// sections().
QVariantList SettingsModel::sectionList() const
{
    QVariantList out;
    for (SettingsSection s : SettingsTexts::sections())
        out << QVariantMap {{QStringLiteral("key"), sectionName(s)}, {QStringLiteral("title"), SettingsTexts::sectionTitle(s)}};
    return out;
}

QString SettingsModel::structureLine() const
{
    return app_ ? SettingsTexts::structureLine(app_->dateString()) : QString();
}

bool SettingsModel::useCustomDate() const { return app_ && app_->useCustomDate(); }
// The custom date and its switch have their own setters in the application model, so they bypass
// edit().
void SettingsModel::setUseCustomDate(bool on)
{
    if (app_) app_->setUseCustomDate(on);
}

// Converts to local time before taking the day; the same instant can fall on a neighbouring day in
// another time zone.
QString SettingsModel::customDate() const
{
    return app_ ? SettingsTexts::dateText(app_->customDate().toLocalTime().date()) : QString();
}

// Encodes the month as one running number, so that adding or subtracting 1 also crosses years.
// March 2025 is 2025 * 12 + 2 = 24302; December 2025 is 24311 and the next number, 24312, is
// January 2026. Returns 0 when there is no valid date.
int SettingsModel::customMonth() const
{
    const QDate d = app_ ? app_->customDate().toLocalTime().date() : QDate();
    return d.isValid() ? d.year() * 12 + d.month() - 1 : 0;
}

// An empty text means no problem. The signal is sent only when the text differs, so repeating the
// same bad entry does not notify again.
void SettingsModel::setDateProblem(const QString& text)
{
    if (dateProblem_ == text) return;
    dateProblem_ = text;
    Q_EMIT dateProblemChanged();
}

// Takes a finished entry: a valid date is stored and true returned; otherwise the date stays as it
// was, the problem text is set and the result is false.
bool SettingsModel::setCustomDateText(const QString& text)
{
    if (!app_) return false;
    const std::optional<QDate> date = SettingsTexts::parseDate(text.trimmed());
    if (!date) {
        // Passes the text untrimmed, so the message quotes exactly what was typed.
        setDateProblem(SettingsTexts::dateProblem(text));
        return false;
    }
    // Clears the message of an earlier failed entry; without this it would stay beside a date that
    // is now valid.
    setDateProblem(QString());
    // The time of day stays as it was: only the day names the folder.
    const QDateTime current = app_->customDate().toLocalTime();
    // Both the new day and the kept time are local, matching how customDate() reads the value
    // back.
    app_->setCustomDate(QDateTime(*date, current.time()));
    return true;
}

// For text that is still being typed: a partial entry such as "2025-03-1" is ignored without a
// message, while a complete date is applied at once. A message already shown stays until a valid
// date arrives.
void SettingsModel::typeCustomDate(const QString& text)
{
    if (SettingsTexts::parseDate(text.trimmed())) setCustomDateText(text);
}

// Expects the "date" text of a cell from monthCells(), which parseDate() accepts as it is, so the
// result needs no check.
void SettingsModel::pickDate(const QString& date) { setCustomDateText(date); }

// Takes the running number of customMonth() and splits it again: 24302 / 12 = 2025 and 24302 % 12
// + 1 = 3, which gives "March 2025".
QString SettingsModel::monthTitle(int month) const
{
    return SettingsTexts::monthTitle(month / 12, month % 12 + 1);
}

// Decodes the running month number in the same way as monthTitle() and describes each cell of the
// grid. For a number that gives no valid month the list is empty.
QVariantList SettingsModel::monthCells(int serial) const
{
    const int year = serial / 12;
    const int month = serial % 12 + 1;
    const QDate chosen = app_ ? app_->customDate().toLocalTime().date() : QDate();
    QVariantList out;
    // Comparing the month number alone is enough for "inMonth", because 42 days cannot reach the
    // same month of another year. Without an application model the chosen day is an invalid date,
    // which equals none of the cells.
    for (const QDate& d : SettingsTexts::monthCells(year, month))
        out << QVariantMap {{QStringLiteral("day"), d.day()},
                            {QStringLiteral("date"), SettingsTexts::dateText(d)},
                            {QStringLiteral("inMonth"), d.month() == month},
                            {QStringLiteral("chosen"), d == chosen}};
    return out;
}

// Like the other switches here, this reads as off when there is no application model.
bool SettingsModel::suggestFromClips() const { return app_ && app_->settings().naming.suggestFromClips; }
void SettingsModel::setSuggestFromClips(bool on)
{
    edit([on](tarvo::AppSettings& s) { s.naming.suggestFromClips = on; });
}

bool SettingsModel::oneJobAtATime() const { return app_ && app_->settings().oneJobAtATime; }
void SettingsModel::setOneJobAtATime(bool on)
{
    edit([on](tarvo::AppSettings& s) { s.oneJobAtATime = on; });
}

QString SettingsModel::appearance() const { return app_ ? app_->settings().appearance : QString(); }
// Goes through the application model's own setter instead of edit(), so whatever that setter does
// besides storing the value still happens.
void SettingsModel::setAppearance(const QString& value)
{
    if (app_) app_->setAppearance(value);
}

bool SettingsModel::autoDestinations() const { return app_ && app_->settings().autoDestinations; }
void SettingsModel::setAutoDestinations(bool on)
{
    // Through the model's own setter: turning it on rescans the volumes at once.
    if (app_) app_->setAutoDestinations(on);
}

bool SettingsModel::verify() const { return app_ && app_->settings().verify; }
void SettingsModel::setVerify(bool on)
{
    edit([on](tarvo::AppSettings& s) { s.verify = on; });
}

// An empty string stands for no warning, since the views receive plain text and not an optional.
QString SettingsModel::verifyOffWarning() const
{
    return SettingsTexts::verifyOffWarning(verify()).value_or(QString());
}

bool SettingsModel::verifyInProxy() const { return app_ && app_->settings().verifyInProxy; }
void SettingsModel::setVerifyInProxy(bool on)
{
    edit([on](tarvo::AppSettings& s) { s.verifyInProxy = on; });
}

QString SettingsModel::verifyPrimary() const { return app_ ? app_->settings().verifyPrimary : QString(); }
void SettingsModel::setVerifyPrimary(const QString& value)
{
    // The choice only matters, and can only be changed, while the primary drive is verified
    // during the proxy render.
    edit([&value](tarvo::AppSettings& s) {
        // While verification during proxies is off the copy stays unchanged, so edit() finds it
        // equal to the current settings and saves nothing. The earlier choice is kept for when the
        // option is turned on again.
        if (s.verifyInProxy) s.verifyPrimary = value;
    });
}

bool SettingsModel::saveVerifyReport() const { return app_ && app_->saveVerifyReport(); }
void SettingsModel::setSaveVerifyReport(bool on)
{
    if (app_) app_->setSaveVerifyReport(on);
}

bool SettingsModel::analyzeClips() const { return app_ && app_->settings().analyzeClips; }
void SettingsModel::setAnalyzeClips(bool on)
{
    edit([on](tarvo::AppSettings& s) { s.analyzeClips = on; });
}

QString SettingsModel::toolsNotice() const
{
    // Nothing is said of missing tools before they have been looked for.
    if (!app_ || !app_->toolsKnown()) return QString();
    // Judges the tools in use against the current settings, so the notice can change with either;
    // both settingsChanged and toolsChanged are forwarded for this reason.
    return SettingsTexts::toolsNotice(app_->settings(), app_->tools()).value_or(QString());
}

// Returns an empty string both when there is no problem and when proxies are on, as decided by
// SettingsTexts::lutNotice().
QString SettingsModel::lutNotice() const
{
    return app_ ? SettingsTexts::lutNotice(app_->settings(), app_->lutProblem()).value_or(QString()) : QString();
}

QVariantList SettingsModel::outputList() const
{
    QVariantList out;
    for (const SettingsTexts::Output& o : SettingsTexts::outputs())
        out << QVariantMap {{QStringLiteral("name"), o.name}, {QStringLiteral("detail"), o.detail}};
    return out;
}

bool SettingsModel::dayReport() const { return app_ && app_->settings().outputs.dayReport; }
void SettingsModel::setDayReport(bool on)
{
    edit([on](tarvo::AppSettings& s) { s.outputs.dayReport = on; });
}

// "found" tells whether some copy of the tool is in use, and "refused" why the user's choice is
// not; the two are independent, so views should not derive one from the other.
QVariantList SettingsModel::toolList() const
{
    QVariantList out;
    if (!app_) return out;
    // The reasons were worked out with the tools in use, off the GUI thread: nothing here asks a
    // disk, so a tool chosen on a disk that does not answer cannot freeze the window.
    for (const SettingsTexts::ToolRow& r : SettingsTexts::toolRows(app_->tools(), app_->toolRefusals()))
        out << QVariantMap {{QStringLiteral("key"), r.key},         {QStringLiteral("name"), r.name},
                            {QStringLiteral("purpose"), r.purpose}, {QStringLiteral("found"), r.path.has_value()},
                            {QStringLiteral("pathLine"), r.pathLine()}, {QStringLiteral("tip"), r.tip()},
                            {QStringLiteral("refused"), r.refused}};
    return out;
}

// Attaches the hardware model on the first visit to the hardware section, so it is not requested
// from here before then.
void SettingsModel::watchHardware()
{
    // Later visits stop here. Connecting again would run the update several times for a single
    // change.
    if (hw_ || !app_) return;
    hw_ = app_->hardware();
    connect(hw_, &HardwareModel::stateChanged, this, &SettingsModel::updateHardwareSummary);
    // The model may already hold a saved check, and no signal will announce what happened before
    // the connection, so the line is brought up to date now.
    updateHardwareSummary();
}

void SettingsModel::updateHardwareSummary()
{
    // The hardware model announces every change of its state (also the status tick's); the line
    // changes only when the summary does.
    const QString summary = hw_ ? hw_->summary() : HardwareText::summary(std::nullopt);
    // Keeps frequent state changes from causing needless redraws. The line has its own signal, so
    // a new summary does not make the views read the other properties again.
    if (hardwareSummary_ == summary) return;
    hardwareSummary_ = summary;
    Q_EMIT hardwareSummaryChanged();
}

} // namespace tarvoapp
