/*
 * Runs a range of blocks either on the calling thread or on a pool of worker threads, and folds
 * every finished node into the caller's content. Workers claim block indices from a shared atomic
 * counter, run them on their own BlockRunner, and hand nodes back through a mutex-guarded list.
 * The calling thread waits on a condition variable, moves out whatever has finished, and inserts
 * it without holding the lock. The first exception from any side sets a stop flag. It is rethrown
 * only after every worker has been joined.
 */
#include "BlockScheduler.h"

#include "BlockRunner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tvk {
namespace ensemble {
namespace {

// What the workers and the calling thread share while blocks run.
struct Exchange {
    // Guards finished, error and running; nextBlock and stop are atomics and are read without it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PartialNode> finished; // nodes not yet taken by the calling thread
    // fail() keeps only the first exception stored here; later failures are dropped.
    std::exception_ptr error;          // the first failure
    // Set to the worker count before any thread starts, so the calling thread cannot see zero
    // while workers are still to come.
    unsigned running = 0;              // workers that have not stopped
    std::atomic<std::uint64_t> nextBlock{0};
    std::atomic<bool> stop{false};

    void fail(std::exception_ptr failure)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!error) {
            error = std::move(failure);
        }
        stop = true;
    }
};

// Each worker loops until the blocks run out or stop is set, running blocks outside the lock and
// publishing each node under it. notify_one is enough because only the calling thread waits on
// changed. The decrement at the end runs on every exit path, so the wait in runBlocksInto always
// ends.
void work(BlockRunner& runner, std::uint64_t endBlock, const EnsembleOptions& options, Exchange& exchange)
{
    try {
        while (!exchange.stop) {
            // The fetch-add claims a distinct block per call; the counter may run past endBlock,
            // and those claims are just discarded.
            const std::uint64_t block = exchange.nextBlock++;
            if (block >= endBlock) {
                break;
            }
            PartialNode node = runner.runBlock(block, options);
            const std::lock_guard<std::mutex> lock(exchange.mutex);
            exchange.finished.push_back(std::move(node));
            exchange.changed.notify_one();
        }
    } catch (...) {
        exchange.fail(std::current_exception());
    }
    const std::lock_guard<std::mutex> lock(exchange.mutex);
    --exchange.running;
    exchange.changed.notify_one();
}

// Members in blocks [firstBlock, endBlock), with the last block cut short at layout.members. With
// blockSize 100, 250 members and blocks [1, 3): min(300, 250) − min(100, 250) = 150.
std::uint64_t membersOf(const Layout& layout, std::uint64_t firstBlock, std::uint64_t endBlock)
{
    const auto before = [&](std::uint64_t block) { return std::min(block * layout.blockSize, layout.members); };
    return before(endBlock) - before(firstBlock);
}

} // namespace

void runBlocksInto(const Setup& setup, std::uint64_t firstBlock, std::uint64_t endBlock, unsigned threads,
                   bool batched, const EnsembleOptions& options, EnsemblePartial::Content& content)
{
    const std::uint64_t total = membersOf(setup.layout, firstBlock, endBlock);
    std::uint64_t done = 0;
    // Only the calling thread calls take, so done, content and the progress callback are never
    // touched concurrently.
    const auto take = [&](PartialNode node) {
        done += content.members(node);
        content.insert(std::move(node));
        if (options.progress) {
            options.progress(done, total);
        }
    };

    // With a single worker no thread is made, and an exception from a block or from progress
    // propagates straight out.
    if (threads <= 1) {
        const std::unique_ptr<BlockRunner> runner = makeBlockRunner(setup, batched);
        for (std::uint64_t block = firstBlock; block < endBlock; ++block) {
            take(runner->runBlock(block, options));
        }
        return;
    }

    // Worker worlds are copied here, on the calling thread, before any worker starts.
    std::vector<std::unique_ptr<BlockRunner>> runners;
    for (unsigned t = 0; t < threads; ++t) {
        runners.push_back(makeBlockRunner(setup, batched));
    }
    Exchange exchange;
    exchange.nextBlock = firstBlock;
    std::vector<std::thread> workers;
    {
        const std::lock_guard<std::mutex> lock(exchange.mutex);
        exchange.running = threads;
    }
    try {
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back(work, std::ref(*runners[t]), endBlock, std::cref(options), std::ref(exchange));
        }
    } catch (...) {
        exchange.fail(std::current_exception());
        const std::lock_guard<std::mutex> lock(exchange.mutex);
        exchange.running -= threads - static_cast<unsigned>(workers.size());
    }

    std::unique_lock<std::mutex> lock(exchange.mutex);
    for (;;) {
        // The wait wakes on new nodes or on all workers stopped. The loop breaks only when both
        // are true, so every node published before the last worker stopped is drained first.
        exchange.changed.wait(lock, [&] { return !exchange.finished.empty() || exchange.running == 0; });
        if (exchange.finished.empty()) {
            break;
        }
        std::vector<PartialNode> nodes = std::move(exchange.finished);
        // A moved-from vector is valid but unspecified; clear() makes it certainly empty for the
        // workers' next push_back.
        exchange.finished.clear();
        lock.unlock();
        try {
            for (PartialNode& node : nodes) {
                // Once stop is set, the remaining nodes are dropped instead of inserted, since the
                // run is going to throw anyway.
                if (!exchange.stop) {
                    take(std::move(node));
                }
            }
        } catch (...) {
            exchange.fail(std::current_exception());
        }
        lock.lock();
    }
    lock.unlock();
    // Joins before rethrowing, so no worker still references exchange, options or the runners when
    // this frame unwinds.
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (exchange.error) {
        std::rethrow_exception(exchange.error);
    }
}

} // namespace ensemble
} // namespace tvk
