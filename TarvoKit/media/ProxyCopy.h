#pragma once
// Finished proxies copied safely: to the other destinations' card folders, to the extra folder of
// the settings, and other files that must not overwrite what is there. Every copy goes through a
// hidden part file ".<name>.part" beside its target, so a target holds either a complete copy or
// what it held before. Names are put in place with IO::renameNoReplace.

#include <QString>

#include <optional>
#include <utility>

namespace tarvo::ProxyCopy {

// Copies source to target through the part file, durably. Without `replace` an existing target
// is FileExists and stays untouched. Throws IOError or FileExists; the part file never remains.
void copyFile(const QString& source, const QString& target, bool replace);

// Copies into "<extraFolder>/<date>/<cardName>/<fileName>" (fileName may hold folders) under
// the first free name of fileName, base_2.ext, base_3.ext, …, trying maxAttempts names (at least
// one). Never throws: (the copy's path, none) or (none, why not).
std::pair<std::optional<QString>, std::optional<QString>> toExtraFolder(const QString& source,
                                                                        const QString& extraFolder,
                                                                        const QString& date, const QString& cardName,
                                                                        const QString& fileName, int maxAttempts);

} // namespace tarvo::ProxyCopy
