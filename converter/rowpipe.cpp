// SPDX-License-Identifier: GPL-3.0-or-later
#include "rowpipe.h"

#include "output.h"

#include <cstring>
#include <system_error>

// m_slots holds kSlots rows back to back; row n lives in slot n % kSlots, so with 64 slots row 70
// reuses slot 6 once row 6 has been consumed.
RowPipe::RowPipe(size_t rowBytes, Consumer consume)
    : m_rowBytes(rowBytes), m_consume(std::move(consume)), m_slots(rowBytes * kSlots)
{
    m_thread = std::thread([this] {
        AlternateSignalStack stack;
        run();
    });
}

RowPipe::~RowPipe()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so the consumer's wait sees it; run() then returns even with rows
        // still queued, so the join below cannot hang.
        m_cancelled = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RowPipe::push(const void* row)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Blocks while every slot holds an unconsumed row; a stored failure also wakes it, so push
    // never waits on a consumer that has stopped.
    m_changed.wait(lock, [&] { return m_pushed - m_consumed < kSlots || m_failure; });
    rethrowFailure();
    // The slot is free: the consumer is done with it and will not touch it
    // until m_pushed moves past it, so it can be filled outside the lock.
    uint8_t* slot = &m_slots[size_t(m_pushed % kSlots) * m_rowBytes];
    lock.unlock();
    std::memcpy(slot, row, m_rowBytes);
    lock.lock();
    ++m_pushed;
    lock.unlock();
    m_changed.notify_all();
}

void RowPipe::finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Closing lets run() return once m_consumed reaches m_pushed instead of waiting for more rows.
    m_closed = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_consumed == m_pushed || m_failure; });
    rethrowFailure();
    lock.unlock();
    // The consumer has returned or is about to, so this join ends, and the destructor then finds
    // the thread no longer joinable.
    m_thread.join();
}

void RowPipe::rethrowFailure()
{
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void RowPipe::run()
{
    try {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_consumed < m_pushed || m_closed || m_cancelled; });
            if (m_cancelled || m_consumed == m_pushed)
                return;
            const uint8_t* slot = &m_slots[size_t(m_consumed % kSlots) * m_rowBytes];
            lock.unlock();
            // Runs unlocked so push() can fill other slots meanwhile; m_consumed moves only
            // afterwards, so this slot is not overwritten while in use.
            m_consume(slot);
            lock.lock();
            ++m_consumed;
            lock.unlock();
            m_changed.notify_all();
        }
    } catch (...) {
        // The loop has ended; waiters in push() and finish() wake and rethrow this.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = std::current_exception();
        m_changed.notify_all();
    }
}

void runThreads(int count, const std::function<void(int)>& work)
{
    // Each k writes only its own element, so no lock guards this vector.
    std::vector<std::exception_ptr> failures(static_cast<size_t>(count));
    auto guarded = [&](int k) {
        try {
            AlternateSignalStack stack;
            work(k);
        } catch (...) {
            failures[size_t(k)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<int> here; // what no thread could be started for is done on this one
    for (int k = 1; k < count; ++k) {
        try {
            threads.emplace_back(guarded, k);
        } catch (const std::system_error&) {
            // This k runs later on the calling thread; its failure still lands at index k, so the
            // one passed on is unchanged.
            here.push_back(k);
        }
    }
    guarded(0);
    for (int k : here)
        guarded(k);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}
