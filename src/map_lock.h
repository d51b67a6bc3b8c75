#pragma once
// A reader-writer lock in four bytes, one per map column: shared readers or
// one writer. The word holds the reader count and a writer bit; waiting
// goes through the futex behind std::atomic::wait, so an uncontended lock
// or unlock is one atomic operation.
#include <atomic>
#include <cstdint>
#include <thread>

struct map_rwlock {
    static constexpr uint32_t WRITER = 1u << 31;
    std::atomic<uint32_t> word{0};

    void lock_shared() {
        uint32_t s = word.load(std::memory_order_relaxed);
        for (;;) {
            if (s & WRITER) {
                word.wait(s, std::memory_order_relaxed);
                s = word.load(std::memory_order_relaxed);
            } else if (word.compare_exchange_weak(s, s + 1, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed)) {
                return;
            }
        }
    }
    void unlock_shared() { word.fetch_sub(1, std::memory_order_release); }

    // The writer bit first keeps new readers out; then the readers inside drain.
    void lock() {
        uint32_t s = word.load(std::memory_order_relaxed);
        for (;;) {
            if (s & WRITER) {
                word.wait(s, std::memory_order_relaxed);
                s = word.load(std::memory_order_relaxed);
            } else if (word.compare_exchange_weak(s, s | WRITER, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed)) {
                break;
            }
        }
        while (word.load(std::memory_order_acquire) != WRITER)
            std::this_thread::yield();
    }
    void unlock() {
        word.store(0, std::memory_order_release);
        word.notify_all();
    }
    // Whether anyone holds the lock (the map's load gate waits for this).
    bool held() const { return word.load(std::memory_order_seq_cst) != 0; }
};
static_assert(sizeof(map_rwlock) == 4);
