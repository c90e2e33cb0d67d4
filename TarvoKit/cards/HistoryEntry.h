#pragma once
// The records of the card history: one entry per backed-up card with the volume it was on, where
// its copies lie and the generations of copies made into them, plus the outcome of one write to
// the history. Entries are plain values, coded to and from the JSON of "history.json".

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvo {

// The volume a card was on when it was backed up.
struct HistoryCard {
    std::optional<QString> identity;
    QString fsSerial;
    int64_t capacity = 0;
    std::optional<QString> label;
    std::optional<QString> filesystem;

    HistoryCard() = default;
    HistoryCard(std::optional<QString> identity, QString fsSerial, int64_t capacity,
                std::optional<QString> label, std::optional<QString> filesystem);

    // "fsSerial" and "capacity" always, the optional keys only when present.
    QJsonObject toJson() const;
    // "fsSerial" and "capacity" required; throws RecordDecodeError.
    static HistoryCard fromJson(const QJsonValue& value);
    bool operator==(const HistoryCard& other) const;
};

// Where one copy of the card lies.
struct HistoryDestination {
    QString root;       // the destination root as the job was given it
    QString cardPath;   // the card folder on it
    // Why this disk holds no complete copy of the backup while another disk does (its first
    // error); none when it holds one, or when nothing failed.
    std::optional<QString> failure;

    HistoryDestination() = default;
    HistoryDestination(QString root, QString cardPath);

    // Refused for letter case (Msg::namesDifferOnlyByCase): its file system cannot keep names of
    // the card that differ only by case. It never takes the card's files: every later append or
    // finish of the backup leaves it out, and needs it neither there nor connected.
    bool refusedForCase() const;

    QJsonObject toJson() const;
    // Both keys required; throws RecordDecodeError.
    static HistoryDestination fromJson(const QJsonValue& value);
    bool operator==(const HistoryDestination& other) const;
};

// One copy run into the card folders.
struct HistoryGeneration {
    int64_t seq = 1;
    QString kind;       // "full", "append" or "repair"
    QDateTime finished;
    int64_t files = 0;
    int64_t bytes = 0;
    bool verified = false;

    HistoryGeneration() = default;
    HistoryGeneration(int64_t seq, QString kind, QDateTime finished, int64_t files, int64_t bytes,
                      bool verified);

    QJsonObject toJson() const;
    // All six keys required; throws RecordDecodeError.
    static HistoryGeneration fromJson(const QJsonValue& value);
    bool operator==(const HistoryGeneration& other) const;
};

// What a later "Verify backup" of one of the entry's card folders found. It stands beside the
// record of the backup and never changes what the backup itself proved.
struct HistoryCheck {
    QString cardPath;
    QDateTime checked;
    bool proved = false;    // every file matched its record
    int64_t damaged = 0;    // files changed, missing or unreadable

    HistoryCheck() = default;
    HistoryCheck(QString cardPath, QDateTime checked, bool proved, int64_t damaged);

    QJsonObject toJson() const;
    // "cardPath", "checked" and "proved" required; throws RecordDecodeError.
    static HistoryCheck fromJson(const QJsonValue& value);
    bool operator==(const HistoryCheck& other) const;
};

// One backed-up card.
struct HistoryEntry {
    QString id;
    std::optional<HistoryCard> card;
    QString source;
    QString cardName;
    QString date;
    std::optional<QString> project;
    QDateTime finished;
    bool success = false;
    bool verified = false;
    std::optional<int64_t> failedFiles;
    QStringList hashAlgorithms{QStringLiteral("xxh64")};
    int64_t files = 0;
    int64_t bytes = 0;
    QString fingerprint;
    QString shape;
    std::optional<QString> fileList;
    QList<HistoryDestination> destinations;
    QList<HistoryGeneration> generations;
    QStringList reels;
    bool unfinished = false;
    // The run proved its copies and committed their records, but did not come to its end: its
    // PDF reports, the end records of its card folders or its day-report lines may be missing
    // on some disk (it was killed, or the program quit, while it wrote them). Still one backup of
    // the card, told once; Finish, or the next run into its folders, completes what is missing.
    bool reportsUnfinished = false;
    // An unfinished backup that no longer needs the user: a later complete backup of the same card
    // holds every file it knew (that backup's id), or the user put it aside.
    std::optional<QString> supersededBy;
    bool dismissed = false;
    // Later "Verify backup" runs of its card folders, the newest of each folder ("laterChecks",
    // stored only when there is one).
    QList<HistoryCheck> laterChecks;
    // The card files the backup could not read from the card: how many ("unreadableFiles") and
    // the first five of them ("unreadable"), stored only when there is one. They are on no disk,
    // whatever the disks hold of the rest.
    int64_t unreadableFiles = 0;
    QStringList unreadable;

    HistoryEntry() = default;
    HistoryEntry(QString id, QString source, QString cardName, QString date, QDateTime finished);

    // The stored form: "failedFiles" only when not successful (0 when none is known), "fileList"
    // always "history/<id>.files.gz", "unfinished", "reportsUnfinished", "supersededBy" and
    // "dismissed" only when set,
    // "card" and "project" as null when absent, dates in UTC with whole seconds.
    QJsonObject toJson() const;
    // "id" and "finished" required, everything else defaulted when missing or null; a value of
    // the wrong type throws RecordDecodeError.
    static HistoryEntry fromJson(const QJsonValue& value);
    // Field by field; texts compared as canonically equivalent Unicode.
    bool operator==(const HistoryEntry& other) const;
    // Unfinished, and neither superseded by a later complete backup nor put aside by the user.
    bool isOpenUnfinished() const { return unfinished && !supersededBy && !dismissed; }
    // Something of the backup is left for a Finish to do: its copy or verification (unfinished),
    // or only its reports (reportsUnfinished).
    bool needsFinish() const { return unfinished || reportsUnfinished; }
    // The first later check that did not prove its folder, made after the backup's last record
    // (a repair or append written after it copies again and is proved by its own run).
    std::optional<HistoryCheck> damagedLater() const;
};

// The outcome of one attempt to change the history.
enum class HistoryWrite { written = 0, unchanged = 1, busy = 2, failed = 3 };

QString rawValue(HistoryWrite value);

} // namespace tarvo
