// The thread that makes every call into the loaded PKCS#11 module, one job after the other, while
// the calling thread waits with a deadline and, through the program's wait hook, keeps its own
// events running. A module that blocks (a card lock that is never released) holds only this
// thread: the caller gets VANTOR_E_NOT_ANSWERING when the deadline passes, and so does every
// later call until the module returns from the call it hangs in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor {

class ModuleWorker
{
public:
    using WaitHook = void (*)(void *context, uint32_t waitedMs);
    using LogSink = void (*)(void *context, const char *line);

    static constexpr uint32_t DefaultTimeoutMs = 10000;
    // How long waits still last once the program said it is ending.
    static constexpr uint32_t EndingTimeoutMs = 500;

    ModuleWorker() = default;
    ModuleWorker(const ModuleWorker &) = delete;
    ModuleWorker &operator=(const ModuleWorker &) = delete;

    // Runs job on the worker thread and waits for it. False when the module is not answering:
    // already before the call (the job does not run), or now, because the job or one before it
    // passed the deadline. A job that passed its deadline still runs to its end later, so it must
    // own everything it touches. Called on the worker thread itself, the job runs at once.
    // minimumTimeoutMs lengthens the deadline of a job that waits for a person (a login through
    // the key's own fingerprint reader).
    bool Run(const char *function, std::function<void()> job, uint32_t minimumTimeoutMs = 0);

    // Names the module function the worker is about to call (for the log line of a hang).
    void Enter(const char *moduleFunction) { current_.store(moduleFunction); }

    // Runs on the worker thread right after the call that hung returned, before the next job.
    void SetRecovery(std::function<void()> recovery);
    // A note for the operation log, from any thread; delivered on a calling thread.
    void Note(std::string line);

    void SetTimeout(uint32_t ms);
    uint32_t Timeout() const;
    void SetWaitHook(WaitHook hook, void *context);
    void SetLogSink(LogSink sink, void *context);
    // The program is ending: from now on a module call may take at most EndingTimeoutMs.
    void EndWaits();
    bool NotAnswering() const;

private:
    struct Job
    {
        std::function<void()> work;
        const char *function = "";
        bool started = false;
        bool done = false;
        bool cancelled = false;
        uint32_t timeoutMs = 0;
        std::chrono::steady_clock::time_point startedAt;
    };

    void Loop();
    // When a job that started (or was queued) at start passes its deadline.
    std::chrono::steady_clock::time_point Deadline(std::chrono::steady_clock::time_point start,
                                                   uint32_t timeoutMs) const;
    void Flush(std::unique_lock<std::mutex> &lock);
    // The deadline of the job the worker runs now has passed: says so once and cancels the rest.
    void DeclareNotAnswering(std::unique_lock<std::mutex> &lock, const Job &stuck);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> running_;
    std::thread::id workerId_;
    bool started_ = false;
    bool notAnswering_ = false;
    bool ending_ = false;
    std::chrono::steady_clock::time_point endBy_; // when the program said it ends
    uint32_t timeoutMs_ = DefaultTimeoutMs;
    std::atomic<const char *> current_{nullptr};
    std::string stuckCall_; // the module function that did not answer
    std::function<void()> recovery_;
    std::vector<std::string> notes_;
    WaitHook hook_ = nullptr;
    void *hookContext_ = nullptr;
    LogSink sink_ = nullptr;
    void *sinkContext_ = nullptr;
};

} // namespace vantor
