#pragma once
// How a file system compares names when it ignores letter case, for the names of a card that
// would be one name on a disk. Each kind folds as the disks of that kind do:
// - `ascii`: the letters A to Z alone (FAT and VFAT as Linux mounts them: their long names are
//   compared byte by byte through a one-byte character set, and the bytes of a name beyond ASCII
//   never meet a letter of another case);
// - `exfat`: each UTF-16 unit through the up-case table that exFAT volumes carry, the one every
//   formatting tool writes by default. It keeps apart many names that Unicode case folding joins
//   (k and the Kelvin sign, s and the long s, the micro sign and the Greek mu);
// - `unicode`: Unicode case folding after canonical decomposition (ext4 and f2fs folders with
//   case folding on compare so), the widest: it stands for a disk that folds beyond ASCII and
//   whose way could not be told.

#include <QString>

namespace tarvo {

enum class CaseFold { none, ascii, exfat, unicode };

namespace CaseFolds {

// The name as a disk of that kind compares it: two names are one name there when their keys are
// equal. `none` gives the name itself.
QString key(const QString& name, CaseFold fold);

// What exFAT's default up-case table makes of one UTF-16 unit.
char16_t exfatUpper(char16_t unit);

} // namespace CaseFolds

} // namespace tarvo
