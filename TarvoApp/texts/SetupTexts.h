#pragma once
// The texts and small rules of the setup column: file-system labels, the facts line of a
// destination, the after-copy rows and their one-line summary, the short LUT wording, the space
// bar of a destination and the start bar. Pure functions of their arguments, tested by table;
// the views only lay them out.

#include "texts/Shortcuts.h"

#include "cards/Volumes.h"
#include "copy/Space.h"
#include "media/Tools.h"
#include "media/Luts.h"
#include "settings/AppSettings.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvoapp {

// The probed state of one destination root.
struct DestinationStatus {
    int64_t free = 0;
    int64_t total = 0;
    int64_t blockSize = 0;  // the block or cluster its file system gives files space in; 0 unknown
    QString format;
    bool exists = false;
    bool checking = false;
    // Why nothing is known of the disk, when its last question told nothing: its disk did not
    // answer it (or a call of this program on it has not come back yet), or no helper process
    // could ask it (the program's launchers do not answer: nothing is said against the disk).
    bool silent = false;
    bool unasked = false;
    std::optional<QString> connection;
    std::optional<QString> volume;
    std::optional<QString> label;

    bool operator==(const DestinationStatus&) const = default;

    // What is known of a root before its first probe has come back.
    static DestinationStatus unprobed();
};

namespace DiskFormat {
// The display name of a file-system type, case-blind; a name not known comes back unchanged,
// and "?" (the type could not be read) is said to be unknown.
QString label(const QString& fsType);
inline const QString unknownFormat = QStringLiteral("file system unknown");
// A disk the program could not ask (no helper process could be started): a destination's tile
// and a card's say it alike.
inline const QString notCheckedNoHelper =
    QStringLiteral("Not checked: Kestrix could not start the helper process that asks the disks");
} // namespace DiskFormat

namespace DestinationTile {
// "<free> free of <total> · <format> · <connection>", empty pieces left out.
QString facts(const DestinationStatus& status);
// The name of a root: its last component (trailing slashes do not count; the root directory is
// "/"), or the whole root when that is empty.
QString name(const QString& root);
// "…/<date>/<card name>/": the card folder below the roots; "<card name>" unless exactly one
// card is ticked.
QString pathPreview(const QString& date, const std::optional<QString>& onlyCardName);

// How a line is coloured: "text2", "warn" or "danger".
struct ToneText {
    QString text;
    QString tone;
    bool operator==(const ToneText&) const = default;
};
// The tile's second line: "Checking…", the facts, "Disk does not answer", "Not checked: …" (no
// helper process could ask the disk), or "Disk not connected".
ToneText statusLine(const DestinationStatus& status);
// The compact row's line: "checking…", "<free> free" (warn below 5 % free), "does not answer",
// "not checked", or "not connected".
ToneText compactLine(const DestinationStatus& status);
// What the start bar says against starting while the destination named `name` is not there to be
// written: "<name> does not answer.", "<name> could not be checked: …", or "<name> is not connected.".
QString notThere(const QString& name, const DestinationStatus& status);
// The advice under a tile whose disk has a file system without journal (FAT, exFAT); none else.
std::optional<QString> formatNotice(const QString& fsType);

inline const QString noDestinations = QStringLiteral("Add two disks \u2014 each card is written to both at once.");
inline const QString oneDestination = QStringLiteral("Only one destination \u2014 two independent copies are recommended.");
// The notice for one destination root, none for none or several.
std::optional<QString> countNotice(int roots);
// A root whose probe has come back without finding it, or whose disk does not answer: its number
// is drawn on the danger fill. One that could not be asked is not held against its disk.
bool missing(const DestinationStatus& status);

inline const QString stepTitle = QStringLiteral("2 \u00B7 Destinations");
inline const QString rescanTip = QStringLiteral("Check free space and connections again");
inline const QString addDisk = QStringLiteral("Add disk");
inline const QString removeTip = QStringLiteral("Remove this destination");
inline const QString autoLabel = QStringLiteral("Add connected disks automatically");
inline const QString autoTip = QStringLiteral(
    "A writable external disk that doesn't look like a card joins the destinations when it's connected and "
    "leaves when it's unplugged. A disk you removed by hand isn't added again.");
} // namespace DestinationTile

namespace AfterCopyTexts {
// The short name of a built-in LUT's curve ("C-Log3", "LogC3", "Film Gen 5").
QString curveShort(const tarvo::BuiltinLut& lut);
// Which LUT proxies are rendered with, in two or three words.
QString lutShort(const tarvo::ProxySettings& proxy, const tarvo::LutCatalog& luts);
// The built-in LUT the settings ask for by id when the catalogue no longer holds it: proxies are
// then rendered without any LUT, which the person has to be told. Empty while the LUT is there
// or none is asked for by id.
std::optional<QString> missingLut(const tarvo::ProxySettings& proxy, const tarvo::LutCatalog& luts);
// "<name> is no longer installed — proxies get no LUT".
QString missingLutLine(const QString& name);

inline const QString stepTitle = QStringLiteral("3 \u00B7 After copy");
inline const QString editSettings = QStringLiteral("Edit settings");
inline const QString warnLine = QStringLiteral("Without verification you can't be sure the data on the disk is good.");
inline const QString toolsMissing = QStringLiteral(
    "ffmpeg/ffprobe not found \u2014 thumbnails and proxies will be skipped, copy and verification will run.");
// The missing-tools notice: only while analysis or proxies are asked for and ffmpeg or ffprobe
// is not found.
std::optional<QString> toolsNotice(const tarvo::AppSettings& settings, const tarvo::ExternalTools& tools);
} // namespace AfterCopyTexts

struct AfterCopyRow {
    enum class Kind { verify, verifyInProxy, analysis, proxy, report };

    Kind kind = Kind::verify;
    QString label;
    QString value;
    bool on = false;
    bool warn = false;
    bool disabled = false;
    // The line under a row in warning; empty gives the row's usual warning.
    QString warnText;

    bool operator==(const AfterCopyRow&) const = default;

    // The line under the row: empty unless the row is in warning.
    QString warnLine() const;

    // Always five rows, in the order of Kind.
    static QList<AfterCopyRow> rows(const tarvo::AppSettings& settings, const tarvo::LutCatalog& luts);
    // The compact step's one line.
    static QString line(const tarvo::AppSettings& settings);
    // The settings page a row's link opens ("verify", "analysis", "proxy", "report").
    static QString section(Kind kind);
    static QString kindName(Kind kind);
    // "Verify settings", "Analysis settings", …: the tool tip of the row's link to its page.
    static QString sectionTip(Kind kind);
    // The tool tip of the row's mark: why it cannot be switched, else what a click does.
    QString markTip() const;
    // The mark can be clicked: not the report's, not a disabled row, not while a start is prepared.
    bool markEnabled(bool starting) const;
    // The value is a code name (the hash) and is set in the monospaced face.
    bool monoValue() const;
};

// The bar of used and needed space inside a connected destination's tile.
struct SpaceBar {
    enum class State { normal, tight, short_ };

    State state = State::normal;
    double usedFraction = 0;
    double needFraction = 0;
    // The line under the bar; empty in the normal state.
    QString line;

    static SpaceBar of(const DestinationStatus& info, int64_t need);
    static QString stateName(State state);
    // The palette role of the need segment: "danger", "warn" or "accentBar".
    static QString needTone(State state);
};

// The texts of the start bar.
namespace StartBar {

// The shortcut of the start button; the hint that names it is built from it.
inline const QString& startShortcut = Shortcuts::start;

inline const QString pickACard = QStringLiteral("Pick a card");
inline const QString checking = QStringLiteral("Checking the cards, the LUT and the proxy folder\u2026");

// "n card(s) → d disk(s)".
QString counts(int cards, int disks);
// " · <size>" when the size is known and above 0, else empty.
QString sizePiece(std::optional<int64_t> selectedBytes);
// The message line: the start problem, else the checking note while starting, else none.
std::optional<QString> message(const std::optional<QString>& startProblem, bool starting);
bool messageIsProblem(const std::optional<QString>& startProblem);
// "Add to queue" while new jobs would wait, else "Start offload".
QString buttonTitle(bool startQueues);
// The shortcut hint, shown only while Start is possible.
QString hint(bool canStart);

} // namespace StartBar

} // namespace tarvoapp
