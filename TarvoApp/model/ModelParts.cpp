#include "model/ModelParts.h"

#include "model/ConcurrentQueue.h"

#include "foundation/Messages.h"
#include "platform/ChildStat.h"
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"

#include <QFileInfo>

namespace tarvoapp {

void ModelPart::playSound(Alerts::Sound sound) const
{
    if (services_.alerts) services_.alerts->play(sound);
}

void ModelPart::requestAttention() const
{
    if (services_.alerts) services_.alerts->requestAttention();
}

int ModelPart::ask(const QString& message, const QString& detail, const QStringList& buttons) const
{
    return services_.alerts ? services_.alerts->ask(message, detail, buttons) : -1;
}

int ModelPart::askFollowingFocus(const QString& message, const QString& detail, const QStringList& buttons,
                                 const std::function<void(int)>& focused) const
{
    return services_.alerts ? services_.alerts->askFollowingFocus(message, detail, buttons, focused) : -1;
}

void background(std::function<void()> work)
{
    ConcurrentQueue(QStringLiteral("app.ask")).async(std::move(work));
}

bool answers(const QString& path)
{
    return tarvo::ChildStat::answers(path, tarvo::ChildStat::answerLimit);
}

std::optional<QString> notReadable(const QString& path)
{
    switch (tarvo::ChildStat::replyOf(path, tarvo::ChildStat::answerLimit)) {
    case tarvo::ChildStat::Reply::answered: return std::nullopt;
    case tarvo::ChildStat::Reply::silent: return tarvo::Msg::diskNotAnswering(path, tarvo::ChildStat::answerLimit);
    case tarvo::ChildStat::Reply::unasked: break;
    }
    return tarvo::Msg::folderNotAsked(path);
}

bool exists(const QString& path)
{
    return lookOnDisk<bool>(path, [path] { return QFileInfo::exists(path); }).value_or(false);
}

void logLine(const QString& line) { tarvo::systemLog(line); }

bool drainOrLeave(std::unique_ptr<tarvo::SerialQueue>& queue, std::chrono::steady_clock::time_point deadline)
{
    // A queue whose work is stuck in a disk call (a destination that stopped answering, a dead
    // network share) is left running rather than joined, which would keep the process alive for
    // good.
    if (!queue || queue->drainFor(deadline)) return true;
    const QString label = queue->label();
    tarvo::SerialQueue::leaveBehind(std::move(queue),
                                    QStringLiteral("its work did not end before quitting (a disk that does not answer?)"));
    // An idle queue under the same name takes its place, so nothing that still runs on the GUI
    // thread meets a missing queue.
    queue = std::make_unique<tarvo::SerialQueue>(label);
    return false;
}

} // namespace tarvoapp
