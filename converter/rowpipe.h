// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// Hands finished rows from the decoding thread to an encoding thread, so that
/// reading and writing a large image run on two cores at once. Rows keep their
/// order; a failure on the encoding side comes back out of push() or finish().
class RowPipe
{
public:
    using Consumer = std::function<void(const uint8_t* row)>;

    RowPipe(size_t rowBytes, Consumer consume);
    /// Stops the encoding thread early when the decoding side gave up.
    ~RowPipe();
    RowPipe(const RowPipe&) = delete;
    RowPipe& operator=(const RowPipe&) = delete;

    void push(const void* row);
    /// Waits until every row has been consumed; rethrows the consumer's failure.
    void finish();

private:
    void run();
    void rethrowFailure();

    static constexpr int kSlots = 64;
    size_t m_rowBytes;
    Consumer m_consume;
    std::vector<uint8_t> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long long m_pushed = 0;
    long long m_consumed = 0;
    bool m_closed = false;
    bool m_cancelled = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

/// Below this many output pixels a second thread costs more than it saves.
constexpr long long kPipeMinimumPixels = 1 << 18;

/// Runs `work(k)` for k from 0 to `count` - 1, each on its own thread (k = 0 on this one). When
/// any failed, the failure of the lowest k is passed on once all have finished: the one a
/// single thread working through the k in order would have met first.
void runThreads(int count, const std::function<void(int)>& work);
