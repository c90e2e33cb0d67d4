// Work handed to a thread of its own never ends the program with what it throws: the shared guard
// keeps it (a failure of the program's own, or any other thrown thing), hands it back in words, and
// every place that hands work to a thread (a serial queue, a detached thread, a watched read of a
// disk) goes on with its next work afterwards.
#include "platform/SerialQueue.h"
#include "platform/StallWatch.h"
#include "platform/ThreadWork.h"
#include "support/TestSupport.h"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <pthread.h>

using namespace tarvo;

namespace {

// What a disk that does not answer throws above the platform: a failure of the program's own.
class Unanswered : public std::exception {
public:
    const char* what() const noexcept override { return "DEST_2 does not answer"; }
};

struct Thrown {
    const char* name;
    std::function<void()> work;
    QString words;
};

const std::vector<Thrown>& thrownThings()
{
    static const std::vector<Thrown> all {
        {"a failure of the program's own", [] { throw Unanswered(); }, QStringLiteral("DEST_2 does not answer")},
        {"a library's failure", [] { throw std::runtime_error("no such file"); }, QStringLiteral("no such file")},
        {"something that is no failure", [] { throw 7; }, QStringLiteral("an unknown failure")},
    };
    return all;
}

} // namespace

TEST(ThreadWork, WhatWorkThrowsIsKeptAndSaidInWords)
{
    for (const Thrown& t : thrownThings()) {
        SCOPED_TRACE(t.name);
        const std::exception_ptr error = ThreadWork::run(QStringLiteral("a test's work"), t.work);
        ASSERT_TRUE(error);
        EXPECT_EQ(ThreadWork::describe(error).toStdString(), t.words.toStdString());
    }
    EXPECT_FALSE(ThreadWork::run(QStringLiteral("a test's work"), [] {}));
    EXPECT_FALSE(ThreadWork::quietly({}));
}

// Each place work is handed to a thread, each thrown thing: the program lives, and the same place
// runs the next work it is handed.
TEST(ThreadWork, EveryHandOverToAThreadOutlivesWhatItsWorkThrows)
{
    const auto handOvers = std::vector<std::pair<const char*, std::function<void(std::function<void()>)>>> {
        {"a serial queue",
         [](std::function<void()> work) {
             SerialQueue queue(QStringLiteral("tarvo.test"));
             queue.async(work);
             queue.sync();
         }},
        {"a detached thread",
         [](std::function<void()> work) {
             auto done = std::make_shared<std::promise<void>>();
             std::future<void> ended = done->get_future();
             ThreadWork::detach(QStringLiteral("tarvo.test"), [work, done] {
                 // The promise is kept by the guard's caller, after the work threw.
                 struct Tell {
                     std::shared_ptr<std::promise<void>> done;
                     ~Tell() { done->set_value(); }
                 } tell {done};
                 work();
             });
             ended.wait();
         }},
        {"a watched read of a disk",
         [](std::function<void()> work) {
             tarvotest::TempDir tmp;
             const std::vector<StallWatch::Outcome> out =
                 StallWatch::run({tmp.file("DEST_1")}, {[work](const StallWatch::Read&) { work(); }}, 30, DiskTicket());
             ASSERT_EQ(out.size(), 1u);
             EXPECT_EQ(out[0], StallWatch::Outcome::read);
         }},
    };
    for (const auto& [place, handOver] : handOvers) {
        for (const Thrown& t : thrownThings()) {
            SCOPED_TRACE(std::string(place) + ", " + t.name);
            handOver(t.work);
            std::atomic<bool> ran {false};
            handOver([&ran] { ran = true; });
            EXPECT_TRUE(ran);
        }
    }
}

// A watched read runs on a thread named as the reader of its disk (by its place among the disks
// read), so that a disk's calls tell who made them.
TEST(ThreadWork, AWatchedReadRunsOnAReadersThread)
{
    tarvotest::TempDir tmp;
    auto name = std::make_shared<std::string>();
    StallWatch::run({tmp.file("DEST_1"), tmp.file("DEST_2")},
                    {{}, [name](const StallWatch::Read&) {
                        char buffer[16] = {};
                        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
                        *name = buffer;
                    }},
                    30, DiskTicket());
    EXPECT_EQ(*name, "tarvo.read.1");
}
