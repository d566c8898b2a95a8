#pragma once
// UTF-8 <-> UTF-16 conversion shared by the platform implementations whose
// ANSI code page is UTF-8 (see Utf8Text.cpp for the treatment of ill-formed
// input). Both follow Platform::AnsiToWide and Platform::WideToAnsi: `length`
// -1 converts up to and including the terminating zero, an output count of 0
// only counts, and the result is the units (bytes) written or needed, 0 on
// failure (bad arguments, or an output too small, in which case nothing is
// counted as written).

#include <string>

namespace quillet {

int Utf8ToWide(const char* text, int length, char16_t* out, int outCount);
int WideToUtf8(const char16_t* text, int length, char* out, int outSize);

// `text` (UTF-8 bytes, as read from a file name or a file) as it may be shown
// on a terminal or written into a line-based report: control characters (C0,
// DEL, C1), the bidirectional embedding, override, isolate and mark
// characters, and every byte that is not part of well-formed UTF-8 are written
// as "\xNN" (each byte of a character), and a backslash as "\\". So a name can
// neither send commands to a terminal, reorder the text around it, nor break
// a line; the same bytes always give the same text. The converter and
// quillet-check both show names through this one function.
std::string PrintableText(const std::string& text);

}  // namespace quillet
