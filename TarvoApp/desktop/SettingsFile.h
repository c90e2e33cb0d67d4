#pragma once
// The settings record on this machine: the JSON text under "settings" in the INI file of
// organisation and application "Kestrix" (~/.config/Kestrix/Kestrix.conf), read and written
// through the engine's settings file, which never waits on what stands at the path.
//
// What cannot be read is never silently replaced: a file that is not a plain file, cannot be
// read, or holds no readable record is renamed aside (its bytes kept for the person), the
// defaults are used, and the window is told once where the old file went. A folder standing at
// the path is left alone; nothing can then be saved, and the window is told so once.

#include "desktop/Services.h"

#include <QString>

#include <optional>

namespace tarvoapp {

class SettingsFile : public SettingsStorage {
public:
    // The user's own settings file.
    SettingsFile();
    explicit SettingsFile(const QString& path);

    const QString& path() const { return path_; }

    std::optional<QByteArray> read() override;
    void write(const QByteArray& bytes) override;
    std::optional<QString> takeNotice() override;

    // The notice texts.
    static QString setAsideText(const QString& keptAs);
    static QString folderText(const QString& path);
    static QString notSavedText(const QString& path);

private:
    // Renames the file aside under a free name; the name, or none when it stays where it is.
    std::optional<QString> setAside();
    void say(const QString& text);

    QString path_;
    bool folder_ = false;       // a folder stands at the path: nothing is written
    bool keepOff_ = false;      // an unreadable file that could not be moved aside is never written over
    bool writeFailed_ = false;  // the last write failed (said once until one succeeds)
    std::optional<QString> notice_;
};

} // namespace tarvoapp
