#include "desktop/DialogFocus.h"

#include <QGuiApplication>

namespace tarvoapp {

DialogFocus::DialogFocus() : window_(QGuiApplication::focusWindow())
{
    if (window_) return;
    // Nothing had the keyboard (it was never handed to the window): the window the person is
    // working in is the first shown top-level window that is not itself a dialog or a popup.
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->type() == Qt::Window) {
            window_ = w;
            return;
        }
}

DialogFocus::~DialogFocus()
{
    if (window_ && window_->isVisible()) window_->requestActivate();
}

} // namespace tarvoapp
