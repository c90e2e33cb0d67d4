#pragma once
// The card report: the central record of one backup generation of one card — where it came from,
// where it went, every file with its hash and its state on every destination, the verification,
// the timing and the clips. It is written as JSON (with text, HTML and hash-list renderings) into
// <card folder>/_REPORT on every destination, and every later operation reads it back from there.

#include "media/LutChoice.h"
#include "media/Clip.h"
#include "media/ClipContent.h"
#include "media/ClipInfo.h"
#include "foundation/Json.h"
#include "media/Thumbnail.h"
#include "media/ProxySettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

namespace tarvo {

class CardFolder;

namespace TarvoVersion {
// The program version written into every report and ASC MHL generation.
inline const QString string = QStringLiteral("0.7.0");
} // namespace TarvoVersion

// The state of a clip's proxy.
enum class ProxyStatus { none, skipped, unsupported, done, failed };
QString rawValue(ProxyStatus status);
std::optional<ProxyStatus> proxyStatusFromRaw(const QString& text);

// One clip in the report.
struct ClipEntry {
    Clip clip;
    std::optional<ClipInfo> info;
    std::optional<QString> probeError;
    ProxyStatus proxyStatus = ProxyStatus::none;
    std::optional<QString> proxyPath;
    std::optional<QString> proxyNote;
    std::optional<double> proxySeconds;
    QList<Thumbnail> thumbnails;        // never stored
    std::optional<LutUse> lut;
    std::optional<ClipContent> content;

    ClipEntry() = default;
    // A clip before its analysis: only the clip, proxy state none.
    explicit ClipEntry(const Clip& clip) : clip(clip) {}

    // True when the proxy was skipped because the original is lighter: state skipped and a note
    // in the current wording or the one older versions wrote.
    bool originalLighter() const;

    QJsonObject toJson() const;
    // "clip" and "proxyStatus" required; throws RecordDecodeError.
    static ClipEntry fromJson(const QJsonValue& value);
};

// A copy on a destination that was moved aside.
struct SetAsideCopy {
    int destination = 0;   // index into the report's destinations
    QString path;
    QString movedTo;
    bool operator==(const SetAsideCopy&) const = default;
};

struct TarvoReport {
    struct Destination {
        QString root;
        QString cardPath;
        QString filesystem;
        int filesOK = 0;
        int filesFailed = 0;
        std::optional<bool> unbuffered;          // read, never written
        std::optional<QString> verifyMethod;     // "read-back", "verify-in-proxy"
        std::optional<QString> verifyNote;
        std::optional<QString> volumeSerial;
        // false: copies on this disk did not keep the card files' dates (its file system refused
        // or dropped them); an append then compares with the dates this backup recorded.
        // Absent: they did, or the run that wrote the report did not look.
        std::optional<bool> keepsDates;
        // Why this disk holds no complete copy of the card, as the run found it by its end (its
        // card folder took no report or no verification result, the disk went or stopped
        // answering): the report printed at the run's end on the other disks says it of this
        // disk. Absent: the disk holds its copy, or the run had not judged the disks.
        std::optional<QString> failure;

        // The report's words for a disk whose copies do not carry the card files' dates, after
        // the disk's name: "does not keep file dates: …".
        static QString datesNotKeptNote();

        Destination() = default;
        Destination(const QString& root, const QString& cardPath, const QString& filesystem,
                    int filesOK, int filesFailed)
            : root(root), cardPath(cardPath), filesystem(filesystem), filesOK(filesOK),
              filesFailed(filesFailed) {}

        QJsonObject toJson() const;
        static Destination fromJson(const QJsonValue& value);
        bool operator==(const Destination&) const = default;
    };

    // A disk of the backup this run did not write to at all, because it was refused before (an
    // append leaves out a disk refused for letter case at the backup or at an earlier append,
    // and does not ask it): it holds none of what this run copied. It is no destination of the
    // run (the files' states have no column for it), yet the card is backed up without it, and
    // every form of the report names it, refused, with why.
    struct LeftOutDisk {
        QString root;
        QString cardPath;
        QString reason;   // why it was refused, as recorded then

        QJsonObject toJson() const;
        static LeftOutDisk fromJson(const QJsonValue& value);
        bool operator==(const LeftOutDisk&) const = default;
    };

    struct FileEntry {
        QString path;
        int64_t size = 0;
        QDateTime modified;
        std::optional<QString> xxh64;
        std::optional<QString> xxh128;
        std::optional<QString> md5;
        std::optional<QString> sourceError;
        QStringList destinations;                      // "pending", "written", "verified", "failed"
        QList<std::optional<QString>> errors;          // per destination
        std::optional<QList<bool>> rewritten;          // per destination

        FileEntry() = default;
        FileEntry(const QString& path, int64_t size, const QDateTime& modified,
                  std::optional<QString> xxh64, std::optional<QString> xxh128,
                  std::optional<QString> md5, std::optional<QString> sourceError,
                  QStringList destinations, QList<std::optional<QString>> errors,
                  std::optional<QList<bool>> rewritten)
            : path(path), size(size), modified(modified), xxh64(std::move(xxh64)),
              xxh128(std::move(xxh128)), md5(std::move(md5)), sourceError(std::move(sourceError)),
              destinations(std::move(destinations)), errors(std::move(errors)),
              rewritten(std::move(rewritten)) {}

        QJsonObject toJson() const;
        static FileEntry fromJson(const QJsonValue& value);
        bool operator==(const FileEntry&) const = default;
    };

    QString tool = QStringLiteral("tarvo");
    QString version = TarvoVersion::string;
    QString hashAlgorithm = QStringLiteral("xxh64");
    std::optional<QStringList> hashAlgorithms;
    std::optional<int> generation;
    std::optional<QString> kind;
    std::optional<QString> project;
    QString cardName;
    QString date;
    QString source;
    QString sourceFilesystem = QStringLiteral("?");
    QDateTime started;
    QDateTime copyFinished;
    QDateTime finished;
    bool verified = false;
    std::optional<bool> verifyPending;
    std::optional<bool> verifyIncomplete;
    // true: written by a run before its end (its copy manifest's "end" record), while its verdict
    // could still change (a disk given up, the run killed): no form of the record says the card
    // is safe to format, and every form says the run is not finished. The run's end writes its
    // records again without it. Our own key "unfinished", written only when true.
    std::optional<bool> unfinished;
    std::optional<double> safeToFormatSeconds;
    std::optional<QStringList> verifyNotes;
    // true: the card was found changed after it was listed for the copy (a file grown or touched,
    // a file added or gone); what changed is the first verification note. The copies may all be
    // verified, yet the card holds what no copy holds: it is not safe to format.
    std::optional<bool> cardChangedAfterCopy;
    std::optional<double> copyPausedSeconds;
    std::optional<double> verifyPausedSeconds;
    std::optional<QList<SetAsideCopy>> setAside;
    int totalFiles = 0;
    int64_t totalBytes = 0;
    // The bytes this run read from the card for its copy, and read back from each destination
    // (the most of any destination, as they are read at once): an append, a finish or a cancelled
    // backup copies only part of totalBytes, and its speeds count only what it moved. Absent in
    // reports written before these were kept: the speeds then count totalBytes.
    std::optional<int64_t> copiedBytes;
    std::optional<int64_t> readBackBytes;
    QList<Destination> destinations;
    // The backup's disks this run left out (see LeftOutDisk); written only when there is one.
    QList<LeftOutDisk> leftOut;
    QList<FileEntry> files;
    QStringList skipped;
    QList<ClipEntry> clips;
    std::optional<ProxySettings> proxy;
    std::optional<QString> proxyEncoder;          // read, never written

    TarvoReport() = default;
    TarvoReport(const QString& cardName, const QString& date, const QString& source,
                const QString& sourceFilesystem, const QDateTime& started,
                const QDateTime& copyFinished, const QDateTime& finished, bool verified,
                int totalFiles, int64_t totalBytes, const QList<Destination>& destinations,
                const QList<FileEntry>& files, const QStringList& skipped);

    // ---- Derived values (computed on every call) ----
    QStringList algorithms() const;
    int generationNumber() const { return generation.value_or(1); }
    bool isRepair() const { return kind && *kind == QLatin1String("repair"); }
    bool isFailed(const FileEntry& entry) const;
    QList<FileEntry> failedFiles() const;
    // The error a file's line gives for destination d: none where it is only the disk's failure
    // as a whole (a disk refused before its first file failed each of them with the disk's
    // reason, which the disk's own line says), so that a file is never named for a disk it was
    // kept out of.
    std::optional<QString> fileError(const FileEntry& entry, int d) const;
    // Whether destination d failed as a whole before its first file (refused, or left out): every
    // file carries the disk's own reason there and none is good there. Its files were never
    // written there: they are left out there, not failed there.
    bool failedBeforeFirstFile(int d) const;
    // The failed files a report lists: those with an error of their own (fileError) or not
    // copied for a reason of their own; a file that failed only where its disk failed as a whole
    // is not listed (the report still fails, by the disk's line).
    QList<FileEntry> listedFailures() const;
    // This report as a later read-back of a card folder found its copies (a Finish that read
    // every copy again): the destination of that card folder fails with `failure`, and each file
    // `bad` names (path, why) is failed there with its reason; the disk's counts follow. What the
    // report said of the disk before is no longer true, so no record written from it says so.
    TarvoReport withFinding(const QString& cardPath, const QString& failure,
                            const QList<std::pair<QString, QString>>& bad) const;
    bool success() const { return failedFiles().isEmpty(); }
    bool safeToFormat() const;
    // A disk of the backup holds no copy of what this run stands for: a destination carries the
    // failure its run found at its end (Destination::failure: the report was written once the
    // run had judged every disk), or the run left a refused disk out (leftOut).
    bool failedDisk() const;
    // Disk by disk, what the card's disks hold where one of them failed or was left out
    // (Msg::disksVerdict, "… — do not format the card."), as the window says it; none while
    // every disk holds the card. Every form of the report (text, HTML, PDF) opens with it, and
    // it is the report's one verdict: no line of it says the card is safe to format.
    std::optional<QString> disksVerdict() const;
    // The verification result is missing on a destination for a reason still open (the run
    // stopped before it was written everywhere), so that the backup is unfinished. A result
    // missing where the run's end found the disk failed is that disk's failure, which the report
    // names; no verification is left to finish for it.
    bool verifyUnfinished() const { return verifyIncomplete.value_or(false) && !failedDisk(); }
    // Written before its run's end (unfinished), and failing nothing yet: the record tells that
    // the run is not finished instead of a verdict.
    bool runUnfinished() const { return unfinished.value_or(false) && failedFiles().isEmpty() && !failedDisk(); }
    // What every form of a record written before its run's end says in place of a verdict.
    static QString runUnfinishedText();
    QList<ClipEntry> contentWarnings() const;
    double copySeconds() const;
    double verifySeconds() const;
    // The bytes the copy speed and the verification speed count (see copiedBytes).
    int64_t copySpeedBytes() const { return copiedBytes.value_or(totalBytes); }
    int64_t verifySpeedBytes() const { return readBackBytes.value_or(totalBytes); }
    double pausedSeconds() const;

    // ---- JSON ----
    QJsonObject toJson() const;
    // Throws RecordDecodeError when a required key is missing or a value has the wrong type;
    // the clip list and the proxy settings are read leniently.
    static TarvoReport fromJson(const QJsonObject& object);
    // The report of the bytes of a report file: RecordDecodeError when they are no JSON object,
    // else as fromJson.
    static TarvoReport fromBytes(const QByteArray& bytes);
    // Pretty-printed, sorted keys, "/" escaped, UTF-8.
    QByteArray jsonData() const;

    // Equal as stored: every coded field (clips by their JSON form; thumbnails do not count).
    bool operator==(const TarvoReport& other) const;

    // The highest generation a report can have: report file names carry it in four digits. A
    // report naming another generation (or one below 1) is not read.
    static constexpr int maxGeneration = 9999;

    // ---- Report files in <card folder>/_REPORT ----
    static QString jsonName(int generation);
    static QString textName(int generation);
    static QString htmlName(const QString& cardName, int generation);
    static QString pdfName(const QString& cardName, int generation);

    // Refuses (TarvoError::failed naming the folder) a card name that cannot safely be part of
    // a file name in the report folder: one that Layout::sanitize would change, or that holds
    // NUL. A card name read from a report on a disk is outside input.
    static void requireSafeCardName(const QString& cardName, const QString& cardPath);
    // <card folder>/_REPORT/<PDF name of this generation>, after requireSafeCardName.
    QString pdfPath(const QString& cardPath) const;

    // Reads a JSON report file: IOError when it cannot be read, is a symbolic link or is larger
    // than RecordFiles::maxBytes; RecordDecodeError when its content is not a report.
    // By path: this computer's own copies (the support folder, tests).
    static TarvoReport read(const QString& path);
    // The report `relative` below the card folder held ("_REPORT/tarvo_report.json"), read through
    // it: a link, another folder or another disk at its path by now is never read.
    static TarvoReport read(const CardFolder& folder, const QString& relative);
    // This generation's JSON, text and HTML files as they are written. Each walks every file of
    // the card: they are made once (the three at once) for all the card folders that take them.
    struct FileTexts {
        QByteArray json, text, html;
    };
    FileTexts texts() const;
    // Writes this generation's JSON, text and HTML files into the card folder held (through it,
    // never by its path: see IO's forms that take a CardFolder); create: never replace
    // (FileExists). `made` are this report's texts(), made once for several folders.
    void writeReports(const CardFolder& folder, bool create) const;
    void writeReports(const CardFolder& folder, bool create, const FileTexts& made) const;
    // The reports and, when asked, the ASC MHL generation and the hash lists.
    void write(const CardFolder& folder, bool includeHashRecords,
               std::optional<bool> createNew = std::nullopt) const;
    // Writes a generation whose verification is no longer pending into a card folder that may
    // already hold parts of it.
    void commit(const CardFolder& folder) const;
    // Whether the card folder held holds this run's own report of its generation (the same
    // generation and the same start, to the second), read through the folder: what proves a folder
    // to be this run's where its identity tells no folder apart. False when it cannot be read.
    bool sameRunIn(const CardFolder& folder) const;

    // ---- Text report ----
    QString summary() const;
    std::optional<QString> frameRateSummary() const;
    // The words of an append's reports (generation 2 on, repairs aside) for the card files it did
    // not copy because the backup already held them; none for a first backup.
    std::optional<QString> earlierFilesNote() const;

    // ---- Hash lists <card folder>/_REPORT/<cardName>.xxh64 and .md5 ----
    QString hashList(const QString& algorithm) const;
    QString hashList() const { return hashList(QStringLiteral("xxh64")); }
    void writeHashLists(const CardFolder& folder, bool merge) const;
    static QStringList listLines(const QByteArray& bytes);
    // The hash value and the path of one line of a list (plain, or escaped as the GNU checksum
    // tools write a name with a backslash, line feed or carriage return); nothing for a line that
    // is neither.
    static std::optional<std::pair<QString, QString>> listEntry(const QString& line);
    // A missing list (or anything but a plain file) counts as empty; one that exists but cannot
    // be read throws its IOError, so that no merge or heal replaces it.
    // The list `listName` (relative to the card folder) and the ASC MHL history both read through
    // the card folder held, into which the lists are written.
    static std::pair<QByteArray, QString> listAndMissed(const CardFolder& folder,
                                                        const QString& listName,
                                                        const QStringList& alsoListed,
                                                        const QString& algorithm);
    static QString notIn(const QByteArray& existing, const QString& newList);
    // The names of this report's hash lists, relative to the card folder ("_REPORT/…").
    QStringList hashListNames() const;
    // Refuses (IOError) a symbolic link where this generation's records go: the "_REPORT" and
    // "ascmhl" folders, the ASC MHL chain, the report files and the hash lists, looked at through
    // the card folder held. Checked before anything is written.
    void refuseLinkedRecords(const CardFolder& folder) const;
    static bool healHashList(const CardFolder& folder, const QString& cardName);
};

} // namespace tarvo
