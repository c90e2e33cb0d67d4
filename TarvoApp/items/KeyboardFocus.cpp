/*
 * Watches one window along two paths, both set up by componentComplete(). Key presses pass through
 * eventFilter(), which replays Return or Enter as Space on the focused button. Focus changes
 * arrive in focusMoved(), which calls reveal() to scroll the surrounding areas.
 */
#include "items/KeyboardFocus.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>

namespace tarvoapp {

KeyboardFocus::KeyboardFocus(QObject* parent) : QObject(parent) {}

bool KeyboardFocus::pressesButton(int key, Qt::KeyboardModifiers modifiers)
{
    // Enter on the keypad arrives with KeypadModifier set, so that flag is removed before the test
    // for held modifiers.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    if (held != Qt::NoModifier) return false;
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

double KeyboardFocus::revealedContentY(double top, double bottom, double viewHeight, double contentY,
                                       double contentHeight, double margin)
{
    const double maxY = std::max(0.0, contentHeight - viewHeight);
    // A span in view with its margin meets none of the branches and keeps this value. A span from
    // 460 to 500 in a view of 300 at 0, margin 12, moves to 500 + 12 - 300 = 212.
    double y = contentY;
    // The margin shrinks to what is left over: a span from 100 to 400 in a view of 320, margin 12,
    // leaves 10 on each side and gives 90.
    if (bottom - top + 2 * margin > viewHeight) y = top - std::max(0.0, std::min(margin, (viewHeight - (bottom - top)) / 2));
    else if (top - margin < contentY) y = top - margin;
    else if (bottom + margin > contentY + viewHeight) y = bottom + margin - viewHeight;
    return std::clamp(y, 0.0, maxY);
}

void KeyboardFocus::reveal(QQuickItem* item)
{
    if (!item) return;
    // Goes from the inner area outwards, so that an outer area measures the item where the inner
    // one has just put it.
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable")) continue;
        auto* content = p->property("contentItem").value<QQuickItem*>();
        if (!content) continue;
        // Measured in the content's coordinates, the same ones contentY counts in.
        const QRectF r = item->mapRectToItem(content, item->boundingRect());
        const double y = revealedContentY(r.top(), r.bottom(), p->height(), p->property("contentY").toReal(),
                                          p->property("contentHeight").toReal(), 12);
        if (y != p->property("contentY").toReal()) p->setProperty("contentY", y);
    }
}

void KeyboardFocus::componentComplete()
{
    window_ = qobject_cast<QQuickWindow*>(parent());
    if (!window_) {
        // An item that is in no window yet gives null; the object then stays idle, as the window
        // is looked up only here.
        if (auto* item = qobject_cast<QQuickItem*>(parent())) window_ = item->window();
    }
    if (!window_) return;
    window_->installEventFilter(this);
    connect(window_, &QQuickWindow::activeFocusItemChanged, this, &KeyboardFocus::focusMoved);
}

void KeyboardFocus::focusMoved()
{
    QQuickItem* item = window_ ? window_->activeFocusItem() : nullptr;
    if (!item) return;
    // Only a move by the keyboard scrolls: a click lands on what is in view already.
    const QVariant reason = item->property("focusReason");
    if (!reason.isValid()) return;
    const int r = reason.toInt();
    if (r == Qt::TabFocusReason || r == Qt::BacktabFocusReason) reveal(item);
}

bool KeyboardFocus::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!pressesButton(key->key(), key->modifiers())) return false;
    QQuickItem* focused = window_->activeFocusItem();
    // Returning false lets the key travel on, so a text field or a disabled button gets its normal
    // handling.
    if (!focused || !focused->inherits("QQuickAbstractButton") || !focused->isEnabled()) return false;
    // Held down, the key presses once, as a click does.
    if (key->isAutoRepeat()) return true;
    // The button's own Space handling: pressed, released, clicked, and toggled where it toggles.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // Sent to the item itself and not to the window, so it does not come back through this filter.
    QCoreApplication::sendEvent(focused, &press);
    QPointer<QQuickItem> still(focused);
    if (still) QCoreApplication::sendEvent(focused, &release);
    return true;
}

} // namespace tarvoapp
