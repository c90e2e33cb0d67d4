#include "model/queue/QueueColumn.h"

#include "platform/SerialQueue.h"

namespace tarvoapp {

QueueColumn::QueueColumn(ModelWindow& window, QObject* parent)
    : QObject(parent), ModelPart(window),
      dayQueue_(std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.day"))),
      copyQueue_(std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.copy"))),
      postQueue_(std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.post")))
{
}

QueueColumn::~QueueColumn() = default;

void QueueColumn::join(SetupPart& setup, QuitPart& quit)
{
    setup_ = &setup;
    quit_ = &quit;
}

bool QueueColumn::drainQueues(std::chrono::steady_clock::time_point deadline)
{
    bool whole = true;
    for (std::unique_ptr<tarvo::SerialQueue>* queue : {&dayQueue_, &copyQueue_, &postQueue_})
        if (!drainOrLeave(*queue, deadline)) whole = false;
    return whole;
}

} // namespace tarvoapp
