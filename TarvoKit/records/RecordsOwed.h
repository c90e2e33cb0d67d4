#pragma once
// The records a disk is owed: a backup whose verdict came once a disk was out of its reach (given
// up as not answering, unmounted) leaves on that disk the reports it wrote there before, which say
// what was known then. The verdict that disk's records must tell is kept on this computer, one
// record per card folder and generation, and the next job that reaches the disk writes that
// folder's reports again from it (through the disk's door) before anything else of its own there.
//
// A card folder takes the verdict only when its own report proves it the backup's (the same
// generation and the same start, read through the folder): whatever stands at that path now is
// otherwise another folder, and gets nothing. A record goes once it is taken, or once the folder
// no longer holds that backup's report to correct.

#include "records/Report.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarvo {

class CardFolder;

namespace RecordsOwed {

struct Owed {
    QString record;    // the record's file on this computer
    QString root;      // the destination root, as the backup was given it
    QString cardPath;  // the card folder on it
    TarvoReport report; // the verdict its records must tell
};

// Keeps, in `recordFolder`, that the card folder `cardPath` on `root` owes the records of
// `report` (replacing what was owed of the same folder and generation).
void note(const QString& recordFolder, const QString& root, const QString& cardPath, const TarvoReport& report);
// What is owed on the destination root `root` (by its text; the disk is not asked).
QList<Owed> at(const QString& recordFolder, const QString& root);
// Writes the owed reports into the folder (a call for the disk's door), and the PDF when `pdf`
// holds one; the record then goes. A folder that does not hold the backup's report of that
// generation, or holds one whose verification is still pending (a Finish takes that), takes
// nothing, and the record goes as well. Kept while the disk did not answer the whole call.
// Whether anything was written.
bool pay(const Owed& owed, const std::optional<QByteArray>& pdf);

} // namespace RecordsOwed
} // namespace tarvo
