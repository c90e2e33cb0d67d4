#pragma once
// The desktop's own answers to the model's service interfaces: Qt's file dialogs and the
// freedesktop file manager over D-Bus (the folder opened when no file manager answers). The
// settings file is desktop/SettingsFile.h.

#include "desktop/Services.h"

namespace tarvoapp {

class DialogPickers : public Pickers {
public:
    std::optional<QString> pickFolder(const QString& title, const QString& startFolder) override;
    std::optional<QString> pickFile(const QString& title, const QStringList& nameFilters,
                                    const QString& startFolder) override;
    std::optional<QString> pickFolderLabelled(const QString& title, const QString& acceptLabel,
                                              const QString& startFolder) override;
    std::optional<std::pair<QString, bool>> pickFolderWithCheck(const QString& title, const QString& checkLabel,
                                                                bool checked, const QString& startFolder,
                                                                const QString& acceptLabel = QString()) override;
};

class DesktopFileManager : public FileManager {
public:
    // How a file is handed to the desktop; false when nothing there opens it. Default: Qt's
    // desktop services.
    using Opener = std::function<bool(const QString& path)>;
    explicit DesktopFileManager(Opener opener = {});
    void showItems(const QStringList& paths) override;
    void openFile(const QString& path) override;
    // What the window says when nothing opens a written file.
    static QString nothingOpensText(const QString& path);

private:
    Opener opener_;
};

} // namespace tarvoapp
