#pragma once
// Where a card folder's reports are read for CardRecord::load: through the card folder held (a
// destination: no link on the way or at a name followed, no other mount entered), in
// CardRecord.cpp; or by its path (this computer's own copies), in RecordsByPath.cpp. The record
// is put together from either the same way (loadFrom).

#include "records/CardRecord.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::CardRecordPlace {

class Place {
public:
    explicit Place(const QString& cardPath) : cardPath(cardPath) {}
    virtual ~Place() = default;

    const QString cardPath;

    // Whether the report folder is a symbolic link.
    virtual bool reportDirIsLink() const = 0;
    // Whether anything stands at the name in the report folder, a link too.
    virtual bool has(const QString& name) const = 0;
    // The names in the report folder.
    virtual QStringList names() const = 0;
    // The report of that name in the report folder, as read (not yet checked).
    virtual TarvoReport read(const QString& name) const = 0;
    // The serial of the folder's volume.
    virtual std::optional<QString> volumeSerial() const = 0;
    // Where the folder lies below its volume's root; none to leave it to Columns, by the path.
    virtual std::optional<QString> underRoot() const = 0;
};

// The record of the reports of one place. Never throws.
CardRecord loadFrom(const Place& place, std::optional<int> maxGeneration,
                    std::optional<std::optional<QString>> serial);

} // namespace tarvo::CardRecordPlace
