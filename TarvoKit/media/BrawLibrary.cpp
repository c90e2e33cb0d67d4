/*
 * Finds the Blackmagic RAW library by testing a fixed list of folders in order and returning the
 * first path that holds it as a file.
 */
#include "media/BrawLibrary.h"

#include <QFileInfo>

namespace tarvo::BrawLibrary {

QString libraryName() { return QStringLiteral("libBlackmagicRawAPI.so"); }

QStringList searchDirs(const QString& decoderDir)
{
    // The order is the preference: a library beside the decoder wins over an installed one.
    return {decoderDir, QStringLiteral("/usr/lib/blackmagic/BlackmagicRAWSDK/Linux/Libraries"),
            QStringLiteral("/usr/lib/blackmagic/BlackmagicRAWPlayer/BlackmagicRawAPI"),
            QStringLiteral("/opt/resolve/libs")};
}

std::optional<QString> find(const QStringList& folders)
{
    for (const QString& folder : folders) {
        const QString candidate = folder + QLatin1Char('/') + libraryName();
        const QFileInfo fi(candidate);
        // Both tests follow symbolic links, so a link to the library counts and a dangling one
        // does not.
        if (fi.exists() && fi.isFile()) return candidate;
    }
    return std::nullopt;
}

std::optional<QString> findForDecoder(const QString& decoderDir) { return find(searchDirs(decoderDir)); }

} // namespace tarvo::BrawLibrary
