// The web engine's helper processes when the terminal that started the program closes: its shell
// sends SIGHUP to the program's process group, the window takes it as its Quit and still writes the
// reports of the jobs it finishes, so the helpers that print them must not go with it.

#include "PdfCheck.h"

#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <unistd.h>

using namespace tarvo;

namespace {

std::atomic<bool> hungUp {false};

void noteHangUp(int) { hungUp = true; }

QString page(const QString& title)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><h1>") + title
           + QStringLiteral("</h1><p>A001C001.MOV 1.50 GB</p></body></html>");
}

// Runs the GUI thread's events until the condition holds, at most a minute (a safety net only).
template <typename Condition>
bool runUntil(const Condition& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

// The helpers start out of the program's session: the terminal's SIGHUP to the program's group
// reaches the program (as its Quit) but not them, and the report printed after it is written.
TEST(PDFHelpers, ATerminalThatClosesLeavesThePrinterItsHelpers)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    if (const QByteArray dir = qgetenv("KESTRIX_TEST_HANGUP_DIR"); !dir.isEmpty()) {
        // The program: SIGHUP is its Quit, noted here; the helpers are up before it comes.
        const QString folder = QFile::decodeName(dir);
        // A process group of its own, led by the program, as a shell with job control starts it.
        ASSERT_EQ(::setpgid(0, 0), 0);
        struct sigaction action {};
        action.sa_handler = noteHangUp;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(SIGHUP, &action, nullptr), 0);
        const PDFReport printer;
        printer.writeHTML(page(QStringLiteral("Before")), folder + QStringLiteral("/before.pdf"), 60);
        tarvotest::writeFile(folder + QStringLiteral("/ready"), {});
        ASSERT_TRUE(runUntil([] { return hungUp.load(); }));
        // Whatever the hang-up did to the helpers has happened by the time the next page loads.
        try {
            printer.writeHTML(page(QStringLiteral("After")), folder + QStringLiteral("/after.pdf"), 60);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the report after the hang-up was not printed: " << e.what();
        }
        return;
    }
    tarvotest::TempDir tmp;
    tarvotest::Child program;
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    ASSERT_TRUE(program.start(self, {QStringLiteral("--gtest_filter=PDFHelpers.ATerminalThatClosesLeavesThePrinterItsHelpers")},
                              {QStringLiteral("KESTRIX_TEST_HANGUP_DIR=") + tmp.path()}, {}, tmp.file("out"), tmp.file("out")));
    ASSERT_TRUE(tarvotest::pollUntil([&] { return QFileInfo::exists(tmp.file("ready")) || !program.running(); }, 120000));
    ASSERT_TRUE(program.running()) << tarvotest::readFile(tmp.file("out")).toStdString();
    // What the shell of a terminal that closes does to its jobs.
    ASSERT_EQ(::kill(-program.pid(), SIGHUP), 0);
    ASSERT_TRUE(program.waitForExit(180000));
    EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n"
                                          << tarvotest::readFile(tmp.file("out")).toStdString();
    const QString after = tmp.file("after.pdf");
    ASSERT_TRUE(QFileInfo::exists(after)) << "the report after the hang-up was not written";
    EXPECT_TRUE(tarvotest::readFile(after).startsWith("%PDF-"));
    if (tarvotest::hasTool("pdftotext")) EXPECT_TRUE(reportstest::pdfText(after).contains(QStringLiteral("After")));
}
