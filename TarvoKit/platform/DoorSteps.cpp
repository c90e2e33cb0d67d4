#include "platform/DoorSteps.h"

#include <QHash>

#include <mutex>

namespace tarvo::DoorSteps {

namespace {

struct Kept {
    std::mutex lock;
    QHash<QString, Known> steps;
};

Kept& kept()
{
    // Never destroyed: threads left waiting on a disk may come back after everything else is gone.
    static auto* all = new Kept;
    return *all;
}

} // namespace

std::optional<Known> known(const QString& stepKey)
{
    Kept& all = kept();
    std::lock_guard<std::mutex> g(all.lock);
    const auto it = all.steps.constFind(stepKey);
    if (it == all.steps.cend()) return std::nullopt;
    return *it;
}

void keep(const QString& stepKey, const Known& known)
{
    Kept& all = kept();
    std::lock_guard<std::mutex> g(all.lock);
    if (all.steps.size() > 4096) all.steps.clear();
    all.steps.insert(stepKey, known);
}

} // namespace tarvo::DoorSteps
