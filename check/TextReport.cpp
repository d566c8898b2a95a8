// The plain-words report of one file.

#include "check/TextReport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "check/JsonWriter.h"
#include "platform/Utf8Text.h"

namespace quillet {

namespace {

// Formats printf-style into a 512-byte buffer and appends a newline; vsnprintf cuts longer output
// short and ends it with a terminator, so at most 511 characters come before the newline.
std::string Line(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return std::string(text) + "\n";
}

std::string Ansi(Platform& platform, const std::u16string& text) {
    if (text.empty()) return {};
    // Allows up to four bytes per UTF-16 unit plus four spare, so a 10-unit name gets a 44-byte
    // buffer; an empty text returns early and never reaches the platform call.
    std::string out(text.size() * 4 + 4, '\0');
    const int n = platform.WideToAnsi(text.data(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()));
    // A failed conversion shows as "?" so the reader still sees that a name was there.
    if (n <= 0) return "?";
    // Trims the zero fill so only the n bytes the platform wrote remain.
    out.resize(static_cast<std::size_t>(n));
    // Control characters from a file never reach the terminal as they are.
    return PrintableText(out);
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
    // Only exactly 1 takes the singular: 0 gives "0 blocks", 1 gives "1 block", 2 gives "2
    // blocks".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Where(Platform& platform, const CheckProblem& p) {
    // Builds the technical location, adding each coordinate only when it is non-negative (or the
    // list name is present), always in the order table, list, entry, chunk, block, byte. For
    // example, area "blocks" with table 4 and block 17 gives "blocks, table 4, block 17".
    std::string where = p.area;
    if (p.table >= 0) where += ", table " + std::to_string(p.table);
    if (p.hasListName) where += ", list \"" + Ansi(platform, p.listName) + "\"";
    if (p.entry >= 0) where += ", entry " + std::to_string(p.entry);
    if (p.chunk >= 0) where += ", chunk " + std::to_string(p.chunk);
    if (p.block >= 0) where += ", block " + std::to_string(p.block);
    if (p.byte >= 0) where += ", byte " + std::to_string(p.byte);
    return where;
}

std::string VersionName(int format) {
    // The format number is narrowed to 16 bits before the name lookup.
    return "format " + std::to_string(format) + " (Quillet Version " +
           QuilletVersionOf(static_cast<std::uint16_t>(format)) + ")";
}

// The name of the list a table holds, when the report knows it.
const TableInfo* ListTable(const FileReport& r, std::int32_t table) {
    for (const TableInfo& t : r.tables) {
        // A table with a matching number but no list name is passed over, so the result is
        // nullptr.
        if (t.number == table && t.hasListName) return &t;
    }
    return nullptr;
}

// What a table holds, in the terms of a person who uses Quillet; empty when
// the report does not know.
std::string TableInUserTerms(Platform& platform, const FileReport& r, std::int32_t table) {
    // Tables 0 and 1 yield nothing here; UserPlace names them itself before it calls this. A list
    // name wins over the index table, the folder and column tables are named only for format 3,
    // and any other table falls back to "table N".
    if (table < 2) return {};
    if (const TableInfo* t = ListTable(r, table)) {
        return "list \"" + Ansi(platform, t->listName) + "\"";
    }
    if (table == r.listIndexTable) {
        return r.formatVersion == 3 ? "the file's list of lists"
                                    : "the outline of folders and lists";
    }
    if (r.formatVersion == 3 && table == r.folderTable) return "the file's folders";
    if (r.formatVersion == 3 && table == r.columnTable) return "the columns of the lists";
    return "table " + std::to_string(table);
}

// Where a problem is, in the terms of a person who uses Quillet.
std::string UserPlace(Platform& platform, const FileReport& r, const CheckProblem& p) {
    std::string place;
    // A problem counts as being in a list when its area is "list" or when it carries a list name.
    if (p.area == "list" || p.hasListName) {
        place = p.hasListName ? "list \"" + Ansi(platform, p.listName) + "\"" : "a list";
        if (p.hasFolderName) place += " in folder \"" + Ansi(platform, p.folderName) + "\"";
        // An item number takes priority over the chunk; chunk 1 reads as the header, chunk 2 as
        // the columns, and any other chunk adds nothing.
        if (p.item >= 0) {
            place += ", item " + std::to_string(p.item);
        } else if (p.chunk == 1) {
            place += ", its header";
        } else if (p.chunk == 2) {
            place += ", its columns";
        }
        return place;
    }
    if (p.area == "list-index") {
        place = "the outline of folders and lists";
        // Counts entries from one for the reader, so record 0 shows as "entry 1", while the
        // verbose line shows the raw record.
        if (p.record >= 0) place += ", entry " + std::to_string(p.record + 1);
        return place;
    }
    if (p.area == "list-records") return "the file's list of lists";
    if (p.area == "folder-records") return "the file's folders";
    if (p.area == "column-definitions") return "the columns of the lists";
    if (p.area == "signature") return "the file's header";
    if (p.area == "table") return "a table that no list uses";
    if (p.area == "blocks") {
        if (p.table == 1) return "the list of free blocks";
        if (p.table == 0) return "the file's table directory";
        const std::string first = TableInUserTerms(platform, r, p.table);
        if (first.empty()) return "the file's storage";
        place = "the storage of " + first;
        // The second table is added only when it names something and reads differently from the
        // first. Two tables both shown as list "Tasks" therefore collapse into one mention, and an
        // otherTable below 2 adds nothing.
        const std::string other = TableInUserTerms(platform, r, p.otherTable);
        if (!other.empty() && other != first) place += " and of " + other;
        return place;
    }
    // An area with no wording of its own is shown as its raw name.
    return p.area;
}

std::string CountText(const CheckProblem& p) {
    // Shows a count only above one, as in " (3 times)".
    return p.count > 1 ? " (" + std::to_string(p.count) + " times)" : "";
}

void AddProblemText(Platform& platform, const FileReport& r, const CheckProblem& p,
                    const std::string& indent, bool verbose, std::string& out) {
    out += indent + "- " + UserPlace(platform, r, p) + ": " + p.text + "\n";
    const std::string more = indent + "  ";
    out += more + p.meaning + "\n";
    // A direct stop cites the problem's own code, while a stop through a consequence or a likely
    // stop cites the forecast's code. "Does not stop" is written only for a problem with no cause,
    // so a problem listed under another with no stop flag gets no such line.
    if (p.stopsConversion) {
        out += more + "This stops the conversion: the converter would show Error " +
               std::to_string(p.code) + ".\n";
    } else if (p.stopsConversionThroughConsequence) {
        out += more + "This stops the conversion through what follows from it: the converter " +
               "would show Error " + std::to_string(r.forecast.code) + ".\n";
    } else if (p.likelyStopsConversion) {
        out += more + "This most likely stops the conversion (the converter would show Error " +
               std::to_string(r.forecast.code) + ").\n";
    } else if (p.cause < 0) {
        out += more + "This does not stop the conversion.\n";
    }
    if (verbose) {
        out += more + "Where exactly: " + Where(platform, p);
        // record is printed raw here, one less than the entry number that UserPlace shows.
        if (p.record >= 0) out += ", record " + std::to_string(p.record);
        if (p.dataIndex >= 0) out += ", data block index " + std::to_string(p.dataIndex);
        if (p.code != 0) out += "; code " + std::to_string(p.code);
        out += "\n";
    }
}

}  // namespace

std::string ReportToText(Platform& platform, const FileReport& r, bool verbose) {
    // The path goes through PrintableText as well, so control characters in it are not written as
    // they are.
    std::string out = PrintableText(r.path) + "\n";
    // An unopened file gets only the reason it cannot be read; it still falls through to the
    // forecast and next steps below.
    if (!r.opened) {
        out += Line("  Cannot be read: code %d. %s", static_cast<int>(r.openCode),
                    r.openMeaning.c_str());
    } else {
        // Only formats 3 to 5 are called "Quillet Version X"; any other format reads "a version of
        // Quillet X".
        const std::string version = r.formatVersion >= 3 && r.formatVersion <= 5
                                        ? "Quillet Version " + r.quilletVersion
                                        : "a version of Quillet " + r.quilletVersion;
        out += Line("  Format version %u (%s), container version %u", r.formatVersion,
                    version.c_str(), r.containerVersion);
        // fileBytes is joined with to_string, and the Line suffix supplies the rest of the line
        // and its newline.
        out += "  Size " + std::to_string(r.fileBytes) +
               Line(" bytes, FileBlocks %u, CommitCount %u", r.fileBlocks, r.commitCount);
        if (r.modifiedSeconds >= 0) out += "  Last written " + DateText(r.modifiedSeconds) + "\n";
        out += Line("  Application signature: %s",
                    r.signatureOk ? "Tallyset" : "not Tallyset (not a Quillet file)");
        out += "  Tables in use: " + std::to_string(r.tables.size()) + "\n";
        for (const TableInfo& t : r.tables) {
            // Table 1's blockCount is shown as entries, every other table's as blocks. Content
            // bytes are added only for table 2 and above, and only when known (non-negative).
            std::string size = t.number == 1 ? Plural(t.blockCount, "entry", "entries")
                                             : Plural(t.blockCount, "block", "blocks");
            if (t.contentBytes >= 0 && t.number >= 2) {
                size += ", " + Plural(t.contentBytes, "byte", "bytes");
            }
            std::string role = t.role;
            if (t.hasListName) role += " \"" + Ansi(platform, t.listName) + "\"";
            // Fixed widths line the columns up; a kind longer than 20 or a size longer than 24
            // characters pushes the rest of that row to the right.
            out += Line("    table %3u  %-20s %-24s %s", t.number, t.kind.c_str(), size.c_str(),
                        role.c_str());
        }
        if (r.listsRead) {
            out += "  " + Plural(r.folders, "folder", "folders") + ", " +
                   Plural(r.lists, "list", "lists") + ", " + Plural(r.items, "item", "items") +
                   "\n";
        } else {
            out +=
                "  Folders, lists and items: not read (not a format whose lists this program "
                "knows)\n";
        }
        std::string space = Line("  Blocks: %u used, %u free, %u neither used nor free",
                                 r.usedBlocks, r.freeBlocks, r.leakedBlocks);
        out += space;
        // A negative reclaimableBlocks means compaction was not tried. Otherwise bytes are blocks
        // times 512, so 6 blocks give 3072 bytes.
        if (r.reclaimableBlocks >= 0) {
            out += "  The compaction could give back " + std::to_string(r.reclaimableBlocks) +
                   " of the free blocks (" + std::to_string(r.reclaimableBlocks * 512) +
                   " bytes)\n";
        } else {
            out += "  The compaction could not be tried on this file\n";
        }

        // The unlisted problems and notes are included so the verdict line gives the full total
        // even when the list below is cut short.
        const std::size_t count = r.problems.size() + r.problemsNotListed;
        const std::size_t notes = r.notes.size() + r.notesNotListed;
        switch (r.verdict) {
            case Verdict::kSound:
                out += "  Sound: no problem found\n";
                break;
            case Verdict::kSoundWithNotes:
                out += "  Sound, with notes: no problem found; " + Plural(notes, "note", "notes") +
                       " below on harmless oddities\n";
                break;
            case Verdict::kDamagedConverts:
                out += "  Damaged, but it converts: " + Plural(count, "problem", "problems") +
                       " found; the conversion would carry the damage over unchanged\n";
                break;
            case Verdict::kDamagedWillNotConvert:
                out += "  Damaged, it will not convert: " + Plural(count, "problem", "problems") +
                       " found\n";
                break;
            case Verdict::kDamaged:
                out += "  Damaged: " + Plural(count, "problem", "problems") + " found\n";
                break;
            // An unreadable verdict adds no line here.
            case Verdict::kUnreadable:
                break;
        }
        // Each problem that follows from no other, with those that follow
        // from it listed under it.
        for (std::size_t i = 0; i < r.problems.size(); ++i) {
            const CheckProblem& p = r.problems[i];
            // Only problems that follow from no other start an entry. Their followers are found by
            // scanning the whole list for a cause equal to this index, so they print in list
            // order, with the heading written once before the first.
            if (p.cause >= 0) continue;
            AddProblemText(platform, r, p, "    ", verbose, out);
            bool first = true;
            for (const CheckProblem& q : r.problems) {
                if (q.cause != static_cast<std::int32_t>(i)) continue;
                if (first) out += "      Following from it:\n";
                first = false;
                AddProblemText(platform, r, q, "        ", verbose, out);
            }
        }
        if (r.problemsNotListed > 0) {
            out += Line("    ... and %u more not listed", r.problemsNotListed);
        }
        // The notes section appears when any note exists, including only unlisted ones. Notes get
        // a repeat count but no conversion lines.
        if (notes > 0) {
            out += "  Notes (harmless: Quillet's own rules pass over these):\n";
            for (const CheckProblem& n : r.notes) {
                out += "    - " + UserPlace(platform, r, n) + ": " + n.text + CountText(n) + "\n";
                out += "      " + n.meaning + "\n";
                if (verbose) out += "      Where exactly: " + Where(platform, n) + "\n";
            }
            if (r.notesNotListed > 0) {
                out += Line("    ... and %u more not listed", r.notesNotListed);
            }
        }
    }

    // The forecast is printed for both opened and unopened files.
    const ConvertForecast& f = r.forecast;
    switch (f.action) {
        case ConvertAction::kNotOffered:
            out += "  Would convert: no; the converter says: \"" + f.message + "\"\n";
            break;
        case ConvertAction::kInPlace:
        case ConvertAction::kThroughTemporaryFile:
            // Both routes share this text and differ only in the closing phrase about how the file
            // is replaced.
            out += "  Would convert: yes, from " + VersionName(f.fromVersion) + " to " +
                   VersionName(f.toVersion) +
                   (f.action == ConvertAction::kInPlace
                        ? ", in place after a backup copy"
                        : ", through a temporary file that then takes the file's place") +
                   "\n";
            out += "    The converter asks: \"" + f.message + "\"\n";
            // The converted size is known only from a dry run, so it is shown only then.
            if (f.dryRun) {
                out += "    A dry run on a copy in memory succeeded; the converted file would be " +
                       std::to_string(f.convertedBytes) + " bytes\n";
            }
            break;
        case ConvertAction::kError:
            out += "  Would convert: no; the converter would show \"" + f.message + "\"";
            if (!f.step.empty()) out += " while " + f.step;
            out += "\n";
            // Even when the conversion fails, this names the route it would have taken, if one was
            // offered.
            if (f.route != ConvertAction::kNotOffered) {
                out += std::string("    (the conversion would have gone ") + ActionName(f.route) +
                       (f.dryRun ? "; found by a dry run on a copy in memory" : "") + ")\n";
            }
            out += Line("    code %d: %s", static_cast<int>(f.code), f.meaning.c_str());
            break;
    }

    // NextSteps picks the steps. The file counts as damaged here only when one of them is
    // "restore-backup", and only then are the backups listed.
    const std::vector<NextStep> steps = NextSteps(r);
    if (!steps.empty()) {
        out += "  What you can do:\n";
        // The backups are for damage: a file that is only missing or held
        // by another program gets the one step that helps.
        const bool damaged = std::any_of(steps.begin(), steps.end(), [](const NextStep& step) {
            return step.action == "restore-backup";
        });
        if (damaged) {
            if (r.backups.empty()) {
                out += "    No backup copy made by the converter lies beside the file.\n";
            } else {
                out += "    Backup copies beside the file:\n";
                for (const BackupInfo& b : r.backups) {
                    out += "      \"" + b.path + "\": ";
                    // A backup is reported in one of three states: not checked, unreadable, or
                    // read. A read backup shows its version and date, and any verdict other than
                    // the two sound ones is reported as "damaged too".
                    if (!b.checked) {
                        out += "older, not checked\n";
                    } else if (!b.readable) {
                        out += "cannot be read\n";
                    } else {
                        out += VersionName(b.formatVersion);
                        if (b.modifiedSeconds >= 0)
                            out += ", written " + DateText(b.modifiedSeconds);
                        switch (b.verdict) {
                            case Verdict::kSound:
                                out += ", sound\n";
                                break;
                            case Verdict::kSoundWithNotes:
                                out += ", sound (with harmless notes)\n";
                                break;
                            default:
                                out += ", damaged too\n";
                                break;
                        }
                    }
                }
            }
        }
        // The steps come after the backup list, in the order NextSteps returned them.
        for (const NextStep& step : steps) out += "    - " + step.text + "\n";
    }
    return out;
}

}  // namespace quillet
