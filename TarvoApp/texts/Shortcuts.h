#pragma once
// The keyboard shortcuts of the window. Every text that names a shortcut is built from the same
// constant the shortcut is bound with, so that the two can never disagree. Qt's portable key
// names: "Enter" is the key next to the digits, bound together with "Return" by the views.

#include <QString>

namespace tarvoapp::Shortcuts {

inline const QString start = QStringLiteral("Ctrl+Enter");
inline const QString startReturn = QStringLiteral("Ctrl+Return");
inline const QString settings = QStringLiteral("Ctrl+,");
inline const QString hardware = QStringLiteral("Ctrl+U");
inline const QString verifyBackup = QStringLiteral("Ctrl+Shift+O");
inline const QString quit = QStringLiteral("Ctrl+Q");

} // namespace tarvoapp::Shortcuts
