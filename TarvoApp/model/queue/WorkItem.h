#pragma once
// A piece of long work in the queue (a backup job, a verify-backup job) as the quit decision and
// the start rule see it.

#include <QString>

namespace tarvoapp {

class WorkItem {
public:
    virtual ~WorkItem() = default;
    // Reading or writing disks, or waiting to: quitting now would leave files half written.
    virtual bool isBusy() const = 0;
    // Asks the work to stop; it cleans up and then reports itself not busy.
    virtual void cancel() = 0;
    // The phase as JobStatus names it ("waiting", "copying", …); a verify-backup job gives
    // "verifying" while it runs and "waiting" before.
    virtual QString phase() const = 0;
    // The identity of the item in lists and in the model's per-item calls.
    virtual QString itemId() const { return QString::number(quintptr(this), 16); }
    // "job" for a backup, "verify" for a verify-backup job, "work" for anything else.
    virtual QString kind() const { return QStringLiteral("work"); }
    // Held by the user: the jobs behind it wait, and their cards say so.
    virtual bool isPaused() const { return false; }
};

} // namespace tarvoapp
