#pragma once
// Native open-file and pick-folder dialogs. A dialog that fails counts as a cancel.
#include <optional>
#include <string>
#include <vector>

namespace yat::platform {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Multiple selection, no owner, filter, start folder or default name.
    // Returns the chosen paths; empty when cancelled.
    virtual std::vector<std::string> pick_files(const std::string& title) = 0;
    // Returns the chosen folder, or nothing when cancelled.
    virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
};

}  // namespace yat::platform
