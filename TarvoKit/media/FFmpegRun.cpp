// ffmpeg run to its end under watch: its progress turned into a fraction and into the stall rule,
// its complaints fed to the clip's decoding check, an optional decoder piped into its input, and
// an orderly stop when the job is cancelled or ffmpeg stops advancing.

#include "media/ContentCheck.h"
#include "media/FFmpegWatch.h"
#include "media/ProxyRenderer.h"

#include "foundation/Errors.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWatchPoll = std::chrono::milliseconds(200);
constexpr auto kFeederGrace = std::chrono::seconds(2);
constexpr int64_t kPumpBlock = 4 * 1024 * 1024;

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The decoder's frames go through a pipe to us and through a socket on to ffmpeg: writes into a
// socket can be told not to raise SIGPIPE when ffmpeg stops reading, a pipe cannot.
struct FeedChannels {
    int fromDecoder[2] = {-1, -1};   // pipe A: [0] read by the pump, [1] the decoder's output
    int toFFmpeg[2] = {-1, -1};      // socket B: [0] ffmpeg's input, [1] written by the pump

    FeedChannels()
    {
        if (::pipe2(fromDecoder, O_CLOEXEC) != 0) throw IOError(QStringLiteral("pipe"), QString(), errno);
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toFFmpeg) != 0) {
            const int err = errno;
            closeAll();
            throw IOError(QStringLiteral("socketpair"), QString(), err);
        }
        ::shutdown(toFFmpeg[0], SHUT_WR);
        ::shutdown(toFFmpeg[1], SHUT_RD);
    }
    ~FeedChannels() { closeAll(); }
    void closeAll()
    {
        for (int* fd : {&fromDecoder[0], &fromDecoder[1], &toFFmpeg[0], &toFFmpeg[1]}) closeFd(*fd);
    }
};

// Moves the decoder's output into ffmpeg block by block; each block written counts as headway.
// A write that fails means ffmpeg stopped reading: the flag tells that a decoder failure that
// follows is not the decoder's fault.
void pump(int in, int out, ProgressWatch& watch, Flag& broken)
{
    std::vector<char> buffer(kPumpBlock);
    for (;;) {
        ssize_t got;
        do {
            got = ::read(in, buffer.data(), buffer.size());
        } while (got < 0 && errno == EINTR);
        if (got <= 0) break;
        ssize_t done = 0;
        bool failed = false;
        while (done < got) {
            const ssize_t w = ::send(out, buffer.data() + done, size_t(got - done), MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failed = true;
                break;
            }
            done += w;
        }
        if (failed) {
            broken.set();
            break;
        }
        watch.markAdvance(Clock::now());
    }
}

void applyProgress(const QString& line, const std::optional<double>& duration, const ProxyRenderer::ProgressFn& progress)
{
    static const QString key = QStringLiteral("out_time_us=");
    if (!progress || !duration || *duration <= 0 || !line.startsWith(key)) return;
    bool ok = false;
    const double us = line.mid(key.size()).trimmed().toDouble(&ok);
    if (!ok || us < 0) return;
    progress(std::min(us / 1e6 / *duration, 1.0));
}

// Polls ffmpeg until it ends; throws when the job is cancelled or ffmpeg stops advancing. A
// change of the activity counter (reads served to ffmpeg) counts as headway.
void watchUntilEnd(const ProxyRenderer::FFmpegRun& run, ToolProcess& tool, ProgressWatch& watch)
{
    int64_t last = run.activity ? run.activity() : 0;
    while (tool.isRunning()) {
        if (run.activity) {
            const int64_t now = run.activity();
            if (now != last) {
                watch.markAdvance(Clock::now());
                last = now;
            }
        }
        if (run.isCancelled && run.isCancelled())
            throw ToolError(QStringLiteral("ffmpeg"), -1, QStringLiteral("cancelled"));
        if (run.stallAfter) {
            const auto state = watch.state();
            const double limit = state.advancedOnce ? *run.stallAfter : 3 * *run.stallAfter;
            const double silent = std::chrono::duration<double>(Clock::now() - state.lastAdvance).count();
            if (silent > limit) throw FFmpegStall(FFmpegStall::noteFor(*run.stallAfter));
        }
        std::this_thread::sleep_for(kWatchPoll);
    }
}

} // namespace

void ProxyRenderer::stop(ToolProcess& ffmpeg, ToolProcess* feeder) const
{
    // ToolProcess::stop asks the process group to terminate and kills it when it has not ended
    // within its grace time.
    ffmpeg.stop();
    if (feeder && feeder->launched()) feeder->stop();
}

void ProxyRenderer::runFFmpeg(const FFmpegRun& run)
{
    // Declared before the process: its reader thread uses them until the process is dropped.
    ProgressWatch watch(Clock::now());
    Flag broken;
    ToolProcess tool(run.ffmpeg, run.args);
    tool.setFourthFd(run.output);
    ContentCheck* content = run.content;
    tool.attachStderr(content ? StderrTail::LineFn([content](const QString& line) { content->stderrLine(line); })
                              : StderrTail::LineFn());

    std::unique_ptr<FeedChannels> channels;
    std::shared_ptr<StderrTail> feederTail;
    if (run.feeder) {
        channels = std::make_unique<FeedChannels>();
        run.feeder->setStdoutFd(channels->fromDecoder[1]);
        run.feeder->setNullStdin();
        feederTail = run.feeder->attachStderr();
        tool.setStdinFd(channels->toFFmpeg[0]);
    } else {
        tool.setNullStdin();
    }
    tool.onStdoutLine([&watch, content, &run](const QString& line) {
        if (content) content->progress(line);
        watch.advanced(line, Clock::now());
        applyProgress(line, run.duration, run.progress);
    });

    std::thread pumpThread;
    auto joinPump = [&] {
        if (pumpThread.joinable()) pumpThread.join();
    };
    if (run.feeder) {
        run.feeder->launch();
        try {
            tool.launch();
        } catch (...) {
            run.feeder->stop();
            throw;
        }
        // Only the children hold these ends now: the pump sees the end of the decoder's output
        // when the decoder ends, and ffmpeg sees the end of its input when the pump closes.
        closeFd(channels->fromDecoder[1]);
        closeFd(channels->toFFmpeg[0]);
        const int in = channels->fromDecoder[0], out = channels->toFFmpeg[1];
        channels->fromDecoder[0] = channels->toFFmpeg[1] = -1;
        pumpThread = std::thread([in, out, &watch, &broken] {
            pump(in, out, watch, broken);
            ::close(out);
            ::close(in);
        });
    } else {
        tool.launch();
    }

    auto stopAll = [&] {
        stop(tool, run.feeder.get());
        tool.waitFinished();
        joinPump();
    };
    try {
        watchUntilEnd(run, tool, watch);
    } catch (...) {
        stopAll();
        throw;
    }
    tool.waitFinished();

    if (run.feeder) {
        ToolProcess& feeder = *run.feeder;
        const auto deadline = Clock::now() + kFeederGrace;
        while (feeder.isRunning() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(ToolProcess::kPollMs));
        if (feeder.isRunning()) feeder.stop();
        feeder.waitFinished();
        joinPump();
        // A decoder that failed while ffmpeg still read from it is to blame, whether it exited
        // with an error or was ended by a signal we did not send: ffmpeg then saw only the end
        // of its input and may well have ended "successfully" with a short proxy.
        if (feeder.exitStatus() != 0 && !broken.value()) {
            const QString name = feeder.program().isEmpty() ? QStringLiteral("decoder") : feeder.toolName();
            QString message = feederTail ? feederTail->drain() : QString();
            if (feeder.endSignal())
                message += (message.isEmpty() ? QString() : QStringLiteral("\n"))
                    + QStringLiteral("ended by signal %1").arg(*feeder.endSignal());
            const ToolError error(name, feeder.exitStatus(), message);
            if (!run.explainFeederError) throw error;
            const std::exception_ptr explained = run.explainFeederError(error);
            try {
                std::rethrow_exception(explained);
            } catch (const RawDecoderError&) {
                if (log) log(error.description());
                throw;
            }
        }
    }

    if (tool.exitStatus() != 0) {
        // A signal counts as a status (128 + the signal); ffmpeg ended by one we did not send
        // has written an unfinished file.
        QString message = tool.stderrTail() ? FFmpegLog::forMessage(tool.stderrTail()->drain()) : QString();
        if (tool.endSignal())
            message += (message.isEmpty() ? QString() : QStringLiteral("\n"))
                + QStringLiteral("ended by signal %1").arg(*tool.endSignal());
        throw ToolError(QStringLiteral("ffmpeg"), tool.exitStatus(), message);
    }
}

} // namespace tarvo
