#pragma once
// A destination disk as a job or a look holds it. It is made once, when the job or the look first
// reaches the disk: the path is followed to its door then and never again, so every later call
// goes to that same disk's door however the path is named meanwhile, and costs no walk of the
// path and no read of the mount table. It carries what each call needs: the door, the job's ticket
// and bound, the name the words give the disk, and the folder it was reached by (a card folder,
// or a destination's root).
//
// Its methods are the way a step's calls reach that disk: each runs on the disk's door thread (at
// once when the caller already is a call of that door), within the handle's bound, for its job's
// ticket. A disk that does not answer is DiskUnanswered, named as the handle says. There is no
// empty handle and no handle that calls on the caller's thread, except the one a test makes for its
// own temporary folders and says so by its name.
//
// A call handed over must own what it reads and fills in (captures by value, results behind a
// shared pointer): one left behind at its bound may come back after its caller has moved on.
#include "foundation/Errors.h"
#include "platform/DiskTicket.h"
#include "platform/DoorOutcome.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo {

class DiskDoor;

class DiskHandle {
public:
    // The disk of `folder`, reached through its door now (the one walk of the path), for the job
    // holding `ticket`, each call within `within` seconds. A disk that does not answer is named
    // `named` in the words (the folder itself when empty).
    static DiskHandle reach(const QString& folder, double within, const DiskTicket& ticket,
                            const QString& named = {});
    // The handles of several folders alike, each reached once.
    static QList<DiskHandle> reachEach(const QStringList& folders, double within, const DiskTicket& ticket,
                                       const std::function<QString(const QString&)>& nameOf = {});

    // For a test's own temporary folders, no destination: each call at once on the caller's thread.
    static DiskHandle callerThreadForTests(const QString& folder);
    static QList<DiskHandle> callerThreadForTests(const QStringList& folders);

    // The folder the disk was reached by (a card folder, a root), as given.
    const QString& path() const { return path_; }
    // What the words call the disk.
    const QString& name() const { return name_; }
    // The key of the disk's door (DiskDoor::key, DiskTicket::giveUp); empty for a test's handle.
    const QString& doorKey() const { return key_; }
    double bound() const { return within_; }
    const DiskTicket& ticket() const { return ticket_; }

    // The same disk within another bound (a step that waits longer, or a look's shorter wait).
    DiskHandle boundTo(double within) const;

    // Makes `call` on this disk: returns, or throws what the call threw, or DiskUnanswered.
    void ask(const std::function<void()>& call) const;
    // Makes `call` on this disk and says how it came out, throwing nothing; `undo` runs on the
    // disk's door as soon as a call left out past its bound returns, before any other call.
    DoorOutcome tryAsk(const std::function<void()>& call, const std::function<void()>& undo = {}) const;
    // Makes `call` on this disk only when its door is free (no call out, none waiting, no hold),
    // within the handle's bound, and says how it came out; a busy or held door is not waited for
    // (`held` at once). Asked for no job: it is for what must still be done on a disk a job gave
    // up (taking back the folders a run made there), so the handle's ticket is not asked.
    DoorOutcome tryAskWhenFree(const std::function<void()>& call) const;
    // Each call on its own handle's disk, all at once: `within` seconds for each call counted from
    // now, so N disks that do not answer cost one bound. An empty call is answered at once.
    static std::vector<DoorOutcome> askEach(const QList<DiskHandle>& disks,
                                            const std::vector<std::function<void()>>& calls, double within,
                                            const std::vector<std::function<void()>>& undos = {});

    // What `read` returns, read on this disk as ask does. `read` must own what it reads.
    template <class T>
    T read(std::function<T()> read) const
    {
        auto out = std::make_shared<std::optional<T>>();
        ask([out, read] { *out = read(); });
        return std::move(**out);
    }

    // What `read` returns, read as tryAsk does; none when the disk did not answer or the read threw.
    template <class T>
    std::optional<T> answer(std::function<T()> read) const
    {
        auto out = std::make_shared<std::optional<T>>();
        const DoorOutcome o = tryAsk([out, read] { *out = read(); });
        if (!o.answered() || o.error) return std::nullopt;
        return std::move(*out);
    }

    // A call of this process on the disk made outside its door (a copy's write, a read-back's
    // read) was given up while its thread still waits in it: the door is held for as long as the
    // value lives, and calls asked meanwhile wait for it as for a call out.
    std::shared_ptr<const void> holdWhileBusy() const;
    // A call still out past its bound, or a hold taken; how long the call now out has been waited
    // on (0 when none), for the words shown while waiting.
    bool isHeld() const;
    double busyFor() const;

    // The window's looks at a folder's disk, which are no work: made in the disk's turn within
    // `within` seconds (look), or only when its door is free and not waited for (whenFree). None
    // when the disk did not answer in time, was busy (whenFree), or the call threw.
    template <class T>
    static std::optional<T> lookOf(const QString& folder, const std::function<T()>& call, double within)
    {
        auto out = std::make_shared<std::optional<T>>();
        const DoorOutcome o = look(folder, [out, call] { *out = call(); }, within, false);
        if (!o.answered() || o.error) return std::nullopt;
        return std::move(*out);
    }
    template <class T>
    static std::optional<T> whenFree(const QString& folder, const std::function<T()>& call, double within)
    {
        auto out = std::make_shared<std::optional<T>>();
        const DoorOutcome o = look(folder, [out, call] { *out = call(); }, within, true);
        if (!o.answered() || o.error) return std::nullopt;
        return std::move(*out);
    }
    static DoorOutcome look(const QString& folder, const std::function<void()>& call, double within, bool onlyWhenFree);

    // Asking no disk: whether the disk of `folder` is held now; the doors held now, each once,
    // sorted (what the quit names); the key the disk of `folder` is known by (as doorKey()).
    static bool heldAt(const QString& folder);
    static QStringList heldKeys();
    static QString keyOf(const QString& folder);

    // The same disk held at `folder`, a folder on it (a card folder below the root it was reached
    // by, or the same folder written plainly): its door, ticket, bound and name kept, nothing walked.
    DiskHandle at(const QString& folder) const;

private:
    DiskHandle(std::shared_ptr<DiskDoor> door, QString path, QString name, double within, DiskTicket ticket);

    std::shared_ptr<DiskDoor> door_; // none only for a test's handle
    QString path_;
    QString name_;
    QString key_;
    double within_ = 0;
    DiskTicket ticket_;
};

// The folders the handles were reached by, in their order.
QStringList pathsOf(const QList<DiskHandle>& disks);

} // namespace tarvo
