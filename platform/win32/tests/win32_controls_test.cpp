// Plain windows of the Win32 window shell and their child controls under
// wine, each read back through the system's own calls.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/screen.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "platform/win32/win32_text.h"
#include "testing/patience.h"

using namespace yat::platform;
using namespace std::chrono_literals;
using yat::platform::win32::narrow;

namespace {

// Runs `body` once the loop is up; it ends the loop with h.exit. Run events
// reach `events`.
int run_app(const std::function<void(AppHandle&)>& body, std::vector<RunEvent>* events = nullptr) {
    auto app = AppBuilder::default_builder().end_process_on_exit(false).build({"test.yat", "win32_controls_test", "1"});
    EXPECT_TRUE(app.ok());
    auto code = app->run_loop([&](AppHandle& h, const RunEvent& e) {
        // Recorded before the kind is checked, so the list holds the Ready event itself and those
        // that follow the body.
        if (events) events->push_back(e);
        if (e.kind != RunEvent::Kind::Ready) return;
        (void)h.post_after(yat::testkit::patience, [h] { h.exit(99); });  // a test that hangs fails
        // A failed ASSERT inside the body returns from the body alone and skips its h.exit. The
        // loop then runs on until the timer above ends it with 99.
        body(h);
    });
    EXPECT_TRUE(code.ok());
    // -1 stands apart from the codes that the tests pass to h.exit, so a loop that failed is not
    // taken for a normal end.
    return code.ok() ? *code : -1;
}

HWND hwnd_of(Window& window) { return reinterpret_cast<HWND>(window.native_handle().value()); }

// Reads at most 255 characters plus the closing NUL; a longer text is cut.
std::string window_text(HWND hwnd) {
    wchar_t text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    return narrow(text);
}

std::string cell(HWND list, int row, int column) {
    wchar_t text[256] = {};
    LVITEMW item{};
    // The message takes the row as its WPARAM but the column from iSubItem, and writes the text
    // into the buffer named here. A cell without text leaves the result empty.
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return narrow(text);
}

// What the parent answers a label's WM_CTLCOLORSTATIC with: the brush's
// colour and the text and back colours set in the label's DC.
struct ColourAnswer {
    // CLR_INVALID remains if the parent answers without a brush, so a missing answer cannot pass
    // for a real colour such as black.
    COLORREF brush = CLR_INVALID;
    COLORREF text = CLR_INVALID;
    COLORREF back = CLR_INVALID;
};

// Plays the label's part: before it paints, a static control sends its parent this message with
// its own DC. The parent sets the text and back colours in that DC and returns the brush for the
// background.
ColourAnswer static_colours(HWND parent, HWND label) {
    ColourAnswer out;
    HDC dc = GetDC(label);
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label)));
    LOGBRUSH answered{};
    if (brush && GetObjectW(brush, sizeof answered, &answered)) out.brush = answered.lbColor;
    // The colours live in the DC, so they are read before it is released. The brush still belongs
    // to the parent and is not deleted here.
    out.text = GetTextColor(dc);
    out.back = GetBkColor(dc);
    ReleaseDC(label, dc);
    return out;
}

TEST(Win32Shell, BuildsPlainWindowsWithTheirSettings) {
    struct Case {
        WindowSettings settings;
        // The "on" bits must all be set and the "off" bits all be clear, in the style and the
        // extended style. Bits named in neither are not checked.
        DWORD style_on, style_off, ex_on, ex_off;
        bool visible, closable;
    };
    WindowSettings wallpaper{.label = "wallpaper", .title = "动态壁纸", .skip_taskbar = true, .resizable = false,
                             .focused = false, .decorations = false, .webview = false};
    // The two windows take opposite sides. The first has no decorations and stays off the taskbar,
    // so WS_POPUP and WS_EX_TOOLWINDOW are expected; this one has a frame, lies topmost, starts
    // hidden and has neither a minimize box nor a working Close.
    WindowSettings framed{.label = "framed", .title = "framed", .minimizable = false, .closable = false,
                          .visible = false, .always_on_top = true, .webview = false};
    const Case cases[] = {
        {wallpaper, WS_POPUP | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_CAPTION | WS_THICKFRAME, WS_EX_TOOLWINDOW,
         WS_EX_TOPMOST, true, true},
        {framed, WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX, WS_POPUP | WS_MINIMIZEBOX, WS_EX_TOPMOST,
         WS_EX_TOOLWINDOW, false, false},
    };
    std::vector<RunEvent> events;
    const int code = run_app(
        [&](AppHandle& h) {
            auto& shell = window_shell(h);
            for (const auto& c : cases) {
                SCOPED_TRACE(c.settings.label);
                auto built = shell.build_window(c.settings);
                ASSERT_TRUE(built.ok()) << built.error();
                auto& window = **built;
                EXPECT_EQ(shell.find_window(c.settings.label), *built);
                const HWND hwnd = hwnd_of(window);
                const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
                const auto ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
                EXPECT_EQ(style & c.style_on, c.style_on);
                EXPECT_EQ(style & c.style_off, 0u);
                EXPECT_EQ(ex & c.ex_on, c.ex_on);
                EXPECT_EQ(ex & c.ex_off, 0u);
                EXPECT_EQ(IsWindowVisible(hwnd) != FALSE, c.visible);
                // FALSE asks for the window's menu as it stands; TRUE would reset it and lose a
                // greyed Close. If the item were missing, the state would have all bits set and
                // also read as not closable.
                const UINT close_state = GetMenuState(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND);
                EXPECT_EQ((close_state & MF_GRAYED) == 0, c.closable);
                EXPECT_EQ(window_text(hwnd), c.settings.title);
                // The client area gets the size asked for, whatever the frame.
                ASSERT_TRUE(window.set_inner_size({300, 200, true}).ok());
                // The size asked for is in logical units, so the client area grows with the scale:
                // at 1.5, 300 x 200 becomes 450 x 300 pixels.
                const double scale = window.scale_factor().value();
                RECT client{};
                GetClientRect(hwnd, &client);
                EXPECT_EQ(client.right, std::lround(300 * scale));
                EXPECT_EQ(client.bottom, std::lround(200 * scale));
            }
            auto twice = shell.build_window(wallpaper);
            EXPECT_EQ(twice.ok() ? "" : twice.error(), "a window with label wallpaper already exists");
            // Only the label is set, and the refusal shows that a web view is asked for unless
            // webview is turned off, as it is in the other settings here.
            WindowSettings web{.label = "web"};
            auto refused = shell.build_window(web);
            EXPECT_EQ(refused.ok() ? "" : refused.error(), "this build has no web engine: window web cannot have a web view");
            // Closing both ends the loop: the last window went.
            (void)shell.find_window("wallpaper")->close();
            (void)shell.find_window("framed")->close();
        },
        &events);
    EXPECT_EQ(code, 0);
    std::vector<std::string> destroyed;
    bool exit_requested = false;
    for (const auto& e : events) {
        if (e.kind == RunEvent::Kind::WindowEvent && e.window_event == WindowEventKind::Destroyed) destroyed.push_back(e.label);
        // The body never calls h.exit, so the request that counts is the one without a code, made
        // because the last window closed.
        if (e.kind == RunEvent::Kind::ExitRequested && !e.exit_code) exit_requested = true;
    }
    // The windows must be reported in the order in which they were closed.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"wallpaper", "framed"}));
    EXPECT_TRUE(exit_requested);
}

// A window with controls, and what the handler saw.
struct Form {
    std::shared_ptr<Window> window;
    std::shared_ptr<Controls> controls;
    HWND hwnd = nullptr;
    std::vector<ControlEvent> events;
};

void make_form(AppHandle& h, Form& form) {
    WindowSettings settings{.label = "form", .title = "form", .focused = false, .decorations = false, .webview = false};
    form.window = window_shell(h).build_window(settings).value();
    // With false as the last value the size is in physical pixels, so the positions in the tests
    // need no scaling.
    ASSERT_TRUE(form.window->set_inner_size({400, 300, false}).ok());
    form.hwnd = hwnd_of(*form.window);
    form.controls = form.window->controls().value();
    EXPECT_EQ(form.window->controls().value(), form.controls);  // the same object every time
    // The handler keeps a reference to the form, so the form must outlive the loop; the tests
    // declare it before run_app for that reason.
    form.controls->set_handler([&form](const ControlEvent& e) { form.events.push_back(e); });
}

TEST(Win32Controls, TextsClicksColoursAndResizes) {
    Form form;
    ControlId button = 0;
    run_app([&](AppHandle& h) {
        make_form(h, form);
        auto& c = *form.controls;
        ASSERT_TRUE(c.set_font({"宋体", 16, 400, true}).ok());
        button = c.add_button("重试", {10, 10, 80, 24}).value();
        const ControlId label = c.add_label("视频文件不存在 & more", {10, 40, 200, 20}).value();
        const ControlId log = c.add_edit("第一行\n", {10, 70, 200, 60},
                                         {.multiline = true, .read_only = true, .vertical_scroll = true, .text_limit = 5000})
                                  .value();
        // The id given by the add calls is also the child window's dialog item id, which lets
        // GetDlgItem find the control without help from the backend.
        const HWND button_hwnd = GetDlgItem(form.hwnd, button);
        const HWND label_hwnd = GetDlgItem(form.hwnd, label);
        const HWND log_hwnd = GetDlgItem(form.hwnd, log);
        ASSERT_TRUE(button_hwnd && label_hwnd && log_hwnd);

        // Texts, in UTF-16 on the controls; a log box breaks lines at "\r\n".
        EXPECT_EQ(window_text(button_hwnd), "重试");
        // A static control can take & as the mark of a shortcut letter, so the text has to come
        // back with it unchanged.
        EXPECT_EQ(c.text(label).value(), "视频文件不存在 & more");
        ASSERT_TRUE(c.set_text(log, "一\n二\n").ok());
        EXPECT_EQ(window_text(log_hwnd), "一\r\n二\r\n");
        EXPECT_EQ(c.text(log).value(), "一\n二\n");
        EXPECT_EQ(SendMessageW(log_hwnd, EM_GETLIMITTEXT, 0, 0), 5000);
        ASSERT_TRUE(c.scroll_to_end(log).ok());
        DWORD start = 0, end = 0;
        SendMessageW(log_hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        // The caret stands behind the last character. In the control the text is 一, CR, LF, 二, CR,
        // LF, so the position is 6, although the text passed in had only 4 characters.
        EXPECT_EQ(start, 6u);
        EXPECT_EQ(end, 6u);
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(label_hwnd, WM_GETFONT, 0, 0));
        LOGFONTW logfont{};
        ASSERT_TRUE(GetObjectW(font, sizeof logfont, &logfont));
        EXPECT_EQ(narrow(logfont.lfFaceName), "宋体");
        // A negative height asks for the character height without the internal leading, so a font
        // size of 16 is stored as -16.
        EXPECT_EQ(logfont.lfHeight, -16);
        EXPECT_EQ(logfont.lfQuality, CLEARTYPE_QUALITY);

        // A click reaches the handler with the button's id; a hidden button takes none.
        SendMessageW(button_hwnd, BM_CLICK, 0, 0);
        ASSERT_TRUE(c.set_visible(button, false).ok());
        EXPECT_FALSE(IsWindowVisible(button_hwnd));
        // This is the message of a click that was still on its way when the button went hidden. It
        // is posted, so the loop handles it later; if it were passed on, the count at the end
        // would be 2.
        PostMessageW(form.hwnd, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(button_hwnd));
        ASSERT_TRUE(c.move(label, {20, 50, 150, 22}).ok());
        RECT placed{};
        GetWindowRect(label_hwnd, &placed);
        // Turns the two corners of the rectangle from screen into client coordinates of the form.
        // The bottom is then 50 + 22 = 72.
        MapWindowPoints(nullptr, form.hwnd, reinterpret_cast<POINT*>(&placed), 2);
        EXPECT_EQ(placed.left, 20);
        EXPECT_EQ(placed.bottom, 72);

        // Colours: the parent answers WM_CTLCOLORSTATIC with our brush and text colour.
        ASSERT_TRUE(c.set_colours(label, 0x00FF00, 0x0000FF).ok());
        // set_colours takes the back colour first and the text colour second. The brush and the
        // DC's back colour must agree, or the ground behind the letters would differ from the rest
        // of the label.
        const ColourAnswer coloured = static_colours(form.hwnd, label_hwnd);
        EXPECT_EQ(coloured.brush, 0x00FF00u);
        EXPECT_EQ(coloured.text, 0x0000FFu);
        EXPECT_EQ(coloured.back, 0x00FF00u);
        ASSERT_TRUE(c.set_colours(label, std::nullopt, std::nullopt).ok());  // back to the system's
        EXPECT_EQ(static_colours(form.hwnd, label_hwnd).brush, GetSysColor(COLOR_BTNFACE));

        // The window's own back colour fills its client area when erased.
        ASSERT_TRUE(c.set_background(0x2780B6).ok());
        HDC window_dc = GetDC(form.hwnd);
        // The window erases into a bitmap in memory, so the pixel read back does not depend on
        // what covers the window on the screen.
        HDC memory = CreateCompatibleDC(window_dc);
        // Made to match the window's DC and not the memory DC: a new memory DC holds a monochrome
        // bitmap, and one made to match it could not keep the colour.
        HBITMAP bitmap = CreateCompatibleBitmap(window_dc, 8, 8);
        HGDIOBJ old = SelectObject(memory, bitmap);
        EXPECT_EQ(SendMessageW(form.hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0), 1);
        EXPECT_EQ(GetPixel(memory, 4, 4), 0x2780B6u);
        // A bitmap cannot be deleted while it is selected into a DC, so the old one is put back
        // first.
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(form.hwnd, window_dc);

        // Errors name the control.
        auto missing = c.set_text(4242, "x");
        EXPECT_EQ(missing.ok() ? "" : missing.error(), "no control 4242");
        auto wrong = c.scroll_to_end(button);
        EXPECT_EQ(wrong.ok() ? "" : wrong.error(), "control " + std::to_string(button) + " is not a edit");

        // The handler is already set at this point, so the change of size must reach it as a
        // Resized event with these client pixels.
        ASSERT_TRUE(form.window->set_inner_size({500, 320, false}).ok());
        (void)h.post_after(200ms, [h] { h.exit(0); });  // the posted click is handled meanwhile
    });
    ASSERT_FALSE(form.events.empty());
    int clicks = 0;
    bool resized = false;
    for (const auto& e : form.events) {
        if (e.kind == ControlEvent::Kind::Clicked) {
            ++clicks;
            EXPECT_EQ(e.control, button);
        }
        if (e.kind == ControlEvent::Kind::Resized && e.width == 500 && e.height == 320) resized = true;
    }
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(resized);
}

// A group drawn as a coloured label under its controls, as on the screen.
TEST(Win32Controls, LaterControlsLieOverEarlierOnesInTheirColours) {
    Form form;
    Colorref button_face = 0, label_back = 0, group_back = 0;
    ColourAnswer intro_answer;
    run_app([&](AppHandle& h) {
        make_form(h, form);
        auto& c = *form.controls;
        // The group is added first and so lies beneath. It covers x 10 to 310 and y 10 to 210,
        // which takes in both later controls completely.
        const ControlId group = c.add_label("", {10, 10, 300, 200}).value();
        const ControlId intro = c.add_label("说明", {20, 20, 200, 40}).value();
        const ControlId button = c.add_button("重试", {20, 100, 100, 30}).value();
        ASSERT_TRUE(c.set_colours(group, 0xB67527, 0xC0C0FF).ok());
        ASSERT_TRUE(c.set_colours(intro, std::nullopt, 0xFFFFC0).ok());
        ASSERT_TRUE(c.set_colours(button, 0xC0FFFF, std::nullopt).ok());
        // The colours are read from the screen, so no other window may cover this one.
        ASSERT_TRUE(form.window->set_always_on_top(true).ok());
        // The label has no back colour of its own, so the parent must answer with the colour of
        // the group beneath it and not with that of the window.
        intro_answer = static_colours(form.hwnd, GetDlgItem(form.hwnd, intro));
        (void)h.post_after(300ms, [&, h] {
            auto at = [&](int x, int y) {
                POINT p{x, y};
                ClientToScreen(form.hwnd, &p);
                return desktop_screen().pixel(p.x, p.y);
            };
            // This point is 5 pixels inside the button's corner at (20, 100), clear of the text in
            // its middle.
            button_face = at(25, 105);
            label_back = at(210, 55);  // right of the text, inside the label
            // Inside the group but outside the label and the button, so the group's own colour
            // shows.
            group_back = at(290, 190);
            h.exit(0);
        });
    });
    EXPECT_EQ(button_face, 0xC0FFFFu);
    EXPECT_EQ(group_back, 0xB67527u);
    EXPECT_EQ(label_back, 0xB67527u);  // transparent on the group
    EXPECT_EQ(intro_answer.brush, 0xB67527u);
    EXPECT_EQ(intro_answer.back, 0xB67527u);
    EXPECT_EQ(intro_answer.text, 0xFFFFC0u);
}

// What a button draws (WM_DRAWITEM to its parent) into a bitmap of its size.
struct Drawn {
    std::vector<COLORREF> pixels;
    int width = 0, height = 0;
    // The pixels are stored row by row: with a width of 25, the point (0, 16) is at index 16 * 25
    // + 0 = 400. The caller must keep x and y inside the bitmap.
    COLORREF at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Sends the parent the message that an owner-drawn button causes when it needs painting, with a
// memory DC in place of the screen. This gives the whole picture of the button without waiting for
// a paint.
Drawn draw_button(HWND parent, ControlId id, int width, int height) {
    Drawn out{{}, width, height};
    HDC window_dc = GetDC(parent);
    HDC memory = CreateCompatibleDC(window_dc);
    HBITMAP bitmap = CreateCompatibleBitmap(window_dc, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The item starts zeroed, so its state says neither pressed, focused nor disabled, and the
    // button is drawn at rest.
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(id);
    item.itemAction = ODA_DRAWENTIRE;
    item.hwndItem = GetDlgItem(parent, id);
    item.hDC = memory;
    item.rcItem = {0, 0, width, height};
    SendMessageW(parent, WM_DRAWITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&item));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.pixels.push_back(GetPixel(memory, x, y));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(parent, window_dc);
    return out;
}

// The pixels of the text "关闭" in the button's font, drawn unbounded from the top left.
int text_ink(HWND button) {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 120, 60);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Much larger than the 25 x 17 button, so the two characters fit whole and their count can
    // serve as the measure for the button's own text.
    RECT all{0, 0, 120, 60};
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    HGDIOBJ old_font = SelectObject(memory, reinterpret_cast<HGDIOBJ>(SendMessageW(button, WM_GETFONT, 0, 0)));
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, RGB(255, 255, 255));
    DrawTextW(memory, L"关闭", 2, &all, DT_LEFT | DT_TOP | DT_NOPREFIX);
    int ink = 0;
    // Only pure white counts. Smoothed edge pixels blend with the ground and are left out, so the
    // count can be compared with the same text on another back colour.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) ink += GetPixel(memory, x, y) == RGB(255, 255, 255);
    SelectObject(memory, old_font);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ink;
}

// Equal red, green and blue make a grey; the limit of 0xF0 leaves out white and almost white, so
// the text does not count. The form's colour 0xB67527 has the parts 0x27, 0x75 and 0xB6 and is no
// grey.
bool grey(COLORREF c) { return GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c) && GetRValue(c) < 0xF0; }

// The video wallpaper's close control: a 25 x 17 label that takes clicks,
// white text on the form's colour. A push button's bevel takes its edges
// and cuts its text.
TEST(Win32Controls, ALabelLookButtonIsDrawnWholeWithoutAFrameAndTakesClicks) {
    constexpr COLORREF kForm = 0xB67527, kWhite = 0xFFFFFF;
    Form form;
    ControlId label = 0;
    Drawn as_label, as_push, transparent;
    int ink = 0;
    DWORD type = 0;
    run_app([&](AppHandle& h) {
        make_form(h, form);
        auto& c = *form.controls;
        ASSERT_TRUE(c.set_background(kForm).ok());
        label = c.add_button("关闭", {10, 10, 25, 17}, ButtonLook::Label).value();
        const ControlId push = c.add_button("关闭", {50, 10, 25, 17}).value();
        const ControlId bare = c.add_button("关闭", {90, 10, 25, 17}, ButtonLook::Label).value();
        ASSERT_TRUE(c.set_colours(label, kForm, kWhite).ok());
        ASSERT_TRUE(c.set_colours(push, kForm, kWhite).ok());
        ASSERT_TRUE(c.set_colours(bare, std::nullopt, kWhite).ok());
        // The kind of button is a number in the low bits of the style and not a set of flags, so
        // it is masked out and compared as a whole.
        type = static_cast<DWORD>(GetWindowLongPtrW(GetDlgItem(form.hwnd, bare), GWL_STYLE)) & BS_TYPEMASK;
        as_label = draw_button(form.hwnd, label, 25, 17);
        as_push = draw_button(form.hwnd, push, 25, 17);
        transparent = draw_button(form.hwnd, bare, 25, 17);
        ink = text_ink(GetDlgItem(form.hwnd, label));
        SendMessageW(GetDlgItem(form.hwnd, label), BM_CLICK, 0, 0);
        (void)h.post_after(200ms, [h] { h.exit(0); });
    });
    EXPECT_EQ(type, static_cast<DWORD>(BS_OWNERDRAW));
    // A frame's shadow: grey along the bottom and right edges (white text on blue blends to no grey).
    auto bevelled = [](const Drawn& d) {
        bool any = false;
        for (int x = 0; x < d.width; ++x) any = any || grey(d.at(x, d.height - 1));
        for (int y = 0; y < d.height; ++y) any = any || grey(d.at(d.width - 1, y));
        return any;
    };
    EXPECT_TRUE(bevelled(as_push)) << "the push look keeps its frame";
    EXPECT_FALSE(bevelled(as_label));
    // The corner of the bottom edge has the plain back colour, so the label look fills its
    // rectangle right to the edge.
    EXPECT_EQ(as_label.at(0, as_label.height - 1), kForm);
    EXPECT_EQ(transparent.at(0, transparent.height - 1), kForm) << "without a back colour: the window's beneath";
    // Without any ink the comparison below would hold for a button that draws no text at all, as 0
    // == 0.
    ASSERT_GT(ink, 0);
    // Text that the small button cuts off would leave fewer white pixels than the same text drawn
    // with room to spare.
    EXPECT_EQ(std::count(as_label.pixels.begin(), as_label.pixels.end(), kWhite), ink) << "the text drawn whole";
    int clicks = 0;
    for (const auto& e : form.events) clicks += e.kind == ControlEvent::Kind::Clicked && e.control == label;
    EXPECT_EQ(clicks, 1);
}

TEST(Win32Controls, ListRowsCellsSelectionAndActivation) {
    Form form;
    ControlId list = 0;
    run_app([&](AppHandle& h) {
        make_form(h, form);
        auto& c = *form.controls;
        list = c.add_list_view({0, 0, 380, 200}, {.grid_lines = true, .full_row_select = true, .background = 0xEEEEEE},
                               {{"名称", 120}, {"大小", 80}, {"状态", 80}})
                   .value();
        const HWND lv = GetDlgItem(form.hwnd, list);
        ASSERT_TRUE(lv);
        EXPECT_EQ(SendMessageW(lv, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & (LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT),
                  LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
        EXPECT_EQ(SendMessageW(lv, LVM_GETBKCOLOR, 0, 0), 0xEEEEEE);

        ASSERT_TRUE(c.set_redraw(list, false).ok());
        ASSERT_TRUE(c.insert_row(list, 0, {"b.mp4", "2 MB"}).ok());
        // Inserted at 0 as well, so it pushes "b.mp4" down to row 1.
        ASSERT_TRUE(c.insert_row(list, 0, {"视频.mp4", "1 MB", "下载中"}).ok());
        // Index 2 equals the number of rows so far, which appends; a row given no cells is still a
        // row, with empty text.
        ASSERT_TRUE(c.insert_row(list, 2, {}).ok());
        // Row 1 was inserted with two cells, so this fills a third one that had been left out.
        ASSERT_TRUE(c.set_cell(list, 1, 2, "完成").ok());
        ASSERT_TRUE(c.set_redraw(list, true).ok());
        ASSERT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 3);
        EXPECT_EQ(cell(lv, 0, 0), "视频.mp4");
        EXPECT_EQ(cell(lv, 0, 2), "下载中");
        EXPECT_EQ(cell(lv, 1, 0), "b.mp4");
        EXPECT_EQ(cell(lv, 1, 2), "完成");
        EXPECT_EQ(cell(lv, 2, 0), "");

        // With three rows and three columns, cells run from 0 to 2 each way. An insert may also
        // name the place right after the last row, so 4 is the first index it must refuse.
        const std::pair<yat::Status, std::string> refused[] = {
            {c.insert_row(list, 4, {"x"}), "row index out of range"},
            {c.insert_row(list, 0, {"1", "2", "3", "4"}), "more cells than columns"},
            {c.set_cell(list, 3, 0, "x"), "cell out of range"},
            {c.set_cell(list, 0, 3, "x"), "cell out of range"},
        };
        for (const auto& [st, text] : refused) EXPECT_EQ(st.ok() ? "" : st.error(), text);

        EXPECT_EQ(c.first_selected(list).value(), std::nullopt);
        LVITEMW state{};
        // The mask says which state bits the message may change and the state gives their new
        // values; both are the selected bit, so the others stay as they are.
        state.stateMask = state.state = LVIS_SELECTED;
        SendMessageW(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
        EXPECT_EQ(c.first_selected(list).value(), std::optional<std::size_t>(1));

        // A double-click on row 1 activates it.
        RECT row{};
        // The message reads from left which part of the row is wanted, then overwrites the whole
        // rectangle with the answer.
        row.left = LVIR_BOUNDS;
        SendMessageW(lv, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
        const LPARAM at = MAKELPARAM(row.left + 10, (row.top + row.bottom) / 2);
        // The system reports a double-click as down, up, double-click, up, and the list gets the
        // same order here. The point is in client coordinates, 10 pixels in from the row's left
        // and halfway down.
        SendMessageW(lv, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(lv, WM_LBUTTONUP, 0, at);
        SendMessageW(lv, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        SendMessageW(lv, WM_LBUTTONUP, 0, at);

        ASSERT_TRUE(c.delete_all_rows(list).ok());
        EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 0);
        // The selected row went with the others, so the earlier answer of 1 must not linger.
        EXPECT_EQ(c.first_selected(list).value(), std::nullopt);
        h.exit(0);
    });
    std::vector<std::int32_t> activated;
    for (const auto& e : form.events) {
        if (e.kind == ControlEvent::Kind::ItemActivated) {
            EXPECT_EQ(e.control, list);
            activated.push_back(e.item);
        }
    }
    // Exactly one activation is expected, with the row's index: the first, single click must not
    // count as one.
    EXPECT_EQ(activated, std::vector<std::int32_t>{1});
}

}  // namespace
