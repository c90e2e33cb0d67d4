#pragma once
// A job's claim on the disks it asks. Copies share one state: a disk the job gave up is given up
// for every call of it, wherever it is.
#include <QString>

#include <memory>

namespace tarvo {

class DiskTicket {
public:
    DiskTicket();
    // The job gives up the disk of this door (by its key), or every disk (a cancel).
    void giveUp(const QString& doorKey) const;
    void giveUpAll() const;
    bool gaveUp(const QString& doorKey) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarvo
