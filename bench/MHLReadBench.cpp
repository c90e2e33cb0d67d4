// Reading the ASC MHL history of a card folder whose generation lists very many files, as cards
// of cameras that write a file per frame leave them: the whole read of the history (the chain,
// the generation proved against its C4 id, the newest and newest good record of every file)
// against a plain QXmlStreamReader pass over the same file that only walks its tokens, in the same
// run. Reported per case: the throughput in MB of history per second, the ratio of the reader's
// time to the plain pass's time, and the peak memory of one read (VmHWM of a forked child, reset
// just before the read, less what the child held when it began) in MB and as a multiple of the
// file's size; and the reading thread's own processor time, against the plain pass's, which is
// the pace of the read wherever processors are free (the C4 id, the records and their maps are made
// on threads beside it).
//
// A third case parses the whole file into a tree, as generations were read before, for scale.
//
// KESTRIX_BENCH_MHL_ENTRIES sets the number of files the generation lists (default 1,000,000);
// KESTRIX_BENCH_DIR the folder to work in (default the system's temporary folder).

#include "foundation/C4.h"
#include "records/MHLReader.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo;

namespace {

struct History {
    std::unique_ptr<QTemporaryDir> tmp;
    QString card;
    QString generation;
    int64_t entries = 0;
    int64_t bytes = 0;
};

int64_t entriesWanted()
{
    if (const char* e = std::getenv("KESTRIX_BENCH_MHL_ENTRIES")) return std::max<int64_t>(1, std::atoll(e));
    return 1000000;
}

// A generation in the form the writer gives it: clips of 1,000 frames, one file per frame, with
// size, modification date, an XXH64 value, the action and the hash date of every file.
const History& history()
{
    static History h = [] {
        History out;
        const char* dir = std::getenv("KESTRIX_BENCH_DIR");
        out.tmp = std::make_unique<QTemporaryDir>(dir ? QString::fromLocal8Bit(dir) + "/mhlbench-XXXXXX"
                                                      : QDir::tempPath() + "/mhlbench-XXXXXX");
        out.card = out.tmp->path() + "/A001";
        QDir().mkpath(out.card + "/ascmhl");
        const QString name = "0001_A001_2025-06-01_143005Z.mhl";
        out.generation = out.card + "/ascmhl/" + name;
        out.entries = entriesWanted();

        std::mt19937_64 random(7);
        std::string text;
        text.reserve(size_t(out.entries) * 260 + 4096);
        const std::string date = "2025-06-01T16:30:05+02:00";
        text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
                "  <creatorinfo>\n    <creationdate>" + date + "</creationdate>\n    <hostname>bench</hostname>\n"
                "    <tool version=\"0.7.0\">Kestrix</tool>\n    <comment>Kestrix offload of A001 from /media/A001</comment>\n"
                "  </creatorinfo>\n  <processinfo>\n    <process>transfer</process>\n    <ignore>\n"
                "      <pattern>.DS_Store</pattern>\n      <pattern>ascmhl</pattern>\n      <pattern>ascmhl/</pattern>\n"
                "      <pattern>/_REPORT</pattern>\n      <pattern>/_PROXY</pattern>\n    </ignore>\n"
                "  </processinfo>\n  <hashes>\n";
        char line[512];
        for (int64_t i = 0; i < out.entries; ++i) {
            const int64_t clip = i / 1000 + 1, frame = i % 1000;
            const unsigned long long size = 8000000 + random() % 2000000;
            const unsigned long long value = random();
            std::snprintf(line, sizeof line,
                          "    <hash>\n      <path size=\"%llu\" lastmodificationdate=\"%s\">A001C%03lld_250601_R1AB/"
                          "A001C%03lld_250601_R1AB.%07lld.ari</path>\n      <xxh64 action=\"original\" hashdate=\"%s\">"
                          "%016llx</xxh64>\n    </hash>\n",
                          size, date.c_str(), (long long)clip, (long long)clip, (long long)frame, date.c_str(), value);
            text += line;
        }
        text += "  </hashes>\n</hashlist>\n";
        const QByteArray bytes = QByteArray::fromStdString(text);
        text = std::string();
        QFile f(out.generation);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
        f.close();
        out.bytes = bytes.size();
        const QString chain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n  <hashlist sequencenr=\"1\">\n"
                              "    <path>" + name + "</path>\n    <c4>" + C4::of(bytes) + "</c4>\n  </hashlist>\n"
                              "</ascmhldirectory>\n";
        QFile c(out.card + "/ascmhl/ascmhl_chain.xml");
        if (!c.open(QIODevice::WriteOnly)) std::abort();
        c.write(chain.toUtf8());
        return out;
    }();
    return h;
}

int64_t statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
    return -1;
}

// The peak memory of one call, in bytes: run in a forked child whose high-water mark is reset
// first, less what the child held when it began. -1 when it cannot be told.
template <typename F>
int64_t peakBytes(F&& call)
{
    // What earlier runs freed but the heap kept would be reused unseen by the child.
    ::malloc_trim(0);
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(fds[0]);
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const int64_t before = statusKiB("VmRSS");
        call();
        const int64_t peak = statusKiB("VmHWM");
        const int64_t delta = before < 0 || peak < 0 ? -1 : (peak - before) * 1024;
        if (::write(fds[1], &delta, sizeof delta) != sizeof delta) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    int64_t delta = -1;
    if (::read(fds[0], &delta, sizeof delta) != sizeof delta) delta = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return delta;
}

int64_t plainPass(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) std::abort();
    QXmlStreamReader reader(&f);
    reader.setNamespaceProcessing(true);
    int64_t tokens = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        ++tokens;
    }
    if (reader.hasError()) std::abort();
    return tokens;
}

double plainSecondsPerPass = 0;
double plainCpuSecondsPerPass = 0;

double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void report(benchmark::State& state, const History& h, int64_t peak)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * h.bytes);
    state.counters["MB/s"] = benchmark::Counter(double(h.bytes) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["entries"] = double(h.entries);
    state.counters["file_MB"] = double(h.bytes) / 1e6;
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["peak_x_file"] = double(peak) / double(h.bytes);
}

void BM_PlainStreamReaderPass(benchmark::State& state)
{
    const History& h = history();
    const int64_t peak = peakBytes([&] { plainPass(h.generation); });
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuSeconds();
        benchmark::DoNotOptimize(plainPass(h.generation));
        cpu += threadCpuSeconds() - c0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    plainSecondsPerPass = seconds / double(state.iterations());
    plainCpuSecondsPerPass = cpu / double(state.iterations());
    report(state, h, peak);
}

void BM_MHLReaderRead(benchmark::State& state)
{
    const History& h = history();
    // Measured before this process has read the history at all.
    const int64_t peak = peakBytes([&] {
        const auto read = MHLReader::read(h.card);
        benchmark::DoNotOptimize(read->files.size());
    });
    if (plainSecondsPerPass <= 0) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuSeconds();
        plainPass(h.generation);
        plainCpuSecondsPerPass = threadCpuSeconds() - c0;
        plainSecondsPerPass = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    double seconds = 0;
    double threadSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuSeconds();
        const auto read = MHLReader::read(h.card);
        threadSeconds += threadCpuSeconds() - c0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!read || read->files.size() != size_t(h.entries) || !read->chainProblems.isEmpty()) {
            state.SkipWithError("the history was not read whole");
            return;
        }
        benchmark::DoNotOptimize(read->files.size());
    }
    report(state, h, peak);
    state.counters["x_plain_time"] = seconds / double(state.iterations()) / plainSecondsPerPass;
    // The reading thread's own processor time: the pace of the read wherever the processors are
    // not shared with other work (the C4, the records and their maps are made beside it).
    state.counters["MB/s_reading_thread_cpu"] = double(h.bytes) * double(state.iterations()) / 1e6 / threadSeconds;
    state.counters["x_plain_cpu"] = threadSeconds / double(state.iterations()) / plainCpuSecondsPerPass;
}

// For comparison: the same file read whole and parsed into a tree (the reader's XML utilities),
// which is how a generation was read before it was streamed; the records are not even made here.
void BM_TreeOfTheWholeFile(benchmark::State& state)
{
    const History& h = history();
    const int64_t peak = peakBytes([&] { benchmark::DoNotOptimize(MHLReader::parseXmlFile(h.generation).get()); });
    for (auto _ : state) benchmark::DoNotOptimize(MHLReader::parseXmlFile(h.generation).get());
    report(state, h, peak);
}

BENCHMARK(BM_PlainStreamReaderPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MHLReaderRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TreeOfTheWholeFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
