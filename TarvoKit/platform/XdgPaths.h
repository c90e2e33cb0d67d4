#pragma once
// Where the desktop keeps the user's data and documents (the XDG base and user folders).

#include <QProcessEnvironment>
#include <QString>

namespace tarvo::XdgPaths {

// The user's data folder: $XDG_DATA_HOME when set to an absolute path, else <home>/.local/share.
QString dataHome();
QString dataHome(const QProcessEnvironment& env, const QString& home);

// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs in $XDG_CONFIG_HOME (else
// <home>/.config) when that file names one, else <home>/Documents.
QString documentsDir();
QString documentsDir(const QProcessEnvironment& env, const QString& home);

} // namespace tarvo::XdgPaths
