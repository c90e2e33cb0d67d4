#include "desktop/QuitGuard.h"

#include <QEvent>

namespace tarvoapp {

QuitGuard::QuitGuard(std::function<bool()> terminateNow, QObject* parent)
    : QObject(parent), terminateNow_(std::move(terminateNow))
{
}

bool QuitGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close) {
        ++asked_;
        if (!terminateNow_ || terminateNow_()) return false;  // let the window close
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarvoapp
