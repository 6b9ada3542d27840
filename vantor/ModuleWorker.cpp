/*
 * Hands jobs to one detached thread while the submitter waits with a deadline. Run queues a job
 * and polls it; Loop takes jobs in order, runs them and marks them done. The waiting callers watch
 * the clock: one of them sets notAnswering_ when the running job is late, and Loop clears it when
 * that job returns, then runs the recovery. Apart from the atomic current_, shared state is
 * guarded by mutex_, which is released around jobs, hooks, sinks and recovery so that these may
 * call back in.
 */
#include "vantor/ModuleWorker.h"

#include <algorithm>
#include <exception>

namespace vantor {

using Clock = std::chrono::steady_clock;

bool ModuleWorker::Run(const char *function, std::function<void()> job, uint32_t minimumTimeoutMs)
{
    std::unique_lock lock(mutex_);
    if (started_ && std::this_thread::get_id() == workerId_) {
        // Queueing here would make the worker wait for itself. The lock goes first because the job
        // may call Note or another method that takes mutex_.
        lock.unlock();
        job();
        return true;
    }
    // Flush may release the lock while the sink runs, so notAnswering_ and started_ are read only
    // after it.
    Flush(lock);
    if (notAnswering_)
        return false;
    if (!started_) {
        // The thread lives as long as the process: a module may hold it for good, and a thread
        // inside a module can be neither joined nor cancelled safely.
        std::thread thread([this] { Loop(); });
        workerId_ = thread.get_id();
        thread.detach();
        started_ = true;
    }
    auto entry = std::make_shared<Job>();
    entry->work = std::move(job);
    entry->function = function;
    // With the default 10000 ms, a minimum of 120000 gives 120000 and a minimum of 0 leaves 10000.
    entry->timeoutMs = std::max(timeoutMs_, minimumTimeoutMs);
    queue_.push_back(entry);
    changed_.notify_all();

    const Clock::time_point submitted = Clock::now();
    bool answered = true;
    while (!entry->done) {
        if (notAnswering_) {
            answered = false;
            break;
        }
        const Clock::time_point now = Clock::now();
        // Only the job the worker runs can pass its deadline; the ones queued behind it wait.
        if (running_ && now > Deadline(running_->startedAt, running_->timeoutMs)) {
            DeclareNotAnswering(lock, *running_);
            answered = false;
            break;
        }
        if (ending_ && !entry->started && now > Deadline(submitted, entry->timeoutMs)) {
            answered = false;
            break;
        }
        // A notification ends this early; otherwise the 10 ms limit brings the loop back to check
        // deadlines and call the hook.
        changed_.wait_for(lock, std::chrono::milliseconds(10));
        if (!entry->done && hook_) {
            const WaitHook hook = hook_;
            void *context = hookContext_;
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - submitted).count();
            lock.unlock();
            hook(context, static_cast<uint32_t>(waited));
            lock.lock();
        }
    }
    // Loop drops a cancelled entry unrun. A job that has started cannot be recalled and runs on.
    if (!answered && !entry->started)
        entry->cancelled = true;
    Flush(lock);
    return answered && entry->done;
}

std::chrono::steady_clock::time_point ModuleWorker::Deadline(Clock::time_point start,
                                                             uint32_t timeoutMs) const
{
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    if (!ending_)
        return deadline;
    // Started at 0 with 10000 ms and the end announced at 3000, a job is due at 3500; one started
    // at 4000, after the announcement, is due at 4500. A shorter timeout of its own still wins.
    return std::min(deadline, std::max(start, endBy_) + std::chrono::milliseconds(EndingTimeoutMs));
}

void ModuleWorker::DeclareNotAnswering(std::unique_lock<std::mutex> &lock, const Job &stuck)
{
    if (notAnswering_)
        return;
    notAnswering_ = true;
    // Loop clears current_ before each job, so null means this job has not entered a module
    // function.
    const char *call = current_.load();
    stuckCall_ = call ? call : stuck.function;
    std::string line = "module not answering: ";
    line += call ? call : "(no module call)";
    line += " in ";
    line += stuck.function;
    line += ending_ ? " while the program ends" : " after " + std::to_string(stuck.timeoutMs) + " ms";
    notes_.push_back(std::move(line));
    for (const auto &queued : queue_)
        queued->cancelled = true;
    changed_.notify_all();
    // Must stay last: stuck refers to the job in running_, which the worker may release once Flush
    // drops the lock.
    Flush(lock);
}

void ModuleWorker::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty(); });
        std::shared_ptr<Job> job = queue_.front();
        queue_.pop_front();
        if (job->cancelled)
            continue;
        job->started = true;
        job->startedAt = Clock::now();
        running_ = job;
        current_.store(nullptr);
        lock.unlock();
        try {
            job->work();
        } catch (...) { // a job reports its own failures; nothing may end the thread
        }
        lock.lock();
        // Reached after a normal return and after an exception alike, so a waiter never hangs on a
        // job that threw.
        job->done = true;
        running_.reset();
        if (notAnswering_) {
            // The call that hung came back: the module answers again. What the library knew
            // about its keys is stale now.
            notAnswering_ = false;
            notes_.push_back("module answers again: " + stuckCall_);
            // Copied under the lock and run without it, before the next job is taken from the
            // queue.
            std::function<void()> recovery = recovery_;
            lock.unlock();
            if (recovery) {
                try {
                    recovery();
                } catch (...) {
                }
            }
            lock.lock();
        }
        changed_.notify_all();
    }
}

void ModuleWorker::Flush(std::unique_lock<std::mutex> &lock)
{
    if (notes_.empty() || !sink_)
        return;
    std::vector<std::string> lines;
    // Taking the lines out under the lock delivers each once, even with several callers flushing.
    // Without a sink they stay in notes_ for a later flush.
    lines.swap(notes_);
    const LogSink sink = sink_;
    void *context = sinkContext_;
    lock.unlock();
    for (const std::string &line : lines)
        sink(context, line.c_str());
    lock.lock();
}

void ModuleWorker::SetRecovery(std::function<void()> recovery)
{
    std::lock_guard lock(mutex_);
    recovery_ = std::move(recovery);
}

void ModuleWorker::Note(std::string line)
{
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(line));
}

void ModuleWorker::SetTimeout(uint32_t ms)
{
    std::lock_guard lock(mutex_);
    // Run copies the value into each job, so a change affects only jobs submitted afterwards.
    timeoutMs_ = ms;
}

uint32_t ModuleWorker::Timeout() const
{
    std::lock_guard lock(mutex_);
    return timeoutMs_;
}

void ModuleWorker::SetWaitHook(WaitHook hook, void *context)
{
    std::lock_guard lock(mutex_);
    hook_ = hook;
    hookContext_ = context;
}

void ModuleWorker::SetLogSink(LogSink sink, void *context)
{
    std::lock_guard lock(mutex_);
    sink_ = sink;
    sinkContext_ = context;
}

void ModuleWorker::EndWaits()
{
    std::lock_guard lock(mutex_);
    // The first call fixes endBy_; repeating it must not push the deadlines back. Waiters are
    // woken to apply the shorter limit.
    if (ending_)
        return;
    ending_ = true;
    endBy_ = Clock::now();
    changed_.notify_all();
}

bool ModuleWorker::NotAnswering() const
{
    std::lock_guard lock(mutex_);
    return notAnswering_;
}

} // namespace vantor
