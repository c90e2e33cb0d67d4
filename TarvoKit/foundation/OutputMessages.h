#pragma once
// The message-catalogue texts of the reports that span more than one card: the day report of a
// shooting day and the summary report over chosen cards — the checks of the folder the user points
// at, the busy and failure cases and the confirmation lines. Members of Msg like the rest of the
// catalogue (foundation/Messages.h), with the same conventions.

#include <QString>

namespace tarvo::Msg {

// Day report.
QString dayNotFound(const QString& path);
QString dayIsVolumeRoot(const QString& path);
QString dayReportFolderIsCard(const QString& path);
QString notADayFolder(const QString& path);
QString dayReportBusy(const QString& path);
QString dayReportFailed(const QString& detail);
QString dayReportWritten(const QString& path);
// The day report's line of a card this disk was refused for, by why (a namesDifferOnlyByCase
// text): refused at the backup, the disk holds no copy of the card; refused at an append made at
// `since`, its folder holds the card as it was backed up before then.
QString cardRefusedOnThisDisk(const QString& reason);
QString appendRefusedOnThisDisk(const QString& reason, const QString& since);
// The day's record of the cards refused on this disk (`name`, in "_REPORT") cannot be read, by
// why (one of the refusalRecord… texts): the day report may not name every card refused here.
QString refusalRecordUnreadable(const QString& name, const QString& why);
// An earlier record of refused cards that could not be read, kept as `name` when a later refusal
// was recorded.
QString refusalRecordSetAside(const QString& name, const QString& why);
// Why a record of refused cards is not read.
QString refusalRecordTooLarge(int64_t maxBytes);
QString refusalRecordIsLink();
QString refusalRecordNotPlain();
QString refusalRecordDamaged();
QString refusalRecordEntriesUnread(qsizetype unread, qsizetype all);
// The row under the refused cards listed, for those not listed.
QString refusalsNotListed(qsizetype more, const QString& name);

// Summary report.
QString summaryNothing();
QString summaryNotACard(const QString& path);
QString summaryUnknown(const QString& value);
QString summaryTargetMissing(const QString& path);
QString summaryTargetIsCard(const QString& path);
QString summaryTargetCameraCard(const QString& path);
QString summaryTargetRemovable(const QString& path);
QString summaryTargetReadOnly(const QString& path);
QString summaryTargetIsSource(const QString& path);
QString summaryWritten(const QString& path);
QString summaryExtraWritten(const QString& path);
QString summaryExtraFailed(const QString& detail);
QString summaryFailed(const QString& detail);

} // namespace tarvo::Msg
