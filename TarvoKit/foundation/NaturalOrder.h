#pragma once
// The order in which people expect file and folder names listed, as a file manager shows them.

#include <QString>

namespace tarvo::NaturalOrder {

// Letters without regard to case, runs of ASCII digits by their value (leading zeros do not
// count): CLIP9 before CLIP10 before clip11. Returns -1, 0 or 1. Texts that differ only in case or
// in leading zeros compare equal, so a stable sort keeps them in the order they were found.
int compare(const QString& a, const QString& b);

} // namespace tarvo::NaturalOrder
