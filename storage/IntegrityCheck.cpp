// The integrity walk over a data file's block tree and free list.

#include "storage/IntegrityCheck.h"

#include <algorithm>
#include <bitset>
#include <cstdarg>
#include <cstdio>

#include "platform/LittleEndian.h"

namespace quillet {

namespace {

// Gives the role's name as used in problem texts; a value outside the enumerators gives "?".
const char* RoleName(BlockRole role) {
    switch (role) {
        case BlockRole::kHeader:
            return "header";
        case BlockRole::kRoot:
            return "root block";
        case BlockRole::kDirectory:
            return "directory block";
        case BlockRole::kIndexBlock:
            return "index block";
        case BlockRole::kData:
            return "data block";
        case BlockRole::kFree:
            return "free-list entry";
        case BlockRole::kNone:
            return "none";
    }
    return "?";
}

// Kinds and roles are counted up to kStraySlot and kNone, so that each kind-role pair owns bit
// kind * kRoles + role of the walker's met_ set.
constexpr std::size_t kProblemKinds =
    static_cast<std::size_t>(IntegrityProblemKind::kStraySlot) + 1;
constexpr std::size_t kRoles = static_cast<std::size_t>(BlockRole::kNone) + 1;

// The first claim on a block: role kNone means no claim yet, and -1 stands for no table or index,
// as for the header.
struct Owner {
    BlockRole role = BlockRole::kNone;
    std::int32_t table = -1;
    std::int32_t index = -1;
};

// Walks the header, the root, the directory blocks and every table in use, giving each block
// number at most one owner in owners_. A second claim, a number at or past the file's end, a slot
// past a table's BlockCount or a block that cannot be read becomes a listed or counted problem.
// Unclaimed blocks are reported as leaked. One Walker serves one Run.
class Walker {
  public:
    Walker(DataFile& file, std::size_t maxListed) : file_(file), maxListed_(maxListed) {}

    IntegrityReport Run();

  private:
    // Records a reference to `number`; false when it must not be followed.
    bool Reference(std::uint32_t number, BlockRole role, std::int32_t table, std::int32_t index);
    // Lists a problem, its text formatted from `format`, or only counts it
    // when the report is full and its kind and role were met before. Returns
    // the listed problem, or nullptr.
    [[gnu::format(printf, 8, 9)]] IntegrityProblem* Problem(IntegrityProblemKind kind,
                                                            BlockRole role, std::int32_t table,
                                                            std::int32_t index, std::uint32_t block,
                                                            ResultCode code, const char* format,
                                                            ...);
    void WalkTable(std::uint16_t table, const std::uint8_t* desc, bool freeList);
    void ReferenceEntry(std::uint32_t number, bool freeList, std::uint16_t table,
                        std::int32_t index);

    DataFile& file_;
    const std::size_t maxListed_;
    IntegrityReport report_;
    // Pairs of kind and role already met, a bit each.
    std::bitset<kProblemKinds * kRoles> met_;
    std::vector<Owner> owners_;
    std::uint32_t blocks_ = 0;
    std::uint32_t consumed_ = 0;  // free-list entries in use again in this transaction
};

// Each kind-role pair met for the first time is listed even when the report already holds
// maxListed_ problems, so the list can grow past maxListed_ by at most one entry per pair.
IntegrityProblem* Walker::Problem(IntegrityProblemKind kind, BlockRole role, std::int32_t table,
                                  std::int32_t index, std::uint32_t block, ResultCode code,
                                  const char* format, ...) {
    const std::size_t pair =
        static_cast<std::size_t>(kind) * kRoles + static_cast<std::size_t>(role);
    const bool first = !met_[pair];
    met_[pair] = true;
    if (report_.problems.size() >= maxListed_ && !first) {
        ++report_.problemsNotListed;
        return nullptr;
    }
    // vsnprintf cuts a longer text to 199 characters plus the terminator.
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    IntegrityProblem p;
    p.kind = kind;
    p.role = role;
    p.table = table;
    p.index = index;
    p.block = block;
    p.code = code;
    p.text = text;
    // The returned pointer lives in the vector, so it holds only until the next push_back; callers
    // use it at once.
    report_.problems.push_back(std::move(p));
    return &report_.problems.back();
}

// Claims `number` for the given owner. A false result keeps the caller from loading or walking the
// block, so a block named twice, even in a cycle, is walked once.
bool Walker::Reference(std::uint32_t number, BlockRole role, std::int32_t table,
                       std::int32_t index) {
    if (number >= blocks_) {
        Problem(IntegrityProblemKind::kBeyondEnd, role, table, index, number, 0,
                "%s of table %d index %d names block %u at or beyond FileBlocks %u", RoleName(role),
                table, index, number, blocks_);
        return false;
    }
    // owners_ has blocks_ entries, so the bound check above keeps this index in range.
    Owner& owner = owners_[number];
    if (owner.role != BlockRole::kNone) {
        IntegrityProblem* p =
            Problem(IntegrityProblemKind::kDoubleUse, role, table, index, number, 0,
                    "block %u is %s of table %d index %d and also %s of table %d index %d", number,
                    RoleName(owner.role), owner.table, owner.index, RoleName(role), table, index);
        // When the problem was only counted, no record exists to take the first owner.
        if (p != nullptr) {
            p->firstRole = owner.role;
            p->firstTable = owner.table;
            p->firstIndex = owner.index;
        }
        return false;
    }
    owner = Owner{role, table, index};
    return true;
}

// Number 0 means no block, and a table entry holding it claims nothing.
void Walker::ReferenceEntry(std::uint32_t number, bool freeList, std::uint16_t table,
                            std::int32_t index) {
    if (number == 0) return;
    if (freeList) {
        // Entries below consumed_ were handed out by AllocateBlock in this transaction, which
        // moves the cursor past them, and their blocks may now be claimed elsewhere; claiming them
        // here would report a false double use.
        if (static_cast<std::uint32_t>(index) < consumed_) return;
        Reference(number, BlockRole::kFree, table, index);
    } else {
        Reference(number, BlockRole::kData, table, index);
    }
}

// Entries go by masked block number, so a block's fresh flag never changes its identity; the
// table's BlockCount bounds which entries count.
void Walker::WalkTable(std::uint16_t table, const std::uint8_t* desc, bool freeList) {
    const std::uint32_t count = Load16(desc + descriptor::kBlockCount);
    if (count > kMaxTableBlocks) {
        Problem(IntegrityProblemKind::kBadStructure, BlockRole::kNone, table, -1, 0, 0,
                "table %u has BlockCount %u, above %u", table, count, kMaxTableBlocks);
    }
    // A BlockCount above the limit is reported once and then treated as the limit, so the loops
    // never reach past what a table can address.
    const std::uint32_t reach = std::min<std::uint32_t>(count, kMaxTableBlocks);
    // With no indirect flag the slots name the table's blocks themselves; otherwise each slot
    // names an index block of kIndexEntries entries.
    if (desc[descriptor::kIndirect] == 0) {
        for (std::uint32_t i = 0; i < kDirectSlots; ++i) {
            const std::uint32_t number =
                Load16(desc + descriptor::kSlots + 2 * i) & kBlockNumberMask;
            if (number == 0) continue;
            if (i >= reach) {
                Problem(IntegrityProblemKind::kStraySlot,
                        freeList ? BlockRole::kFree : BlockRole::kData, table,
                        static_cast<std::int32_t>(i), number, 0,
                        "table %u slot %u beyond BlockCount %u holds block %u", table, i, count,
                        number);
                continue;
            }
            ReferenceEntry(number, freeList, table, static_cast<std::int32_t>(i));
        }
        return;
    }
    // Entry e of the index block in slot s is table entry s * kIndexEntries + e; entry 5 of slot
    // 2, say, is entry 2 * kIndexEntries + 5.
    for (std::uint32_t s = 0; s < kDirectSlots; ++s) {
        const std::uint32_t mapNumber =
            Load16(desc + descriptor::kSlots + 2 * s) & kBlockNumberMask;
        if (mapNumber == 0) continue;
        // The index block is claimed before it is loaded, so one that is past the end or already
        // owned is never read.
        if (!Reference(mapNumber, BlockRole::kIndexBlock, table, static_cast<std::int32_t>(s))) {
            continue;
        }
        BlockRef map(file_);
        const ResultCode r = file_.LoadMapBlock(table, static_cast<std::uint16_t>(s),
                                                static_cast<BlockNumber>(mapNumber), map.Out());
        if (r != 0) {
            Problem(IntegrityProblemKind::kUnreadable, BlockRole::kIndexBlock, table,
                    static_cast<std::int32_t>(s), mapNumber, r,
                    "index block %u of table %u (block %u) cannot be read: %d", s, table, mapNumber,
                    r);
            continue;
        }
        for (std::uint32_t e = 0; e < kIndexEntries; ++e) {
            const std::uint32_t i = s * kIndexEntries + e;
            const std::uint32_t number = Load16(map.data() + 2 * e) & kBlockNumberMask;
            if (number == 0) continue;
            if (i >= reach) {
                Problem(IntegrityProblemKind::kStraySlot,
                        freeList ? BlockRole::kFree : BlockRole::kData, table,
                        static_cast<std::int32_t>(i), number, 0,
                        "table %u entry %u beyond BlockCount %u holds block %u", table, i, count,
                        number);
                continue;
            }
            ReferenceEntry(number, freeList, table, static_cast<std::int32_t>(i));
        }
    }
}

// Problems are found in walk order: header, root, directory, then tables by number.
IntegrityReport Walker::Run() {
    const std::uint32_t fileBlocks = file_.FileBlocks();
    report_.fileBlocks = fileBlocks;
    if (fileBlocks > kMaxFileBlocks) {
        Problem(IntegrityProblemKind::kBadStructure, BlockRole::kHeader, -1, -1, 0, 0,
                "FileBlocks %u is above %u", fileBlocks, kMaxFileBlocks);
    }
    // Capping the count keeps owners_ no larger than the file's limit even when the header is
    // wrong.
    blocks_ = std::min<std::uint32_t>(fileBlocks, kMaxFileBlocks);
    owners_.assign(blocks_, Owner{});
    // Loading the root starts the transaction's view of the free list (or
    // keeps the one in progress), so that the cursor below is current.
    if (file_.LoadRootBlock() == 0 && file_.IsModified()) consumed_ = file_.FreeCursor();

    // Block 0 is the header, which no table names.
    if (blocks_ > 0) owners_[0] = Owner{BlockRole::kHeader, -1, -1};
    const std::uint32_t root = file_.RootBlockNumber() & kBlockNumberMask;
    if (root == 0) {
        Problem(IntegrityProblemKind::kBadStructure, BlockRole::kRoot, 0, 0, 0, 0,
                "the file has no root block");
        return report_;
    }
    // The root block is claimed as kRoot, not as a directory block, so the loop below does not
    // claim it again for k 0.
    if (!Reference(root, BlockRole::kRoot, 0, 0)) return report_;

    BlockRef rootBlock(file_);
    ResultCode r = file_.GetBlock(kDirectoryTable, 0, rootBlock.Out());
    if (r != 0) {
        Problem(IntegrityProblemKind::kUnreadable, BlockRole::kRoot, 0, 0, root, r,
                "the root block %u cannot be read: %d", root, r);
        return report_;
    }
    const std::uint8_t* directory = rootBlock.data();
    if (directory[descriptor::kIndirect] != 0) {
        Problem(IntegrityProblemKind::kBadStructure, BlockRole::kRoot, 0, -1, root, 0,
                "the directory table's map is indirect");
    }
    // The root is also the directory table's first block, so directory slot 0 must name it.
    if ((Load16(directory + descriptor::kSlots) & kBlockNumberMask) != root) {
        Problem(IntegrityProblemKind::kBadStructure, BlockRole::kRoot, 0, 0, root, 0,
                "directory slot 0 holds %u, the header names root %u",
                Load16(directory + descriptor::kSlots) & kBlockNumberMask, root);
    }
    if (directory[descriptor::kTableType] == 0 ||
        directory[kDescriptorSize + descriptor::kTableType] == 0) {
        Problem(IntegrityProblemKind::kBadStructure, BlockRole::kRoot, 0, -1, root, 0,
                "table 0 or table 1 is marked free");
    }
    // The directory's count must lie from 1 to kDirectSlots; a wrong count is reported and then
    // clamped for the walk.
    const std::uint32_t directoryCount = Load16(directory + descriptor::kBlockCount);
    if (directoryCount == 0 || directoryCount > kDirectSlots) {
        Problem(IntegrityProblemKind::kBadStructure, BlockRole::kDirectory, 0, -1, 0, 0,
                "the directory has BlockCount %u", directoryCount);
    }
    const std::uint32_t directoryBlocks = std::min<std::uint32_t>(directoryCount, kDirectSlots);
    for (std::uint32_t k = directoryBlocks; k < kDirectSlots; ++k) {
        const std::uint32_t number =
            Load16(directory + descriptor::kSlots + 2 * k) & kBlockNumberMask;
        if (number != 0) {
            Problem(IntegrityProblemKind::kStraySlot, BlockRole::kDirectory, 0,
                    static_cast<std::int32_t>(k), number, 0,
                    "directory slot %u beyond BlockCount holds %u", k, number);
        }
    }

    // At least one pass runs, so the root's own descriptors are walked even when the directory
    // count is 0.
    for (std::uint32_t k = 0; k < std::max<std::uint32_t>(directoryBlocks, 1); ++k) {
        BlockRef block(file_);
        // For k 0 the descriptors are those in the root itself, already loaded.
        const std::uint8_t* descriptors = directory;
        if (k > 0) {
            const std::uint32_t number =
                Load16(directory + descriptor::kSlots + 2 * k) & kBlockNumberMask;
            if (number == 0) continue;  // eight free table numbers
            if (!Reference(number, BlockRole::kDirectory, 0, static_cast<std::int32_t>(k))) {
                continue;
            }
            r = file_.GetBlock(kDirectoryTable, static_cast<std::uint16_t>(k), block.Out());
            if (r != 0) {
                Problem(IntegrityProblemKind::kUnreadable, BlockRole::kDirectory, 0,
                        static_cast<std::int32_t>(k), number, r,
                        "directory block %u (block %u) cannot be read: %d", k, number, r);
                continue;
            }
            descriptors = block.data();
        }
        for (std::uint32_t d = 0; d < kBlockSize / kDescriptorSize; ++d) {
            // Directory block k holds the descriptors of tables k * 8 to k * 8 + 7.
            const auto table = static_cast<std::uint16_t>(k * 8 + d);
            if (table == kDirectoryTable) continue;  // its slots are the directory blocks
            const std::uint8_t* desc = descriptors + d * kDescriptorSize;
            // Table type 0 marks a free descriptor, which names no blocks.
            if (desc[descriptor::kTableType] == 0) continue;
            // Tables 0 and 1, the directory and the free list, are left out of the table count.
            if (table >= 2) ++report_.tables;
            WalkTable(table, desc, table == kFreeTable);
        }
    }

    // Block 0 was claimed as the header and is counted just below instead.
    for (std::uint32_t b = 1; b < blocks_; ++b) {
        const BlockRole role = owners_[b].role;
        if (role == BlockRole::kNone) {
            ++report_.leakedBlocks;
            report_.leaked.push_back(b);
        } else if (role == BlockRole::kFree) {
            ++report_.freeBlocks;
        } else {
            ++report_.usedBlocks;
        }
    }
    if (blocks_ > 0) ++report_.usedBlocks;  // the header
    if (!report_.leaked.empty()) {
        std::string list;
        // Only the first 20 leaked numbers go into the text; " ..." marks the rest, while
        // report_.leaked keeps them all.
        for (std::size_t n = 0; n < report_.leaked.size() && n < 20; ++n) {
            list += (n ? " " : "") + std::to_string(report_.leaked[n]);
        }
        if (report_.leaked.size() > 20) list += " ...";
        Problem(IntegrityProblemKind::kLeaked, BlockRole::kNone, -1, -1, report_.leaked.front(), 0,
                "%u leaked blocks: %s", static_cast<unsigned>(report_.leaked.size()), list.c_str());
    }
    return report_;
}

}  // namespace

// Gives one line per listed problem, then a line counting the problems that were only counted, if
// any.
std::string IntegrityReport::Describe() const {
    std::string out;
    for (const IntegrityProblem& p : problems) {
        out += p.text;
        out += '\n';
    }
    if (problemsNotListed > 0) {
        out += "... and " + std::to_string(problemsNotListed) + " more not listed\n";
    }
    return out;
}

// A fresh Walker per call, so no owners or counts carry over between checks.
IntegrityReport CheckIntegrity(DataFile& file, std::size_t maxListed) {
    return Walker(file, maxListed).Run();
}

}  // namespace quillet
