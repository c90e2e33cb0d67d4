#pragma once
// Putting finished files in place under their final names without ever replacing one that is
// already there. The safety of several writers placing files into one folder at the same time
// rests on the exclusive rename: a name that was free a moment earlier fails with Taken instead
// of being overwritten.
//
// (The copies of proxies to other destinations and to the extra folder join this namespace.)

#include <QString>

#include <exception>

namespace tarvo::ProxyCopy {

// The target name of a rename or copy exists already.
class Taken : public std::exception {
public:
    QString description() const { return QStringLiteral("the name is already taken"); }
    const char* what() const noexcept override { return "the name is already taken"; }
};

// Moves source to target only when the target name is free. Throws Taken when it is not, and
// IOError "rename" with the target path for any other failure. On file systems without an
// exclusive rename it tests the target first and then renames plainly.
void renameNoReplace(const QString& source, const QString& target);

} // namespace tarvo::ProxyCopy
