#pragma once
// Native open-file and pick-folder dialogs (a dialog that fails counts as a
// cancel) and message boxes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace yat::platform {

// MB_ICONINFORMATION, MB_ICONWARNING, MB_ICONERROR.
enum class MessageBoxIcon { None, Information, Warning, Error };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Multiple selection, no owner, filter, start folder or default name.
    // Returns the chosen paths; empty when cancelled.
    virtual std::vector<std::string> pick_files(const std::string& title) = 0;
    // Returns the chosen folder, or nothing when cancelled.
    virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
    // MessageBoxW with MB_OK, owned by the window with this native handle (0:
    // none) and showing `icon`; returns once it is closed. Fails when it
    // could not be shown.
    virtual Status message_box(const std::string& text, const std::string& caption, std::uintptr_t owner = 0,
                               MessageBoxIcon icon = MessageBoxIcon::None) {
        (void)text, (void)caption, (void)owner, (void)icon;
        return make_error("message boxes are not on this desktop");
    }
};

}  // namespace yat::platform
