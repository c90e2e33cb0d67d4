#pragma once
// The support folder on this computer (and how environment variables move it), the folder of the
// lock files, and the one-time copy of an older support folder into the current one.

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarvo {

namespace AppSupport {
inline const QString folderName = QStringLiteral("Kestrix");
inline const QString brellumFolderName = QStringLiteral("Brellum");
inline const QString oldFolderName = QStringLiteral("Tarvo");
inline const QStringList settingsDirVariables = {QStringLiteral("KESTRIX_SETTINGS_DIR"),
                                                 QStringLiteral("BRELLUM_SETTINGS_DIR"),
                                                 QStringLiteral("TARVO_SETTINGS_DIR")};
// Entries of an older support folder that the migration leaves behind.
inline const QSet<QString> notCopied = {QStringLiteral("bin"), QStringLiteral("arri"),
                                        QStringLiteral("locks")};

// Every member reads the environment again on each use.
// The support folder: the first non-empty settings-folder variable, exactly as given, else
// $XDG_DATA_HOME/Kestrix (default ~/.local/share/Kestrix).
QString folder();
// The Tarvo / Brellum support folders beside it; none when a variable moves the support folder.
std::optional<QString> oldFolder();
std::optional<QString> brellumFolder();
// The lock files' folder: <Tarvo support folder>/locks, or <moved folder>/locks.
QString lockFolder();
// The support folder followed by the older ones.
QStringList searchFolders();

using LogFn = std::function<void(const QString&)>;

// Copies the first older support folder that exists into the current one when the current one
// does not exist yet; true when one was copied. Never throws.
bool migrateFromTarvo(const LogFn& log = {});
// Copies `oldPath` whole (less `notCopied`) to `newPath` through a hidden work folder and an
// exclusive rename; true when copied. Never throws, never changes `oldPath`.
bool copyOldFolder(const QString& oldPath, const QString& newPath, const LogFn& log = {});
} // namespace AppSupport

} // namespace tarvo
