#pragma once
// Where the Blackmagic RAW library that braw-decode needs is installed. Nothing is loaded: the
// system only checks that the library is there and names it in messages.

#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::BrawLibrary {

// The library's file name on Linux: "libBlackmagicRawAPI.so".
QString libraryName();

// The decoder's own folder, then the SDK's, the Player's and DaVinci Resolve's library folders.
QStringList searchDirs(const QString& decoderDir);

// The full path of the first library file found in the folders; a folder of that name does not
// count.
std::optional<QString> find(const QStringList& folders);
std::optional<QString> findForDecoder(const QString& decoderDir);

} // namespace tarvo::BrawLibrary
