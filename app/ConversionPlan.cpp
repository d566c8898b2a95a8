// PlanConversion: what the converter shows and does for what it has found out.

#include "app/ConversionPlan.h"

#include <cstdio>
#include <cstring>

#include "app/ConverterTexts.h"
#include "platform/ResultCodes.h"

namespace quillet {

namespace {

template <std::size_t N>
PlanMessage Message(const char (&text)[N], const char* caption, MessageButtons buttons) {
    static_assert(N <= kMessageTextSize);
    PlanMessage message;
    std::memcpy(message.text, text, N);
    message.caption = caption;
    message.buttons = buttons;
    return message;
}

ConversionPlan NotOffered(const PlanMessage& message) {
    ConversionPlan plan;
    plan.step = PlanStep::kTellNotOffered;
    plan.message = message;
    return plan;
}

// The plan so far ends with the error `code`; what it knew stays in it.
ConversionPlan Error(ConversionPlan plan, ResultCode code) {
    plan.step = PlanStep::kReportError;
    plan.message = ErrorMessage(code);
    plan.code = code;
    return plan;
}

ConversionPlan Next(ConversionPlan plan, PlanStep step) {
    plan.step = step;
    return plan;
}

}  // namespace

PlanMessage ErrorMessage(ResultCode code) {
    PlanMessage message;
    std::snprintf(message.text, sizeof message.text, texts::kErrorFormat, static_cast<int>(code));
    return message;
}

ConversionPlan PlanConversion(const ConversionFindings& found) {
    if (found.versionRead != 0) return Error(ConversionPlan{}, found.versionRead);

    const std::uint16_t version = found.formatVersion;
    if (version <= 2) return NotOffered(Message(texts::kTooOld, nullptr, MessageButtons::kOk));
    if (version == 3) return NotOffered(Message(texts::kOldest, nullptr, MessageButtons::kOk));
    if (version >= 6) return NotOffered(Message(texts::kTooNew, nullptr, MessageButtons::kOk));

    ConversionPlan plan;
    plan.message =
        version == 4 ? Message(texts::kConfirm4, texts::kConfirmCaption, MessageButtons::kOkCancel)
                     : Message(texts::kConfirm5, texts::kConfirmCaption, MessageButtons::kOkCancel);
    plan.toVersion = version - 1;
    if (!found.confirmed) return Next(plan, PlanStep::kAskConfirmation);
    if (!*found.confirmed) return Next(plan, PlanStep::kEndCancelled);

    // Format 5 always goes through a temporary file. Format 4's route is read
    // from the file, and only once the user has confirmed; a file that cannot
    // be read then is reported as the conversion would report it.
    if (version == 5) {
        plan.route = ConversionRoute::kThroughTemporaryFile;
    } else {
        if (!found.route) return Next(plan, PlanStep::kChooseRoute);
        if (found.route->code != 0) return Error(plan, found.route->code);
        plan.route = found.route->route;
    }

    // No backup name can fit or be free: known before the conversion's work.
    if (!found.backupName) return Next(plan, PlanStep::kFindBackupName);
    if (*found.backupName != 0) return Error(plan, *found.backupName);
    if (*plan.route == ConversionRoute::kThroughTemporaryFile) {
        return Next(plan, PlanStep::kConvertThroughTemporaryFile);
    }

    // A file converted in place must be writable: finding out only after the
    // backup copy would leave a new copy behind on every attempt. The code is
    // the one the conversion's own open would give.
    if (!found.attributes) return Next(plan, PlanStep::kReadAttributes);
    if (found.attributes->error != win32::kSuccess) {
        return Error(plan, FromWin32Error(found.attributes->error));
    }
    if ((found.attributes->attributes & kFileAttributeReadOnly) != 0) {
        return Error(plan, kSysAccessDenied);
    }
    return Next(plan, PlanStep::kConvertInPlace);
}

}  // namespace quillet
