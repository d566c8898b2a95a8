#pragma once
// The conversion plan: from what has been found out about the chosen file so
// far, what the converter shows and does next. The converter follows it step
// by step on the real file; quillet-check follows the same plan to tell what
// the converter would do with a file, so that the two cannot disagree.
//
// The plan asks for one finding at a time, in the order the converter learns
// them, and never for one it has been given: the user's answer comes before
// the route of a format 4 file is read (nothing is read when the user
// cancels), a format 5 file always goes through a temporary file, and a free
// backup name is found before the in-place route checks that the file can be
// written.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "convert/ConversionRoute.h"
#include "platform/Platform.h"
#include "platform/ResultCode.h"

namespace quillet {

// Bytes of a message text, its terminator included.
constexpr std::size_t kMessageTextSize = 256;

// One message box of the converter.
struct PlanMessage {
    char text[kMessageTextSize] = {};
    const char* caption = nullptr;  // null: the system's default caption
    MessageButtons buttons = MessageButtons::kOk;
    MessageIcon icon = MessageIcon::kNone;
};

// The error box: "Error <code> occurred attempting to access the file.", with
// the default caption and an OK button. The one place where that text is
// formatted.
PlanMessage ErrorMessage(ResultCode code);

// What the plan needs to learn next, or what the converter does now.
enum class PlanStep {
    kTellNotOffered,   // show `message` and end with 0: the version is not converted
    kAskConfirmation,  // show `message`; whether the user chose OK goes to `confirmed`
    kEndCancelled,     // the user cancelled: end with 0, showing nothing more
    kChooseRoute,      // ChooseConversionRoute's answer goes to `route`
    kFindBackupName,   // MakeBackupName's answer goes to `backupName`
    kReadAttributes,   // the chosen file's attributes go to `attributes`
    kConvertInPlace,   // copy the file to the backup name, then Convert it to `toVersion`
    kConvertThroughTemporaryFile,  // Convert into a temporary file down to `toVersion`, which
                                   // then takes the file's place; the file moves to a backup name
    kReportError,                  // show `message` (ErrorMessage(code)) and end with `code`
};

struct RouteFinding {
    ResultCode code = 0;  // ChooseConversionRoute's result
    ConversionRoute route = ConversionRoute::kInPlace;
};

struct AttributesFinding {
    Win32Error error = win32::kSuccess;  // of the attribute query
    std::uint32_t attributes = 0;
};

// What has been found out about the chosen file. The first two come from
// opening the file and reading its AppHeader; every other one is learnt when
// the plan asks for it.
struct ConversionFindings {
    ResultCode versionRead = 0;  // the code the read of the format version failed with, or 0
    std::uint16_t formatVersion = 0;
    std::optional<bool> confirmed;
    std::optional<RouteFinding> route;
    std::optional<ResultCode> backupName;
    std::optional<AttributesFinding> attributes;
};

struct ConversionPlan {
    PlanStep step = PlanStep::kReportError;
    // The box shown at kTellNotOffered, kAskConfirmation and kReportError.
    PlanMessage message;
    // The version a file that the converter offers to convert goes to (from
    // the question on), -1 otherwise.
    int toVersion = -1;
    // The route of that conversion, once it is known.
    std::optional<ConversionRoute> route;
    ResultCode code = 0;  // with kReportError: the code shown and returned
};

// The next step for what has been found so far. Each step that asks for a
// finding names one that `found` does not hold yet, so a caller that supplies
// each finding asked for reaches a step that ends the flow after at most five
// questions.
ConversionPlan PlanConversion(const ConversionFindings& found);

}  // namespace quillet
