#pragma once
// The in-memory machine every file harness runs on: a MemoryPlatform rooted
// at "/fuzz" (files, mutexes and shared blocks in memory, sleeps at once) over
// the system's own memory, text and time calls. Nothing a run does reaches
// the file system, and parallel runs never meet. New harnesses take their
// input from here too (see FuzzTargets.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/MemoryPlatform.h"

namespace quillet::testing {

// An in-memory disk holding the input as `input` ("/fuzz/input.qdx"); other
// files may be created in "/fuzz". The disks are kept from one run to the next
// (cleared in between, see MemoryPlatform::Clear): setting one up and growing
// its files from nothing again cost as much as a short run. A run that needs a
// second disk at the same time (the input before a change) gets another one.
class FuzzDisk {
  public:
    FuzzDisk(const std::uint8_t* data, std::size_t size) : machine_(Take()), disk(*machine_) {
        disk.PutFile(input, std::vector<std::uint8_t>(data, data + size));
    }
    ~FuzzDisk() {
        disk.Clear();
        Idle().push_back(std::move(machine_));
    }
    FuzzDisk(const FuzzDisk&) = delete;
    FuzzDisk& operator=(const FuzzDisk&) = delete;

  private:
    static std::vector<std::unique_ptr<MemoryPlatform>>& Idle() {
        thread_local std::vector<std::unique_ptr<MemoryPlatform>> idle;
        return idle;
    }
    static std::unique_ptr<MemoryPlatform> Take() {
        auto& idle = Idle();
        if (idle.empty()) return std::make_unique<MemoryPlatform>(Platform::Default(), "/fuzz");
        auto machine = std::move(idle.back());
        idle.pop_back();
        return machine;
    }

    std::unique_ptr<MemoryPlatform> machine_;

  public:
    MemoryPlatform& disk;
    const std::string input = "/fuzz/input.qdx";
};

}  // namespace quillet::testing
