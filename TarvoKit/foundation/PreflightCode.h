#pragma once
// The machine-readable reason why a job cannot start or an append cannot run. It travels with the
// refusal's message; its text form is the case name, so scripts and reports can match on it.

#include <QString>

#include <array>
#include <optional>

namespace tarvo {

enum class PreflightCode {
    other,
    chunkSize,
    bufferCount,
    date,
    sourceNotFound,
    noDestination,
    duplicateDestination,
    sourceIsTarvo,
    sourceUnreadable,
    destinationNotFound,
    destinationNotWritable,
    destinationUnreadable,
    sameVolumeAsSource,
    sharedVolume,
    emptySource,
    noSpace,
    noHashRecord,
    noFilesToRead,
    noReadAccess,
    appendUnavailable,
    appendNoReport,
    appendNoMhl,
    appendDiverged,
    appendConflict,
    appendMissingFile,
    appendFailedFile,
    appendOtherCard,
    appendMhlDamaged,
    appendBusy,
    nothingNew,
    repairNothing,
    repairConflict,
};

// Every case in declaration order.
const std::array<PreflightCode, 32>& allPreflightCodes();

// The case name ("noSpace").
QString preflightCodeName(PreflightCode code);

// The case whose name is exactly the text (letter case matters); nothing for any other text.
std::optional<PreflightCode> preflightCodeFromName(const QString& name);

} // namespace tarvo
