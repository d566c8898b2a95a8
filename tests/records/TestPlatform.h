#pragma once
// A Platform for the record tests: local memory on the C heap with a count of
// live blocks and a chosen allocation that fails, Latin-1 text conversion, and
// a settable clock. Everything else goes to a MemoryPlatform of its own (files,
// mutexes and shared blocks in memory, sleeps at once, no windows and no user
// interface), which the record layer does not use: nothing reaches the system.

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/MemoryPlatform.h"
#include "platform/WrappingPlatform.h"

namespace quillet::testing {

// Holds the platform that TestPlatform wraps, so that it is built before the
// WrappingPlatform base that refers to it.
struct TestPlatformHost {
    MemoryPlatform host{Platform::Default()};
};

class TestPlatform final : private TestPlatformHost, public WrappingPlatform {
  public:
    TestPlatform() : WrappingPlatform(host) {}
    TestPlatform(const TestPlatform&) = delete;
    TestPlatform& operator=(const TestPlatform&) = delete;
    ~TestPlatform() override {
        for (auto& [block, size] : blocks_) std::free(block);
    }

    // ---- Test controls ----

    // The allocation `n` calls from now (1 = the next) fails; 0 never.
    void FailAllocationIn(int n) { failIn_ = n; }
    // Every allocation fails while set.
    void FailAllAllocations(bool fail) { failAll_ = fail; }
    std::size_t LiveBlocks() const { return blocks_.size(); }
    int allocations() const { return allocations_; }
    SystemTime now;
    std::uint32_t ticks = 0;
    // Text conversions fail while set.
    bool failText = false;

    // ---- Memory ----
    void* LocalAllocZeroed(std::size_t bytes) override {
        if (Refuse()) return nullptr;
        void* block = std::calloc(bytes ? bytes : 1, 1);
        if (block) blocks_[block] = bytes;
        return block;
    }
    void* LocalReAllocZeroed(void* block, std::size_t bytes) override {
        if (Refuse()) return nullptr;
        auto it = blocks_.find(block);
        if (it == blocks_.end()) std::abort();  // not a block of ours
        const std::size_t old = it->second;
        void* moved = std::realloc(block, bytes ? bytes : 1);
        if (!moved) return nullptr;
        blocks_.erase(it);
        if (bytes > old) std::memset(static_cast<char*>(moved) + old, 0, bytes - old);
        blocks_[moved] = bytes;
        return moved;
    }
    void LocalFreeBlock(void* block) override {
        if (!block) return;
        auto it = blocks_.find(block);
        if (it == blocks_.end()) std::abort();  // double or foreign free
        blocks_.erase(it);
        std::free(block);
    }
    // Blocks of the C heap: nothing to ask the system for.
    void PrepareMemory(void*, std::size_t) override {}

    // ---- Text: Latin-1 ----
    int AnsiToWide(const char* text, int length, char16_t* out, int outCount) override {
        if (failText) return 0;
        const int n = length < 0 ? static_cast<int>(std::strlen(text)) + 1 : length;
        if (outCount == 0) return n;
        if (outCount < n) return 0;
        for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
        return n;
    }
    int WideToAnsi(const char16_t* text, int length, char* out, int outSize) override {
        if (failText) return 0;
        int n = length;
        if (n < 0) {
            n = 0;
            while (text[n]) ++n;
            ++n;
        }
        if (outSize == 0) return n;
        if (outSize < n) return 0;
        for (int i = 0; i < n; ++i) out[i] = text[i] < 256 ? static_cast<char>(text[i]) : '?';
        return n;
    }
    const char* FindLastChar(const char* text, char c) override { return std::strrchr(text, c); }

    // ---- Time ----
    FileTime SystemTimeAsFileTime() override { return {}; }
    SystemTime LocalTime() override { return now; }
    std::uint32_t TickCount() override { return ticks; }

  private:
    bool Refuse() {
        ++allocations_;
        if (failAll_) return true;
        if (failIn_ > 0 && --failIn_ == 0) return true;
        return false;
    }

    std::map<void*, std::size_t> blocks_;
    int failIn_ = 0;
    bool failAll_ = false;
    int allocations_ = 0;
};

}  // namespace quillet::testing
