// The salvage's command: its arguments, the new file's default name, and the
// report of what was kept and what was lost, in plain words or as one JSON
// document.

#include <cstring>
#include <ostream>

#include "check/JsonWriter.h"
#include "salvage/Salvage.h"

namespace quillet {

namespace {

// Text from a file as UTF-8.
std::string Utf8(const std::u16string& text) {
    // Reads UTF-16 code units and writes UTF-8, joining each valid surrogate pair into one code
    // point. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as the
    // four bytes F0 9F 98 80.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // A high surrogate is joined only when a low surrogate follows it, and the ++i on the next
        // line steps past that low half.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            // A lone or reversed surrogate has no UTF-8 form, so it is written as U+FFFD.
            c = 0xFFFD;
        }
        // The byte count follows the code point's range: U+00E9 is below 0x800, so it takes two
        // bytes, C3 A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string EntryName(const SalvageEntry& e) {
    // Named entries are shown in quotes. An entry without a name gets a phrase in parentheses
    // instead, chosen by whether it is a list or a folder.
    if (!e.hasName) return e.isList ? "(a list without a name)" : "(a folder without a name)";
    return "\"" + Utf8(e.name) + "\"";
}

// Only exactly 1 takes the singular, so 0 gives "0 items".
std::string Plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The items kept in the lists under each folder of the outline (0 for a
// list): one pass with the folders still open on a stack, at most 16 deep.
std::vector<std::int64_t> FolderItems(const std::vector<SalvageEntry>& outline) {
    // An entry's enclosing folders are the open folders with a lower level, so each folder at the
    // same or a deeper level is popped first. Example: folder A (level 0), folder B (1), list L
    // (2, 5 items), list M (1, 3 items). L adds 5 to A and B; at M, B is popped, so M adds 3 to A
    // only: A=8, B=5.
    std::vector<std::int64_t> items(outline.size(), 0);
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < outline.size(); ++k) {
        const SalvageEntry& e = outline[k];
        while (!open.empty() && outline[open.back()].level >= e.level) open.pop_back();
        if (e.isList) {
            // Lists are never pushed, so they enclose nothing and their own slot stays 0. Each
            // list adds to every open folder, so a folder's total includes all lists nested under
            // it.
            for (std::size_t f : open) items[f] += e.itemsKept;
        } else {
            open.push_back(k);
        }
    }
    return items;
}

// A folder reports the total passed in, and a list reports its own table and counts. The
// `folderItems` argument is read only for folders.
void EntryJson(JsonWriter& j, const SalvageEntry& e, std::int64_t folderItems) {
    j.BeginObject();
    j.Key("kind");
    j.String(std::string(e.isList ? "list" : "folder"));
    j.Key("name");
    if (e.hasName) {
        j.String(e.name);
    } else {
        j.Null();
    }
    j.Key("level");
    j.Number(e.level);
    if (!e.isList) {
        j.Key("itemsKept");
        j.Number(folderItems);
    } else {
        j.Key("table");
        j.Number(e.table);
        j.Key("itemsKept");
        j.Number(e.itemsKept);
        j.Key("columnsKept");
        j.Number(e.columnsKept);
        j.Key("bytesLost");
        j.Number(e.bytesLost);
        j.Key("foundByTable");
        j.Bool(e.found);
    }
    j.Key("complete");
    // "complete" is true only when the entry was kept and has no note of loss.
    j.Bool(e.kept && e.note.empty());
    j.Key("lost");
    j.String(e.note);
    j.EndObject();
}

}  // namespace

// Where the separator is a backslash, a slash or colon also ends the directory part.
std::string DefaultSalvageName(Platform& platform, const std::string& source) {
    const char separator = platform.Separator();
    std::size_t base = source.find_last_of(separator == '\\' ? "\\/:" : "/");
    base = base == std::string::npos ? 0 : base + 1;
    std::size_t dot = source.rfind('.');
    // An extension is dropped only when its dot lies inside the base name. So "dir.v2/notes" and
    // ".hidden" keep their whole text, becoming "dir.v2/notes Salvaged.qdx" and ".hidden
    // Salvaged.qdx".
    if (dot == std::string::npos || dot <= base) dot = source.size();
    return source.substr(0, dot) + " Salvaged.qdx";
}

std::string SalvageReportText(Platform&, const SalvageReport& r) {
    std::string out;
    // Exit code 2 means nothing was salvaged, so only the error is reported.
    if (r.exitCode == 2) {
        out += "Nothing could be salvaged from \"" + r.source + "\": " + r.error + ".\n";
        return out;
    }
    out += "Salvaged \"" + r.source + "\" into \"" + r.output + "\".\n";
    // Code 0 means a sound file; any other code that reaches here means part of the file was lost.
    if (r.exitCode == 0) {
        out +=
            "The file was sound and nothing was lost: the new file is a clean, compacted "
            "copy.\n";
    } else {
        out += "Some of the file could not be read and is lost; everything else was kept.\n";
    }
    out += "Kept: " + Plural(r.tablesKept, "table", "tables") + ", " +
           Plural(r.listsKept, "list", "lists") + " with " + Plural(r.itemsKept, "item", "items") +
           ".\n";
    if (!r.outline.empty()) {
        out += "\nThe lists in the new file:\n";
        const std::vector<std::int64_t> folderItems = FolderItems(r.outline);
        for (std::size_t k = 0; k < r.outline.size(); ++k) {
            const SalvageEntry& e = r.outline[k];
            // The indent is two spaces plus two per level, with a negative level clamped to 0:
            // level 2 gives six spaces.
            out += std::string(2 + 2 * static_cast<std::size_t>(std::max(0, e.level)), ' ');
            if (!e.isList) {
                out += "folder " + EntryName(e) + ": " + Plural(folderItems[k], "item", "items") +
                       " kept in its lists\n";
                continue;
            }
            out += EntryName(e) + ": " + Plural(e.itemsKept, "item", "items") + " kept";
            if (!e.note.empty()) {
                out += "; lost: " + e.note;
            } else {
                out += ", nothing lost";
            }
            // A list placed at the top level because the index no longer named it says so, whether
            // or not it lost anything.
            if (e.found) out += " (placed at the top level: the list index no longer named it)";
            out += "\n";
        }
    }
    if (!r.lost.empty()) {
        out += "\nLists that could not be kept:\n";
        // Each lost list names the table it came from and why it was lost.
        for (const SalvageEntry& e : r.lost) {
            out +=
                "  " + EntryName(e) + " (table " + std::to_string(e.table) + "): " + e.note + "\n";
        }
    }
    if (!r.losses.empty()) {
        out += "\nWhat was lost:\n";
        for (const std::string& loss : r.losses) out += "  - " + loss + "\n";
    }
    return out;
}

// Keys are always written in the same order. When exitCode is 2, "output" is null because no file
// was made.
std::string SalvageReportJson(Platform&, const SalvageReport& r) {
    JsonWriter j;
    j.BeginObject();
    j.Key("source");
    j.String(r.source);
    j.Key("output");
    if (r.exitCode == 2) {
        j.Null();
    } else {
        j.String(r.output);
    }
    j.Key("exitCode");
    j.Number(r.exitCode);
    j.Key("error");
    j.String(r.error);
    j.Key("formatVersion");
    j.Number(r.formatVersion);
    j.Key("sourceBlocks");
    j.Number(r.sourceBlocks);
    j.Key("outputBlocks");
    j.Number(r.outputBlocks);
    j.Key("tablesKept");
    j.Number(r.tablesKept);
    j.Key("tablesLost");
    j.Number(r.tablesLost);
    j.Key("blocksLost");
    j.Number(r.blocksLost);
    // The count kept in blocksShared is published under the key "blocksNamedTwice".
    j.Key("blocksNamedTwice");
    j.Number(r.blocksShared);
    j.Key("listsKept");
    j.Number(r.listsKept);
    j.Key("itemsKept");
    j.Number(r.itemsKept);
    j.Key("indexRebuilt");
    j.Bool(r.indexRebuilt);
    j.Key("compacted");
    j.Bool(r.compacted);
    j.Key("tables");
    j.BeginArray();
    for (const SalvageTable& t : r.tables) {
        j.BeginObject();
        j.Key("number");
        j.Number(t.number);
        j.Key("type");
        j.Number(t.type);
        j.Key("subtype");
        j.Number(t.subtype);
        j.Key("blocks");
        j.Number(t.blocks);
        j.Key("blocksKept");
        j.Number(t.blocksKept);
        j.Key("blocksLost");
        j.Number(t.blocksLost);
        j.Key("blocksNamedTwice");
        j.Number(t.blocksShared);
        j.Key("kept");
        // A table counts as kept exactly when it is not marked lost.
        j.Bool(!t.lost);
        j.Key("lost");
        j.String(t.note);
        j.EndObject();
    }
    j.EndArray();
    j.Key("outline");
    j.BeginArray();
    // The totals share the outline's indices, so folderItems[k] belongs to outline[k].
    const std::vector<std::int64_t> folderItems = FolderItems(r.outline);
    for (std::size_t k = 0; k < r.outline.size(); ++k) EntryJson(j, r.outline[k], folderItems[k]);
    j.EndArray();
    j.Key("listsLost");
    j.BeginArray();
    // Lost entries pass 0 as their folder total, which EntryJson uses only for folders.
    for (const SalvageEntry& e : r.lost) EntryJson(j, e, 0);
    j.EndArray();
    j.Key("losses");
    j.BeginArray();
    for (const std::string& loss : r.losses) j.String(loss);
    j.EndArray();
    j.EndObject();
    return j.text() + "\n";
}

// Options are reset before parsing. The loop starts at index 0, so argv must hold only the
// arguments after the command. A lone "-" counts as a file name, not an option.
bool ParseSalvageArguments(int argc, const char* const* argv, SalvageOptions* options,
                           std::string* error) {
    *options = SalvageOptions{};
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--json") {
            options->json = true;
        } else if (a == "--output" || a == "-o") {
            // An --output or -o given last, with no name after it, is an error and not ignored.
            if (i + 1 >= argc) {
                *error = "--output needs the name of the new file";
                return false;
            }
            options->output = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else if (options->source.empty()) {
            options->source = a;
        } else {
            *error = "only one file can be salvaged at a time";
            return false;
        }
    }
    if (options->source.empty()) {
        *error = "the file to salvage is missing";
        return false;
    }
    return true;
}

int RunSalvage(Platform& platform, const SalvageOptions& options, std::ostream& out,
               std::ostream& err) {
    // The source is checked again here because options can reach this function without going
    // through the parser. The failure returns 2, the same code as an unreadable file.
    if (options.source.empty()) {
        err << "quillet salvage: the file to salvage is missing\n"
            << "usage: quillet salvage FILE [--output OUT] [--json]\n";
        return 2;
    }
    // With no --output given, the new file takes its name from the source, as in
    // DefaultSalvageName.
    const std::string output =
        options.output.empty() ? DefaultSalvageName(platform, options.source) : options.output;
    SalvageReport report;
    SalvageFile(platform, options, output, &report);
    if (options.json) {
        out << SalvageReportJson(platform, report);
    } else {
        out << SalvageReportText(platform, report);
    }
    // The report goes to `out` in either format, and a total failure is also repeated on `err`.
    if (report.exitCode == 2) err << "quillet salvage: " << report.error << "\n";
    return report.exitCode;
}

}  // namespace quillet
