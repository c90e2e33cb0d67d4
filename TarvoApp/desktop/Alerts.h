#pragma once
// What the model asks of the desktop when work ends or needs an answer: the sounds of a finished
// or failed job, the request for the user's attention, and modal questions with buttons. Behind
// an interface so that the model runs in tests without a desktop.

#include <QString>
#include <QStringList>

#include <functional>

namespace tarvoapp {

class Alerts {
public:
    enum class Sound { complete, error };
    virtual ~Alerts() = default;
    // The desktop's sound theme event ("complete", "dialog-error"); silent when there is none.
    virtual void play(Sound sound) = 0;
    // Asks once for the user's attention (the window flashes briefly in the task bar).
    virtual void requestAttention() = 0;
    // A modal question; the index of the button chosen, -1 when the question was dismissed.
    // Escape and the window's close button answer the last button: a question puts its Cancel
    // last.
    virtual int ask(const QString& message, const QString& detail, const QStringList& buttons) = 0;
    // The same question, telling `focused` the index of the button that has the keyboard focus
    // whenever it moves (first the default button, the first one), so that what stands behind
    // the question can show what that answer would do. Without a desktop that moves the focus,
    // the first button is the focused one throughout.
    virtual int askFollowingFocus(const QString& message, const QString& detail, const QStringList& buttons,
                                  const std::function<void(int)>& focused)
    {
        if (focused && !buttons.isEmpty()) focused(0);
        return ask(message, detail, buttons);
    }
};

} // namespace tarvoapp
