#pragma once
// The parts of the salvage that work on the new file, shared between its
// source files.

#include <string>

#include "convert/ConversionFile.h"
#include "salvage/Salvage.h"

namespace quillet {

// The new file: a ConversionFile (for its compaction) that also lets the
// salvage carry the damaged file's header fields over.
class SalvageOutput : public ConversionFile {
  public:
    explicit SalvageOutput(Platform& platform) : ConversionFile(platform) {}
    std::uint8_t* HeaderForCopy() {
        SetHeaderDirty();
        return MutableWorkingHeader();
    }
};

// Adds a loss, in plain words, to the report.
void NoteLoss(SalvageReport& report, std::string text);

// The record layer's part, inside the new file's write access, after the
// container copy: every record list and chunked table is cut back to what
// reads, the list data is made whole again, and the report learns the
// outline. `app` is the application area (256 bytes) already in the new file;
// the list index's or the format 3 tables' numbers change there when they are
// made anew. A code only for a failure of the new file itself.
ResultCode SalvageRecords(SalvageOutput& out, std::uint8_t* app, SalvageReport& report);

}  // namespace quillet
