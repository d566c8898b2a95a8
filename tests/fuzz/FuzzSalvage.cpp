// libFuzzer harness over quillet salvage's whole path: the bytes are a data
// file on an in-memory disk; the salvage reads it, writes the new file, checks
// it as quillet-check does and writes its reports. A broken property (the
// damaged file changed, an exit code outside 0..2, a new file left behind
// with exit code 2 or missing without it, a new file whose block tree is not
// sound, a JSON report that does not read back) is returned as its account.

#include <cstdint>
#include <string>
#include <vector>

#include "container/DataFile.h"
#include "platform/MemoryPlatform.h"
#include "salvage/Salvage.h"
#include "storage/IntegrityCheck.h"
#include "tests/check/JsonRead.h"

namespace quillet::testing {

std::string FuzzSalvage(const std::uint8_t* data, std::size_t size) {
    MemoryPlatform disk(Platform::Default());
    const std::string path = "fuzz-input.qdx";
    const std::string output = "fuzz-salvaged.qdx";
    const std::vector<std::uint8_t> input(data, data + size);
    disk.PutFile(path, input);

    SalvageOptions options;
    options.source = path;
    options.output = output;
    // A hostile map can name the same blocks from every table; the new file
    // is kept small so that each run stays short.
    options.maxOutputBlocks = 2048;
    SalvageReport report;
    SalvageFile(disk, options, output, &report);

    const std::vector<std::uint8_t>* after = disk.FileBytes(path);
    if (!after || *after != input) return "the salvage changed the damaged file";
    if (report.exitCode < 0 || report.exitCode > 2) return "exit code outside 0..2";
    const bool written = disk.FileBytes(output) != nullptr;
    if (report.exitCode == 2 && written) return "exit code 2 with a new file left behind";
    if (report.exitCode != 2 && !written)
        return "no new file with exit code " + std::to_string(report.exitCode);
    if (written) {
        DataFile file(disk);
        bool created = false;
        if (file.Open(output.c_str(), &created, OpenReadOnly) != 0) {
            return "the new file does not open";
        }
        if (file.BeginAccess(false) != 0) return "the new file cannot be read";
        const IntegrityReport integrity = CheckIntegrity(file);
        file.EndAccess(kDiscardAccess);
        file.Close();
        if (!integrity.ok()) return "the new file is not sound: " + integrity.Describe();
    }
    if (SalvageReportText(disk, report).empty()) return "empty text report";
    bool ok = false;
    const JsonValue json = JsonReader(SalvageReportJson(disk, report)).Read(&ok);
    if (!ok || json["exitCode"].number != report.exitCode) {
        return "the JSON report does not read back";
    }
    return "";
}

}  // namespace quillet::testing
