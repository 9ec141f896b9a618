// Cost of the picker's 16 ms timer tick, idle and while picking with the
// cursor still, and of one magnifier paint, against the floor of one
// screen-pixel read (the single GetPixel a picking tick needs).
#include <chrono>
#include <cstdio>
#include <functional>

#include "platform/sim/sim_canvas.h"
#include "platform/sim/sim_opener.h"
#include "platform/sim/sim_screen.h"
#include "yat_color_picker/picker.h"

namespace {

using namespace yat;

// Measures the mean cost of the picker's timer tick and magnifier paint on the simulated platform.
// The window interface is stubbed with empty methods, so window work adds almost nothing to the
// figures. One picker goes through the measurements in order: idle ticks first, then a press that
// starts picking, then picking ticks and paints. Each result is printed beside a single
// screen-pixel read as the yardstick.
class NullWindows : public picker::PickerWindows {
public:
    void destroy_main() override {}
    void minimize_main() override {}
    void begin_move_main() override {}
    void capture_mouse() override {}
    void release_mouse() override {}
    void invalidate_main() override {}
    void set_box_text(int, const std::string&) override {}
    std::string box_text(int) override { return {}; }
    void select_all_and_copy(int) override {}
    void show_magnifier() override {}
    void hide_magnifier() override {}
    void move_magnifier(platform::Point, std::int32_t, std::int32_t) override {}
    void invalidate_magnifier() override {}
};

// Returns the mean over all calls. The std::function call is part of each figure, the pixel read
// included.
double ns_per_call(int calls, const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) work();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
}

}  // namespace

int main() {
    auto& screen = platform::sim::sim_screen();
    auto& pointer = platform::sim::sim_pointer();
    pointer.set_cursor_pos({960, 540});
    NullWindows windows;
    picker::Picker p(picker::PickerState{},
                     picker::PickerDesktop{screen, pointer, platform::sim::sim_clipboard(), platform::sim::sim_opener()}, windows);
    p.on_create();

    // Volatile, so the compiler has to keep the store of each pixel read.
    volatile platform::Colorref sink = 0;
    const double floor = ns_per_call(200000, [&] { sink = screen.pixel(960, 540); });
    // Has to run before on_left_down, which ends the idle state.
    const double idle = ns_per_call(200000, [&] { p.on_tick(); });
    pointer.set_left_button(true);
    p.on_left_down(280, 60);  // start picking; the button is seen up next
    pointer.set_left_button(false);
    const double picking = ns_per_call(200000, [&] { p.on_tick(); });
    // A new canvas is built for every paint, so its construction counts too.
    const double paint = ns_per_call(2000, [&] {
        platform::sim::SimCanvas canvas(&screen);
        p.paint_magnifier(canvas);
    });
    (void)sink;

    std::printf("peer: one screen-pixel read                  %10.0f ns\n", floor);
    std::printf("tick, idle (button state only)              %10.0f ns  (%.1f x the peer)\n", idle, idle / floor);
    std::printf("tick, picking, cursor still                 %10.0f ns  (%.1f x the peer)\n", picking, picking / floor);
    std::printf("magnifier paint (41 x 41 screen copy, ops)  %10.0f ns  (%.1f x the peer)\n", paint, paint / floor);
    // 16e6 is 16 ms in nanoseconds: a tick of 10000 ns plus a paint of 70000 ns gives 0.5 %.
    std::printf("picking tick + paint as a share of 16 ms    %10.3f %%\n", (picking + paint) / 16e6 * 100);
}
