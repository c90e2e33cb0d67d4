#pragma once
// What the report folder of an earlier backup says, merged over its generations: every report
// that could be read, every file with the generation that last listed it, the clips, the problems
// met while reading, and the answers later work asks of the backup (verified, failed files,
// pending verification, a file's state on one destination).

#include "foundation/DiskHandle.h"
#include "records/Report.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

class CardFolder;

// One file as the reports of a card folder record it.
struct RecordedFile {
    TarvoReport::FileEntry file;   // its entry in the report that recorded it last
    int generation = 1;
    TarvoReport report;            // that report, whole
};

struct CardRecord {
    struct Generation {
        int generation = 1;
        TarvoReport report;
    };

    QString cardPath;
    QList<Generation> generations;             // ascending by generation
    QMap<QString, RecordedFile> files;         // keyed by the relative path as written
    QList<ClipEntry> clips;
    bool reportMissing = false;                // no first-generation report
    std::optional<QString> error;              // why the first report or the folder failed
    QStringList problems;                      // later reports that could not be read
    int highestReportNumber = 0;
    std::optional<QString> volumeSerial;
    bool incomplete = false;                   // latest result missing on another destination
    // Where the card folder lies below its volume's root, asked through the folder held when it
    // was read; none for a record read by path (Columns then asks by the path).
    std::optional<QString> underRoot;

    CardRecord() = default;
    explicit CardRecord(const QString& cardPath) : cardPath(cardPath) {}

    static inline const QString mainReport = QStringLiteral("tarvo_report.json");
    // "^tarvo_report_(\d{4})\.json$", case-insensitive.
    static const QRegularExpression& appendReport();
    // "_report_(\d{4})\.(json|txt|html|pdf)$", case-insensitive.
    static const QRegularExpression& numberedFile();

    // Reads the card folder's reports through the folder held (no link on the way or at a name
    // followed, no other mount entered: a report its path leads to elsewhere by now is never
    // read); never throws (failures are recorded in the record).
    // serial: not given → the folder's own volume serial; given (even as none) → used as is.
    static CardRecord load(const CardFolder& folder, std::optional<int> maxGeneration = std::nullopt,
                           std::optional<std::optional<QString>> serial = std::nullopt);
    // The same by the card folder's path, as it leads now: for the reports over many backups and
    // this computer's own copies of a card folder's reports.
    static CardRecord load(const QString& cardPath, std::optional<int> maxGeneration = std::nullopt,
                           std::optional<std::optional<QString>> serial = std::nullopt);

    // Where one card folder stands in the reports of many files (columnOf and readBack): worked
    // out once per report (the files of one generation share it) and each folder's place below
    // its volume's root asked of the system once, where asking again for every file and every
    // destination read and parsed the mount table each time. Made for one pass over the files (a
    // check, a report) and then dropped, never kept: the next pass asks the system again, and
    // so sees a folder moved or a disk mounted in another's place since.
    class Columns {
    public:
        explicit Columns(const QString& cardPath, std::optional<QString> underRoot = std::nullopt)
            : cardPath_(cardPath), here_(std::move(underRoot)) {}
        // Of the card folder held: its place below its volume's root asked through the folder.
        explicit Columns(const CardFolder& folder);
        int of(const TarvoReport& report, const std::optional<QString>& serial);
        bool readBack(const RecordedFile& file, const std::optional<QString>& serial);

    private:
        struct Known {
            QList<TarvoReport::Destination> destinations; // what the answer depends on
            std::optional<QString> serial;
            int column = -1;
        };
        QString underRoot(const QString& path);
        int work(const TarvoReport& report, const std::optional<QString>& serial);

        QString cardPath_;
        std::optional<QString> here_;        // the card folder's place below its volume's root
        QHash<QString, QString> underRoots_; // path → its place below its volume's root
        QList<Known> known_;
    };

    static QString stateOf(const RecordedFile& file, const QString& cardPath, int position);
    static int destinationIndex(const TarvoReport& report, const QString& cardPath, int position);
    static int columnOf(const TarvoReport& report, const QString& cardPath,
                        const std::optional<QString>& serial);
    static bool readBack(const RecordedFile& file, const QString& cardPath,
                         const std::optional<QString>& serial);
    static bool incompleteElsewhere(const QString& cardPath, const QList<Generation>& generations);

    // Trailing slashes removed and absolute paths standardised; letter case kept, as two folders
    // whose names differ only by case are two folders on a case-sensitive disk.
    static QString normalizedPath(const QString& path);

    QString folderName() const;
    std::optional<QString> project() const;
    std::optional<QDateTime> started() const;
    std::optional<QDateTime> finished() const;
    bool verifyPending() const;
    QStringList failedFiles() const;
    bool verified() const;
};

// How many files of a backup failed or were never read back, over all its destinations.
struct BackupState {
    int failed = 0;
    int unverified = 0;

    BackupState() = default;
    BackupState(int failed, int unverified) : failed(failed), unverified(unverified) {}

    // Read from each card folder's records on its disk (each held at its card folder), within the
    // handles' bound for each (one disk's records read while another's are): a disk that does not
    // answer by then counts for nothing here, as one that holds no records.
    static BackupState of(const QList<DiskHandle>& disks);
    // The same for card folders not yet reached: each reached now, for `ticket`, within `within`.
    static BackupState of(const QStringList& cardPaths, const DiskTicket& ticket = {}, double within = 60);
    bool operator==(const BackupState&) const = default;
};

} // namespace tarvo
