// The JSON writer and the JSON form of a file report.

#include "check/JsonWriter.h"

#include <cstdio>

namespace quillet {

// Places the comma before a value. Right after a key nothing is written, since the key already
// took its comma and the colon follows. Inside an open container a comma comes before every value
// but the first, tracked by filled_.back(). At the top level, with filled_ empty, nothing is
// written. In [7,8], the first Number finds false and sets it true; the second finds true and
// writes ','.
void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!filled_.empty()) {
        if (filled_.back()) out_ += ',';
        filled_.back() = true;
    }
}

// The object is itself a value of its parent, so BeforeValue runs before the brace. The new false
// entry then tracks the object's own members.
void JsonWriter::BeginObject() {
    BeforeValue();
    out_ += '{';
    filled_.push_back(false);
}

// Closing never needs a comma, so BeforeValue is not called. Begin and End calls must pair up,
// since each End pops the entry its Begin pushed; the kind of container is not checked.
void JsonWriter::EndObject() {
    out_ += '}';
    filled_.pop_back();
}

void JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    filled_.push_back(false);
}

void JsonWriter::EndArray() {
    out_ += ']';
    filled_.pop_back();
}

// The comma between members goes before the key. afterKey_ then makes the value's own BeforeValue
// write nothing, so a key and its value count as one member. The key is escaped like any string.
void JsonWriter::Key(const char* key) {
    BeforeValue();
    Quoted(key);
    out_ += ':';
    afterKey_ = true;
}

void JsonWriter::Unit(char16_t unit) {
    switch (unit) {
        case u'"':
            out_ += "\\\"";
            return;
        case u'\\':
            out_ += "\\\\";
            return;
        case u'\n':
            out_ += "\\n";
            return;
        case u'\r':
            out_ += "\\r";
            return;
        case u'\t':
            out_ += "\\t";
            return;
        default:
            break;
    }
    if (unit < 0x20 || unit > 0x7E) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
        out_ += escape;
    } else {
        out_ += static_cast<char>(unit);
    }
}

void JsonWriter::Quoted(const std::string& text) {
    out_ += '"';
    for (unsigned char c : text) Unit(static_cast<char16_t>(c));
    out_ += '"';
}

void JsonWriter::String(const std::string& text) {
    BeforeValue();
    Quoted(text);
}

void JsonWriter::String(const std::u16string& text) {
    BeforeValue();
    out_ += '"';
    for (char16_t unit : text) Unit(unit);
    out_ += '"';
}

void JsonWriter::Number(std::int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
}

const char* ActionName(ConvertAction action) {
    switch (action) {
        case ConvertAction::kNotOffered:
            return "not offered";
        case ConvertAction::kInPlace:
            return "in place";
        case ConvertAction::kThroughTemporaryFile:
            return "through a temporary file";
        case ConvertAction::kError:
            return "error";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

const char* ActionId(ConvertAction action) {
    switch (action) {
        case ConvertAction::kNotOffered:
            return "not-offered";
        case ConvertAction::kInPlace:
            return "in-place";
        case ConvertAction::kThroughTemporaryFile:
            return "through-temporary-file";
        case ConvertAction::kError:
            return "error";
    }
    return "?";
}

// Each space or comma becomes a hyphen, and a run of them gives only one. A leading one is
// dropped, and other characters are kept with their case. Example: "free list, unused" gives
// "free-list-unused". A trailing space leaves a trailing hyphen.
std::string Identifier(const std::string& text) {
    std::string id;
    for (char c : text) {
        if (c == ' ' || c == ',') {
            if (!id.empty() && id.back() != '-') id += '-';
        } else {
            id += c;
        }
    }
    return id;
}

namespace {

// A path in UTF-16. When the system's code page does not take its bytes
// back and forth unchanged (a name that is not valid UTF-8, say), every byte
// from 0x80 on is given as the unit 0xDC00 plus the byte, which no valid
// text holds, so that the bytes can be had back exactly; *exact is false then.
std::u16string PathText(Platform& platform, const std::string& path, bool* exact) {
    *exact = true;
    // An empty path gives empty text and still counts as exact.
    if (path.empty()) return {};
    std::u16string wide(path.size() + 1, u'\0');
    const int n = platform.AnsiToWide(path.c_str(), static_cast<int>(path.size()), wide.data(),
                                      static_cast<int>(wide.size()));
    if (n > 0) {
        wide.resize(static_cast<std::size_t>(n));
        // The wide text is converted back so that it can be compared with the original bytes.
        std::string back(wide.size() * 4 + 4, '\0');
        const int m =
            platform.WideToAnsi(wide.data(), n, back.data(), static_cast<int>(back.size()));
        // The path is exact only when the round trip gives back the same bytes and the same
        // length. A conversion that puts substitute characters in fails here.
        if (m > 0 && back.compare(0, static_cast<std::size_t>(m), path) == 0 &&
            static_cast<std::size_t>(m) == path.size()) {
            return wide;
        }
    }
    *exact = false;
    std::u16string raw;
    for (unsigned char c : path) {
        raw.push_back(static_cast<char16_t>(c < 0x80 ? c : 0xDC00 + c));
    }
    return raw;
}

void WritePath(JsonWriter& w, Platform& platform, const char* key, const std::string& path) {
    bool exact = true;
    const std::u16string text = PathText(platform, path, &exact);
    w.Key(key);
    w.String(text);
    if (!exact) {
        // The bytes themselves, two hex digits each, for a reader that does
        // not keep lone surrogates.
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : path) {
            hex += kHex[c >> 4];
            hex += kHex[c & 15];
        }
        // The extra key is the path key with "Bytes" appended, e.g. "pathBytes", holding
        // lower-case hex such as "e9" for the byte 0xE9.
        w.Key((std::string(key) + "Bytes").c_str());
        w.String(hex);
    }
}

// The name is null when there is none, so that an empty name ("") can still be told apart from a
// missing one.
void OptionalName(JsonWriter& w, const char* key, bool has, const std::u16string& name) {
    w.Key(key);
    if (has) {
        w.String(name);
    } else {
        w.Null();
    }
}

// A number, or null for a value that does not apply (-1).
void OptionalNumber(JsonWriter& w, const char* key, std::int64_t value) {
    w.Key(key);
    // Every negative value is written as null, not only -1.
    if (value < 0) {
        w.Null();
    } else {
        w.Number(value);
    }
}

// Used for both problems and notes. Every key is always written, with null where a field does not
// apply, so each entry has the same set of keys. The code is written as a number even when it is
// 0.
void WriteProblem(JsonWriter& w, const CheckProblem& p) {
    w.BeginObject();
    w.Key("kind");
    w.String(p.kind);
    w.Key("area");
    w.String(p.area);
    w.Key("text");
    w.String(p.text);
    w.Key("code");
    w.Number(p.code);
    w.Key("meaning");
    w.String(p.meaning);
    w.Key("stopsConversion");
    w.Bool(p.stopsConversion);
    w.Key("likelyStopsConversion");
    w.Bool(p.likelyStopsConversion);
    w.Key("stopsConversionThroughConsequence");
    w.Bool(p.stopsConversionThroughConsequence);
    OptionalNumber(w, "cause", p.cause);
    w.Key("count");
    w.Number(p.count);
    OptionalName(w, "list", p.hasListName, p.listName);
    OptionalName(w, "folder", p.hasFolderName, p.folderName);
    OptionalNumber(w, "item", p.item);
    OptionalNumber(w, "table", p.table);
    OptionalNumber(w, "otherTable", p.otherTable);
    OptionalNumber(w, "otherIndex", p.otherIndex);
    w.Key("otherBlockRole");
    if (p.otherBlockRole.empty()) {
        w.Null();
    } else {
        w.String(p.otherBlockRole);
    }
    OptionalNumber(w, "entry", p.entry);
    OptionalNumber(w, "chunk", p.chunk);
    OptionalNumber(w, "record", p.record);
    OptionalNumber(w, "dataIndex", p.dataIndex);
    w.Key("blockRole");
    if (p.blockRole.empty()) {
        w.Null();
    } else {
        w.String(p.blockRole);
    }
    OptionalNumber(w, "block", p.block);
    OptionalNumber(w, "byte", p.byte);
    w.EndObject();
}

// The roles of a table, from its text ("list index; also list"), as
// identifiers.
void WriteRoles(JsonWriter& w, const std::string& role) {
    w.Key("role");
    std::vector<std::string> roles;
    // Splits on "; also ", the separator that SetRole in ListWalk.cpp puts between roles. "list
    // index; also list" gives role "list-index" and roles ["list-index","list"]. An empty role
    // gives "" and [].
    std::size_t at = 0;
    const std::string also = "; also ";
    while (!role.empty()) {
        const std::size_t next = role.find(also, at);
        // When no separator follows, the count passed is npos, so substr takes the rest of the
        // text.
        roles.push_back(Identifier(role.substr(at, next == std::string::npos ? next : next - at)));
        if (next == std::string::npos) break;
        at = next + also.size();
    }
    w.String(roles.empty() ? std::string() : roles.front());
    w.Key("roles");
    w.BeginArray();
    for (const std::string& r : roles) w.String(r);
    w.EndArray();
}

void WriteNextSteps(JsonWriter& w, Platform& platform, const FileReport& r) {
    w.Key("backups");
    w.BeginArray();
    for (const BackupInfo& b : r.backups) {
        w.BeginObject();
        WritePath(w, platform, "path", b.path);
        w.Key("number");
        w.Number(b.number);
        w.Key("checked");
        w.Bool(b.checked);
        // Unchecked backups carry only path, number and checked. For a checked but unreadable
        // backup, the versions are null.
        if (b.checked) {
            w.Key("verdict");
            w.String(VerdictName(b.verdict));
            OptionalNumber(w, "formatVersion", b.readable ? b.formatVersion : -1);
            w.Key("quilletVersion");
            if (b.readable) {
                w.String(b.quilletVersion);
            } else {
                w.Null();
            }
            OptionalNumber(w, "modifiedSeconds", b.modifiedSeconds);
        }
        w.EndObject();
    }
    w.EndArray();
    w.Key("nextSteps");
    w.BeginArray();
    for (const NextStep& step : NextSteps(r)) {
        w.BeginObject();
        w.Key("action");
        w.String(step.action);
        w.Key("text");
        w.String(step.text);
        w.EndObject();
    }
    w.EndArray();
}

void WriteReport(JsonWriter& w, Platform& platform, const FileReport& r) {
    w.BeginObject();
    WritePath(w, platform, "path", r.path);
    w.Key("exitCode");
    w.Number(r.ExitCode());
    w.Key("verdict");
    w.String(VerdictName(r.verdict));
    w.Key("readable");
    w.Bool(r.opened);
    // The container, application, space and table fields are written only for a file that opened.
    // The problems, notes, conversion and next steps follow in every case.
    if (!r.opened) {
        w.Key("openCode");
        w.Number(r.openCode);
        w.Key("openMeaning");
        w.String(r.openMeaning);
    } else {
        w.Key("fileBytes");
        w.Number(static_cast<std::int64_t>(r.fileBytes));
        OptionalNumber(w, "modifiedSeconds", r.modifiedSeconds);
        w.Key("containerVersion");
        w.Number(r.containerVersion);
        w.Key("fileBlocks");
        w.Number(r.fileBlocks);
        w.Key("commitCount");
        w.Number(r.commitCount);
        w.Key("signatureOk");
        w.Bool(r.signatureOk);
        w.Key("formatVersion");
        w.Number(r.formatVersion);
        w.Key("quilletVersion");
        w.String(r.quilletVersion);
        w.Key("appHeaderLength");
        w.Number(r.appHeaderLength);
        w.Key("listIndexTable");
        w.Number(r.listIndexTable);
        // The folder and column tables exist only in format 3, so only there are they written.
        if (r.formatVersion == 3) {
            w.Key("folderTable");
            w.Number(r.folderTable);
            w.Key("columnTable");
            w.Number(r.columnTable);
        }
        w.Key("listsRead");
        w.Bool(r.listsRead);
        w.Key("folders");
        w.Number(r.folders);
        w.Key("lists");
        w.Number(r.lists);
        w.Key("items");
        w.Number(r.items);
        w.Key("usedBlocks");
        w.Number(r.usedBlocks);
        w.Key("freeBlocks");
        w.Number(r.freeBlocks);
        w.Key("leakedBlocks");
        w.Number(r.leakedBlocks);
        OptionalNumber(w, "reclaimableBlocks", r.reclaimableBlocks);
        w.Key("tables");
        w.BeginArray();
        for (const TableInfo& t : r.tables) {
            w.BeginObject();
            w.Key("number");
            w.Number(t.number);
            w.Key("type");
            w.Number(t.type);
            w.Key("subtype");
            w.Number(t.subtype);
            w.Key("kind");
            // rfind(…, 0) == 0 tests for a prefix. A table with a nonzero type whose kind text
            // begins with "type " is written as "other"; every other kind goes through Identifier.
            w.String(t.type == 0 || t.kind.rfind("type ", 0) != 0 ? Identifier(t.kind) : "other");
            WriteRoles(w, t.role);
            w.Key("list");
            if (t.hasListName) {
                w.String(t.listName);
            } else {
                w.Null();
            }
            w.Key("blockCount");
            w.Number(t.blockCount);
            OptionalNumber(w, "contentBytes", t.contentBytes);
            w.EndObject();
        }
        w.EndArray();
    }
    w.Key("sound");
    // Taken from the exit code, so a file that is sound with notes also counts as sound.
    w.Bool(r.ExitCode() == 0);
    w.Key("problems");
    w.BeginArray();
    for (const CheckProblem& p : r.problems) WriteProblem(w, p);
    w.EndArray();
    w.Key("problemsNotListed");
    w.Number(r.problemsNotListed);
    w.Key("notes");
    w.BeginArray();
    for (const CheckProblem& n : r.notes) WriteProblem(w, n);
    w.EndArray();
    w.Key("notesNotListed");
    w.Number(r.notesNotListed);

    const ConvertForecast& f = r.forecast;
    w.Key("conversion");
    w.BeginObject();
    w.Key("action");
    w.String(std::string(ActionId(f.action)));
    w.Key("route");
    w.String(std::string(ActionId(f.route)));
    OptionalNumber(w, "fromVersion", f.fromVersion);
    OptionalNumber(w, "toVersion", f.toVersion);
    w.Key("message");
    w.String(f.message);
    w.Key("code");
    w.Number(f.code);
    w.Key("meaning");
    // The meaning belongs to the error code, so it is null for any other action.
    if (f.action == ConvertAction::kError) {
        w.String(f.meaning);
    } else {
        w.Null();
    }
    w.Key("step");
    w.String(f.step);
    w.Key("dryRun");
    w.Bool(f.dryRun);
    w.Key("convertedBytes");
    w.Number(static_cast<std::int64_t>(f.convertedBytes));
    w.EndObject();
    WriteNextSteps(w, platform, r);
    w.EndObject();
}

}  // namespace

// Wraps every report in one document and ends it with a newline.
std::string ReportsToJson(Platform& platform, const std::vector<FileReport>& reports) {
    JsonWriter w;
    w.BeginObject();
    w.Key("schemaVersion");
    w.Number(kJsonSchemaVersion);
    w.Key("files");
    w.BeginArray();
    for (const FileReport& r : reports) WriteReport(w, platform, r);
    w.EndArray();
    w.EndObject();
    return w.text() + "\n";
}

}  // namespace quillet
