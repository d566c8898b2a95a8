// Tables and the table directory: descriptors, direct and indirect block maps,
// and the operations that create, delete, size and describe tables.

#include <cstring>

#include "container/DataFile.h"
#include "platform/LittleEndian.h"

namespace quillet {

namespace {

// Descriptors held by one root or directory block. Tables 0 to 7 sit in the root block and table t
// in directory block t / 8 at position t % 8; for example table 19 is at position 3 of directory
// block 2.
constexpr std::uint16_t kDescriptorsPerBlock = 8;

// A number read from a block keeps its fresh flag only when the block that
// holds it is itself fresh.
BlockNumber Masked(BlockNumber value, bool holderFresh) {
    // When the holder is not fresh, only the bits of kBlockNumberMask survive, so a fresh flag
    // kept inside a block that is not itself fresh is never taken as current.
    return holderFresh ? value : static_cast<BlockNumber>(value & kBlockNumberMask);
}

bool IsFresh(const CacheEntry* entry) {
    // The fresh flag of a cached block is carried in its entry's block number.
    return (entry->blockNumber & kFreshFlag) != 0;
}

std::uint8_t* DescriptorIn(const CacheEntry* block, std::uint16_t table) {
    // The same offset serves the root and the directory blocks, since GetDescriptorBlock has
    // already chosen the block by table / 8.
    return block->buffer + (table % kDescriptorsPerBlock) * kDescriptorSize;
}

std::uint8_t* SlotAt(std::uint8_t* descriptor, std::size_t slot) {
    // Each slot is a 16-bit number read with Load16, two bytes apart from kSlots on.
    return descriptor + descriptor::kSlots + 2 * slot;
}

// Counts one change of the table in this transaction.
void CountChange(std::uint8_t* desc) {
    // Bit 15 marks the table as already counted: only a change made while it is clear raises the
    // low 15 bits, which wrap at 0x7fff. For example 5 becomes 0x8006, and a second change leaves
    // 0x8006; 0x7fff becomes 0x8000.
    const std::uint16_t count = Load16(desc + descriptor::kChangeCount);
    if (!(count & 0x8000)) {
        Store16(desc + descriptor::kChangeCount,
                static_cast<std::uint16_t>(((count + 1) & 0x7fff) | 0x8000));
    }
}

}  // namespace

// On success *entry holds a pinned block that the caller releases, and that holds for the root
// too, whose pin count is raised here before it is handed out. Tables 0 to 7 come from the root
// block, all others from directory block table / 8.
ResultCode DataFile::GetDescriptorBlock(std::uint16_t table, CacheEntry** entry) {
    *entry = nullptr;
    if (table >= kTableCount) return kBadTableNumber;
    if (table < kDescriptorsPerBlock) {
        const ResultCode r = LoadRootBlock();
        if (r != 0) return r;
        ++rootEntry_->pinCount;
        *entry = rootEntry_;
        return 0;
    }
    return GetBlock(kDirectoryTable, static_cast<std::uint16_t>(table / kDescriptorsPerBlock),
                    entry);
}

// Copies kDescriptorSize bytes of the table's descriptor. In a descriptor block that is not fresh
// the counted bit of the change count is not current, so the copy has it cleared.
ResultCode DataFile::ReadTableDescriptor(std::uint16_t table, std::uint8_t* out64) {
    BlockRef d(*this);
    const ResultCode r = GetDescriptorBlock(table, d.Out());
    if (r != 0) return r;
    std::memcpy(out64, DescriptorIn(d.get(), table), kDescriptorSize);
    if (!IsFresh(d.get())) {
        Store16(out64 + descriptor::kChangeCount,
                static_cast<std::uint16_t>(Load16(out64 + descriptor::kChangeCount) & 0x7fff));
    }
    return 0;
}

// A position with no block gives 0 with success, and so does one at or beyond the block count or
// past the 24 direct slots of a direct map. Only bad arguments and failed loads return a code.
ResultCode DataFile::GetBlockNumber(std::uint16_t table, std::uint16_t index, BlockNumber* number) {
    *number = 0;
    if (table > kTableCount) return kBadTableNumber;
    if (index > kMaxTableBlocks) return kBlockIndexOutOfRange;
    BlockRef d(*this);
    ResultCode r = GetDescriptorBlock(table, d.Out());
    if (r != 0) return r;
    std::uint8_t* desc = DescriptorIn(d.get(), table);
    const bool descFresh = IsFresh(d.get());
    // A count read from the file may exceed what a map can describe.
    if (index >= Load16(desc + descriptor::kBlockCount) || index >= kMaxTableBlocks) return 0;
    if (desc[descriptor::kIndirect] == 0) {
        if (index < kDirectSlots) *number = Masked(Load16(SlotAt(desc, index)), descFresh);
        return 0;
    }
    // In an indirect map, descriptor slot index / kIndexEntries names the index block and index %
    // kIndexEntries the entry in it.
    const std::uint16_t mapIndex = static_cast<std::uint16_t>(index / kIndexEntries);
    const BlockNumber mapNumber = Masked(Load16(SlotAt(desc, mapIndex)), descFresh);
    BlockRef m(*this);
    r = LoadMapBlock(table, mapIndex, mapNumber, m.Out());
    if (r != 0) return r;
    *number = Masked(Load16(m.data() + 2 * (index % kIndexEntries)), (mapNumber & kFreshFlag) != 0);
    return 0;
}

// Stores the number of a data position (kData) or of an index block (any other kind; index is then
// the descriptor slot, below 24). With freeOld the replaced number goes back to the free list. A
// nonzero data number beyond the count raises the count, but nothing here lowers it.
ResultCode DataFile::SetBlockNumber(std::uint16_t table, std::uint16_t index, BlockNumber number,
                                    BlockKind kind, bool freeOld) {
    if (table > kTableCount) return kBadTableNumber;
    const bool data = kind == BlockKind::kData;
    if (!data && index >= kDirectSlots) return kBlockIndexOutOfRange;
    if (data && index >= kMaxTableBlocks) return kBlockIndexOutOfRange;
    // A number whose kBlockNumberMask bits are all 0 is stored as 0, flag bits and all; any other
    // number gets kFreshFlag added.
    const BlockNumber stored =
        (number & kBlockNumberMask) != 0 ? static_cast<BlockNumber>(number | kFreshFlag) : 0;

    BlockRef d(*this);
    ResultCode r = GetDescriptorBlock(table, d.Out());
    if (r != 0) return r;
    std::uint8_t* desc = DescriptorIn(d.get(), table);
    BlockNumber old = 0;

    // Used only when the map is indirect.
    const std::uint16_t mapIndex = static_cast<std::uint16_t>(index / kIndexEntries);
    bool nothingToStore = false;
    if (data && stored == 0) {
        // Storing 0 where the map has no room for a number yet (a direct map
        // beyond its 24 slots, or an index block that does not exist) changes
        // nothing: the position already has no block. Building map blocks
        // only to hold a zero would cost blocks while freeing them.
        if (desc[descriptor::kIndirect] == 0) {
            nothingToStore = index >= kDirectSlots;
        } else {
            nothingToStore = (Load16(SlotAt(desc, mapIndex)) & kBlockNumberMask) == 0;
        }
    }

    if (!nothingToStore) {
        // Growing a direct map past its 24 slots first moves the map to an index block. The
        // indirect flag is read from desc again just below, so the next branch sees the converted
        // map.
        if (data && desc[descriptor::kIndirect] == 0 && index >= kDirectSlots) {
            r = MakeTableIndirect(table);
            if (r != 0) return r;
        }
        if (data && desc[descriptor::kIndirect] != 0) {
            // The index block's number comes from the descriptor slot, and it keeps its fresh flag
            // only when the descriptor block is fresh.
            const BlockNumber mapNumber = Masked(Load16(SlotAt(desc, mapIndex)), IsFresh(d.get()));
            BlockRef m(*this);
            r = LoadMapBlock(table, mapIndex, mapNumber, m.Out());
            if (r != 0) return r;
            PrepareBlockForChange(m.get());
            std::uint8_t* at = m.data() + 2 * (index % kIndexEntries);
            old = Load16(at);
            Store16(at, stored);
            r = m.MarkModifiedAndRelease();
            if (r != 0) return r;
        } else {
            // Direct data slots and index-block slots are written in the descriptor itself. Only
            // this branch counts a change of the table; a change to an entry in an index block is
            // not counted here.
            PrepareBlockForChange(d.get());
            old = Load16(SlotAt(desc, index));
            Store16(SlotAt(desc, index), stored);
            CountChange(desc);
            r = MarkBlockModified(d.get(), false);
            if (r != 0) return r;
        }
    }

    // Example: with a count of 3, storing a block at index 7 sets the count to 8, and positions 3
    // to 6 then read as 0.
    if (data && stored != 0 && index >= Load16(desc + descriptor::kBlockCount)) {
        PrepareBlockForChange(d.get());
        Store16(desc + descriptor::kBlockCount, static_cast<std::uint16_t>(index + 1));
        r = MarkBlockModified(d.get(), false);
        if (r != 0) return r;
    }
    // The descriptor block is released before the cached block is dropped and the old block freed.
    d.Reset();

    // The position has no block any more: its cached copy must not answer
    // lookups, nor be written to the place just freed.
    if (stored == 0) DropCachedBlock(table, index, kind);

    // Freed only when old names a block; with freeOld false the caller keeps the old block.
    if (freeOld && (old & kBlockNumberMask) != 0) {
        r = FreeBlock(old);
        if (r != 0) return r;
    }
    // Directory block 0 is the root, the one holding tables 0 to 7. Its new number, fresh flag
    // included, is therefore also written to the working header, and the header is marked dirty.
    if (table == kDirectoryTable && data && index == 0) {
        Store16(workingHeader_ + header::kRootBlockNumber, stored);
        headerDirty_ = 1;
    }
    return 0;
}

// Moves a direct map into a new index block. The 24 direct numbers become entries 0 to 23 of index
// block 0, and descriptor slot 0 then names that block while the other slots are zero. Returns 0
// at once when the map is already indirect.
ResultCode DataFile::MakeTableIndirect(std::uint16_t table) {
    BlockRef d(*this);
    ResultCode r = GetDescriptorBlock(table, d.Out());
    if (r != 0) return r;
    std::uint8_t* desc = DescriptorIn(d.get(), table);
    if (desc[descriptor::kIndirect] != 0) return 0;
    BlockNumber place = 0;
    r = AllocateBlock(&place);
    if (r != 0) return r;
    const BlockNumber fresh = static_cast<BlockNumber>(place | kFreshFlag);

    BlockRef m(*this);
    bool cached = false;
    // The cache entry for index block 0 is taken and wholly zeroed, so entries past 23 hold no
    // block.
    r = LookupBlock(table, 0, BlockKind::kIndex, false, m.Out(), &cached);
    if (r != 0) return r;
    std::memset(m.data(), 0, kBlockSize);
    const bool descFresh = IsFresh(d.get());
    for (std::size_t s = 0; s < kDirectSlots; ++s) {
        // Each copied number keeps its fresh flag only if the descriptor block was fresh, because
        // the new index block is fresh and would otherwise vouch for it.
        Store16(m.data() + 2 * s, Masked(Load16(SlotAt(desc, s)), descFresh));
    }
    // The entry gets its place with the fresh flag set and is marked as knowing its number.
    m->blockNumber = fresh;
    m->flags |= kEntryNumberKnown;
    r = m.MarkModifiedAndRelease();
    if (r != 0) return r;

    PrepareBlockForChange(d.get());
    std::memset(desc + descriptor::kSlots, 0, 2 * kDirectSlots);
    desc[descriptor::kIndirect] = 1;
    desc[descriptor::kMapFlag] = 1;
    Store16(SlotAt(desc, 0), fresh);
    CountChange(desc);
    return MarkBlockModified(d.get(), false);
}

// Returns the lowest table number from 2 up whose descriptor has type 0, looking only inside
// directory blocks that exist. When all of those are in use it returns the first number past them
// (for example 24 with 3 directory blocks), provided that number is below kTableCount; otherwise
// it returns kNoFreeTableNumber.
ResultCode DataFile::FindFreeTableNumber(std::uint16_t* table) {
    ResultCode r = LoadRootBlock();
    if (r != 0) return r;
    // The directory's block count is in the root, in descriptor 0, the directory table's own.
    const std::uint16_t directoryBlocks = Load16(rootBuffer_ + descriptor::kBlockCount);
    std::uint32_t t = 2;
    while (t < kTableCount && t / kDescriptorsPerBlock < directoryBlocks) {
        BlockRef b(*this);
        r = GetBlock(kDirectoryTable, static_cast<std::uint16_t>(t / kDescriptorsPerBlock),
                     b.Out());
        if (r != 0) return r;
        if (DescriptorIn(b.get(), static_cast<std::uint16_t>(t))[descriptor::kTableType] == 0)
            break;
        ++t;
    }
    if (t >= kTableCount) return kNoFreeTableNumber;
    *table = static_cast<std::uint16_t>(t);
    return 0;
}

// With *table 0 the number is chosen by FindFreeTableNumber; otherwise the given number is used,
// and kTableInUse is returned when its type is nonzero. Every field and slot is reset, and the
// number is written to *table only on success.
ResultCode DataFile::CreateTable(std::uint16_t* table, std::uint8_t type, std::uint8_t subtype) {
    if (!writable_) return kNotWritable;
    ResultCode r = LoadRootBlock();
    if (r != 0) return r;
    std::uint16_t t = *table;
    if (t == 0) {
        r = FindFreeTableNumber(&t);
        if (r != 0) return r;
    }
    BlockRef d(*this);
    r = GetDescriptorBlock(t, d.Out());
    if (r != 0) return r;
    std::uint8_t* desc = DescriptorIn(d.get(), t);
    if (desc[descriptor::kTableType] != 0) return kTableInUse;
    PrepareBlockForChange(d.get());
    desc[descriptor::kTableType] = type;
    desc[descriptor::kTableSubtype] = subtype;
    Store16(desc + descriptor::kBlockCount, 0);
    desc[descriptor::kIndirect] = 0;
    desc[descriptor::kMapFlag] = 0;
    Store16(desc + descriptor::kRecordSize, 0);
    Store16(desc + descriptor::kLastBlockUsed, 0);
    Store16(desc + descriptor::kChangeCount, 0);
    std::memset(desc + descriptor::kSlots, 0, 2 * kDirectSlots);
    r = d.MarkModifiedAndRelease();
    if (r != 0) return r;
    *table = t;
    return 0;
}

// Deleting a table that is already free succeeds without change. The data blocks go first, through
// SetTableBlockCount, while the index blocks that locate them still exist. Then each nonzero
// index-block slot is freed, and last the type, subtype and change count are cleared.
ResultCode DataFile::DeleteTable(std::uint16_t table) {
    if (!writable_) return kNotWritable;
    if (table == kDirectoryTable || table == kFreeTable || table >= kTableCount) {
        return kBadTableNumber;
    }
    BlockRef d(*this);
    ResultCode r = GetDescriptorBlock(table, d.Out());
    if (r != 0) return r;
    std::uint8_t* desc = DescriptorIn(d.get(), table);
    if (desc[descriptor::kTableType] == 0) return 0;
    r = SetTableBlockCount(table, 0);
    if (r != 0) return r;
    if (desc[descriptor::kIndirect] != 0) {
        for (std::uint16_t s = 0; s < kDirectSlots; ++s) {
            if ((Load16(SlotAt(desc, s)) & kBlockNumberMask) == 0) continue;
            // A nonzero slot of an indirect map names an index block, so it is cleared and freed
            // with the index kind.
            r = SetBlockNumber(table, s, 0, BlockKind::kIndex, true);
            if (r != 0) return r;
        }
    }
    PrepareBlockForChange(d.get());
    desc[descriptor::kTableType] = 0;
    desc[descriptor::kTableSubtype] = 0;
    Store16(desc + descriptor::kChangeCount, 0);
    return d.MarkModifiedAndRelease();
}

// Frees each data block from position count up to the old count, then sets the count. Raising the
// count allocates nothing, and the new positions read as 0. Example: going from 30 down to 10
// frees positions 10 to 29.
ResultCode DataFile::SetTableBlockCount(std::uint16_t table, std::uint16_t count) {
    if (!writable_) return kNotWritable;
    if (table == kDirectoryTable || table == kFreeTable || table >= kTableCount) {
        return kBadTableNumber;
    }
    if (count > kMaxTableBlocks) return kBlockIndexOutOfRange;
    BlockRef d(*this);
    ResultCode r = GetDescriptorBlock(table, d.Out());
    if (r != 0) return r;
    std::uint8_t* desc = DescriptorIn(d.get(), table);
    // The count is read again on every step; positions at or beyond the
    // largest a map can describe hold no block whatever the count says.
    for (std::uint32_t i = count; i < Load16(desc + descriptor::kBlockCount) && i < kMaxTableBlocks;
         ++i) {
        r = SetBlockNumber(table, static_cast<std::uint16_t>(i), 0, BlockKind::kData, true);
        if (r != 0) return r;
    }
    PrepareBlockForChange(d.get());
    Store16(desc + descriptor::kBlockCount, count);
    CountChange(desc);
    return d.MarkModifiedAndRelease();
}

// Shared path of the setters below: it pins the descriptor block, lets update change the
// descriptor with a and b, counts a change and marks the block modified. update is a plain
// function pointer, so only lambdas without captures fit, and their values travel in a and b.
ResultCode DataFile::UpdateDescriptor(std::uint16_t table,
                                      void (*update)(std::uint8_t*, std::uint16_t, std::uint16_t),
                                      std::uint16_t a, std::uint16_t b) {
    if (!writable_) return kNotWritable;
    BlockRef d(*this);
    const ResultCode r = GetDescriptorBlock(table, d.Out());
    if (r != 0) return r;
    PrepareBlockForChange(d.get());
    std::uint8_t* desc = DescriptorIn(d.get(), table);
    update(desc, a, b);
    CountChange(desc);
    return d.MarkModifiedAndRelease();
}

ResultCode DataFile::SetTableRecordSize(std::uint16_t table, std::uint16_t value) {
    return UpdateDescriptor(
        table,
        [](std::uint8_t* desc, std::uint16_t v, std::uint16_t) {
            Store16(desc + descriptor::kRecordSize, v);
        },
        value, 0);
}

ResultCode DataFile::SetTableLastBlockUsed(std::uint16_t table, std::uint16_t value) {
    return UpdateDescriptor(
        table,
        [](std::uint8_t* desc, std::uint16_t v, std::uint16_t) {
            Store16(desc + descriptor::kLastBlockUsed, v);
        },
        value, 0);
}

// Type and subtype pass through the 16-bit arguments and are cut back to bytes in the lambda.
ResultCode DataFile::SetTableType(std::uint16_t table, std::uint8_t type, std::uint8_t subtype) {
    return UpdateDescriptor(
        table,
        [](std::uint8_t* desc, std::uint16_t t, std::uint16_t s) {
            desc[descriptor::kTableType] = static_cast<std::uint8_t>(t);
            desc[descriptor::kTableSubtype] = static_cast<std::uint8_t>(s);
        },
        type, subtype);
}

}  // namespace quillet
