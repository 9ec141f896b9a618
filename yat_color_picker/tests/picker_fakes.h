#pragma once
// Fakes of the picker's desktop and windows: the simulated screen, mouse and
// clipboard are used as they are; the opener and the windows record calls.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_screen.h"
#include "yat_color_picker/picker.h"

namespace yat::picker::testing {

class RecordingOpener : public platform::Opener {
public:
    Status open(const std::string& target) override {
        opened.push_back(target);
        return ok_status();
    }
    std::vector<std::string> opened;
};

class FakeWindows : public PickerWindows {
public:
    void destroy_main() override { calls.push_back("destroy"); }
    void minimize_main() override { calls.push_back("minimize"); }
    void begin_move_main() override { calls.push_back("move"); }
    void capture_mouse() override { calls.push_back("capture"); }
    void release_mouse() override { calls.push_back("release"); }
    void invalidate_main() override { ++main_invalidations; }
    void set_box_text(int id, const std::string& utf8) override { boxes[id] = utf8; ++box_writes; }
    std::string box_text(int id) override { return boxes[id]; }
    void select_all_and_copy(int id) override { calls.push_back("copy box " + std::to_string(id)); }
    void show_magnifier() override { magnifier_visible = true; }
    void hide_magnifier() override { magnifier_visible = false; }
    void move_magnifier(platform::Point origin, std::int32_t width, std::int32_t height) override {
        magnifier_origin = origin;
        magnifier_size = {width, height};
    }
    void invalidate_magnifier() override { ++magnifier_invalidations; }

    std::vector<std::string> calls;
    std::map<int, std::string> boxes;
    int box_writes = 0;
    int main_invalidations = 0;
    int magnifier_invalidations = 0;
    bool magnifier_visible = false;
    platform::Point magnifier_origin{-1, -1};
    std::pair<std::int32_t, std::int32_t> magnifier_size{0, 0};
};

// A picker on a private screen, mouse and clipboard.
struct Rig {
    platform::sim::SimScreen screen;
    platform::sim::SimPointer pointer;
    platform::sim::SimClipboard clipboard;
    RecordingOpener opener;
    FakeWindows windows;
    std::unique_ptr<Picker> picker;

    explicit Rig(Config config = {}) {
        PickerState state;
        state.config = std::move(config);
        picker = std::make_unique<Picker>(std::move(state), PickerDesktop{screen, pointer, clipboard, opener}, windows);
        picker->on_create();
    }
    const PickerState& state() const { return picker->state(); }

    // A screen whose every pixel has its own colour: red = x, green = y.
    void gradient_screen(std::int32_t x = 0, std::int32_t y = 0, std::int32_t w = 256, std::int32_t h = 256) {
        platform::ScreenPixels img{w, h, {}};
        for (std::int32_t j = 0; j < h; ++j)
            for (std::int32_t i = 0; i < w; ++i) img.pixels.push_back(rgb(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), 7));
        screen.set(x, y, std::move(img), w, h);
    }
    void cursor(std::int32_t x, std::int32_t y) { pointer.set_cursor_pos({x, y}); }
    void button(bool down) { pointer.set_left_button(down); }
    // A tick of the timer with the button as given.
    void tick(bool down) {
        button(down);
        picker->on_tick();
    }
    // Start picking and arm: the start button, then a tick with the button up.
    void start_picking() {
        button(true);
        picker->on_left_down(280, 60);
        tick(false);
    }
    void pick_at(std::int32_t x, std::int32_t y) {
        start_picking();
        cursor(x, y);
        tick(true);
        tick(false);
    }
};

}  // namespace yat::picker::testing
