#pragma once
// The one way this process asks a destination disk: its door. A disk that answers a look may
// still hang in its next call (a FUSE daemon or a USB bridge that took the request and never
// comes back), and a thread inside such a call can be neither cancelled nor killed. So no job's
// thread calls the kernel on a destination itself: it hands the call to the disk's door, which
// makes it on the door's own thread, one call at a time. Each caller's bound is its own, counted
// from when it asked: it waits for its turn and for its call within it, and only that caller is
// told the disk did not answer once it passed. A call not back by then is left to the door's
// thread, which stays the disk's one: later callers wait behind it, each within its own bound, and
// get their turn when it returns. A disk that is merely slow (spinning up, a busy share) is never
// given up by a job for another caller's shorter bound. One disk that never answers keeps one
// thread of this process, not one per job or per question.
//
// Each call carries its job's ticket. A job that gave a disk up (a bound passed, a cancel, a
// refusal) asks it nothing more: its calls still queued are dropped, a step of several calls
// stops before its next one (stillAsked), and what it made there and must not leave (an empty
// card folder of a claim) is taken back by the undo the call left, run by the door when the call
// out returns, before any other call.
//
// A door is the disk's, not a path's: one disk is one door however it is named (through a link,
// a bind mount), and another disk mounted at the same place is another door. The path is followed
// to the mount it leads to, links and all, by what the kernel already knows of it (its cache of
// names, which never asks a disk); a step the kernel would have to ask a disk for is asked of the
// machine's root file system at once, and of any other disk only through that disk's door, within
// a short bound and only when that door is free: a disk that may hang is never asked on the
// caller's thread. A path that could not be followed further is taken by its text from there (the
// disk it stopped on is the disk it needs). The mount it reaches names the disk: its device in the
// mount table. A folder on the machine's own root file system is a door of its own (the root file
// system is no disk of a backup that can be unplugged or hang): the first path asked names it, so
// a destination's door is first asked by its root.
//
// A walk holds its disk's mount for the moment of each step, and a user's eject (a plain unmount)
// that comes then is refused as busy. So a path is walked again only when what it depends on may
// have changed (KeptWalks): asked again while the mount table stays the same, a path whose every
// name is a folder (no link of the user's, which can be pointed elsewhere with no mount changing)
// is given the mount its last walk reached, and nothing is opened on any disk.
//
// A door's calls run on a thread of that door (one per disk in use, ended after a while without
// work): a held call keeps that one thread, and the door's next calls wait for it to come back.
// The window's looks (look, askWhenFree) are made on it too but are not work: a window that only
// looks, every few seconds, keeps no door's thread between its looks.
#include "platform/DiskTicket.h"
#include "platform/DoorOutcome.h"
#include "platform/DoorStep.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvo {

class DiskDoor : public std::enable_shared_from_this<DiskDoor> {
public:
    using Answer = DoorAnswer;
    using Outcome = DoorOutcome;

    // The door of the disk that holds `path`, the same for the whole program.
    static std::shared_ptr<DiskDoor> of(const QString& path);
    // Whether the disk of `path` has a door held now (a call not back, or a writer's call left).
    // Asks no disk and waits for no door: a step of the path the kernel does not know without
    // asking a disk is taken by its text.
    static bool heldAt(const QString& path);
    // The names of the doors held now (a call not back), each disk once, sorted: what the quit
    // names as keeping the program from ending (a mount point, or a folder of the root file
    // system). Nothing is asked of a disk.
    static QStringList heldKeys();
    // The key `of` files the door of `path` under (as `key()`): what DiskTicket::giveUp and
    // askingKey take.
    static QString keyOf(const QString& path);

    // A door of its own, not known to the program (the door's own tests).
    explicit DiskDoor(const QString& key);
    DiskDoor(const QString& key, const QString& name);
    DiskDoor(const DiskDoor&) = delete;
    DiskDoor& operator=(const DiskDoor&) = delete;

    // What the door is known by: the disk's device ("disk 8:17"), or a folder of the root file
    // system. Not for the words: a device number means nothing to a user.
    const QString& key() const { return key_; }
    // The path a user knows the disk by: the mount point it was first asked through, or the folder.
    const QString& name() const { return name_; }
    // A call still out past its bound, or a hold (holdWhileBusy) taken.
    bool isHeld() const;

    // Makes `call` through the door and waits for it, its turn and the call together, up to
    // `within` seconds from now, however long the calls ahead of it take. A call not answered
    // within its bound gives its disk up for `ticket` (and for no one else); `undo` then runs on the
    // door's thread as soon as the call out returns, before any other call. A call asked from inside
    // a call of this same door runs at once on that thread (it is part of the step out). Asked on
    // the GUI thread, the wait runs the GUI thread's part of the call (awaitOnMain: a report's
    // print) when the call hands it over, instead of holding the call to its bound.
    Outcome ask(const std::function<void()>& call, double within, const DiskTicket& ticket = {},
                const std::function<void()>& undo = {});
    // A look of the window made as ask makes it (in turn, within its bound), that is no work: the
    // door's thread ends after its while without work whatever the looks made meanwhile.
    Outcome look(const std::function<void()>& call, double within);
    // What `call` returns, asked as look does; none as for answerOf.
    template <class T>
    static std::optional<T> lookOf(const QString& path, const std::function<T()>& call, double within)
    {
        auto value = std::make_shared<std::optional<T>>();
        const Outcome o = of(path)->look([value, call] { *value = call(); }, within);
        if (!o.answered() || o.error) return std::nullopt;
        return *value;
    }

    // What `call` returns, asked through the door of `path` (as ask does); none when the call was
    // not answered within its bound, was not asked, or threw.
    template <class T>
    static std::optional<T> answerOf(const QString& path, const std::function<T()>& call, double within,
                                     const DiskTicket& ticket = {})
    {
        auto value = std::make_shared<std::optional<T>>();
        const Outcome o = of(path)->ask([value, call] { *value = call(); }, within, ticket);
        if (!o.answered() || o.error) return std::nullopt;
        return *value;
    }

    // Makes `call` through the door only when the door is free (no call out, none waiting for its
    // turn), within `within` seconds; a busy or held door is not waited for: the answer is then
    // `held` at once. For a look that can do without the disk (a name its path also gives) asked
    // where no wait is welcome (the window), never behind a job's step.
    Outcome askWhenFree(const std::function<void()>& call, double within);
    // What `call` returns, asked as askWhenFree does; none when it was not asked, not answered
    // within its bound, or threw.
    template <class T>
    static std::optional<T> answerWhenFree(const QString& path, const std::function<T()>& call, double within)
    {
        auto value = std::make_shared<std::optional<T>>();
        const Outcome o = of(path)->askWhenFree([value, call] { *value = call(); }, within);
        if (!o.answered() || o.error) return std::nullopt;
        return *value;
    }

    // The same for several disks at once: each call on the door of its path, all within one bound
    // of `within` seconds for each call's own time out (N disks that do not answer cost one bound).
    // An empty call is answered at once.
    static std::vector<Outcome> askEach(const QStringList& paths, const std::vector<std::function<void()>>& calls,
                                        double within, const DiskTicket& ticket = {},
                                        const std::vector<std::function<void()>>& undos = {});

    // Holds the door for as long as the value lives: a call of this process made outside the door
    // (a copy's write, a read-back's read) was given up while its thread still waits in it. Calls
    // asked meanwhile wait for it as for a call out, each within its own bound.
    std::shared_ptr<const void> holdWhileBusy();

    // How long the call now out has been waited on (0 when none); for the words shown while waiting.
    double busyFor() const;

    // How long a door's thread waits after its last work before it ends (every door); for the
    // tests, which cannot wait the while a session does.
    static void setIdleEnd(std::chrono::milliseconds idle);

    struct Slot;

private:
    void start(const std::shared_ptr<Slot>& slot); // under lock_
    static void serve(const std::shared_ptr<DiskDoor>& door);
    void run(const std::shared_ptr<Slot>& slot);
    void finished(const std::shared_ptr<Slot>& slot);
    void openAgain(std::unique_lock<std::mutex>& g);
    // Runs the undos left, on the door's thread; takes the lock back before it returns.
    void runUndos(std::unique_lock<std::mutex>& g);
    static bool passedBound(const std::shared_ptr<Slot>& slot);
    // Whether a look that does without the disk may still be made now (askWhenFree); under lock_.
    bool freeForALook() const;
    // A caller whose bound passed before its turn came; under lock_.
    void leftWaiting(const std::shared_ptr<Slot>& slot);
    std::shared_ptr<Slot> submit(const std::function<void()>& call, double within, const DiskTicket& ticket,
                                 const std::function<void()>& undo, const std::shared_ptr<void>& signal,
                                 bool onlyWhenFree = false, bool look = false);
    friend struct DoorRegistry;
    friend class DiskHandle;
    void seenAt(const QString& mountPoint);
    // Settles a slot still out once its bound passed; true when the slot is settled.
    bool settle(const std::shared_ptr<Slot>& slot);
    static std::vector<Outcome> askEach(const QStringList& paths, const std::vector<std::function<void()>>& calls,
                                        double within, const DiskTicket& ticket,
                                        const std::vector<std::function<void()>>& undos,
                                        const std::vector<std::shared_ptr<DiskDoor>>& doors, bool onlyWhenFree = false,
                                        bool look = false);

    const QString key_;
    const QString name_;
    mutable std::mutex lock_;
    // The mount points the disk was reached through: their marks go when a held call returns.
    QStringList mountPoints_;
    // The call handed to the door's thread and not yet taken by it; whether that thread lives.
    std::shared_ptr<Slot> next_;
    bool worker_ = false;
    // When the door last had work (a call that is no look) handed to its thread.
    std::chrono::steady_clock::time_point lastWork_ = std::chrono::steady_clock::now();
    std::condition_variable wake_;
    bool busy_ = false;
    std::shared_ptr<Slot> out_;
    bool heldCall_ = false;
    int holds_ = 0;
    std::deque<std::shared_ptr<Slot>> queue_;
    std::vector<std::function<void()>> undos_;
};

} // namespace tarvo
