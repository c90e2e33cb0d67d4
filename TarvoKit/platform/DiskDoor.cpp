#include "platform/DiskDoor.h"

#include "platform/ChildStat.h"
#include "platform/DoorThreads.h"
#include "platform/MainThread.h"
#include "platform/Mounts.h"
#include "platform/Unanswering.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tarvo {

using Clock = std::chrono::steady_clock;

// ---- The ticket ---------------------------------------------------------------------------------

struct DiskTicket::State {
    std::mutex lock;
    QStringList gaveUp;
    bool all = false;
};

DiskTicket::DiskTicket() : state_(std::make_shared<State>()) {}

void DiskTicket::giveUp(const QString& doorKey) const
{
    std::lock_guard<std::mutex> g(state_->lock);
    if (!state_->gaveUp.contains(doorKey)) state_->gaveUp.append(doorKey);
}

void DiskTicket::giveUpAll() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->all = true;
}

bool DiskTicket::gaveUp(const QString& doorKey) const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->all || state_->gaveUp.contains(doorKey);
}

// ---- One call -----------------------------------------------------------------------------------

namespace {

// What the one who waits for calls sleeps on: any of its calls that changes tells it here.
struct Signal {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t generation = 0;
    void tell()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            generation += 1;
        }
        changed.notify_all();
    }
};

} // namespace

struct DiskDoor::Slot {
    enum class State { queued, running, answered, silent, held, dropped };
    std::function<void()> call;
    std::function<void()> undo;
    double within = 0;
    DiskTicket ticket;
    State state = State::queued;
    std::exception_ptr error;
    // When its caller asked (its bound counts from then: its wait for its turn is part of it), and
    // when the door's thread took it.
    Clock::time_point asked;
    Clock::time_point started;
    std::shared_ptr<Signal> signal;

    bool settled() const { return state != State::queued && state != State::running; }
    void tell() const
    {
        if (signal) signal->tell();
    }
};

namespace {

// The call this thread makes for a door now (the door's own thread), for stillAsked and for a
// call asked from within it.
thread_local DiskDoor::Slot* currentSlot = nullptr;
thread_local const DiskDoor* currentDoor = nullptr;
// What a thread outside the doors said of its disk (StillAskedWhile).
thread_local const std::function<bool()>* currentAsked = nullptr;

Clock::duration seconds(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

} // namespace

// ---- The door -----------------------------------------------------------------------------------

DiskDoor::DiskDoor(const QString& key) : DiskDoor(key, key) {}

DiskDoor::DiskDoor(const QString& key, const QString& name) : key_(key), name_(name) {}

bool DiskDoor::isHeld() const
{
    std::lock_guard<std::mutex> g(lock_);
    return heldCall_ || holds_ > 0;
}

double DiskDoor::busyFor() const
{
    std::lock_guard<std::mutex> g(lock_);
    if (!out_ || out_->state != Slot::State::running) return 0;
    return std::chrono::duration<double>(Clock::now() - out_->started).count();
}

namespace {

// How long a door's thread waits for its next call before it ends. A job asks its disks every few
// seconds at most, so a door in use keeps its one thread; once the jobs are over the threads go,
// and a long session that looked at many folders (each folder of the root file system is a door)
// keeps none of them.
constexpr auto idleEnd = std::chrono::seconds(30);

} // namespace

void DiskDoor::start(const std::shared_ptr<Slot>& slot)
{
    busy_ = true;
    out_ = slot;
    slot->state = Slot::State::running;
    slot->started = Clock::now();
    next_ = slot;
    if (worker_) {
        wake_.notify_one();
        return;
    }
    // Detached: a thread held in a call on a disk that never answers must not be joined by anyone,
    // nor keep the process's end waiting for it. It holds the door for as long as it lives.
    worker_ = true;
    try {
        std::thread([door = shared_from_this()] { serve(door); }).detach();
    } catch (...) {
        worker_ = false;
        next_.reset();
        out_.reset();
        busy_ = false;
        slot->state = Slot::State::answered;
        slot->error = std::current_exception();
    }
}

void DiskDoor::serve(const std::shared_ptr<DiskDoor>& door)
{
    ::pthread_setname_np(::pthread_self(), "tarvo.door");
    DoorThreads::enlist();
    std::unique_lock<std::mutex> g(door->lock_);
    for (;;) {
        if (!door->wake_.wait_for(g, idleEnd, [&] { return door->next_ != nullptr; })) {
            door->worker_ = false;
            return;
        }
        std::shared_ptr<Slot> slot = std::move(door->next_);
        door->next_.reset();
        g.unlock();
        door->run(slot);
        g.lock();
    }
}

void DiskDoor::run(const std::shared_ptr<Slot>& slot)
{
    currentSlot = slot.get();
    currentDoor = this;
    std::exception_ptr error;
    try {
        slot->call();
    } catch (...) {
        error = std::current_exception();
    }
    currentSlot = nullptr;
    currentDoor = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (slot->state == Slot::State::running) {
            slot->state = Slot::State::answered;
            slot->error = error;
        }
    }
    slot->tell();
    finished(slot);
}

void DiskDoor::finished(const std::shared_ptr<Slot>& slot)
{
    std::unique_lock<std::mutex> g(lock_);
    const bool wasHeld = heldCall_;
    // What the callers that gave this disk up must not leave on it is taken back now, before any
    // other call, on this same thread.
    runUndos(g);
    if (wasHeld) {
        // The disk answered the call it was held for: its marks as silent go too, by each name
        // it was reached through.
        QStringList names = mountPoints_;
        if (!names.contains(name_)) names.append(name_);
        g.unlock();
        for (const QString& name : names) Unanswering::forgetDisk(name);
        g.lock();
    }
    if (out_ == slot) out_.reset();
    heldCall_ = false;
    busy_ = false;
    openAgain(g);
}

void DiskDoor::runUndos(std::unique_lock<std::mutex>& g)
{
    while (!undos_.empty()) {
        std::vector<std::function<void()>> undos;
        undos.swap(undos_);
        g.unlock();
        const DiskDoor* before = currentDoor;
        currentDoor = this;
        for (const auto& undo : undos) {
            try {
                undo();
            } catch (...) {
            }
        }
        currentDoor = before;
        g.lock();
    }
}

bool DiskDoor::passedBound(const std::shared_ptr<Slot>& slot)
{
    return Clock::now() >= slot->asked + seconds(slot->within);
}

void DiskDoor::leftWaiting(const std::shared_ptr<Slot>& slot)
{
    // Its caller's bound passed before the disk got to it: the disk did not answer that caller in
    // time, and that caller's job gives it up. What the job made there is taken back when the door
    // is next free, before any other call.
    slot->state = Slot::State::silent;
    slot->ticket.giveUp(key_);
    if (slot->undo) undos_.push_back(slot->undo);
}

void DiskDoor::openAgain(std::unique_lock<std::mutex>& g)
{
    std::vector<std::shared_ptr<Slot>> told;
    if (!busy_ && holds_ == 0 && !undos_.empty()) {
        // Undos left by callers that gave the disk up while nothing of theirs was out (their turn
        // never came): made on the door's thread before the next call.
        auto undo = std::make_shared<Slot>();
        undo->call = [] {};
        undo->within = 0;
        start(undo);
    }
    while (!busy_ && holds_ == 0 && !queue_.empty()) {
        std::shared_ptr<Slot> next = queue_.front();
        queue_.pop_front();
        if (next->ticket.gaveUp(key_)) {
            next->state = Slot::State::dropped;
            told.push_back(next);
        } else if (passedBound(next)) {
            leftWaiting(next);
            told.push_back(next);
        } else {
            start(next);
        }
    }
    g.unlock();
    for (const auto& s : told) s->tell();
    g.lock();
}

std::shared_ptr<DiskDoor::Slot> DiskDoor::submit(const std::function<void()>& call, double within,
                                                 const DiskTicket& ticket, const std::function<void()>& undo,
                                                 const std::shared_ptr<void>& signal, bool onlyWhenFree)
{
    auto slot = std::make_shared<Slot>();
    slot->call = call;
    slot->undo = undo;
    slot->within = within;
    slot->ticket = ticket;
    slot->signal = std::static_pointer_cast<Signal>(signal);
    slot->asked = Clock::now();
    if (!call) {
        slot->state = Slot::State::answered;
        return slot;
    }
    if (currentDoor == this) {
        // Part of the call this thread makes for this very door: waiting for its turn would wait
        // for itself.
        try {
            call();
        } catch (...) {
            slot->error = std::current_exception();
        }
        slot->state = Slot::State::answered;
        return slot;
    }
    std::lock_guard<std::mutex> g(lock_);
    const bool free = !busy_ && holds_ == 0 && queue_.empty() && undos_.empty();
    if (ticket.gaveUp(key_)) slot->state = Slot::State::dropped;
    else if (free) start(slot);
    // The call out may be back already, its thread only not yet past its end: the door is free.
    else if (onlyWhenFree
             && !(busy_ && !heldCall_ && holds_ == 0 && queue_.empty() && out_ && out_->state == Slot::State::answered))
        slot->state = Slot::State::held;
    // Its turn comes when the calls ahead of it are back, a call left behind by its own caller
    // included: it waits for that within its own bound.
    else queue_.push_back(slot);
    return slot;
}

bool DiskDoor::settle(const std::shared_ptr<Slot>& slot)
{
    std::lock_guard<std::mutex> g(lock_);
    if (slot->settled()) return true;
    if (slot->state == Slot::State::queued) {
        if (slot->ticket.gaveUp(key_)) {
            // Given up by its job while it waited for its turn: never asked.
            queue_.erase(std::remove(queue_.begin(), queue_.end(), slot), queue_.end());
            slot->state = Slot::State::dropped;
            return true;
        }
        if (!passedBound(slot)) return false;
        // Its bound passed while the calls ahead of it were still out: never asked, and its caller
        // is told its disk did not answer in time.
        queue_.erase(std::remove(queue_.begin(), queue_.end(), slot), queue_.end());
        leftWaiting(slot);
        return true;
    }
    if (!passedBound(slot)) return false;
    // Left to the door's thread: that thread stays the disk's one, and the callers after this one
    // wait behind it within their own bounds. Only this caller gives the disk up.
    slot->state = Slot::State::silent;
    heldCall_ = true;
    slot->ticket.giveUp(key_);
    if (slot->undo) undos_.push_back(slot->undo);
    return true;
}

DiskDoor::Outcome DiskDoor::ask(const std::function<void()>& call, double within, const DiskTicket& ticket,
                                const std::function<void()>& undo)
{
    return askEach({}, {call}, within, ticket, {undo}, {shared_from_this()}).front();
}

DiskDoor::Outcome DiskDoor::askWhenFree(const std::function<void()>& call, double within)
{
    return askEach({}, {call}, within, DiskTicket(), {}, {shared_from_this()}, true).front();
}

std::vector<DiskDoor::Outcome> DiskDoor::askEach(const QStringList& paths,
                                                 const std::vector<std::function<void()>>& calls, double within,
                                                 const DiskTicket& ticket,
                                                 const std::vector<std::function<void()>>& undos)
{
    std::vector<std::shared_ptr<DiskDoor>> doors;
    for (size_t i = 0; i < calls.size(); ++i)
        doors.push_back(calls[i] && int(i) < paths.size() ? of(paths[int(i)]) : nullptr);
    return askEach(paths, calls, within, ticket, undos, doors);
}

std::vector<DiskDoor::Outcome> DiskDoor::askEach(const QStringList&, const std::vector<std::function<void()>>& calls,
                                                 double within, const DiskTicket& ticket,
                                                 const std::vector<std::function<void()>>& undos,
                                                 const std::vector<std::shared_ptr<DiskDoor>>& doors, bool onlyWhenFree)
{
    auto signal = std::make_shared<Signal>();
    // Asked on the GUI thread, a call that hands the GUI thread work and waits for it (a report's
    // print) has it done by this wait: sleeping here would hold the call, and the disk, until the
    // bound gave the disk up.
    const MainWait gui([signal] { signal->tell(); });
    std::vector<std::shared_ptr<Slot>> slots(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::function<void()> undo = i < undos.size() ? undos[i] : std::function<void()>();
        if (!calls[i] || i >= doors.size() || !doors[i]) {
            slots[i] = std::make_shared<Slot>();
            slots[i]->state = Slot::State::answered;
            if (calls[i]) {
                // No disk named: made here, as it is.
                try {
                    calls[i]();
                } catch (...) {
                    slots[i]->error = std::current_exception();
                }
            }
            continue;
        }
        slots[i] = doors[i]->submit(calls[i], within, ticket, undo, signal, onlyWhenFree);
    }
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> g(signal->lock);
            seen = signal->generation;
        }
        bool all = true;
        for (size_t i = 0; i < slots.size(); ++i)
            if (!(doors.size() > i && doors[i] ? doors[i]->settle(slots[i]) : true)) all = false;
        if (all) break;
        if (gui.turnWhileAwaited(20)) continue;
        std::unique_lock<std::mutex> g(signal->lock);
        // Woken by any change of a call, and at least every 50 ms for the bounds and the ticket.
        signal->changed.wait_for(g, std::chrono::milliseconds(50), [&] { return signal->generation != seen; });
    }
    std::vector<Outcome> out(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        std::shared_ptr<DiskDoor> door = i < doors.size() ? doors[i] : nullptr;
        std::unique_lock<std::mutex> g;
        if (door) g = std::unique_lock<std::mutex>(door->lock_);
        switch (slots[i]->state) {
        case Slot::State::answered:
            out[i] = {Answer::answered, slots[i]->error};
            break;
        case Slot::State::silent:
            out[i] = {Answer::silent, nullptr};
            break;
        case Slot::State::held:
            out[i] = {Answer::held, nullptr};
            break;
        default:
            out[i] = {Answer::dropped, nullptr};
            break;
        }
    }
    return out;
}

std::shared_ptr<const void> DiskDoor::holdWhileBusy()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        holds_ += 1;
    }
    // A value that is not null (its holders test it as a pointer), let go with its last copy.
    struct Hold {
        std::shared_ptr<DiskDoor> door;
        ~Hold()
        {
            std::unique_lock<std::mutex> g(door->lock_);
            door->holds_ -= 1;
            door->openAgain(g);
        }
    };
    auto hold = std::make_shared<Hold>();
    hold->door = shared_from_this();
    return hold;
}

bool DiskDoor::stillAsked()
{
    if (!currentSlot || !currentDoor) return !currentAsked || (*currentAsked)();
    return !currentSlot->ticket.gaveUp(currentDoor->key());
}

QString DiskDoor::askingKey()
{
    return currentSlot && currentDoor ? currentDoor->key() : QString();
}

bool DiskDoor::leftBehind()
{
    return currentSlot && currentDoor && currentSlot->ticket.gaveUp(currentDoor->key());
}

DiskDoor::StillAskedWhile::StillAskedWhile(std::function<bool()> asked) : asked_(std::move(asked)), before_(currentAsked)
{
    // A thread that asks its disk outside the door (a writer, a reader) is one the door lent it to.
    DoorThreads::enlist();
    currentAsked = &asked_;
}

DiskDoor::StillAskedWhile::~StillAskedWhile()
{
    currentAsked = before_;
}

// ---- The doors of the program -------------------------------------------------------------------

namespace {

// What a door's answer said of a name on its disk.
struct Known {
    enum class Kind { plain, absent, link } kind = Kind::plain;
    QByteArray target; // a link's text
};

// Where a path leads: the mount it reaches and the path there, every link that could be followed
// resolved.
struct Place {
    std::optional<MountEntry> mount;
    QString real;
    // The mount's id that is never given again (0: not known); the mount table's own ids are
    // given again to the next mount once one goes.
    quint64 uniqueMount = 0;
};

struct DoorEntry {
    std::shared_ptr<DiskDoor> door;
    // The mounts it was reached through: their ids in the mount table, and the id never given
    // again of each (0: not known).
    QHash<int, quint64> mounts;
    int renewed = 0;
};

struct Doors {
    std::mutex lock;
    // By the disk's device ("disk 8:17"), or by a folder of the root file system.
    QHash<QString, DoorEntry> byKey;
    // The keys that are folders of the root file system (their paths there).
    QStringList folders;
    // Doors still held whose device number a later mount took: the quit still names them.
    std::vector<std::shared_ptr<DiskDoor>> replaced;
    // Steps of paths on disks that a door answered (or the cache of names followed), by mount and
    // path, kept for as long as that mount is (a link made or changed on a disk while it stays
    // mounted is not seen), so that a disk is asked a step once, not before each of its calls.
    QHash<QString, struct Known> steps;
};

Doors& doors()
{
    // Never destroyed: threads left waiting on a disk may come back after everything else is gone.
    static auto* all = new Doors;
    return *all;
}

bool under(const QString& path, const QString& root)
{
    if (path == root) return true;
    if (root == QStringLiteral("/")) return path.startsWith(QLatin1Char('/'));
    return path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

QString cleaned(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

// The device of the machine's own root file system.
std::optional<DeviceNumber> rootDevice(const std::vector<MountEntry>& table)
{
    std::optional<DeviceNumber> dev;
    for (const MountEntry& e : table)
        if (e.mountPoint == QStringLiteral("/")) dev = e.dev;
    return dev;
}

bool onRootFs(const MountEntry& mount, const std::vector<MountEntry>& table)
{
    const std::optional<DeviceNumber> root = rootDevice(table);
    return root && mount.dev == *root;
}

// The path of a place within its file system: where a bind mount of a root file system folder
// leads, in the root file system's own names.
QString pathInFs(const MountEntry& mount, const QString& real)
{
    const QString below = mount.mountPoint == QStringLiteral("/") ? real : real.mid(mount.mountPoint.size());
    return QDir::cleanPath(mount.root + QLatin1Char('/') + below);
}

QString diskKey(const MountEntry& mount) { return QStringLiteral("disk ") + mount.dev.text(); }

// An O_PATH descriptor: a place in the tree that names it, not opened for reading; no disk is
// asked to make one nor to close it.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset(o.fd_);
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

Fd rootFd() { return Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// Opens `rel` below `dir`, following links (unless told not to at its end), only from what the kernel already holds in its cache
// of names: fails with EAGAIN where a step would have to ask a file system (a name not in the
// cache, or one a FUSE disk would have to confirm), so it never waits on a disk.
int openCached(int dir, const QByteArray& rel, bool follow = true)
{
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    how.resolve = RESOLVE_CACHED;
    return int(::syscall(SYS_openat2, dir, rel.constData(), &how, sizeof how));
}

// The path the kernel names a descriptor by, and its mount's id: both read from the kernel's own
// records of the descriptor, never from the disk.
QByteArray pathOfFd(int fd)
{
    char buf[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}

int mountIdOfFd(int fd)
{
    const QByteArray info = "/proc/self/fdinfo/" + QByteArray::number(fd);
    const int f = ::open(info.constData(), O_RDONLY | O_CLOEXEC);
    if (f < 0) return -1;
    char buf[512];
    const ssize_t n = ::read(f, buf, sizeof buf - 1);
    ::close(f);
    if (n <= 0) return -1;
    const QByteArray text(buf, n);
    const qsizetype at = text.indexOf("mnt_id:");
    if (at < 0) return -1;
    const qsizetype end = text.indexOf('\n', at);
    bool ok = false;
    const int id = text.mid(at + 7, end < 0 ? -1 : end - at - 7).trimmed().toInt(&ok);
    return ok ? id : -1;
}

std::optional<MountEntry> mountOfFd(int fd, const std::vector<MountEntry>& table)
{
    const int id = mountIdOfFd(fd);
    for (const MountEntry& e : table)
        if (e.mountId == id) return e;
    return Mounts::closest(table, QFile::decodeName(pathOfFd(fd)));
}

// The id of a descriptor's mount that is never given to another mount (Linux 6.8 on); 0 when the
// kernel does not say. Read without asking the disk (the attributes it keeps, not synced).
quint64 uniqueMountOf(int fd)
{
    constexpr unsigned uniqueMountId = 0x00004000U; // STATX_MNT_ID_UNIQUE
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, uniqueMountId, &st) != 0) return 0;
    return (st.stx_mask & uniqueMountId) ? quint64(st.stx_mnt_id) : 0;
}

// The same of the mount at a mount point, from the cache of names alone; 0 when not known.
quint64 uniqueMountAt(const QString& mountPoint)
{
    const int fd = openCached(AT_FDCWD, QFile::encodeName(mountPoint));
    if (fd < 0) return 0;
    const quint64 id = uniqueMountOf(fd);
    ::close(fd);
    return id;
}

// One step the cache of names could not take, made on the file system: `rel` below `dir`, a link
// at its end not followed but read.
struct Step {
    int fd = -1;
    bool link = false;
    QByteArray target;
    int error = 0;
};

Step stepOn(int dir, const QByteArray& rel)
{
    Step s;
    const int f = ::openat(dir, rel.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) {
        s.error = errno;
        return s;
    }
    char buf[PATH_MAX];
    // An O_PATH descriptor of a link reads that link; of anything else it fails.
    const ssize_t n = ::readlinkat(f, "", buf, sizeof buf);
    if (n >= 0) {
        ::close(f);
        s.link = true;
        s.target = QByteArray(buf, n);
        return s;
    }
    s.fd = f;
    return s;
}

QByteArray below(const QByteArray& dir, const QByteArray& rel)
{
    return dir.endsWith('/') ? dir + rel : dir + '/' + rel;
}

QList<QByteArray> namesOf(const QByteArray& path)
{
    QList<QByteArray> names;
    for (const QByteArray& n : path.split('/'))
        if (!n.isEmpty() && n != ".") names.append(n);
    return names;
}

} // namespace

// Follows a path to the disk it leads to (see the header).
struct DoorWalk {
    const std::vector<MountEntry>& table;
    bool mayAsk;

    // The door of a place, made when it has none yet; under the registry's lock.
    static std::shared_ptr<DiskDoor> doorIn(Doors& all, const Place& place, const std::vector<MountEntry>& table);

    Place walk(const QString& path)
    {
        Fd base = rootFd();
        QList<QByteArray> rel; // names below `base` known to be no link, not opened
        std::deque<QByteArray> rest;
        for (const QByteArray& n : namesOf(QFile::encodeName(path))) rest.push_back(n);
        int links = 0;
        while (base.get() >= 0 && !rest.empty()) {
            QList<QByteArray> names = rel;
            names.append(rest.front());
            const QByteArray relText = names.join('/');
            int cachedFd = openCached(base.get(), relText);
            // The cache is read under the kernel's counters of renames and mounts: one made
            // anywhere meanwhile fails the read, and it is read again.
            for (int again = 0; cachedFd < 0 && errno == EAGAIN && again < 2; ++again)
                cachedFd = openCached(base.get(), relText);
            if (cachedFd >= 0) {
                if (rel.isEmpty() && rest.front() != "..") keepFollowed(base.get(), rest.front(), cachedFd);
                base.reset(cachedFd);
                rel.clear();
                rest.pop_front();
                continue;
            }
            const int why = errno;
            if (why == EACCES || why == ENAMETOOLONG) break;
            if (why == ENOENT || why == ENOTDIR) {
                // Not there, as the kernel knows without asking: the rest is text. Unless the name
                // is a link whose target is not there yet: that still leads to the target's disk.
                const int itself = openCached(base.get(), relText, false);
                if (itself < 0) break;
                ::close(itself);
            }
            const std::optional<MountEntry> on = mountOfFd(base.get(), table);
            if (!on) break;
            std::optional<Step> step;
            if (onRootFs(*on, table)) {
                // The machine's own root file system answers: asked here.
                step = stepOn(base.get(), relText);
            } else {
                const QString stepKey = stepKeyOf(base.get(), *on, below(pathOfFd(base.get()), relText));
                const std::optional<Known> known = knownStep(stepKey);
                if (known && known->kind == Known::Kind::plain) {
                    // Known to be no link: taken by its name, without asking the disk again.
                    rel.append(rest.front());
                    rest.pop_front();
                    continue;
                }
                if (known && known->kind == Known::Kind::absent) break;
                if (known) {
                    step = Step {};
                    step->link = true;
                    step->target = known->target;
                } else if (mayAsk) {
                    step = askStep(*on, base.get(), relText);
                    if (step && (!step->error || step->error == ENOENT || step->error == ENOTDIR)) {
                        Known k;
                        k.kind = step->error ? Known::Kind::absent : step->link ? Known::Kind::link : Known::Kind::plain;
                        k.target = step->target;
                        keepStep(stepKey, k);
                    }
                }
            }
            if (!step || step->error) break;
            if (step->link) {
                if (++links > 40) break;
                rest.pop_front();
                const QList<QByteArray> target = namesOf(step->target);
                for (auto it = target.crbegin(); it != target.crend(); ++it) rest.push_front(*it);
                if (step->target.startsWith('/')) {
                    base = rootFd();
                    rel.clear();
                }
                continue;
            }
            base.reset(step->fd);
            rel.clear();
            rest.pop_front();
        }
        Place place;
        if (base.get() < 0) {
            place.real = path;
            place.mount = Mounts::closest(table, path);
            return place;
        }
        QByteArray real = pathOfFd(base.get());
        for (const QByteArray& n : rel) real += '/' + n;
        for (const QByteArray& n : rest) real += '/' + n;
        place.real = QDir::cleanPath(QFile::decodeName(real));
        // The mount the walk stands on, unless the text left over reaches a mount below it.
        const std::optional<MountEntry> on = mountOfFd(base.get(), table);
        const std::optional<MountEntry> near = Mounts::closest(table, place.real);
        const bool standsOn = on && (!near || near->mountPoint.size() <= on->mountPoint.size());
        place.mount = standsOn ? on : near;
        if (standsOn) place.uniqueMount = uniqueMountOf(base.get());
        return place;
    }

    // A step is known by its mount (by the id never given again where the kernel says it) and
    // its path: it holds for as long as that mount does.
    static QString stepKeyOf(int onMount, const MountEntry& on, const QByteArray& path)
    {
        const quint64 unique = uniqueMountOf(onMount);
        const QString mount = unique ? QStringLiteral("u") + QString::number(unique)
                                     : QStringLiteral("m") + QString::number(on.mountId) + QLatin1Char('/') + on.dev.text();
        return mount + QLatin1Char(':') + QFile::decodeName(path);
    }

    // A link on a disk that the cache of names followed is kept as a step the disk answered: a
    // later path through it is still followed when the cache no longer holds it (a FUSE disk's
    // names expire) and its disk holds a call.
    void keepFollowed(int dir, const QByteArray& name, int reached)
    {
        const QByteArray lexical = below(pathOfFd(dir), name);
        const QByteArray real = pathOfFd(reached);
        if (real.isEmpty() || real == lexical) return;
        const std::optional<MountEntry> on = mountOfFd(dir, table);
        if (!on || onRootFs(*on, table)) return;
        Known k;
        k.kind = Known::Kind::link;
        k.target = real;
        keepStep(stepKeyOf(dir, *on, lexical), k);
    }

    std::optional<Known> knownStep(const QString& stepKey)
    {
        Doors& all = doors();
        std::lock_guard<std::mutex> g(all.lock);
        const auto it = all.steps.constFind(stepKey);
        if (it == all.steps.cend()) return std::nullopt;
        return *it;
    }

    void keepStep(const QString& stepKey, const Known& known)
    {
        Doors& all = doors();
        std::lock_guard<std::mutex> g(all.lock);
        if (all.steps.size() > 4096) all.steps.clear();
        all.steps.insert(stepKey, known);
    }

    // The step asked of the disk through its door: only when the door is free (a path's disk is
    // never worth a wait behind another call), within a short bound, and never from a call of
    // another disk's door (a step of one disk asks no other).
    std::optional<Step> askStep(const MountEntry& mount, int dir, const QByteArray& relText)
    {
        std::shared_ptr<DiskDoor> door;
        {
            Doors& all = doors();
            std::lock_guard<std::mutex> g(all.lock);
            door = doorIn(all, Place {mount, mount.mountPoint}, table);
        }
        const QString asking = DiskDoor::askingKey();
        if (!asking.isEmpty() && asking != door->key()) return std::nullopt;
        struct Shared {
            std::mutex lock;
            int dir = -1;
            QByteArray rel;
            std::optional<Step> step;
            ~Shared()
            {
                if (dir >= 0) ::close(dir);
                if (step && step->fd >= 0) ::close(step->fd);
            }
        };
        auto shared = std::make_shared<Shared>();
        shared->dir = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
        shared->rel = relText;
        if (shared->dir < 0) return std::nullopt;
        auto signal = std::make_shared<Signal>();
        const auto call = [shared] {
            const Step s = stepOn(shared->dir, shared->rel);
            std::lock_guard<std::mutex> g(shared->lock);
            shared->step = s;
        };
        const std::shared_ptr<DiskDoor::Slot> slot =
            door->submit(call, ChildStat::answerLimit, DiskTicket(), {}, signal, true);
        for (;;) {
            uint64_t seen = 0;
            {
                std::lock_guard<std::mutex> g(signal->lock);
                seen = signal->generation;
            }
            if (door->settle(slot)) break;
            std::unique_lock<std::mutex> g(signal->lock);
            signal->changed.wait_for(g, std::chrono::milliseconds(50), [&] { return signal->generation != seen; });
        }
        {
            std::lock_guard<std::mutex> g(door->lock_);
            if (slot->state != DiskDoor::Slot::State::answered || slot->error) return std::nullopt;
        }
        std::lock_guard<std::mutex> g(shared->lock);
        std::optional<Step> step = shared->step;
        if (shared->step) shared->step->fd = -1; // the caller's now
        return step;
    }
};

namespace {

// The key of a place, under the registry's lock: the disk's device, or for the root file system
// the folder first asked that holds it (else its own path there).
QString baseKeyIn(const Doors& all, const Place& place, const std::vector<MountEntry>& table, bool* folder = nullptr)
{
    if (folder) *folder = false;
    if (place.mount && !onRootFs(*place.mount, table)) return diskKey(*place.mount);
    if (folder) *folder = true;
    const QString inFs = place.mount ? pathInFs(*place.mount, place.real) : place.real;
    QString best;
    for (const QString& f : all.folders)
        if (under(inFs, f) && f.size() > best.size()) best = f;
    return best.isEmpty() ? inFs : best;
}

} // namespace

std::shared_ptr<DiskDoor> DoorWalk::doorIn(Doors& all, const Place& place, const std::vector<MountEntry>& table)
{
    bool folder = false;
    const QString key = baseKeyIn(all, place, table, &folder);
    auto it = all.byKey.find(key);
    const int mountId = place.mount ? place.mount->mountId : -1;
    const auto sameMount = [&](const DoorEntry& e) {
        const auto m = e.mounts.constFind(mountId);
        return m != e.mounts.cend() && (!*m || !place.uniqueMount || *m == place.uniqueMount);
    };
    if (it != all.byKey.end() && !folder && it->door && !sameMount(*it)) {
        // A mount of a device number whose every mount the door knew has gone: another disk (or the
        // same one mounted again), at a door of its own. A call still held at the old door (the
        // device number of a disk that hangs may be given to the next one) holds only that door.
        // A mount whose id is now this one's has gone (the id was given again).
        bool anyLeft = false;
        for (const MountEntry& e : table) {
            if (e.mountId == mountId || !it->mounts.contains(e.mountId)) continue;
            const quint64 was = it->mounts.value(e.mountId);
            const quint64 now = was ? uniqueMountAt(e.mountPoint) : 0;
            if (!was || !now || now == was) anyLeft = true;
        }
        if (!anyLeft) {
            if (it->door->isHeld()) all.replaced.push_back(it->door);
            const int renewed = it->renewed + 1;
            *it = DoorEntry {};
            it->renewed = renewed;
        }
    }
    if (it == all.byKey.end()) it = all.byKey.insert(key, DoorEntry {});
    if (!it->door) {
        const QString name = folder ? key : place.mount->mountPoint;
        const QString doorKey = it->renewed ? key + QStringLiteral(" #") + QString::number(it->renewed) : key;
        it->door = std::make_shared<DiskDoor>(doorKey, name);
        if (folder && !all.folders.contains(key)) all.folders.append(key);
    }
    if (!folder && (!it->mounts.contains(mountId) || !it->mounts.value(mountId))) {
        if (!it->mounts.contains(mountId)) it->door->seenAt(place.mount->mountPoint);
        it->mounts.insert(mountId, place.uniqueMount);
    }
    return it->door;
}

void DiskDoor::seenAt(const QString& mountPoint)
{
    std::lock_guard<std::mutex> g(lock_);
    if (!mountPoints_.contains(mountPoint)) mountPoints_.append(mountPoint);
}

QString DiskDoor::keyOf(const QString& path)
{
    const std::vector<MountEntry> table = Mounts::read();
    const Place place = DoorWalk {table, true}.walk(cleaned(path));
    Doors& all = doors();
    std::lock_guard<std::mutex> g(all.lock);
    const QString key = baseKeyIn(all, place, table);
    const auto it = all.byKey.constFind(key);
    return it != all.byKey.cend() && it->door ? it->door->key() : key;
}

std::shared_ptr<DiskDoor> DiskDoor::of(const QString& path)
{
    const std::vector<MountEntry> table = Mounts::read();
    const Place place = DoorWalk {table, true}.walk(cleaned(path));
    Doors& all = doors();
    std::lock_guard<std::mutex> g(all.lock);
    return DoorWalk::doorIn(all, place, table);
}

bool DiskDoor::heldAt(const QString& path)
{
    if (path.isEmpty()) return false;
    const std::vector<MountEntry> table = Mounts::read();
    const Place place = DoorWalk {table, false}.walk(cleaned(path));
    std::shared_ptr<DiskDoor> door;
    {
        Doors& all = doors();
        std::lock_guard<std::mutex> g(all.lock);
        const auto it = all.byKey.constFind(baseKeyIn(all, place, table));
        if (it != all.byKey.cend()) door = it->door;
    }
    return door && door->isHeld();
}

QStringList DiskDoor::heldKeys()
{
    std::vector<std::shared_ptr<DiskDoor>> all;
    {
        Doors& registry = doors();
        std::lock_guard<std::mutex> g(registry.lock);
        for (const DoorEntry& entry : registry.byKey)
            if (entry.door) all.push_back(entry.door);
        auto& replaced = registry.replaced;
        replaced.erase(std::remove_if(replaced.begin(), replaced.end(), [](const auto& d) { return !d->isHeld(); }),
                       replaced.end());
        all.insert(all.end(), replaced.begin(), replaced.end());
    }
    QStringList names;
    for (const auto& door : all)
        if (door->isHeld() && !names.contains(door->name())) names.append(door->name());
    names.sort();
    return names;
}

} // namespace tarvo

