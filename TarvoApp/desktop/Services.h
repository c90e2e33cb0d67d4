#pragma once
// What the application model asks of the desktop, each behind a small interface of its own so
// that the model runs in tests without a desktop: the file pickers, the file manager, and the
// place where the settings are kept.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace tarvoapp {

// Modal file pickers. Every answer is none when the user cancels. Each opens in `startFolder`
// (empty: wherever the desktop chooses).
class Pickers {
public:
    virtual ~Pickers() = default;
    // One folder; folders only; the user may create a new one in the picker.
    virtual std::optional<QString> pickFolder(const QString& title, const QString& startFolder) = 0;
    // One file; `nameFilters` as Qt writes them ("LUT (*.cube)"), empty for any file.
    virtual std::optional<QString> pickFile(const QString& title, const QStringList& nameFilters,
                                            const QString& startFolder) = 0;
    // One folder, with `acceptLabel` on the button that takes it ("Verify", "Save here"; empty:
    // the desktop's own word). The default has no such text.
    virtual std::optional<QString> pickFolderLabelled(const QString& title, const QString& acceptLabel,
                                                      const QString& startFolder)
    {
        (void)acceptLabel;
        return pickFolder(title, startFolder);
    }
    // One folder with a check box beside the picker: the folder and whether the box was ticked.
    // The default has no box and keeps `checked` as it was.
    virtual std::optional<std::pair<QString, bool>> pickFolderWithCheck(const QString& title, const QString& checkLabel,
                                                                        bool checked, const QString& startFolder,
                                                                        const QString& acceptLabel = QString())
    {
        (void)checkLabel;
        const std::optional<QString> folder = pickFolderLabelled(title, acceptLabel, startFolder);
        if (!folder) return std::nullopt;
        return std::make_pair(*folder, checked);
    }
};

// Showing files to the user.
class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens a file manager window with the items selected.
    virtual void showItems(const QStringList& paths) = 0;
    // Opens a file with the application the desktop chooses for it. Where nothing opens it, the
    // desktop says so through `tell`.
    virtual void openFile(const QString& path) = 0;
    // What the window must be told (set by the model; none: nobody is told).
    std::function<void(const QString&)> tell;
};

// Where the settings record is kept between runs.
class SettingsStorage {
public:
    virtual ~SettingsStorage() = default;
    // The stored bytes; none when nothing was ever stored.
    virtual std::optional<QByteArray> read() = 0;
    virtual void write(const QByteArray& bytes) = 0;
    // What the window must be told once about the last read or write (the stored settings could
    // not be read and were set aside, or cannot be saved); none when all went well. Taking it
    // clears it.
    virtual std::optional<QString> takeNotice() { return std::nullopt; }
};

} // namespace tarvoapp
