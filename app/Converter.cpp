// The converter's flow: choose a file, read its format version, tell the user
// what can be done, convert after confirmation and keep a backup.

#include "app/Converter.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/ConversionPlan.h"
#include "container/DataFile.h"
#include "convert/ConversionFile.h"
#include "convert/ConversionRoute.h"
#include "convert/ListSchema.h"
#include "platform/LittleEndian.h"
#include "platform/ResultCodes.h"

namespace quillet {
namespace {

constexpr char kDialogTitle[] = "Choose the file to convert";
constexpr char kFilterName[] = "Quillet Files (*.qdx)";
constexpr char kFilterPattern[] = "*.qdx";
constexpr char kDefaultExtension[] = "qdx";
constexpr std::uint32_t kDialogFlags = 0x804;  // path must exist, hide read-only

constexpr char kBackupFailedText[] = "Unable to make a backup copy of the file.";
constexpr char kSuccessText[] = "The file was converted successfully.";
constexpr char kSuccessCaption[] = "Success";
constexpr char kReplacedText[] =
    "The chosen file was replaced by another file or a link while this program was working "
    "on it, so it was not converted. Nothing was changed.";
constexpr char kOriginalAtBackupFormat[] =
    "The file could not be converted, and the original file could not be put back under its "
    "name. It is kept unchanged as \"%s\".";

// A name pinned for the life of this object (Platform::PinFile, PinNewFile);
// empty when the platform pins nothing.
class PinHold {
  public:
    explicit PinHold(Platform& platform) : platform_(platform) {}
    ~PinHold() {
        if (path_[0] != '\0') platform_.UnpinFile(path_);
    }
    PinHold(const PinHold&) = delete;
    PinHold& operator=(const PinHold&) = delete;

    // Pins the existing file at `path`; on success Path() is its resolved name.
    Win32Error PinExisting(const char* path) {
        const Win32Error error = platform_.PinFile(path, path_);
        if (error != win32::kSuccess) path_[0] = '\0';
        return error;
    }
    // Pins `path`, which names nothing yet, to the file made there next.
    void PinNew(const char* path) {
        if (platform_.PinNewFile(path) == win32::kSuccess) {
            std::snprintf(path_, sizeof path_, "%s", path);
        }
    }
    const char* Path() const { return path_; }

  private:
    Platform& platform_;
    char path_[kMaxPath] = {};
};

// Shows the dialog; the chosen-path buffer holds the offered name on entry and
// the chosen path on success. The text before its last separator becomes the
// initial folder and the text after it the offered file name.
bool ChooseFile(Platform& platform, void* instance, char* chosen) {
    char folder[kMaxPath] = {};
    const char* separator = platform.FindLastChar(chosen, platform.Separator());
    if (separator != nullptr) {
        const std::size_t folderLength = static_cast<std::size_t>(separator - chosen);
        std::memcpy(folder, chosen, folderLength);
        folder[folderLength] = '\0';
        std::memmove(chosen, separator + 1, std::strlen(separator + 1) + 1);
    }

    OpenFileDialog dialog;
    dialog.instance = instance;
    dialog.filterName = kFilterName;
    dialog.filterPattern = kFilterPattern;
    dialog.filterIndex = 1;
    dialog.initialFolder = folder;
    dialog.title = kDialogTitle;
    dialog.flags = kDialogFlags;
    dialog.defaultExtension = kDefaultExtension;
    const bool chosenOk = platform.ShowOpenFileDialog(dialog, chosen);
    chosen[kMaxPath - 1] = '\0';
    return chosenOk && chosen[0] != '\0';
}

// Opens the file read-only and reads its format version. The file is closed
// again before this returns, whatever happened.
ResultCode ReadFormatVersion(DataFile& file, const char* path, std::uint16_t* version) {
    bool created = false;
    ResultCode result = file.Open(path, &created, OpenReadOnly);
    if (result != 0) return result;

    *version = 0;
    AccessScope access(file, false);
    result = access.BeginResult();
    if (result == 0) {
        std::uint8_t appHeader[appheader::kSize] = {};
        const ResultCode got = file.GetAppHeader(appHeader, sizeof appHeader);
        if (got == 0) *version = Load16(appHeader + appheader::kFormatVersion);
        result = access.End(got);
    }
    file.Close();
    return result;
}

// After a failed conversion into `temp`: removes the temporary file, unless
// the conversion found its name taken or a link stands there now, for then
// what is there is not ours.
void RemoveFailedTemp(Platform& platform, const char* temp, ResultCode convertResult) {
    if (convertResult == kSysFileExists) return;
    std::uint32_t attributes = 0;
    if (platform.GetPathAttributes(temp, &attributes) == win32::kSuccess &&
        (attributes & kFileAttributeReparsePoint) != 0) {
        return;
    }
    platform.RemoveFile(temp);
}

// The converted file at `temp` takes the place of the chosen file, which moves
// to `backup`. The converted file first gets the access of the chosen file,
// and the chosen file's mutex is held across both renames, so that no opener
// of the file (which might create it) comes in between. Returns 0, or the code
// to report; after a failure the temporary file is gone and the chosen file is
// back under its name if it could be put back, which is said in a message
// (with `showMessages`) when it could not.
ResultCode PutConvertedInPlace(Platform& platform, const char* chosen, const char* temp,
                               const char* backup, bool showMessages) {
    Win32Error error = platform.CopyAccess(chosen, temp);
    if (error != win32::kSuccess) {
        platform.RemoveFile(temp);
        return FromWin32Error(error);
    }
    FileMutexHold hold(platform);
    const ResultCode held = hold.Acquire(chosen);
    if (held != 0) {
        platform.RemoveFile(temp);
        return held;
    }
    bool originalAtBackup = false;
    error = platform.ReplaceKeepingBackup(chosen, temp, backup, &originalAtBackup);
    if (error != win32::kSuccess) {
        platform.RemoveFile(temp);  // only ever the converted file: the name is pinned to it
        if (originalAtBackup && showMessages) {
            char text[kMessageTextSize + kMaxPath];
            std::snprintf(text, sizeof text, kOriginalAtBackupFormat, backup);
            platform.ShowMessageBox(text, nullptr, MessageButtons::kOk, MessageIcon::kError);
        }
        return FromWin32Error(error);
    }
    return 0;
}

// Format 4: back up by copy to `backup`, then convert in place to format 3.
// Returns the code of the failure, or 0; *backupFailed tells that the backup
// copy could not be made (the code is then the copy's error), which the
// converter tells in a message of its own.
ResultCode ConvertInPlace(Platform& platform, const char* chosen, const char* backup,
                          const SliceLimits& limits, bool* backupFailed) {
    // The copy never replaces a file (a name taken since it was found free
    // fails the copy) and takes back what it made when it fails.
    const Win32Error copied = platform.CopyFileTo(chosen, backup);
    if (copied == win32::kFileInvalid) return kSysFileInvalid;  // not the chosen file any more
    if (copied != win32::kSuccess) {
        *backupFailed = true;
        return FromWin32Error(copied);
    }

    ResultCode result = 0;
    {
        ConversionFile conversion(platform, limits);
        result = conversion.Convert(chosen, 3, nullptr);  // on failure the backup copy stays
    }
    // Another file at the chosen name: the copy of the chosen file is taken
    // back, so that nothing is left changed.
    if (result == kSysFileInvalid) platform.RemoveFile(backup);
    return result;
}

// Format 5, and format 4 when the in-place step cannot hold it: convert into a
// temporary file next to the chosen one down to `targetVersion`, then move the
// chosen file to its backup name and the temporary file to the chosen name.
// The chosen file is not touched before the conversion has succeeded, and the
// temporary file is gone after every failure. `backup` (kMaxPath bytes)
// receives the name the chosen file moved to.
ResultCode ConvertThroughCopy(Platform& platform, const char* chosen, int targetVersion,
                              const SliceLimits& limits, char* backup, bool showMessages) {
    char temp[kMaxPath];
    ResultCode result = MakeTempName(platform, chosen, temp);
    if (result != 0) return result;
    // Whatever is found at the temporary name from now on must be the file
    // that the conversion creates there.
    PinHold tempPin(platform);
    tempPin.PinNew(temp);

    {
        ConversionFile conversion(platform, limits);
        result = conversion.Convert(temp, targetVersion, chosen);
    }
    if (result != 0) {
        RemoveFailedTemp(platform, temp, result);
        return result;
    }

    result = MakeBackupName(platform, chosen, backup);  // the first free name now
    if (result != 0) {
        platform.RemoveFile(temp);
        return result;
    }
    return PutConvertedInPlace(platform, chosen, temp, backup, showMessages);
}

MessageAnswer Show(Platform& platform, const PlanMessage& message) {
    return platform.ShowMessageBox(message.text, message.caption, message.buttons, message.icon);
}

// How FollowPlan runs: for the converter, with its question and messages;
// or for a caller that has asked the user itself, showing nothing and
// converting down to `targetVersion`.
struct FlowSettings {
    bool dialogs = true;
    int targetVersion = -1;  // without dialogs: the format to reach (3 or 4)
    char* backup = nullptr;  // kMaxPath bytes: the backup's name, after a conversion
    bool* backupFailed = nullptr;
};

// Follows the conversion plan for the chosen file: learns what the plan asks
// for, in its order, shows its messages and runs the conversion the user
// confirms. Returns the code to report, or 0.
ResultCode FollowPlan(Platform& platform, const char* chosen, ConversionFindings found,
                      const SliceLimits& limits, const FlowSettings& settings) {
    char backup[kMaxPath] = {};
    if (!settings.dialogs) found.confirmed = true;
    for (;;) {
        const ConversionPlan plan = PlanConversion(found);
        switch (plan.step) {
            case PlanStep::kTellNotOffered:
                if (!settings.dialogs) return kConvertRefused;
                Show(platform, plan.message);
                return 0;
            case PlanStep::kAskConfirmation:
                found.confirmed = Show(platform, plan.message) == MessageAnswer::kOk;
                break;
            case PlanStep::kEndCancelled:
                return 0;
            case PlanStep::kChooseRoute: {
                // Reads the file only, before the backup is made.
                RouteFinding route;
                route.code = ChooseConversionRoute(platform, chosen, found.formatVersion,
                                                   &route.route, limits);
                found.route = route;
                break;
            }
            case PlanStep::kFindBackupName:
                found.backupName = MakeBackupName(platform, chosen, backup);
                break;
            case PlanStep::kReadAttributes: {
                AttributesFinding attributes;
                attributes.error = platform.GetPathAttributes(chosen, &attributes.attributes);
                found.attributes = attributes;
                break;
            }
            case PlanStep::kConvertInPlace:
            case PlanStep::kConvertThroughTemporaryFile: {
                bool backupFailed = false;
                const ResultCode result =
                    plan.step == PlanStep::kConvertInPlace
                        ? ConvertInPlace(platform, chosen, backup, limits, &backupFailed)
                        : ConvertThroughCopy(
                              platform, chosen,
                              settings.dialogs ? plan.toVersion : settings.targetVersion, limits,
                              backup, settings.dialogs);
                if (!settings.dialogs) {
                    // The backup names a file when the in-place copy was made
                    // (it stays after a failed conversion) or the converted file
                    // took the chosen file's place.
                    const bool backupMade =
                        plan.step == PlanStep::kConvertInPlace ? !backupFailed : result == 0;
                    if (backupMade) std::memcpy(settings.backup, backup, kMaxPath);
                    *settings.backupFailed = backupFailed;
                    return result;
                }
                if (backupFailed) {
                    platform.ShowMessageBox(kBackupFailedText, nullptr, MessageButtons::kOk,
                                            MessageIcon::kError);
                    return 0;
                }
                if (result != 0) return result;
                platform.ShowMessageBox(kSuccessText, kSuccessCaption, MessageButtons::kOk,
                                        MessageIcon::kNone);
                return 0;
            }
            case PlanStep::kReportError:
                return plan.code;
        }
    }
}

// Pins `chosen` in `pin` and reads its format version into `found`; *path is
// the name to work on from then on: the pinned file's own name, or `chosen`
// where the platform pins nothing. The chosen file is pinned from the
// inspection to the end: every later open, copy and rename reaches that file
// or fails, and no other run (of this user or another) works on it
// meanwhile, which fails with kFileInUse. A file that could not be pinned is
// reported as its inspection reports it; one that could be inspected all the
// same is not worked on.
void PinAndInspect(Platform& platform, const char* chosen, PinHold* pin, const char** path,
                   ConversionFindings* found) {
    const Win32Error pinned = pin->PinExisting(chosen);
    *path = pinned == win32::kSuccess ? pin->Path() : chosen;
    if (pinned == win32::kSharingViolation) {
        found->versionRead = kFileInUse;
        return;
    }
    // The inspecting file is closed before the user is asked anything and
    // before the file is converted.
    DataFile inspection(platform);
    found->versionRead = ReadFormatVersion(inspection, *path, &found->formatVersion);
    if (found->versionRead == 0 && pinned != win32::kSuccess && pinned != win32::kNotSupported) {
        found->versionRead = FromWin32Error(pinned);
    }
}

}  // namespace

void ReportError(Platform& platform, ResultCode code) {
    Show(platform, ErrorMessage(code));
}

int RunConverter(Platform& platform, void* instance, const SliceLimits& limits) {
    char chosen[kMaxPath] = {};
    if (!ChooseFile(platform, instance, chosen)) return 0;

    PinHold pin(platform);
    const char* path = chosen;
    ConversionFindings found;
    PinAndInspect(platform, chosen, &pin, &path, &found);
    const ResultCode result = FollowPlan(platform, path, found, limits, FlowSettings{});
    if (result == kSysFileInvalid) {
        platform.ShowMessageBox(kReplacedText, nullptr, MessageButtons::kOk, MessageIcon::kError);
        return kChosenFileReplaced;
    }
    if (result != 0) ReportError(platform, result);
    return result;
}

ResultCode ReadFileFormatVersion(Platform& platform, const char* path, std::uint16_t* version) {
    DataFile file(platform);
    return ReadFormatVersion(file, path, version);
}

ResultCode ConvertFileTo(Platform& platform, const char* path, int targetVersion,
                         FileConversion* outcome, const SliceLimits& limits) {
    *outcome = FileConversion{};
    PinHold pin(platform);
    const char* chosen = path;
    ConversionFindings found;
    PinAndInspect(platform, chosen, &pin, &path, &found);
    if (found.versionRead == kSysFileInvalid) return kChosenFileReplaced;
    if (found.versionRead != 0) return found.versionRead;
    outcome->fromVersion = found.formatVersion;
    outcome->versionKnown = true;
    if (found.formatVersion <= targetVersion) return 0;  // already there: nothing to do
    // Refused before the plan: a format 5 file goes down to 3 in one Convert,
    // but no file steps to a version the converter never writes.
    if (targetVersion != 3 && targetVersion != 4) return kConvertRefused;

    FlowSettings settings;
    settings.dialogs = false;
    settings.targetVersion = targetVersion;
    settings.backup = outcome->backup;
    settings.backupFailed = &outcome->backupFailed;
    const ResultCode result = FollowPlan(platform, path, found, limits, settings);
    outcome->converted = result == 0;
    return result == kSysFileInvalid ? kChosenFileReplaced : result;
}

}  // namespace quillet
