/*
 * Records given-up door keys behind one mutex, so that threads holding copies of a ticket can add
 * and ask concurrently.
 */
#include "platform/DiskTicket.h"

#include <QStringList>

#include <mutex>

namespace tarvo {

struct DiskTicket::State {
    std::mutex lock;
    QStringList gaveUp;
    bool all = false;
};

DiskTicket::DiskTicket() : state_(std::make_shared<State>()) {}

void DiskTicket::giveUp(const QString& doorKey) const
{
    std::lock_guard<std::mutex> g(state_->lock);
    // A key given up twice is listed once.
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
    // After giveUpAll this is true even for keys never listed, and nothing sets it back.
    return state_->all || state_->gaveUp.contains(doorKey);
}

} // namespace tarvo
