// The record of the cards a disk was refused for letter case (<day>/_REPORT/<day>_refused_cards.json)
// comes from a disk anyone may have written, and is read as every record of a backup is: through
// the day folder held, a plain file only, bounded in size, never waited on. What cannot be read is
// said in the day report (HTML and PDF), the day is not "ALL VERIFIED", and the next refusal never
// writes over it as if it held nothing. Whatever it names reaches the page escaped, control
// characters drawn, and a day of very many refusals still gets its PDF.

#include "PdfCheck.h"
#include "Fixtures.h"

#include "foundation/CardFolder.h"
#include "foundation/Layout.h"
#include "foundation/OutputMessages.h"
#include "records/HTMLReport.h"
#include "reports/DayReport.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0), QTimeZone::utc());
const QString kDay = "2026-03-05";

QString backup(const QString& root, const QString& name)
{
    const QString card = root + "/" + kDay + "/" + name;
    writeReport(card, cardReport(name, kDay, {card}, kStart));
    return card;
}

QString recordPath(const QString& root)
{
    return root + "/" + kDay + "/_REPORT/" + DayReport::refusedName(kDay);
}

QString reportDir(const QString& root)
{
    return root + "/" + kDay + "/_REPORT";
}

// The FIFOs in the day's report folder get a writer that opens and closes at once: a reader
// waiting on one of them sees its end.
void unblockFifos(const QString& root)
{
    for (const QString& name : QDir(reportDir(root)).entryList(QDir::System | QDir::Files | QDir::Hidden)) {
        const QByteArray path = QFile::encodeName(reportDir(root) + "/" + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
}

// Runs f on a worker while this thread serves the printer; a run that has not ended after a
// generous while is a failure, not a hang: the FIFOs are given a writer so that a reader waiting
// on one ends, and a run that still does not end stops the program.
template <typename F>
void withWatchdog(const QString& root, F f)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 180000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done) {
        ADD_FAILURE() << "the day report waited on the record of refused cards";
        for (int i = 0; i < 100 && !done; ++i) {
            unblockFifos(root);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
        if (!done) {
            std::cerr << "the day report never ended" << std::endl;
            std::abort();
        }
    }
    t.join();
}

bool printsForReal()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return tarvotest::hasTool("pdftotext") && tarvotest::hasTool("pdftoppm");
#endif
}

QString readText(const QString& path)
{
    return QString::fromUtf8(tarvotest::readFile(path));
}

QString dayHtml(const QString& root)
{
    return readText(reportDir(root) + "/" + DayReport::htmlName(kDay));
}

QString dayPdf(const QString& root)
{
    return reportDir(root) + "/" + DayReport::pdfName(kDay);
}

// The entries of the report folder that are kept records set aside.
QStringList setAsideNames(const QString& root)
{
    QStringList out;
    for (const QString& name : QDir(reportDir(root)).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name.startsWith(kDay + "_refused_cards.unreadable-")) out << name;
    return out;
}

QByteArray refusalJson(const QString& card, const QString& reason)
{
    return QStringLiteral("{\"refused\": [{\"card\": \"%1\", \"reason\": \"%2\", \"at\": \"2026-03-05T08:00:00Z\", "
                          "\"atAppend\": false}]}\n")
        .arg(card, reason)
        .toUtf8();
}

enum class Bad { fifo, sparse, link, brokenJson, entryWithoutCard };

} // namespace

// A table of records that cannot be read. Each is said in the day report in words (HTML and PDF),
// never read as "no refusal" (the day is not ALL VERIFIED), a link is never read as this disk's
// record, nothing waits on a FIFO and a 1 GB file is not read. The next refusal of the day keeps
// the record as it was, beside the new one under a dated name, and every later day report says so.
TEST(DayRefusalRecord, ARecordThatCannotBeReadIsSaidAndNeverWrittenOver)
{
    const bool realPdf = printsForReal();
    if (!realPdf) std::cout << "[   NOTE   ] the day report PDF is not printed here (poppler missing or a sanitizer)" << std::endl;
    const QString name = DayReport::refusedName(kDay);
    const struct {
        const char* what;
        Bad bad;
        QString why;
    } rows[] = {
        {"a FIFO", Bad::fifo, Msg::refusalRecordNotPlain()},
        {"a sparse file of 1 GB", Bad::sparse, Msg::refusalRecordTooLarge(DayReport::refusedMaxBytes)},
        {"a link to a record elsewhere", Bad::link, Msg::refusalRecordIsLink()},
        {"broken JSON", Bad::brokenJson, Msg::refusalRecordDamaged()},
        {"an entry without a card", Bad::entryWithoutCard, Msg::refusalRecordEntriesUnread(1, 2)},
    };
    // Each row by itself: a row that stops at an assertion leaves the others to run.
    const auto runRow = [&](const auto& row) {
        tarvotest::TempDir dir;
        const QString root = dir.file("disk");
        const QString card = backup(root, "A001");
        const QString record = recordPath(root);
        const QString elsewhere = dir.file("other-disk/" + kDay + "/_REPORT/" + name);
        QByteArray bytesBefore;
        ASSERT_TRUE(QDir().mkpath(reportDir(root)));
        switch (row.bad) {
        case Bad::fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(record).constData(), 0644), 0);
            break;
        case Bad::sparse: {
            QFile f(record);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(int64_t(1) << 30));
            break;
        }
        case Bad::link:
            tarvotest::writeFile(elsewhere, refusalJson("ELSEWHERE", "refused on another disk"));
            ASSERT_TRUE(QFile::link(elsewhere, record));
            break;
        case Bad::brokenJson:
            bytesBefore = "{\"refused\": [{\"card\": \"EARLIER\", \"reason\": \"its file system ignores letter case\"";
            tarvotest::writeFile(record, bytesBefore);
            break;
        case Bad::entryWithoutCard:
            bytesBefore = "{\"refused\": [{\"card\": \"EARLIER\", \"reason\": \"its file system ignores letter case\", "
                          "\"at\": \"2026-03-05T08:00:00Z\", \"atAppend\": false}, {\"reason\": \"no card named\"}]}\n";
            tarvotest::writeFile(record, bytesBefore);
            break;
        }
        const ReportPrinter* printer = realPdf ? &PDFReport::shared() : nullptr;
        QStringList log;
        const auto logFn = [&](const QString& l) { log << l; };

        // The day report of a job on that disk.
        withWatchdog(root, [&] { DayReportService::afterJob({CardFolder::open(root, card)}, printer, logFn); });
        QString html = dayHtml(root);
        ASSERT_FALSE(html.isEmpty()) << log.join("\n").toStdString();
        EXPECT_TRUE(html.contains(HTMLReport::esc(Msg::refusalRecordUnreadable(name, row.why)))) << html.toStdString();
        EXPECT_FALSE(html.contains("ALL VERIFIED"));
        EXPECT_TRUE(html.contains("NEEDS ATTENTION"));
        EXPECT_FALSE(html.contains("ELSEWHERE")) << "a record elsewhere was read as this disk's";
        if (row.bad == Bad::entryWithoutCard) {
            EXPECT_TRUE(html.contains("<td><bdi>EARLIER</bdi></td>"));
        }
        if (realPdf) {
            const QString text = pdfText(dayPdf(root)).simplified();
            ASSERT_FALSE(text.isEmpty()) << "no day report PDF";
            EXPECT_TRUE(text.contains(row.why.simplified())) << text.toStdString();
            EXPECT_FALSE(text.contains("ALL VERIFIED"));
        }

        // A refusal of another card the same day: recorded, and the record that could not be read
        // kept as it was, beside it.
        const DayRefusal later{"B001", "its file system ignores letter case", kStart.addSecs(3600), false};
        withWatchdog(root, [&] {
            DayReportService::afterRefusals({{root + "/" + kDay, later}}, printer, logFn);
        });
        const QStringList aside = setAsideNames(root);
        ASSERT_EQ(aside.size(), 1) << QDir(reportDir(root)).entryList().join(", ").toStdString();
        const QByteArray kept = QFile::encodeName(reportDir(root) + "/" + aside[0]);
        struct stat st {};
        ASSERT_EQ(::lstat(kept.constData(), &st), 0);
        switch (row.bad) {
        case Bad::fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
        case Bad::sparse:
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(int64_t(st.st_size), int64_t(1) << 30);
            break;
        case Bad::link:
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(QFileInfo(QString::fromUtf8(kept)).symLinkTarget(), elsewhere);
            EXPECT_EQ(tarvotest::readFile(elsewhere), refusalJson("ELSEWHERE", "refused on another disk"));
            break;
        case Bad::brokenJson:
        case Bad::entryWithoutCard: EXPECT_EQ(tarvotest::readFile(QString::fromUtf8(kept)), bytesBefore); break;
        }
        const DayRefusals now = DayReport::refusals(CardFolder::open(root, root + "/" + kDay));
        EXPECT_FALSE(now.unreadable);
        QStringList cards;
        for (const DayRefusal& r : now.refused) cards << r.card;
        EXPECT_EQ(cards, row.bad == Bad::entryWithoutCard ? QStringList({"EARLIER", "B001"}) : QStringList({"B001"}));
        ASSERT_EQ(now.setAside.size(), 1);
        EXPECT_EQ(now.setAside[0], (DayRefusalsSetAside{aside[0], row.why}));

        // Every later day report names the new refusal and the record kept aside.
        withWatchdog(root, [&] { DayReportService::afterJob({CardFolder::open(root, card)}, printer, logFn); });
        html = dayHtml(root);
        EXPECT_TRUE(html.contains("<td><bdi>B001</bdi></td>")) << html.toStdString();
        EXPECT_TRUE(html.contains(HTMLReport::esc(Msg::refusalRecordSetAside(aside[0], row.why)))) << html.toStdString();
        EXPECT_FALSE(html.contains("ALL VERIFIED"));
        EXPECT_FALSE(html.contains("ELSEWHERE"));
        if (realPdf) {
            const QString text = pdfText(dayPdf(root)).simplified();
            EXPECT_TRUE(text.contains("B001")) << text.toStdString();
            EXPECT_TRUE(text.contains("could not be read")) << text.toStdString();
        }
        EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        runRow(row);
    }
}

// Card names and reasons taken from the record reach the page escaped: a control character
// (NUL, BEL, ESC and the rest) is drawn as its picture, never written into the HTML as it is.
TEST(DayRefusalRecord, ControlCharactersOfTheRecordNeverReachThePage)
{
    tarvotest::TempDir dir;
    const QString root = dir.file("disk");
    const QString card = backup(root, "A001");
    const QString odd = QString("CARD") + QChar(0) + QChar(7) + QChar(0x1b) + "[31mRED" + QChar(0x7f) + QChar(0x85);
    const QString reason = QString("why") + QChar(0x1b) + "]0;title" + QChar(7) + QChar(1) + "<b>";
    DayReport::recordRefusal(CardFolder::open(root, root + "/" + kDay), DayRefusal{odd, reason, kStart, false});
    const DayRefusals read = DayReport::refusals(CardFolder::open(root, root + "/" + kDay));
    ASSERT_EQ(read.refused.size(), 1);
    EXPECT_EQ(read.refused[0].card, odd);

    DayReportService::afterJob({CardFolder::open(root, card)}, nullptr);
    const QByteArray bytes = tarvotest::readFile(reportDir(root) + "/" + DayReport::htmlName(kDay));
    ASSERT_FALSE(bytes.isEmpty());
    for (int c = 0; c < 0x20; ++c) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        EXPECT_FALSE(bytes.contains(char(c))) << "control character " << c << " in the page";
    }
    EXPECT_FALSE(bytes.contains(char(0x7f)));
    const QString html = QString::fromUtf8(bytes);
    EXPECT_FALSE(html.contains(QChar(0x85)));
    EXPECT_TRUE(html.contains(QString("CARD") + QChar(0x2400) + QChar(0x2407) + QChar(0x241b) + "[31mRED" + QChar(0x2421)
                              + QChar(0xfffd)))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QString("why") + QChar(0x241b) + "]0;title" + QChar(0x2407) + QChar(0x2401) + "&lt;b&gt;"));
    EXPECT_FALSE(html.contains("ALL VERIFIED"));
}

// A day of 20,000 refusals (no real day has so many) is read and counted, its first refusals
// listed and the rest counted in one line, and its PDF comes out.
TEST(DayRefusalRecord, AVeryLongRecordIsCountedAndItsPdfComesOut)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    const QString root = dir.file("disk");
    const QString card = backup(root, "A001");
    constexpr int count = 20000;
    QByteArray json = "{\"refused\": [\n";
    for (int i = 0; i < count; ++i) {
        json += QStringLiteral("{\"card\": \"R%1\", \"reason\": \"its file system ignores letter case and cannot keep "
                               "both CLIPS/A.MOV and CLIPS/a.mov\", \"at\": \"2026-03-05T08:00:00Z\", "
                               "\"atAppend\": false}%2\n")
                    .arg(i, 5, 10, QChar('0'))
                    .arg(i + 1 < count ? "," : "")
                    .toUtf8();
    }
    json += "]}\n";
    ASSERT_LT(json.size(), DayReport::refusedMaxBytes);
    tarvotest::writeFile(recordPath(root), json);

    QStringList log;
    withWatchdog(root, [&] {
        DayReportService::afterJob({CardFolder::open(root, card)}, &PDFReport::shared(), [&](const QString& l) { log << l; });
    });
    EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
    const QString html = dayHtml(root);
    const QString more = Msg::refusalsNotListed(count - DayReport::refusalsListed, DayReport::refusedName(kDay));
    EXPECT_TRUE(html.contains(HTMLReport::esc(more))) << more.toStdString();
    EXPECT_EQ(html.count(">" + DayReport::refusedHereState + "<"), DayReport::refusalsListed);
    EXPECT_TRUE(html.contains("<td><bdi>R00000</bdi></td>"));
    EXPECT_FALSE(html.contains("<bdi>R19999</bdi>"));
    EXPECT_TRUE(html.contains("<div class=\"stat\"><b>20001</b><span>cards</span></div>"));
    const QString text = pdfText(dayPdf(root)).simplified();
    ASSERT_FALSE(text.isEmpty()) << "no day report PDF";
    EXPECT_TRUE(text.contains(more.simplified())) << text.left(4000).toStdString();
}
