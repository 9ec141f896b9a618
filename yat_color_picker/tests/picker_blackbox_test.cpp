// The built picker on the simulated desktop, driven as a user would.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "desktop_program.h"

namespace {

using nlohmann::json;
using yat::blackbox::eventually;
using yat::blackbox::Process;
using yat::testing::SimDesktopClient;

class PickerBlackBox : public yat::testing::DesktopProgram {
protected:
    PickerBlackBox() : DesktopProgram("yat_color_picker") {}

    // Starts the picker and waits for its main window.
    Process start(SimDesktopClient& desk) {
        Process p = box.start(launch());
        EXPECT_TRUE(desk.connect(socket));
        EXPECT_TRUE(eventually([&] { return main_window(desk).has_value(); }));
        return p;
    }

    static std::optional<json> popup(SimDesktopClient& desk, const std::string& label) {
        const json reply = desk.call({{"cmd", "popups"}});
        const json list = reply.value("popups", json::array());
        for (const auto& w : list)
            if (w["label"] == label) return w;
        return std::nullopt;
    }
    static std::optional<json> main_window(SimDesktopClient& desk) { return popup(desk, "YatPickerMain"); }
    static void click(SimDesktopClient& desk, int x, int y) {
        desk.must({{"cmd", "popup_mouse"}, {"label", "YatPickerMain"}, {"event", "down"}, {"x", x}, {"y", y}});
        desk.must({{"cmd", "popup_mouse"}, {"label", "YatPickerMain"}, {"event", "up"}, {"x", x}, {"y", y}});
    }
    static std::string box_text(SimDesktopClient& desk, int id) {
        auto w = main_window(desk);
        return w ? (*w)["edits"].value(std::to_string(id), std::string()) : std::string();
    }
    static json text_ops(SimDesktopClient& desk) {
        json texts = json::array();
        const json reply = desk.must({{"cmd", "popup_canvas"}, {"label", "YatPickerMain"}});
        for (const auto& op : reply["ops"])
            if (op["op"] == "text") texts.push_back(op);
        return texts;
    }
};

TEST_F(PickerBlackBox, PicksAColourFromTheScreenAndCopiesIt) {
    SimDesktopClient desk;
    Process p = start(desk);
    desk.must({{"cmd", "set_screen"}, {"width", 800}, {"height", 600}, {"fill", "#202020"}, {"rects", json::array({json::array({600, 400, 610, 410, "#12AB34"})})}});
    desk.must({{"cmd", "cursor"}, {"x", 605}, {"y", 405}});

    // The press on the start button is still held when picking starts.
    desk.must({{"cmd", "button"}, {"down", true}});
    desk.must({{"cmd", "popup_mouse"}, {"label", "YatPickerMain"}, {"event", "down"}, {"x", 280}, {"y", 60}});
    ASSERT_TRUE(eventually([&] { return popup(desk, "YatPickerMagnifier").value_or(json::object()).value("visible", false); }));
    ASSERT_TRUE(eventually([&] { return box_text(desk, 100) == "#12AB34"; }));
    desk.must({{"cmd", "button"}, {"down", false}});
    // Armed once a tick has seen the button up; the magnifier shows the block around the cursor.
    ASSERT_TRUE(eventually([&] {
        const json reply = desk.must({{"cmd", "popup_canvas"}, {"label", "YatPickerMagnifier"}});
        for (const auto& op : reply["ops"])
            if (op["op"] == "zoom") return op["origin"] == json::array({585, 385}) && op["pixels"][20][20] == "#12AB34";
        return false;
    }));
    // Two more pixel reads: a whole tick has seen the button up.
    const auto reads = desk.must({{"cmd", "screen_reads"}})["reads"].get<std::uint64_t>();
    ASSERT_TRUE(eventually([&] { return desk.must({{"cmd", "screen_reads"}})["reads"].get<std::uint64_t>() >= reads + 2; }));
    desk.must({{"cmd", "button"}, {"down", true}});
    ASSERT_TRUE(eventually([&] { return !popup(desk, "YatPickerMagnifier").value_or(json::object()).value("visible", true); }));
    desk.must({{"cmd", "button"}, {"down", false}});

    // The history's first cell, the boxes, and the copy area.
    bool newest_first = false;
    const json painted = desk.must({{"cmd", "popup_canvas"}, {"label", "YatPickerMain"}});
    for (const auto& op : painted["ops"])
        if (op["op"] == "fill" && op["rect"] == json::array({255, 188, 275, 208})) newest_first = op["color"] == "#12AB34";
    EXPECT_TRUE(newest_first);
    EXPECT_EQ(box_text(desk, 104), "(18,171,52)");
    click(desk, 150, 240);
    EXPECT_EQ(desk.must({{"cmd", "clipboard"}})["text"], "#12AB34");

    // Picking has ended: the arrow keys leave the cursor alone.
    desk.must({{"cmd", "popup_key"}, {"label", "YatPickerMain"}, {"key", "left"}});
    EXPECT_EQ(desk.must({{"cmd", "cursor"}})["x"], 605);

    // Close from the title band: the process ends with 0.
    try {
        desk.call({{"cmd", "popup_mouse"}, {"label", "YatPickerMain"}, {"event", "down"}, {"x", 310}, {"y", 10}});
    } catch (const std::exception&) {
        // the process may end before it answers
    }
    auto out = p.wait();
    EXPECT_EQ(out.exit_code, 0) << out.err;
}

TEST_F(PickerBlackBox, TypedValuesDoubleClickAndBars) {
    SimDesktopClient desk;
    Process p = start(desk);
    EXPECT_EQ(box_text(desk, 100), "#8AC346");
    desk.must({{"cmd", "popup_type"}, {"label", "YatPickerMain"}, {"id", 100}, {"text", " 0x0a0b0c "}});
    // Typing alone does not commit; focus moving to another box does.
    EXPECT_EQ(box_text(desk, 105), "4637578");
    desk.must({{"cmd", "popup_type"}, {"label", "YatPickerMain"}, {"id", 105}, {"text", "+255"}});
    EXPECT_EQ(box_text(desk, 100), "#0A0B0C");
    EXPECT_EQ(box_text(desk, 105), "+255");
    desk.must({{"cmd", "popup_focus_away"}, {"label", "YatPickerMain"}});
    EXPECT_EQ(box_text(desk, 100), "#FF0000");
    EXPECT_EQ(box_text(desk, 105), "255");

    // An invalid text stays, the colour too.
    desk.must({{"cmd", "popup_type"}, {"label", "YatPickerMain"}, {"id", 101}, {"text", "256"}});
    desk.must({{"cmd", "popup_focus_away"}, {"label", "YatPickerMain"}});
    EXPECT_EQ(box_text(desk, 101), "256");
    EXPECT_EQ(box_text(desk, 100), "#FF0000");

    desk.must({{"cmd", "popup_double_click"}, {"label", "YatPickerMain"}, {"id", 101}});
    EXPECT_EQ(desk.must({{"cmd", "clipboard"}})["text"], "256");

    // Drag the green bar past its right end, then release anywhere.
    desk.must({{"cmd", "popup_mouse"}, {"label", "YatPickerMain"}, {"event", "down"}, {"x", 150}, {"y", 130}});
    EXPECT_TRUE(main_window(desk).value()["captured"]);
    desk.must({{"cmd", "popup_mouse"}, {"label", "YatPickerMain"}, {"event", "move"}, {"x", 900}, {"y", 500}, {"held", true}});
    desk.must({{"cmd", "popup_mouse"}, {"label", "YatPickerMain"}, {"event", "up"}, {"x", 900}, {"y", 500}});
    EXPECT_EQ(box_text(desk, 100), "#FFFF00");
    EXPECT_FALSE(main_window(desk).value()["captured"]);
    bool knob_at_end = false;
    for (const auto& op : text_ops(desk)) knob_at_end |= op["text"] == "255" && op["color"] == "#009600";
    EXPECT_TRUE(knob_at_end);
}

TEST_F(PickerBlackBox, ConfigurationLinksAndASecondCopy) {
    box.write_file("config.json", R"({"app_name": "Picker", "window_width": 400,
        "links": {"footer_left": {"text": "L", "url": "/bin/sh"}, "footer_right": {"text": "R", "url": "HTTPS://r.test/"}}})");
    SimDesktopClient desk;
    Process p = start(desk);
    auto w = main_window(desk).value();
    EXPECT_EQ(w["title"], "Picker");
    EXPECT_EQ(w["width"], 400);
    EXPECT_EQ(w["x"], (1920 - 400) / 2);  // centred on the primary screen
    EXPECT_EQ(w["y"], (1080 - 284) / 2);
    bool titled = false;
    for (const auto& op : text_ops(desk)) titled |= op["text"] == "Picker  v1.0";
    EXPECT_TRUE(titled);

    // A second copy ends at once and shows nothing.
    auto second = box.run(launch());
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(desk.must({{"cmd", "popups"}})["popups"].size(), 2u);

    // free = 400 - 7 - 7 - 24 = 362: x1 = 191, x2 = 222.
    click(desk, 192, 260);
    click(desk, 223, 260);
    auto opened = desk.must({{"cmd", "opened"}});
    EXPECT_EQ(opened["opened"], json::array({"HTTPS://r.test/"}));
    // Minimise from the title band.
    click(desk, 270, 10);
    EXPECT_TRUE(main_window(desk).value()["minimized"]);
}

TEST_F(PickerBlackBox, SavesThePaintedWindowAsPng) {
    SimDesktopClient desk;
    Process p = start(desk);
    const auto png = box.dir() / "picker.png";
    desk.must({{"cmd", "popup_save_png"}, {"label", "YatPickerMain"}, {"path", png.string()}});
    std::ifstream in(png, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
}

}  // namespace
