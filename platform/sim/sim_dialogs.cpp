/*
 * Answers dialogs from a queue filled in advance and logs each one shown. Both pickers go through
 * take(), which logs the dialog and removes the oldest answer, and each then reads that answer in
 * its own way; message_box only logs. One mutex guards the queue and the log together.
 */
#include "platform/sim/sim_dialogs.h"

#include <utility>

namespace yat::platform {

DialogAnswer DialogAnswer::files(std::vector<std::string> chosen) {
    return DialogAnswer{Kind::Files, std::move(chosen)};
}

DialogAnswer DialogAnswer::folder(std::string chosen) {
    return DialogAnswer{Kind::Folder, {std::move(chosen)}};
}

DialogAnswer DialogAnswer::cancel() { return DialogAnswer{Kind::Cancel, {}}; }

DialogAnswer DialogAnswer::fail() { return DialogAnswer{Kind::Fail, {}}; }

void SimDialogs::push_answer(DialogAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void SimDialogs::clear_answers() {
    std::lock_guard lock(mutex_);
    answers_.clear();
}

std::vector<DialogShown> SimDialogs::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::optional<std::string> SimDialogs::last_title() const {
    std::lock_guard lock(mutex_);
    if (shown_.empty()) return std::nullopt;
    return shown_.back().title;
}

// Logs before looking at the queue, so an unscripted dialog is still recorded. Both pickers share
// one queue, so answers must be pushed in the order the dialogs will open.
DialogAnswer SimDialogs::take(DialogKind kind, const std::string& title) {
    std::lock_guard lock(mutex_);
    shown_.push_back(DialogShown{kind, title});
    if (answers_.empty()) return DialogAnswer::cancel();
    DialogAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

std::vector<std::string> SimDialogs::pick_files(const std::string& title) {
    DialogAnswer answer = take(DialogKind::PickFiles, title);
    // A folder answer to a file dialog is taken as that one path chosen.
    if (answer.kind == DialogAnswer::Kind::Files || answer.kind == DialogAnswer::Kind::Folder)
        return answer.paths;
    return {};
}

std::optional<std::string> SimDialogs::pick_folder(const std::string& title) {
    DialogAnswer answer = take(DialogKind::PickFolder, title);
    // A files answer serves too, by its first path: {a, b} gives a. The empty check protects
    // front().
    if ((answer.kind == DialogAnswer::Kind::Folder || answer.kind == DialogAnswer::Kind::Files) &&
        !answer.paths.empty())
        return answer.paths.front();
    return std::nullopt;
}

Status SimDialogs::message_box(const std::string& text, const std::string& caption, std::uintptr_t owner,
                               MessageBoxIcon icon) {
    std::lock_guard lock(mutex_);
    // The caption is stored as the title, so last_title() can return a message box's caption.
    shown_.push_back({DialogKind::MessageBox, caption, text, owner, icon});
    return ok_status();
}

}  // namespace yat::platform
