#pragma once
// The page of the verification report of an earlier backup: one self-contained HTML page in the
// style of the other reports, every text from the result escaped. The PDF print comes from the
// reports' printer once it exists; until then canPrint() is false and only the page is saved.

#include "backups/VerifyReport.h"

#include <QDateTime>
#include <QString>

namespace tarvo {

class VerifyReportPage final : public VerifyReportPages {
public:
    QString html(const VerifyResult& result, bool forPrint) const override;
    // The same with the footer time given.
    static QString render(const VerifyResult& result, bool forPrint, const QDateTime& now);
};

} // namespace tarvo
