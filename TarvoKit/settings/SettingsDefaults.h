#pragma once
// Where the settings' stored bytes live on this machine.

#include "media/Luts.h"
#include "settings/AppSettings.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvo {

// Where the stored bytes live on this machine: the JSON text under "settings" in the QSettings
// of organisation and application "Kestrix", or in an INI file of the caller's choosing (tests).
class SettingsDefaults {
public:
    // The user's own settings (~/.config/Kestrix/Kestrix.conf).
    SettingsDefaults();
    // A settings file at this path, in INI form.
    explicit SettingsDefaults(const QString& iniPath);

    // The settings file.
    QString path() const;
    // The stored bytes; nullopt when nothing (or a value that is not text) is stored, or when the
    // file is not a plain file or cannot be read (logged). Never waits on what stands at the path.
    std::optional<QByteArray> read() const;
    // Stores the bytes, keeping the file's other keys; false when the settings file could not be
    // written, or when what stands at its path is not a plain file.
    bool write(const QByteArray& bytes) const;

    // Whether the bytes are the text of a settings file at all (UTF-8 without NUL bytes, in a
    // form QSettings reads without error): random bytes are not, and are never kept in place.
    static bool isSettingsText(const QByteArray& bytes);

    // decode(read(), catalog).
    AppSettings load(const LutCatalog& catalog) const;
    // encode() and write(); when encoding gives nothing, nothing is stored and false returned.
    bool save(const AppSettings& settings) const;

private:
    // The file's bytes (empty when there is none); nullopt when it cannot be read as a plain file.
    std::optional<QByteArray> fileBytes() const;

    std::optional<QString> iniPath_;
};

} // namespace tarvo
