#pragma once
// Tells the desktop which disk keeps the program from ending once its window has left the screen:
// a thread inside a call on a disk that does not answer keeps the process until that disk answers,
// and without a word the user sees a program gone that a second start finds still there.

#include <QDBusConnection>
#include <QString>
#include <QStringList>

namespace tarvoapp {

// A desktop notification (org.freedesktop.Notifications) of `title` and `body`, the words that
// name `disks` (the window's texts give them); nothing when the list is empty. Waits at most
// `timeoutMs` for the notification server: none there (a bare X session) is no reason to hold the
// end. True when the server took it.
bool tellHeldDisks(const QStringList& disks, const QString& title, const QString& body,
                   const QDBusConnection& bus = QDBusConnection::sessionBus(), int timeoutMs = 2000);

} // namespace tarvoapp
