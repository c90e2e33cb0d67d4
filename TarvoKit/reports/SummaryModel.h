#pragma once
// The values of a summary report over many backed-up cards: what it was asked for (inputs), one
// card as the summary shows it with where its figures were read and where its copies lie, the
// slates (first and last clips), the cards grouped by shooting day, and the files a save wrote.
// Plain values; nothing here touches a file.

#include "cards/HistoryEntry.h"
#include "records/CardRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvo {

// One input of a summary: a backup picked in the card history, or a card folder.
struct SummaryInput {
    enum class Kind { entry, folder };
    Kind kind = Kind::folder;
    std::optional<HistoryEntry> entry;   // for Kind::entry
    QString folder;                      // for Kind::folder

    static SummaryInput ofEntry(const HistoryEntry& entry) { return {Kind::entry, entry, {}}; }
    static SummaryInput ofFolder(const QString& folder) { return {Kind::folder, std::nullopt, folder}; }
};

// Where the figures of a card were read.
enum class SummarySource { destination, localCopy, none };

// One copy of a card on one destination.
struct SummaryCopy {
    QString root;
    QString cardPath;
    bool connected = false;
    std::optional<bool> verified;
    QString basis;   // "per the report", "per the history" or empty
    // What a later Verify backup found of this copy, when it outweighs the backup (from the card
    // history, or from the verification reports on the disk).
    std::optional<HistoryCheck> damagedLater;
    // A file failed on this disk at the backup (CopyState::Kind::failed).
    bool failedAtBackup = false;
    bool operator==(const SummaryCopy&) const = default;
};

// The slate of one clip: its name, card, day and start.
struct SummaryClap {
    QString clip;
    QString card;
    QString date;
    std::optional<QString> timecode;
    bool timeOfDay = false;
    std::optional<QDateTime> recorded;
    QString clipPath;
    bool operator==(const SummaryClap&) const = default;

    // Time order: record time, day, clip name (file-manager order), clip path.
    static bool timeLess(const SummaryClap& a, const SummaryClap& b);
    // The same without the record time.
    static bool numberLess(const SummaryClap& a, const SummaryClap& b);
};

// One card of a summary.
struct SummaryCard {
    QString name;
    QString date;
    std::optional<HistoryEntry> entry;
    std::optional<CardRecord> record;
    SummarySource source = SummarySource::none;
    std::optional<QString> readFrom;
    std::optional<QString> localCopy;
    QList<SummaryCopy> copies;

    bool hasReport() const { return record && !record->generations.isEmpty(); }
    QList<ClipEntry> videoClips() const;
    int64_t clipCount() const { return videoClips().size(); }
    int64_t files() const;
    int64_t bytes() const;
    double seconds() const;
    QStringList cameras() const;
    // Every copy verified (CopyStates) and no card file failed: a card "verified, with errors" is
    // not a verified card.
    bool verified() const;
    // The later findings that outweigh the backup, one per copy, oldest first.
    QList<HistoryCheck> damagedLater() const;
    std::optional<SummaryClap> first() const;
    std::optional<SummaryClap> last() const;
};

// The first and last clips of one card, in time and in number order.
struct ClapSet {
    bool allTimed = false;
    std::optional<SummaryClap> firstByTime;
    std::optional<SummaryClap> lastByTime;
    std::optional<SummaryClap> firstByNumber;
    std::optional<SummaryClap> lastByNumber;

    static ClapSet of(const SummaryCard& card);
    // The first and last slates over several cards (a day, or all of them).
    static std::pair<std::optional<SummaryClap>, std::optional<SummaryClap>> of(const QList<SummaryCard>& cards);
};

// Cards shown together: one shooting day, or all cards (empty date).
struct SummaryGroup {
    QString date;
    QList<SummaryCard> cards;

    int64_t clipCount() const;
    int64_t files() const;
    int64_t bytes() const;
    double seconds() const;
    QStringList cameras() const;
    int64_t verifiedCards() const;
    int64_t withoutReport() const;
    std::optional<SummaryClap> first() const;
    std::optional<SummaryClap> last() const;
};

struct SummaryModel {
    QList<SummaryCard> cards;

    // One group per distinct date, in ascending order of the date text.
    QList<SummaryGroup> days() const;
    SummaryGroup total() const { return {QString(), cards}; }
};

// What saving a summary wrote.
struct SummaryFiles {
    QString html;
    std::optional<QString> pdf;
    std::optional<QString> extraHTML;
    std::optional<QString> extraPDF;
    std::optional<QString> extraError;
};

} // namespace tarvo
