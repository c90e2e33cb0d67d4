#pragma once
// What the setup column knows of a card before anything is copied: its volume, files, clips,
// fingerprint, how it relates to the card history, whether its earlier backup can be extended,
// and a name drawn from its clips. Problems of the card come back inside the result; only a
// cancellation is thrown.

#include "cards/HistoryMatcher.h"
#include "cards/HistoryStore.h"
#include "cards/ReelNames.h"
#include "platform/CardVolume.h"
#include "platform/ChildStat.h"
#include "platform/VolumeFacts.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"
#include "copy/Scanner.h"
#include "media/Clip.h"
#include "media/ClipDetector.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarvo {

struct CardInsight {
    QString source;
    std::optional<CardVolume> volume;
    std::optional<QString> filesystem;
    int64_t totalBytes = 0;
    int64_t fileCount = 0;
    QList<SourceFile> files;
    QList<Clip> clips;
    QString fingerprint;
    QString shape;
    std::optional<HistoryMatch> match;
    // When the latest backup of the card (match) did not end complete and verified: the newest
    // earlier backup of the card that did, while the card still holds exactly what it proved.
    std::optional<HistoryMatch> earlierVerified;
    bool appendReachable = false;
    // The roots of the matched backup's disks that did not answer the examination's look (within
    // its bound, through each disk's door): while one is listed, whether the backup can be
    // extended or finished is not known, and the card is examined again once that disk answers.
    QStringList silentDisks;
    std::optional<NameSuggestion> nameSuggestion;
    std::optional<QString> nameNote;
    std::optional<QString> error;
    // When the matched backup was interrupted: how many card bytes finishing it still writes into
    // each of its folders (same order as the entry), counted the way the finishing job counts.
    // inspect() leaves it empty; the window computes it next to the inspection.
    std::optional<QList<int64_t>> finishCardBytes;
    // With it: the card's own bytes the finish still copies (the most any folder lacks, without
    // the reserves); 0 when the interrupted run copied everything and only its verification is
    // left.
    std::optional<int64_t> finishLeftBytes;
    // With it: the card files the finish still writes into some folder (the most any folder
    // lacks); a part file the interrupted run left counts, even one that holds every byte. 0 when
    // every folder holds every file under its name.
    std::optional<int64_t> finishLeftFiles;

    CardInsight() = default;
    explicit CardInsight(QString source) : source(std::move(source)) {}

    // No files now, though the history knew some: the card was emptied since its backup.
    bool isEmptied() const { return fileCount == 0 && match && match->removed > 0; }
};

namespace CardExaminer {

// What a look at a folder of another disk found: there, not there, or no answer within its bound.
enum class FolderLook { there, absent, silent };

// The machine's answers the inspection relies on; each may be replaced.
struct Checks {
    std::function<std::optional<CardVolume>(const QString&)> volumeOf;
    std::function<std::optional<QString>(const QString&)> identify;
    std::function<bool(const QString&)> isVolumeRoot;
    // A folder of a destination disk (an earlier backup's card folder or root): looked at through
    // that disk's door, bounded, never on the asking thread.
    std::function<FolderLook(const QString&)> folderLook;
    // Whether a path's disk responds at all. A card that stays silent is left unread: a thread
    // blocked on such a disk never returns. A card that could not be asked (no child process could
    // be started) is left unread too, but is not said to be silent. Unset: every disk is taken to
    // respond.
    std::function<ChildStat::Reply(const QString&)> answers;

    // The real machine (or the fake one the roots describe).
    static Checks machine(const SystemRoots& roots = {});
};

// The error text of a card whose disk stays silent.
QString notAnswering();
// The error text of a card that could not be asked.
QString notAsked();

// Throws CancelledError when isCancelled answers true.
CardInsight inspect(const QString& folder, const std::optional<HistoryStore>& store,
                    const std::optional<QList<HistoryEntry>>& history,
                    const std::function<bool()>& isCancelled = {}, const Checks& checks = Checks::machine());

// The path is the mount point of its volume, and not "/".
bool isVolumeRoot(const QString& path, const SystemRoots& roots = {});

} // namespace CardExaminer
} // namespace tarvo
