#pragma once
// Finished proxies copied safely: to the other destinations' card folders, to the extra folder of
// the settings, and other files that must not overwrite what is there. Every copy goes through a
// hidden part file ".<name>.part" beside its target, so a target holds either a complete copy or
// what it held before. Names are put in place with IO::renameNoReplace.

#include <QString>

#include <optional>
#include <utility>

namespace tarvo {
class CardFolder;
}

namespace tarvo::ProxyCopy {

// Copies source to target through the part file, durably. Without `replace` an existing target
// is FileExists and stays untouched. Throws IOError or FileExists; the part file never remains.
void copyFile(const QString& source, const QString& target, bool replace);

// The same below a card folder held as a value: `target` is a path inside it, its folders made
// there, and the part file, the copy and its name go through the folder held open (IO's forms that
// take the value): a folder that something else stands in place of by then gets nothing.
void copyFile(const CardFolder& folder, const QString& source, const QString& target, bool replace);

// Copies into "<extraFolder>/<date>/<cardName>/<fileName>" (fileName may hold folders) under
// the first free name of fileName, base_2.ext, base_3.ext, …, trying maxAttempts names (at least
// one). The card's folder there is opened from the extra folder as a card folder is from its
// destination root (CardFolder: a link on the way or another mount is refused in words). Never throws: (the copy's path, none) or (none, why not).
std::pair<std::optional<QString>, std::optional<QString>> toExtraFolder(const QString& source,
                                                                        const QString& extraFolder,
                                                                        const QString& date, const QString& cardName,
                                                                        const QString& fileName, int maxAttempts);

} // namespace tarvo::ProxyCopy
