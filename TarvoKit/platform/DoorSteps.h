#pragma once
// The steps of paths on disks that a door answered (or the cache of names followed), by mount and
// path, kept for as long as that mount is (a link made or changed on a disk while it stays mounted
// is not seen), so that a disk is asked a step once, not before each of its calls. Not for use
// outside the door.
#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvo::DoorSteps {

// What a door's answer said of a name on its disk.
struct Known {
    enum class Kind { plain, absent, link } kind = Kind::plain;
    QByteArray target; // a link's text
};

std::optional<Known> known(const QString& stepKey);
void keep(const QString& stepKey, const Known& known);

} // namespace tarvo::DoorSteps
