#pragma once
// One still frame of a clip with its caption; held in memory for the HTML page, never part of the
// JSON.

#include <QByteArray>
#include <QString>

namespace tarvo {

struct Thumbnail {
    QByteArray jpeg;
    QString label;
    bool operator==(const Thumbnail&) const = default;
};

} // namespace tarvo
