#pragma once
// The parts of the application model and what each asks of the others. AppModel, the one object
// the views read, keeps what belongs to the whole window (the settings, the tools, the notices,
// the pickers, the status tick) and owns one part per screen: the setup column
// (setup/SetupColumn), the queue column (queue/QueueColumn) and the quit (quit/QuitFlow). Each
// part keeps its own state and rules; what it needs of the window or of another part it asks
// through the faces below, never through another's fields.

#include "desktop/Alerts.h"
#include "model/ModelServices.h"
#include "model/PickerStart.h"

#include "cards/HistoryEntry.h"
#include "cards/LeftBehind.h"
#include "cards/RateMemory.h"
#include "copy/Space.h"
#include "cards/Volumes.h"
#include "foundation/DiskHandle.h"
#include "platform/ChildStat.h"
#include "platform/MainThread.h"
#include "settings/AppSettings.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo {
class SerialQueue;
} // namespace tarvo

namespace tarvoapp {

class JobItem;
class VerifyItem;
class WorkItem;

// What every part asks of the window it belongs to (AppModel).
class ModelWindow {
public:
    virtual const ModelServices& services() const = 0;
    virtual bool isPreview() const = 0;
    virtual const tarvo::LutCatalog& luts() const = 0;
    // The settings and the tool paths in use, as the window holds them; every assignment saves.
    virtual const tarvo::AppSettings& settings() const = 0;
    virtual void setSettings(const tarvo::AppSettings& settings) = 0;
    virtual const tarvo::ExternalTools& tools() const = 0;
    virtual bool toolsKnown() const = 0;
    virtual QString supportFolder() const = 0;
    // The model as a whole changed: the lists are read again and every derived value announced.
    virtual void changed() = 0;
    // Only values derived from a part's state changed (a count on a button): announced without
    // reading the lists again.
    virtual void announceState() = 0;
    // The alert of the window: a message, or a notice joined to the one shown.
    virtual void setMessage(const std::optional<QString>& text) = 0;
    virtual void addNotice(const QString& text) = 0;
    // The pickers, each opening where it was left (see PickerStart).
    virtual std::optional<QString> pickFolder(PickerKind kind, const QString& title) = 0;
    virtual QString pickerStart(PickerKind kind) const = 0;
    virtual void rememberPick(PickerKind kind, const QString& picked, bool file) = 0;
    // The rows of the queue column read their jobs again (a history read brings what a later
    // "Verify backup" found of a finished card's copies).
    virtual void rereadJobRows() = 0;

protected:
    ~ModelWindow() = default;
};

// What the other parts read of the setup column.
class SetupPart {
public:
    virtual const QList<tarvo::VolumeItem>& volumes() const = 0;
    virtual const QHash<QString, tarvo::CardInsight>& insights() const = 0;
    // Every card the Cards column shows, volumes and folders added by hand.
    virtual QStringList allSources() const = 0;
    // A card is being read (some card: the memory a job freed waits for the readings to end).
    virtual bool inspecting() const = 0;
    // The card at `path` does not answer (see the card watch).
    virtual bool cardSilent(const QString& path) const = 0;
    virtual void inspect(const QString& path) = 0;
    virtual void refreshVolumes() = 0;

protected:
    ~SetupPart() = default;
};

// What the other parts read of the queue column.
class QueuePart {
public:
    // The work of the queue in its order: backups, verify-backup jobs and other long work.
    virtual const std::vector<std::shared_ptr<WorkItem>>& workItems() const = 0;
    virtual const std::vector<std::shared_ptr<JobItem>>& jobItems() const = 0;
    virtual const std::vector<std::shared_ptr<VerifyItem>>& verifyItems() const = 0;
    // Reading or writing disks, a day report or the summary under way.
    virtual bool anyBusy() const = 0;
    // The paused backup the card now listed at `path` belongs to.
    virtual std::shared_ptr<JobItem> pausedJobOf(const QString& path) const = 0;
    // The backup in progress here (waiting, running or paused) that reads the card at `path`, or
    // that writes in a card folder of the history entry: that backup is not offered to be
    // finished, added to or put aside while it goes on.
    virtual std::shared_ptr<JobItem> runningJobOf(const QString& path) const = 0;
    virtual std::shared_ptr<JobItem> runningJobOf(const tarvo::HistoryEntry& entry) const = 0;
    // A new backup would wait behind the queue's work.
    virtual bool startQueues() const = 0;
    virtual int backupJobCount() const = 0;
    // The card folders of the day `date` that backups started here took (a run that copied; one
    // refused before copying took none).
    virtual QSet<QString> foldersTaken(const QString& date) const = 0;
    // What the jobs not finished still have to write on each destination volume.
    virtual QList<tarvo::VolumeDemand> demandsLeft() const = 0;
    // The card history; none until it has been read.
    virtual const std::optional<QList<tarvo::HistoryEntry>>& history() const = 0;
    // What cancelled backups left on the disks.
    virtual const QList<tarvo::LeftFolder>& leftBehind() const = 0;
    virtual const tarvo::RateMemory& rates() const = 0;
    // Takes a backup the setup column started.
    virtual void enqueue(std::shared_ptr<JobItem> item) = 0;
    // A card's reading ended: the memory a job's end freed may go back now.
    virtual void releaseMemoryWhenSettled() = 0;

protected:
    ~QueuePart() = default;
};

// What the other parts read of the quit.
class QuitPart {
public:
    // The user chose to quit: no new work starts, the running work is cancelled.
    virtual bool terminating() const = 0;
    // Some work ended: a confirmed quit goes ahead once nothing is busy any more.
    virtual void workEnded() = 0;

protected:
    ~QuitPart() = default;
};

// What every part has of the window: its services, its settings and tools (read-only here: a
// change goes through the window, which saves and announces it), and the window's announcements,
// notices, pickers and alerts.
class ModelPart {
protected:
    explicit ModelPart(ModelWindow& window)
        : window_(window), services_(window.services()), isPreview_(window.isPreview()),
          settings_(window.settings()), tools_(window.tools())
    {
    }

    void changed() { window_.changed(); }
    void announceState() { window_.announceState(); }
    void setSettings(const tarvo::AppSettings& settings) { window_.setSettings(settings); }
    void setMessage(const std::optional<QString>& text) { window_.setMessage(text); }
    void addNotice(const QString& text) { window_.addNotice(text); }
    QString supportFolder() const { return window_.supportFolder(); }
    std::optional<QString> pickFolder(PickerKind kind, const QString& title) { return window_.pickFolder(kind, title); }
    void playSound(Alerts::Sound sound) const;
    void requestAttention() const;
    int ask(const QString& message, const QString& detail, const QStringList& buttons) const;
    int askFollowingFocus(const QString& message, const QString& detail, const QStringList& buttons,
                          const std::function<void(int)>& focused) const;

    ModelWindow& window_;
    const ModelServices& services_;
    const bool isPreview_;
    const tarvo::AppSettings& settings_;
    const tarvo::ExternalTools& tools_;
};

// How long a reader of the card history waits for its lock, and how many entries it keeps.
constexpr double historyLockTimeout = 5.0;
constexpr int historyMaxEntries = 5000;

// Posts work to the GUI thread; it runs only while the part exists.
template <typename Part, typename Work>
void post(QPointer<Part> guard, Work work)
{
    tarvo::postToMain([guard, work = std::move(work)]() mutable {
        if (guard) work(*guard);
    });
}

// Disk questions that may hang: each on a thread of its own, so that one stuck disk never holds
// up the next question; the answer comes back through post().
void background(std::function<void()> work);

// Whether the disk that holds a path answers, asked from a child process: a thread of this
// process that asks a disk which has stopped answering waits for good and cannot be ended.
bool answers(const QString& path);

// Why a path is not looked at now, asked the same way: its disk did not answer, or no child
// process could be started to ask it (which says nothing against the disk); none when it answered.
std::optional<QString> notReadable(const QString& path);

// What `look` finds of a path on a disk that may hang (a destination, a card folder of an earlier
// backup): the disk is asked from a child process first, and the look is then made through the
// disk's door (DiskHandle::lookOf), within the usual bound, never on the asking thread: a disk that answered
// the child and holds the next call keeps the door's thread, not this one, and later looks are told
// at once. None when the disk did not answer (or a call of this process still waits on it).
// `look` must own what it reads (captures by value): one left behind may return after its caller.
template <class T>
std::optional<T> lookOnDisk(const QString& path, const std::function<T()>& look)
{
    if (tarvo::DiskHandle::heldAt(path) || !answers(path)) return std::nullopt;
    return tarvo::DiskHandle::lookOf<T>(path, look, tarvo::ChildStat::answerLimit);
}

// Whether a path exists, looked at as lookOnDisk does (false when its disk does not answer).
bool exists(const QString& path);

// The lines of day reports, verify-backup jobs and summary reports go where every other line of
// the program goes: the system log and standard error.
void logLine(const QString& line);

// Finishes what a work queue holds by the deadline; a queue still busy then (its work stuck on a
// disk that does not answer) is left running, named in the system log, and an idle queue of the
// same name takes its place. False when it was left behind.
bool drainOrLeave(std::unique_ptr<tarvo::SerialQueue>& queue, std::chrono::steady_clock::time_point deadline);

} // namespace tarvoapp
