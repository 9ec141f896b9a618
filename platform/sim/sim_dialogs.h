#pragma once
// The simulated desktop's native dialogs. Tests (directly, or through the
// desktop control channel) script the answers in advance; each dialog that is
// shown takes the next answer, and every title asked is kept for reading back.
// An unscripted dialog, or one scripted to fail, counts as a cancel. Message
// boxes are closed with OK as soon as they are shown.
// Thread-safe: the event-loop thread shows dialogs while tests script them.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace yat::platform {

enum class DialogKind { PickFiles, PickFolder, MessageBox };

struct DialogAnswer {
    enum class Kind { Files, Folder, Cancel, Fail };
    Kind kind = Kind::Cancel;
    std::vector<std::string> paths;  // Files: the chosen paths; Folder: one path

    static DialogAnswer files(std::vector<std::string> chosen);
    static DialogAnswer folder(std::string chosen);
    static DialogAnswer cancel();
    static DialogAnswer fail();
};

struct DialogShown {
    DialogKind kind = DialogKind::PickFiles;
    std::string title;
    std::string text;  // a message box's text, owner and icon
    std::uintptr_t owner = 0;
    MessageBoxIcon icon = MessageBoxIcon::None;
};

class SimDialogs : public Dialogs {
public:
    // Queues the answer for the next dialog shown (of either kind).
    void push_answer(DialogAnswer answer);
    // Drops answers not yet taken.
    void clear_answers();
    // Every dialog shown so far, oldest first.
    std::vector<DialogShown> shown() const;
    // Title of the newest dialog shown; nothing when none was shown.
    std::optional<std::string> last_title() const;

    std::vector<std::string> pick_files(const std::string& title) override;
    std::optional<std::string> pick_folder(const std::string& title) override;
    // Shown and closed at once with OK; answers are not taken.
    Status message_box(const std::string& text, const std::string& caption, std::uintptr_t owner = 0,
                       MessageBoxIcon icon = MessageBoxIcon::None) override;

private:
    DialogAnswer take(DialogKind kind, const std::string& title);

    mutable std::mutex mutex_;
    std::deque<DialogAnswer> answers_;
    std::vector<DialogShown> shown_;
};

}  // namespace yat::platform
