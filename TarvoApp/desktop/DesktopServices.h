#pragma once
// The desktop's own answers to the model's service interfaces: Qt's file dialogs, the freedesktop
// file manager over D-Bus (the folder opened when no file manager answers), and QSettings.

#include "desktop/Services.h"

namespace tarvoapp {

class DialogPickers : public Pickers {
public:
    std::optional<QString> pickFolder(const QString& title, const QString& startFolder) override;
    std::optional<QString> pickFile(const QString& title, const QStringList& nameFilters,
                                    const QString& startFolder) override;
    std::optional<std::pair<QString, bool>> pickFolderWithCheck(const QString& title, const QString& checkLabel,
                                                                bool checked, const QString& startFolder) override;
};

class DesktopFileManager : public FileManager {
public:
    void showItems(const QStringList& paths) override;
    void openFile(const QString& path) override;
};

// The JSON text of the record under "settings" in QSettings (organisation and application
// "Kestrix").
class QSettingsStorage : public SettingsStorage {
public:
    std::optional<QByteArray> read() override;
    void write(const QByteArray& bytes) override;
};

} // namespace tarvoapp
