#include "foundation/PreflightCode.h"

namespace tarvo {

namespace {

struct Entry {
    PreflightCode code;
    const char* name;
};

// Names in declaration order; the index of an entry is the case's position.
constexpr Entry kEntries[] = {
    {PreflightCode::other, "other"},
    {PreflightCode::chunkSize, "chunkSize"},
    {PreflightCode::bufferCount, "bufferCount"},
    {PreflightCode::date, "date"},
    {PreflightCode::sourceNotFound, "sourceNotFound"},
    {PreflightCode::noDestination, "noDestination"},
    {PreflightCode::duplicateDestination, "duplicateDestination"},
    {PreflightCode::sourceIsTarvo, "sourceIsTarvo"},
    {PreflightCode::sourceUnreadable, "sourceUnreadable"},
    {PreflightCode::destinationNotFound, "destinationNotFound"},
    {PreflightCode::destinationNotWritable, "destinationNotWritable"},
    {PreflightCode::destinationUnreadable, "destinationUnreadable"},
    {PreflightCode::sameVolumeAsSource, "sameVolumeAsSource"},
    {PreflightCode::sharedVolume, "sharedVolume"},
    {PreflightCode::emptySource, "emptySource"},
    {PreflightCode::noSpace, "noSpace"},
    {PreflightCode::noHashRecord, "noHashRecord"},
    {PreflightCode::noFilesToRead, "noFilesToRead"},
    {PreflightCode::noReadAccess, "noReadAccess"},
    {PreflightCode::appendUnavailable, "appendUnavailable"},
    {PreflightCode::appendNoReport, "appendNoReport"},
    {PreflightCode::appendNoMhl, "appendNoMhl"},
    {PreflightCode::appendDiverged, "appendDiverged"},
    {PreflightCode::appendConflict, "appendConflict"},
    {PreflightCode::appendMissingFile, "appendMissingFile"},
    {PreflightCode::appendFailedFile, "appendFailedFile"},
    {PreflightCode::appendOtherCard, "appendOtherCard"},
    {PreflightCode::appendMhlDamaged, "appendMhlDamaged"},
    {PreflightCode::appendBusy, "appendBusy"},
    {PreflightCode::nothingNew, "nothingNew"},
    {PreflightCode::repairNothing, "repairNothing"},
    {PreflightCode::repairConflict, "repairConflict"},
};
static_assert(std::size(kEntries) == 32);

constexpr bool entriesInOrder()
{
    for (std::size_t i = 0; i < std::size(kEntries); ++i)
        if (static_cast<std::size_t>(kEntries[i].code) != i)
            return false;
    return true;
}
static_assert(entriesInOrder());

} // namespace

const std::array<PreflightCode, 32>& allPreflightCodes()
{
    static const std::array<PreflightCode, 32> codes = [] {
        std::array<PreflightCode, 32> all{};
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = kEntries[i].code;
        return all;
    }();
    return codes;
}

QString preflightCodeName(PreflightCode code)
{
    const auto index = static_cast<std::size_t>(code);
    if (index >= std::size(kEntries))
        return QString();
    return QString::fromLatin1(kEntries[index].name);
}

std::optional<PreflightCode> preflightCodeFromName(const QString& name)
{
    for (const Entry& entry : kEntries)
        if (name == QLatin1String(entry.name))
            return entry.code;
    return std::nullopt;
}

} // namespace tarvo
