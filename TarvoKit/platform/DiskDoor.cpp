#include "platform/DiskDoor.h"

#include "platform/DoorThreads.h"
#include "platform/Mounts.h"
#include "platform/Unanswering.h"

#include <QDir>
#include <QHash>

#include <algorithm>
#include <chrono>
#include <thread>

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

DiskDoor::DiskDoor(const QString& key) : key_(key) {}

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

void DiskDoor::start(const std::shared_ptr<Slot>& slot)
{
    busy_ = true;
    out_ = slot;
    slot->state = Slot::State::running;
    slot->started = Clock::now();
    // Detached: a thread held in a call on a disk that never answers must not be joined by anyone,
    // nor keep the process's end waiting for it. It owns the door and the call.
    std::thread([door = shared_from_this(), slot] {
        DoorThreads::enlist();
        currentSlot = slot.get();
        currentDoor = door.get();
        std::exception_ptr error;
        try {
            slot->call();
        } catch (...) {
            error = std::current_exception();
        }
        currentSlot = nullptr;
        currentDoor = nullptr;
        {
            std::lock_guard<std::mutex> g(door->lock_);
            if (slot->state == Slot::State::running) {
                slot->state = Slot::State::answered;
                slot->error = error;
            }
        }
        slot->tell();
        door->finished(slot);
    }).detach();
}

void DiskDoor::finished(const std::shared_ptr<Slot>& slot)
{
    std::unique_lock<std::mutex> g(lock_);
    const bool wasHeld = heldCall_;
    // A call left behind: what its job must not leave on the disk is taken back now, before any
    // other call, on this same thread.
    while (heldCall_ && !undos_.empty()) {
        std::vector<std::function<void()>> undos;
        undos.swap(undos_);
        g.unlock();
        currentDoor = this;
        for (const auto& undo : undos) {
            try {
                undo();
            } catch (...) {
            }
        }
        currentDoor = nullptr;
        g.lock();
    }
    if (wasHeld) {
        // The disk answered the call it was held for: its marks as silent go too.
        g.unlock();
        Unanswering::forgetDisk(key_);
        g.lock();
    }
    if (out_ == slot) out_.reset();
    heldCall_ = false;
    busy_ = false;
    openAgain(g);
}

void DiskDoor::openAgain(std::unique_lock<std::mutex>& g)
{
    std::vector<std::shared_ptr<Slot>> told;
    while (!busy_ && !queue_.empty()) {
        std::shared_ptr<Slot> next = queue_.front();
        queue_.pop_front();
        if (next->ticket.gaveUp(key_)) {
            next->state = Slot::State::dropped;
            told.push_back(next);
        } else if (holds_ > 0 || heldCall_) {
            next->state = Slot::State::held;
            told.push_back(next);
        } else {
            start(next);
        }
    }
    g.unlock();
    for (const auto& s : told) s->tell();
    g.lock();
}

void DiskDoor::tellQueuedHeld()
{
    for (const auto& s : queue_) {
        s->state = Slot::State::held;
        s->tell();
    }
    queue_.clear();
}

std::shared_ptr<DiskDoor::Slot> DiskDoor::submit(const std::function<void()>& call, double within,
                                                 const DiskTicket& ticket, const std::function<void()>& undo,
                                                 const std::shared_ptr<void>& signal)
{
    auto slot = std::make_shared<Slot>();
    slot->call = call;
    slot->undo = undo;
    slot->within = within;
    slot->ticket = ticket;
    slot->signal = std::static_pointer_cast<Signal>(signal);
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
    if (ticket.gaveUp(key_)) slot->state = Slot::State::dropped;
    else if (heldCall_ || holds_ > 0) slot->state = Slot::State::held;
    else if (!busy_) start(slot);
    else queue_.push_back(slot);
    return slot;
}

bool DiskDoor::settle(const std::shared_ptr<Slot>& slot)
{
    std::lock_guard<std::mutex> g(lock_);
    if (slot->settled()) return true;
    if (slot->state == Slot::State::queued) {
        if (!slot->ticket.gaveUp(key_)) return false;
        // Given up by its job while it waited for its turn: never asked.
        queue_.erase(std::remove(queue_.begin(), queue_.end(), slot), queue_.end());
        slot->state = Slot::State::dropped;
        return true;
    }
    if (Clock::now() < slot->started + seconds(slot->within)) return false;
    slot->state = Slot::State::silent;
    heldCall_ = true;
    slot->ticket.giveUp(key_);
    if (slot->undo) undos_.push_back(slot->undo);
    tellQueuedHeld();
    return true;
}

DiskDoor::Outcome DiskDoor::ask(const std::function<void()>& call, double within, const DiskTicket& ticket,
                                const std::function<void()>& undo)
{
    return askEach({}, {call}, within, ticket, {undo}, {shared_from_this()}).front();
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
                                                 const std::vector<std::shared_ptr<DiskDoor>>& doors)
{
    auto signal = std::make_shared<Signal>();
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
        slots[i] = doors[i]->submit(calls[i], within, ticket, undo, signal);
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
        tellQueuedHeld();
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

struct Doors {
    std::mutex lock;
    QHash<QString, std::shared_ptr<DiskDoor>> byKey;
    // The keys that are folders of the root file system, not mount points.
    QStringList folders;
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

// The mount point of a mount of its own, or none for the root file system; by text alone.
QString mountKey(const QString& c)
{
    const auto mount = Mounts::closest(Mounts::read(), c);
    if (!mount) return {};
    const QString point = QDir::cleanPath(mount->mountPoint);
    return point == QStringLiteral("/") ? QString() : point;
}

// Under the registry's lock.
QString keyIn(const Doors& all, const QString& c)
{
    const QString mount = mountKey(c);
    if (!mount.isEmpty()) return mount;
    QString best;
    for (const QString& folder : all.folders)
        if (under(c, folder) && folder.size() > best.size()) best = folder;
    return best.isEmpty() ? c : best;
}

} // namespace

QString DiskDoor::keyOf(const QString& path)
{
    Doors& all = doors();
    std::lock_guard<std::mutex> g(all.lock);
    return keyIn(all, cleaned(path));
}

std::shared_ptr<DiskDoor> DiskDoor::of(const QString& path)
{
    const QString c = cleaned(path);
    Doors& all = doors();
    std::lock_guard<std::mutex> g(all.lock);
    const QString key = keyIn(all, c);
    auto it = all.byKey.find(key);
    if (it != all.byKey.end()) return it.value();
    auto door = std::make_shared<DiskDoor>(key);
    all.byKey.insert(key, door);
    if (mountKey(c).isEmpty()) all.folders.append(key);
    return door;
}

bool DiskDoor::heldAt(const QString& path)
{
    if (path.isEmpty()) return false;
    const QString c = cleaned(path);
    std::shared_ptr<DiskDoor> door;
    {
        Doors& all = doors();
        std::lock_guard<std::mutex> g(all.lock);
        door = all.byKey.value(keyIn(all, c));
    }
    return door && door->isHeld();
}

QStringList DiskDoor::heldKeys()
{
    std::vector<std::shared_ptr<DiskDoor>> all;
    {
        Doors& registry = doors();
        std::lock_guard<std::mutex> g(registry.lock);
        for (const auto& door : registry.byKey) all.push_back(door);
    }
    QStringList keys;
    for (const auto& door : all)
        if (door->isHeld()) keys.append(door->key());
    keys.sort();
    return keys;
}

} // namespace tarvo
