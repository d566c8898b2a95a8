#pragma once
// The tests' way into the block cache's internals, which DataFile keeps to
// itself: the cache list and the block transfer below it.

#include <cstdint>

#include "container/DataFile.h"

namespace quillet {

class DataFileTestPeer {
  public:
    static std::int32_t CacheCount(const DataFile& file) { return file.CacheCount(); }
    // The most recently used entry; the list runs through CacheEntry::next.
    static CacheEntry* CacheHead(const DataFile& file) { return file.CacheHead(); }
    static CacheEntry* CacheTail(const DataFile& file) { return file.CacheTail(); }
    static ResultCode ReadBlockAt(DataFile& file, BlockNumber number, std::uint8_t* buffer) {
        return file.ReadBlockAt(number, buffer);
    }
    static ResultCode WriteBlockAt(DataFile& file, BlockNumber number, const std::uint8_t* buffer) {
        return file.WriteBlockAt(number, buffer);
    }
    static ResultCode FlushCache(DataFile& file) { return file.FlushCache(); }
};

}  // namespace quillet
