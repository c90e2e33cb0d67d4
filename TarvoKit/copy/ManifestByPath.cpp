// The copy manifest read by its card folder's path, as the path leads now: only for this
// computer's own folders (tests). A destination's manifest is read through its card folder held
// (ManifestFile::read of a CardFolder, in Manifest.cpp), which names no path.

#include "copy/Manifest.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"

namespace tarvo::ManifestFile {

QList<ManifestRecord> read(const QString& cardFolder)
{
    try {
        return recordsOf(IO::readRegularFile(path(cardFolder), maxManifestBytes, IO::Links::refuse));
    } catch (const IOError&) {
        return {};
    }
}

} // namespace tarvo::ManifestFile
