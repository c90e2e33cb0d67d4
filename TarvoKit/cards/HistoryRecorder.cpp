#include "cards/HistoryRecorder.h"

#include "cards/CardFingerprint.h"
#include "cards/HistoryJournal.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "foundation/AppSupport.h"
#include "platform/ThreadWork.h"
#include "platform/ChildStat.h"
#include "platform/EndSignals.h"
#include "platform/PathText.h"
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace tarvo::HistoryRecorder {

namespace {

constexpr int maxEntries = 5000;

struct Queued {
    Pending pending;
    bool reported = false;
};

// A record in its first attempt: it is in no queue yet, but the end of the process must wait for
// it, and name it when it is still not written then.
struct InFlight {
    quint64 id = 0;
    QString what;
    QString folder;
    QString card;
    QDateTime made;
    bool reported = false;
};

// Process-wide and never destroyed: the retry thread and the exit report may still use it while
// static objects are torn down.
struct State {
    std::mutex gate;
    std::deque<Queued> pending;
    std::deque<InFlight> inFlight;
    quint64 nextId = 0;
    bool retrying = false;
    bool exitHandled = false;
    std::atomic<double> waitLimit{60.0};
    std::atomic<double> retryDelay{5.0};
    std::atomic<double> exitWait{60.0};
};

QString whenText(const QDateTime& date)
{
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

State& state()
{
    static State* s = new State;
    return *s;
}

// A process that ends normally (main returns, exit()) while records wait for a busy history:
// the retry thread goes on writing them while the end waits, up to its bound, and whatever is
// still queued then is named in the system log. The window's own end drains the queue before it
// ends the process without this.
void atExit()
{
    drain(exitWait());
    reportUnwritten();
}

// How long a process asked to end by a signal waits for queued records: whoever sent it (a
// session's end, a service manager, a terminal's Ctrl+C) expects it to go within seconds, and
// kills it not long after.
constexpr double signalWaitLimit = 10.0;

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t signalSeen = 0;
std::atomic<bool> stopWaiting {false};

void onEndSignal(int sig)
{
    // A third request to end is not waited out at all.
    if (signalSeen >= 2) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    // A second one ends the wait: the records still unwritten are named, and the process ends.
    if (signalSeen == 1) {
        signalSeen = 2;
        stopWaiting = true;
        return;
    }
    signalSeen = 1;
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(signalPipe[1], &byte, 1);
}

// The records queued or in their first attempt, counted at once: a record moves from one to the
// other under the same lock, and is never missed between them.
int unsettled()
{
    State& s = state();
    std::lock_guard guard(s.gate);
    return int(s.pending.size() + s.inFlight.size());
}

// Waits until no record is queued or in its first attempt, the time is up, or `stop` says so.
bool drainUnless(double timeout, const std::atomic<bool>* stop)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeout));
    for (;;) {
        if (unsettled() == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline || (stop && stop->load())) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The process was asked to end: the records get their time, what is left is named, and the
// process then ends by the same signal, as it would have without us.
[[noreturn]] void endBySignal(int sig)
{
    const int queued = unsettled();
    const double wait = std::min(exitWait(), signalWaitLimit);
    if (queued > 0) {
        const char* name = ::sigabbrev_np(sig);
        systemLog(QStringLiteral("history: ended by signal %1%2 with %3 card-history record(s) still to write; "
                                 "waiting up to %4 s for them (a second signal ends the wait)")
                      .arg(sig)
                      .arg(name ? QStringLiteral(" (SIG%1)").arg(QString::fromLatin1(name)) : QString())
                      .arg(queued)
                      .arg(wait));
        if (drainUnless(wait, &stopWaiting)) systemLog(QStringLiteral("history: every queued record written before the end"));
        reportUnwritten();
        // A death by signal runs no exit handler: the lines that name what was not written reach
        // the log now, within the log's own bound, or never.
        flushSystemLog(2.0);
    }
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), sig);
    for (;;) ::pause();
}

// A process without a window of its own (a test, a bench, a command-line run) ends at any of the
// usual requests to end (a closed terminal's SIGHUP, SIGINT, SIGQUIT, SIGTERM) on the spot by
// default, and its queued records with it, without a word. Where the program has not taken these
// signals itself (the window takes them as its Quit, and drains the queue on its way out), they
// come here. The handler only writes a byte; a thread does the rest.
// Looked at again each time a record is queued: the program may have let go of the signals since.
void catchEndSignals()
{
    static const bool ready = [] {
        if (::pipe2(signalPipe, O_CLOEXEC) != 0) return false;
        std::thread([] {
            pthread_setname_np(pthread_self(), SerialQueue::threadName(QStringLiteral("tarvo.history-end")).constData());
            unsigned char byte = 0;
            while (::read(signalPipe[0], &byte, 1) != 1) {
            }
            endBySignal(int(byte));
        }).detach();
        return true;
    }();
    if (!ready) return;
    EndSignals::take(onEndSignal, EndSignals::Over::defaultOnly);
}

// What the exit handler and the retry thread use at the end is built before the handler is
// registered: a static built after it would be destroyed before it runs.
void prepareForExit()
{
    HistoryEntry sample(HistoryStore::newId(QDateTime::currentDateTimeUtc()), QStringLiteral("/"), QStringLiteral("-"),
                        QStringLiteral("2000-01-01"), QDateTime::currentDateTimeUtc());
    QList<HistoryEntry> entries;
    (void)HistoryJournal::apply(HistoryJournal::encode(HistoryJournal::Step{{sample}, {}}, QString()), entries, QString());
    (void)Msg::historyNotWritten();
    (void)whenText(sample.finished);
    std::atexit(atExit);
}

void sleepSeconds(double seconds)
{
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void retryLoop(const LogFn& log)
{
    State& s = state();
    for (;;) {
        Pending first;
        {
            std::lock_guard guard(s.gate);
            if (s.pending.empty()) {
                s.retrying = false;
                return;
            }
            first = s.pending.front().pending;
        }
        const HistoryWrite result = attempt(first, log);
        if (result == HistoryWrite::busy) {
            // Still first in the queue: nothing behind it may overtake it, and it is never given up.
            sleepSeconds(s.retryDelay.load());
            continue;
        }
        // A history that cannot be written (a newer version's file, a disk error) does not
        // become writable by trying again: the attempt has said "not written" once, and the
        // records behind this one are not held up by it.
        if (result != HistoryWrite::failed && log)
            log(QStringLiteral("history: the ") + first.what + QStringLiteral(" record written after the history was busy"));
        {
            std::lock_guard guard(s.gate);
            s.pending.pop_front();
        }
        if (first.done) first.done(true);
    }
}

void startRetryThread(const LogFn& log)
{
    ThreadWork::detach(QStringLiteral("tarvo.history-retry"), [log] { retryLoop(log); });
}

// A card folder as a history names it: standardised, without trailing slashes, its letters as
// written (two folders whose names differ only by case are two folders on a case-sensitive disk).
QString normalised(const QString& path)
{
    QString p = path.startsWith(QLatin1Char('/')) ? QDir::cleanPath(path) : path;
    return trimmingTrailingSlash(p);
}

// The folder's real path, every link on its way resolved; none when it has none (gone, not an
// absolute path) or its disk does not answer: a disk that hangs is asked from a child first, so
// that a record waiting on the history is not held by it.
std::optional<QString> realFolder(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')) || !ChildStat::answers(path, ChildStat::answerLimit)) return std::nullopt;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) return std::nullopt;
    return normalised(real);
}

// The last two names of a card folder's path: its date folder and its own. A link can stand for
// the disk or a folder above them, so a folder recorded through one ends as the real one does.
QString dateAndCard(const QString& path)
{
    const qsizetype last = path.lastIndexOf(QLatin1Char('/'));
    if (last <= 0) return path;
    const qsizetype before = path.lastIndexOf(QLatin1Char('/'), last - 1);
    return path.mid(before + 1);
}

} // namespace

double waitLimit() { return state().waitLimit.load(); }
void setWaitLimit(double seconds) { state().waitLimit.store(seconds); }
double retryDelay() { return state().retryDelay.load(); }
void setRetryDelay(double seconds) { state().retryDelay.store(seconds); }
double exitWait() { return state().exitWait.load(); }
void setExitWait(double seconds) { state().exitWait.store(seconds); }

std::optional<QString> folder(bool recordHistory, const std::optional<QString>& historyFolder)
{
    if (!recordHistory) return std::nullopt;
    if (historyFolder && !historyFolder->isEmpty()) return historyFolder;
    return AppSupport::folder();
}

HistoryWrite attempt(const Pending& pending, const LogFn& log, std::optional<double> lockWait)
{
    HistoryStore store(pending.folder, lockWait.value_or(waitLimit()), maxEntries);
    store.log = log;
    const HistoryWrite result = pending.write ? pending.write(store) : HistoryWrite::unchanged;
    if (result == HistoryWrite::failed && log) log(QStringLiteral("history (") + pending.what + QStringLiteral("): not written"));
    return result;
}

namespace {

// Queues a record behind the earlier ones when any is waiting; true when it was queued.
bool queueBehindEarlier(Pending& pending)
{
    State& s = state();
    if (!pending.made.isValid()) pending.made = QDateTime::currentDateTimeUtc();
    std::lock_guard guard(s.gate);
    if (s.pending.empty()) return false;
    // Behind earlier records, so that the history receives them in the order they were made.
    s.pending.push_back(Queued{std::move(pending)});
    return true;
}

// Before a record's first attempt: the end of the process (normal, or asked by a signal) waits
// for it from now on, and names it when it is still not written then. The attempt itself may wait
// for the history's lock for a long while (another process holds it).
quint64 beginFirstAttempt(Pending& pending)
{
    State& s = state();
    if (!pending.made.isValid()) pending.made = QDateTime::currentDateTimeUtc();
    bool prepare = false;
    {
        std::lock_guard guard(s.gate);
        prepare = !std::exchange(s.exitHandled, true);
    }
    if (prepare) prepareForExit();
    catchEndSignals();
    std::lock_guard guard(s.gate);
    const quint64 id = ++s.nextId;
    s.inFlight.push_back(InFlight{id, pending.what, pending.folder, pending.card, pending.made});
    return id;
}

// Takes the record out of the first attempts (under the gate).
void endFirstAttemptLocked(State& s, quint64 id)
{
    std::erase_if(s.inFlight, [id](const InFlight& f) { return f.id == id; });
}

void endFirstAttempt(quint64 id)
{
    State& s = state();
    std::lock_guard guard(s.gate);
    endFirstAttemptLocked(s, id);
}

// A record the history was too busy for waits in the queue, and the retry thread takes it on. It
// leaves the first attempts and enters the queue at once: the end never misses it between them.
void queueBusy(Pending pending, const LogFn& log, const std::function<void()>& delayed, double waited, quint64 first)
{
    State& s = state();
    if (log) {
        log(QStringLiteral("history: busy for ") + QString::number(qint64(waited)) + QStringLiteral(" s — the ") +
            pending.what + QStringLiteral(" record is written later"));
    }
    bool wasRetrying = false;
    {
        std::lock_guard guard(s.gate);
        endFirstAttemptLocked(s, first);
        s.pending.push_back(Queued{std::move(pending)});
        wasRetrying = s.retrying;
        s.retrying = true;
    }
    if (delayed) delayed();
    if (!wasRetrying) startRetryThread(log);
}

} // namespace

void record(Pending pending, const LogFn& log, const std::function<void()>& delayed)
{
    if (queueBehindEarlier(pending)) {
        if (delayed) delayed();
        return;
    }
    const quint64 first = beginFirstAttempt(pending);
    const HistoryWrite result = attempt(pending, log);
    // Only a busy history is worth waiting for; a failed write has been logged as not written
    // and leaves the job as it is.
    if (result != HistoryWrite::busy) return endFirstAttempt(first);
    queueBusy(std::move(pending), log, delayed, waitLimit(), first);
}

bool recordWithin(Pending pending, double limit, const LogFn& log, const std::function<void()>& delayed)
{
    struct Left {
        std::mutex gate;
        std::condition_variable changed;
        bool left = false;
    };
    const auto left = std::make_shared<Left>();
    pending.done = [left, done = std::move(pending.done)](bool written) {
        if (done) done(written);
        {
            std::lock_guard guard(left->gate);
            left->left = true;
        }
        left->changed.notify_all();
    };
    const double wait = std::clamp(limit, 0.0, waitLimit());
    if (queueBehindEarlier(pending)) {
        if (delayed) delayed();
        std::unique_lock guard(left->gate);
        return left->changed.wait_for(guard, std::chrono::duration<double>(std::max(0.0, limit)),
                                      [&] { return left->left; });
    }
    const quint64 first = beginFirstAttempt(pending);
    const HistoryWrite result = attempt(pending, log, wait);
    if (result != HistoryWrite::busy) {
        endFirstAttempt(first);
        return true;
    }
    queueBusy(std::move(pending), log, delayed, wait, first);
    return false;
}

bool drain(double timeout) { return drainUnless(timeout, nullptr); }

int waiting()
{
    State& s = state();
    std::lock_guard guard(s.gate);
    return int(s.pending.size());
}

int inFlight()
{
    State& s = state();
    std::lock_guard guard(s.gate);
    return int(s.inFlight.size());
}

void reportUnwritten()
{
    State& s = state();
    QStringList lines;
    QList<Unwritten> notes;
    {
        std::lock_guard guard(s.gate);
        const auto name = [&](const QString& what, const QString& card, const QDateTime& made, const QString& folder) {
            lines.append(QStringLiteral("history: the ") + what + QStringLiteral(" record of the card ") + card +
                         QStringLiteral(" made ") + whenText(made) + QStringLiteral(" was not written to ") + folder +
                         QStringLiteral(" — ") + Msg::historyNotWritten());
            notes.append(Unwritten{what, card, made, folder});
        };
        for (InFlight& f : s.inFlight) {
            if (std::exchange(f.reported, true)) continue;
            name(f.what, f.card, f.made, f.folder);
        }
        for (Queued& q : s.pending) {
            if (std::exchange(q.reported, true)) continue;
            name(q.pending.what, q.pending.card, q.pending.made, q.pending.folder);
        }
    }
    for (const QString& line : lines) systemLog(line);
    // And in a note beside the history, which the next start of the program reads and says.
    QHash<QString, QList<Unwritten>> byFolder;
    for (const Unwritten& u : notes) byFolder[u.folder].append(u);
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        if (!noteUnwritten(it.key(), it.value()))
            systemLog(QStringLiteral("history: the note of the records not written could not be kept in ") + it.key());
    }
}

QString unwrittenFile(const QString& folder) { return folder + QStringLiteral("/history-unwritten.json"); }

namespace {

// A note of a few records; anything far larger is not ours.
constexpr int64_t maxNoteBytes = int64_t(16) << 20;

// The note as it lies on disk. Read without waiting on what stands there: a FIFO, a device or a
// folder in its place is refused at once, never opened for reading.
struct NoteRead {
    bool exists = false;
    bool damaged = false;   // there, but no note: not a plain file, unreadable, or not the JSON written below
    QList<Unwritten> records;
};

NoteRead readNote(const QString& folder)
{
    NoteRead out;
    QByteArray bytes;
    try {
        bytes = IO::readRegularFile(unwrittenFile(folder), maxNoteBytes);
    } catch (const IOError& e) {
        out.exists = e.code != ENOENT;
        out.damaged = out.exists;
        return out;
    }
    out.exists = true;
    // Every write of the note is whole: an empty one is what is left of a lost write.
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        out.damaged = true;
        return out;
    }
    for (const QJsonValue& v : document.array()) {
        const QJsonObject o = v.toObject();
        Unwritten u;
        u.what = o.value(QStringLiteral("what")).toString();
        u.card = o.value(QStringLiteral("card")).toString();
        u.made = QDateTime::fromString(o.value(QStringLiteral("made")).toString(), Qt::ISODateWithMs);
        u.folder = o.value(QStringLiteral("folder")).toString(folder);
        if (!u.what.isEmpty() || !u.card.isEmpty()) out.records.append(u);
    }
    return out;
}

// A note that is not one is kept beside under a dated name, never deleted nor written over: it
// may name records the person has not been told of. The window names it with the other files of
// the history set aside.
std::optional<QString> setNoteAside(const QString& folder)
{
    HistoryStore store(folder, 0, maxEntries);
    store.log = [](const QString& line) { systemLog(line); };
    return store.setAside(unwrittenFile(folder));
}

} // namespace

bool noteUnwritten(const QString& folder, const QList<Unwritten>& records)
{
    if (records.isEmpty()) return true;
    const NoteRead note = readNote(folder);
    if (note.damaged && !setNoteAside(folder)) return false;
    QList<Unwritten> all = note.records;
    all += records;
    QJsonArray list;
    for (const Unwritten& u : all)
        list.append(QJsonObject{{QStringLiteral("what"), u.what},
                                {QStringLiteral("card"), u.card},
                                {QStringLiteral("made"), u.made.toUTC().toString(Qt::ISODateWithMs)},
                                {QStringLiteral("folder"), u.folder}});
    try {
        IO::writeFileDurably(unwrittenFile(folder), QJsonDocument(list).toJson());
    } catch (const IOError& e) {
        systemLog(QStringLiteral("history: ") + e.description());
        return false;
    }
    return true;
}

QList<Unwritten> readUnwritten(const QString& folder) { return readNote(folder).records; }

QList<Unwritten> takeUnwritten(const QString& folder)
{
    const NoteRead note = readNote(folder);
    if (note.damaged) {
        setNoteAside(folder);
        return {};
    }
    if (note.exists) ::unlink(QFile::encodeName(unwrittenFile(folder)).constData());
    return note.records;
}

QString Unwritten::text() const
{
    return QStringLiteral("The %1 record of the card %2 made %3 was not written to the card history before the program "
                          "ended — the backup on the disks is as it was, but the card history does not know of it.")
        .arg(what, card, whenText(made));
}

std::pair<HistoryEntry, QList<SourceFile>> withCard(HistoryEntry entry, const std::optional<CardVolume>& volume,
                                                     const SourceScan& card,
                                                     const std::optional<QList<SourceFile>>& storedFiles)
{
    QHash<QString, SourceFile> merged;
    if (storedFiles) {
        for (const SourceFile& f : *storedFiles) merged.insert(f.relPath, f);
    }
    for (const SourceFile& f : card.files) merged.insert(f.relPath, f);
    QList<SourceFile> list = merged.values();
    std::sort(list.begin(), list.end(),
              [](const SourceFile& a, const SourceFile& b) { return CardFingerprint::utf16Less(a.relPath, b.relPath); });
    const CardDigests digests = CardFingerprint::compute(list);
    if (volume) entry.card = HistoryCard(volume->identity, volume->fsSerial, volume->capacity, volume->label, volume->filesystem);
    entry.fingerprint = digests.fingerprint;
    entry.shape = digests.shape;
    entry.files = list.size();
    entry.bytes = 0;
    for (const SourceFile& f : list) entry.bytes += f.size;
    return {std::move(entry), std::move(list)};
}

std::optional<HistoryEntry> entryOf(const QList<HistoryEntry>& entries, const QStringList& cardPaths)
{
    QSet<QString> wanted;
    for (const QString& p : cardPaths) wanted.insert(normalised(p));
    // The folders as the backup named them: no disk is asked.
    for (const HistoryEntry& e : entries) {
        for (const HistoryDestination& d : e.destinations) {
            if (wanted.contains(normalised(d.cardPath))) return e;
        }
    }
    // The same folders reached through a symbolic link, on either side: compared by their real
    // paths. Only a recorded folder that ends in the same date and card folder as one of the
    // wanted ones is resolved, so that the disks of other backups are not asked.
    QSet<QString> real, tails;
    for (const QString& p : cardPaths) {
        if (const auto r = realFolder(p)) {
            real.insert(*r);
            tails.insert(dateAndCard(*r));
        }
    }
    if (real.isEmpty()) return std::nullopt;
    QHash<QString, std::optional<QString>> resolved;
    for (const HistoryEntry& e : entries) {
        for (const HistoryDestination& d : e.destinations) {
            const QString recorded = normalised(d.cardPath);
            if (real.contains(recorded)) return e;
            if (!tails.contains(dateAndCard(recorded))) continue;
            auto it = resolved.find(recorded);
            if (it == resolved.end()) it = resolved.insert(recorded, realFolder(recorded));
            if (*it && real.contains(**it)) return e;
        }
    }
    return std::nullopt;
}

} // namespace tarvo::HistoryRecorder
