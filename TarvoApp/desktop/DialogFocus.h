#pragma once
// A dialog of ours (a file picker, a question) takes the keyboard while it is open. A window
// manager hands the keyboard back to the window underneath when the dialog closes; without one
// (a bare X server, a kiosk session) nobody does, and the window's shortcuts stay dead until it is
// clicked. One of these around a dialog gives the keyboard back to the window that had it.

#include <QPointer>
#include <QWindow>

namespace tarvoapp {

class DialogFocus {
public:
    // Remembers the window that has the keyboard now (or else the first visible main window).
    DialogFocus();
    // Asks that window to take the keyboard back, when it is still shown.
    ~DialogFocus();
    DialogFocus(const DialogFocus&) = delete;
    DialogFocus& operator=(const DialogFocus&) = delete;

private:
    QPointer<QWindow> window_;
};

} // namespace tarvoapp
