/*
 * Creates the column's work queues, stores its links to the job queue and the quit, and drains the
 * two serial queues by a deadline.
 */
#include "model/setup/SetupColumn.h"

#include "platform/SerialQueue.h"

namespace tarvoapp {

SetupColumn::SetupColumn(ModelWindow& window, QObject* parent)
    : QObject(parent), ModelPart(window),
      inspectQueue_(std::make_unique<ConcurrentQueue>(QStringLiteral("app.inspect"))),
      probeQueue_(std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.probe"))),
      destQueue_(std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.dest")))
{
    customDate_ = services_.now();
}

SetupColumn::~SetupColumn() = default;

// Only addresses are kept, so both objects must outlive their use here.
void SetupColumn::join(QueuePart& queue, const QuitPart& quit)
{
    queue_ = &queue;
    quit_ = &quit;
}

bool SetupColumn::drainQueues(std::chrono::steady_clock::time_point deadline)
{
    bool whole = true;
    // One queue left behind does not end the loop: the other is still drained, against the same
    // deadline.
    for (std::unique_ptr<tarvo::SerialQueue>* queue : {&probeQueue_, &destQueue_})
        if (!drainOrLeave(*queue, deadline)) whole = false;
    return whole;
}

} // namespace tarvoapp
