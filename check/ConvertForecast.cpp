// The converter's decision for a file, taken from the converter's own plan,
// and the dry run of its conversion.

#include "check/ConvertForecast.h"

#include "app/ConversionPlan.h"
#include "app/Converter.h"
#include "convert/ConversionFile.h"
#include "convert/ConversionRoute.h"
#include "platform/MemoryPlatform.h"
#include "platform/ResultCodes.h"

namespace quillet {

namespace {

// Names of the dry run's files in memory.
constexpr char kDryChosen[] = "dry-run.qdx";
// The target file handed to Convert on the temporary-file route; DryRun then takes the converted
// size from this file, not from kDryChosen.
constexpr char kDryTemporary[] = "RXV0000.TMP";

// The step named when the converter's first open fails, used both by ForecastConversion and by
// ForecastUnreadableFile.
constexpr char kOpeningStep[] = "opening the file to read its format version";

// Fills all the error fields at once. The meaning comes from MeaningOfCode and the message from
// the converter's own ErrorMessage, so a report can show both for the same code.
void SetError(ConvertForecast& f, ResultCode code, const char* step) {
    f.action = ConvertAction::kError;
    f.code = code;
    f.meaning = MeaningOfCode(code);
    f.message = ErrorMessage(code).text;
    f.step = step;
}

// Every route other than kThroughTemporaryFile is shown as an in-place conversion.
ConvertAction ActionOf(ConversionRoute route) {
    return route == ConversionRoute::kThroughTemporaryFile ? ConvertAction::kThroughTemporaryFile
                                                           : ConvertAction::kInPlace;
}

}  // namespace

// Runs the compaction on a copy held in memory, so the file on disk is never changed. A failure to
// open or begin access gives -1, "nothing to gain" gives 0, and otherwise the result is the drop
// in block count, never below 0.
std::int64_t ReclaimableBlocks(Platform& platform, const std::vector<std::uint8_t>& snapshot) {
    MemoryPlatform dry(platform);
    dry.PutFile(kDryChosen, snapshot);
    ConversionFile file(dry);
    bool created = false;
    if (file.Open(kDryChosen, &created, OpenShareRead) != 0) return -1;
    AccessScope access(file, true);
    if (access.BeginResult() != 0) return -1;
    const std::int64_t before = file.FileBlocks();
    const ResultCode r = access.End(file.CompactFile());
    if (r == kCompactNothingToGain) return 0;
    if (r != 0) return -1;
    const std::int64_t after = file.FileBlocks();
    file.Close();
    return before > after ? before - after : 0;
}

namespace {

// Runs Convert as the converter calls it for f.action, on a copy of the file
// in memory.
void DryRun(Platform& platform, const std::vector<std::uint8_t>& snapshot, ConvertForecast& f,
            const ProgressFunction& progress) {
    // An empty snapshot means no copy of the file could be read. It is reported as a read error
    // rather than converting an empty file.
    if (snapshot.empty()) {
        SetError(f, kReadFailed,
                 "reading the file (quillet-check could not read a copy of it for the dry run)");
        return;
    }
    if (progress) progress("conversion dry run");
    MemoryPlatform dry(platform);
    dry.PutFile(kDryChosen, snapshot);
    ResultCode r = 0;
    const char* result = kDryChosen;
    {
        ConversionFile conversion(dry);
        // In place, Convert works on the copy itself. Otherwise the copy is the source and
        // kDryTemporary the target, and the target's size is what is reported.
        if (f.action == ConvertAction::kInPlace) {
            r = conversion.Convert(kDryChosen, f.toVersion, nullptr);
        } else {
            r = conversion.Convert(kDryTemporary, f.toVersion, kDryChosen);
            result = kDryTemporary;
        }
    }
    // Set before the result is checked, so a failed conversion still shows that a dry run took
    // place.
    f.dryRun = true;
    if (r != 0) {
        SetError(f, r,
                 f.route == ConvertAction::kInPlace ? "converting the file in place"
                                                    : "converting into the temporary file");
        return;
    }
    // When the result file is not found, convertedBytes keeps whatever value it had.
    if (const std::vector<std::uint8_t>* bytes = dry.FileBytes(result)) {
        f.convertedBytes = bytes->size();
    }
}

}  // namespace

// Replays the converter's plan step by step. Each pass asks PlanConversion for its next step given
// the findings so far, supplies that one finding from the real file on disk, and loops until a
// step ends the forecast.
void ForecastConversion(Platform& platform, const char* path,
                        const std::vector<std::uint8_t>& snapshot, bool sharedElsewhere,
                        FileReport& report, const ProgressFunction& progress) {
    ConvertForecast& f = report.forecast;
    f.fromVersion = report.formatVersion;
    ConversionFindings found;
    found.formatVersion = report.formatVersion;
    // The converter opens the file to read its format version sharing
    // nothing; another opener of the file makes that open fail.
    if (sharedElsewhere) found.versionRead = kFileInUse;

    // The converter's plan, learning what it asks for from the file on disk
    // (nothing is written) and answering OK to its question.
    const char* step = kOpeningStep;  // where an error of the plan stops the converter
    // Declared outside the loop, so the buffer MakeBackupName writes into lives through every
    // later pass of the plan.
    char backup[kMaxPath];
    for (;;) {
        const ConversionPlan plan = PlanConversion(found);
        // toVersion and route keep the value from the latest plan that gave one, so earlier
        // answers survive passes that leave them unset.
        if (plan.toVersion >= 0) f.toVersion = plan.toVersion;
        if (plan.route) f.route = ActionOf(*plan.route);
        switch (plan.step) {
            case PlanStep::kTellNotOffered:
                f.action = ConvertAction::kNotOffered;
                f.message = plan.message.text;
                return;
            case PlanStep::kAskConfirmation:
                f.message = plan.message.text;
                // The forecast answers yes for the user, so the plan moves on to the steps that
                // follow confirmation.
                found.confirmed = true;
                break;
            case PlanStep::kEndCancelled:
                return;  // not reached: the forecast answers OK
            case PlanStep::kChooseRoute: {
                step = "choosing how to convert the file";
                RouteFinding route;
                route.code =
                    ChooseConversionRoute(platform, path, found.formatVersion, &route.route);
                found.route = route;
                break;
            }
            case PlanStep::kFindBackupName:
                step = "finding a free name for the backup copy";
                found.backupName = MakeBackupName(platform, path, backup);
                break;
            case PlanStep::kReadAttributes: {
                step = "checking that the file can be converted in place";
                AttributesFinding attributes;
                // Reads the attributes of the real file on disk; nothing is written.
                attributes.error = platform.GetPathAttributes(path, &attributes.attributes);
                found.attributes = attributes;
                break;
            }
            case PlanStep::kConvertInPlace:
            case PlanStep::kConvertThroughTemporaryFile:
                // The route the plan chose becomes the action, and DryRun uses it to decide how to
                // call Convert.
                f.action = f.route;
                DryRun(platform, snapshot, f, progress);
                return;
            case PlanStep::kReportError:
                // step holds the text of the last finding gathered. For example, a failure
                // reported right after the route finding is named "choosing how to convert the
                // file".
                SetError(f, plan.code, step);
                return;
        }
    }
}

// Gives the plan only the failed version read. PlanConversion then returns the error code the
// converter would report, and the step is named kOpeningStep.
void ForecastUnreadableFile(ResultCode code, FileReport& report) {
    ConversionFindings found;
    found.versionRead = code;
    SetError(report.forecast, PlanConversion(found).code, kOpeningStep);
}

}  // namespace quillet
