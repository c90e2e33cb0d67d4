// A finished card whose PDF report could not be made keeps its verdict and says so, with the
// place of the HTML report.

#include "JobCardsFixtures.h"

#include "texts/JobCardState.h"

#include <gtest/gtest.h>

using tarvoapp::JobCardState;

TEST(JobCardPdfNote, AJobNoteBesideAReportFollowsTheVerdict)
{
    tarvoapp::JobView v = jobcards::doneView(0, 0);
    const JobCardState plain = JobCardState::make(v);
    const QString note = QStringLiteral("The PDF report could not be made; the HTML report is at "
                                        "/media/SHUTTLE_A/2026-12-13/A001/_REPORT/A001_report.html");
    v.status.note = note;
    const JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.kind, JobCardState::Kind::done);
    EXPECT_EQ(s.title, plain.title);
    EXPECT_EQ(s.text, plain.text + QStringLiteral(" ") + note);
    EXPECT_EQ(s.formatChip, plain.formatChip);
}
