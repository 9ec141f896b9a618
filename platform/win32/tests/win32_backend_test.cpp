// The Win32 backend under wine: the message loop with timers, a painted
// window on the screen, the named mutex, the clipboard and the wallpaper
// setting, each checked through the system's own calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/canvas.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/named_mutex.h"
#include "platform/popup_window.h"
#include "platform/screen.h"
#include "platform/shell.h"
#include "platform/wallpaper_setting.h"
#include "platform/win32/win32_canvas.h"
#include "platform/win32/win32_text.h"

using namespace yat::platform;
using namespace std::chrono_literals;

namespace {

// Reads the clipboard through the system's calls alone, so the check does not lean on the code
// under test. An empty result means that the clipboard could not be opened or holds no Unicode
// text.
std::wstring clipboard_text() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        // The text is copied while the memory is locked. The handle still belongs to the
        // clipboard, so it is unlocked but not freed.
        text = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

TEST(Win32Backend, PaintedWindowOnTheLoopWithTimers) {
    // The test process has to live on after the loop ends, so that the code from run_loop can be
    // checked.
    auto app = AppBuilder::default_builder().end_process_on_exit(false).build({"test.yat", "win32_test", "1"});
    ASSERT_TRUE(app.ok());
    std::shared_ptr<Window> window;
    int paints = 0;
    bool destroyed = false;
    std::optional<Colorref> seen;
    yat::Status gone = yat::ok_status();
    auto handle = app->handle();
    auto code = app->run_loop([&](AppHandle& h, const RunEvent& e) {
        if (e.kind != RunEvent::Kind::Ready) return;
        PopupSettings settings{.class_name = "YatBackendTest", .title = "test", .position = {60, 60}, .width = 80, .height = 60,
                               .topmost = true};
        window = create_popup_window(h, settings).value();
        ASSERT_TRUE(window->set_message_handler([&](WindowMessage& m) {
            if (m.kind == WindowMessage::Kind::Paint) {
                m.canvas->fill_rect({0, 0, 80, 60}, 0x0000FF);  // red as a COLORREF
                ++paints;
            }
            if (m.kind == WindowMessage::Kind::Destroyed) destroyed = true;
        }).ok());
        ASSERT_TRUE(window->show_no_activate().ok());
        ASSERT_TRUE(window->invalidate().ok());
        // Painting happens while the loop waits for its timer.
        (void)h.post_after(300ms, [&, h] {
            // The window starts at (60, 60) and measures 80 x 60, so its centre is at 60 + 40 =
            // 100 and 60 + 30 = 90.
            seen = desktop_screen().pixel(100, 90);
            (void)window->close();
            (void)h.post_after(50ms, [&, h] {
                // The shared pointer still holds the Window object here, but its system window
                // went with the close, so the call must come back with an error.
                gone = window->invalidate();
                h.exit(7);
            });
        });
    });
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, 7);
    EXPECT_GE(paints, 1);
    EXPECT_EQ(seen, std::optional<Colorref>(0x0000FF));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(gone.ok() ? "" : gone.error(), "the window no longer exists");
    // Off the loop thread, window calls are refused.
    yat::Status st = yat::ok_status();
    // The window is gone by now as well, yet the expected error names the thread: the thread is
    // checked before the window. The join makes sure that st is written before it is read.
    std::thread([&] { st = window->invalidate(); }).join();
    EXPECT_EQ(st.ok() ? "" : st.error(), "invalidate called off the event-loop thread");
}

// Records, as the window's last message comes, whether the window still
// names the object that the backend keeps for it.
WNDPROC backend_proc = nullptr;
// Stays empty if WM_NCDESTROY never reaches watching_proc, which the test can so tell from a
// property still there (true) or already taken away (false).
std::optional<bool> named_at_last_message;
LRESULT CALLBACK watching_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The property is looked up before the message is passed on, so it must have been removed
    // during an earlier message and not in the backend's answer to this one.
    if (message == WM_NCDESTROY) named_at_last_message = GetPropW(hwnd, L"YatWindow") != nullptr;
    return CallWindowProcW(backend_proc, hwnd, message, wparam, lparam);
}

// A window whose last reference goes with its Destroyed message is freed
// then: the messages after it must not reach the freed object.
TEST(Win32Backend, AWindowDroppedWhenDestroyedGetsNoLaterMessages) {
    auto app = AppBuilder::default_builder().end_process_on_exit(false).build({"test.yat", "win32_test", "1"});
    ASSERT_TRUE(app.ok());
    // Watches the object without keeping it alive; it has expired once the last shared reference
    // is gone.
    std::weak_ptr<Window> weak;
    auto code = app->run_loop([&](AppHandle& h, const RunEvent& e) {
        if (e.kind != RunEvent::Kind::Ready) return;
        PopupSettings settings{.class_name = "YatDroppedTest", .title = "dropped", .position = {60, 60}, .width = 80,
                               .height = 60};
        auto window = create_popup_window(h, settings).value();
        weak = window;
        auto hwnd = reinterpret_cast<HWND>(window->native_handle().value());
        // The only reference lives in the handler and goes with the Destroyed message.
        auto held = std::make_shared<std::shared_ptr<Window>>(window);
        ASSERT_TRUE(window->set_message_handler([held](WindowMessage& m) {
            if (m.kind == WindowMessage::Kind::Destroyed) held->reset();
        }).ok());
        // Drops the local reference, so that the one in held is the last and its reset frees the
        // window.
        window.reset();
        // SetWindowLongPtrW returns the procedure it replaces, and watching_proc needs that one to
        // pass messages on to the backend.
        backend_proc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watching_proc)));
        // DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it returns, so the handler and
        // watching_proc have both run by the time the loop is told to exit.
        DestroyWindow(hwnd);  // as the system does, e.g. when the owner goes
        h.exit(3);
    });
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, 3);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(named_at_last_message, std::optional<bool>(false));
}

TEST(Win32Backend, NamedMutexMarksTheOneCopy) {
    auto first = NamedMutex::create("Local\\yat_backend_test_mutex");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_FALSE(first->already_existed());
    auto second = NamedMutex::create("Local\\yat_backend_test_mutex");
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->already_existed());
    first->close();
    // The old value of second is still in place while create runs. Expecting a new mutex here
    // therefore also means that a copy which found the name taken does not keep it alive.
    second = NamedMutex::create("Local\\yat_backend_test_mutex");
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->already_existed());
    // The explicit length of 3 carries the zero byte into the view. Windows ends a name at the
    // first NUL, so without a refusal this would quietly become the mutex "a".
    EXPECT_FALSE(NamedMutex::create(std::string_view("a\0b", 3)).ok());
}

TEST(Win32Backend, ClipboardTakesUnicodeText) {
    ASSERT_TRUE(desktop_clipboard().set_text("颜色 #FF0000").ok());
    EXPECT_EQ(clipboard_text(), L"颜色 #FF0000");
}

TEST(Win32Backend, WallpaperSettingReadsBack) {
    const std::string path = "C:\\windows\\壁纸.png";
    EXPECT_EQ(native_wallpaper_setting().set_desktop_wallpaper(path), std::nullopt);
    wchar_t back[MAX_PATH] = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, back, 0));
    // The system hands the path back in UTF-16, so it is narrowed to UTF-8 to compare; the Chinese
    // characters show that nothing was lost on the way.
    EXPECT_EQ(yat::platform::win32::narrow(back), path);
}

TEST(Win32Backend, MessageBoxReturnsOnceClosed) {
    // The user: presses OK once the box is up.
    std::thread user([] {
        // message_box blocks the test's own thread, so a second thread has to close the box. It
        // looks every 50 ms and at most 200 times, about 10 s in all.
        for (int i = 0; i < 200; ++i) {
            if (HWND box = FindWindowW(L"#32770", L"提示")) {
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(50);
        }
    });
    auto st = desktop_dialogs().message_box("视频文件不存在", "提示", 0, MessageBoxIcon::Warning);
    user.join();
    EXPECT_TRUE(st.ok()) << st.error();
}

TEST(Win32Backend, TextRoundTripsThroughUtf16) {
    using yat::platform::win32::narrow;
    using yat::platform::win32::widen;
    // U+1F600 lies above 0xFFFF and needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose
    // upper ten bits give 0xD800 + 0x3D and whose lower ten give 0xDC00 + 0x200.
    EXPECT_EQ(widen("壁\U0001F600"), L"壁\xD83D\xDE00");
    // The byte 0xFF cannot occur in UTF-8, so it turns into the replacement character U+FFFD
    // instead of failing the conversion.
    EXPECT_EQ(narrow(widen("a\xFF")), "a\uFFFD");
    EXPECT_EQ(narrow(L""), "");
}

// The window icon goes to the system as an icon and comes back as pixels
// (the shell's default window icon).
TEST(Win32Backend, IconPixelsRoundTrip) {
    // The alphas are 255, 128, 0 and 255. The half-transparent green and the invisible blue must
    // come back unchanged, so colours may be neither multiplied by alpha nor cleared where alpha
    // is 0.
    const yat::RgbaImage image{{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255}, 2, 2};
    HICON icon = yat::platform::win32::icon_from_rgba(image);
    ASSERT_TRUE(icon);
    auto back = yat::platform::win32::rgba_from_icon(icon);
    DestroyIcon(icon);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 2u);
    EXPECT_EQ(back->height, 2u);
    EXPECT_EQ(back->rgba, image.rgba);
    EXPECT_FALSE(yat::platform::win32::rgba_from_icon(nullptr));
}

}  // namespace

namespace {

std::filesystem::path fresh_folder(const wchar_t* tag) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    auto dir = std::filesystem::path(temp) / (std::wstring(tag) + std::to_wstring(GetCurrentProcessId()));
    // The process id keeps runs at the same time apart; an earlier run with the same id may have
    // left a folder, so it is cleared first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(Win32Backend, WholeFilesOnlyFromRegularFilesUnderTheLimit) {
    const auto dir = fresh_folder(L"yat-file-");
    const auto file = dir / L"配置.ini";
    // A result that tests true is a failure here, while write_file, append_file and remove_file
    // below test true on success.
    ASSERT_FALSE(replace_file_durably(file, dir / L"配置.ini.tmp", "[config]\r\nvalue=1\r\n"));
    EXPECT_EQ(read_file(file).value(), "[config]\r\nvalue=1\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir / L"配置.ini.tmp"));

    // Keeps only the tail with the code, such as " (os error 2)", because the words before it come
    // from the system and can differ with its language.
    const auto code_of = [](const yat::Result<std::string>& r) {
        const auto at = r.error().rfind(" (os error ");
        return at == std::string::npos ? std::string("?") : r.error().substr(at);
    };
    SystemError why;
    EXPECT_EQ(code_of(read_file(dir / L"missing", &why)), " (os error 2)");
    EXPECT_EQ(why.code, 2u);
    EXPECT_EQ(read_file(dir / L"missing").error(), why.text + " (os error 2)");
    EXPECT_EQ(code_of(read_file(dir)), " (os error 5)");        // a folder
    EXPECT_EQ(code_of(read_file(L"NUL")), " (os error 87)");    // a device
    {
        HANDLE h = CreateFileW((dir / L"huge").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end{};
        // One byte over the limit is the smallest size that must be refused. Only the end of the
        // file is moved, so no content has to be written.
        end.QuadPart = kWholeFileLimit + 1;
        SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
        SetEndOfFile(h);
        // The file was opened with share mode 0, so it must be closed before read_file opens it,
        // or a sharing error would come instead of the size error.
        CloseHandle(h);
    }
    EXPECT_EQ(code_of(read_file(dir / L"huge")), " (os error 223)");

    // Whole-file writes replace a file's content; a folder or device is refused.
    ASSERT_TRUE(write_file(dir / L"written", "a longer first content"));
    // The second text is shorter on purpose: without truncation the file would read "ablonger
    // first content" before the append.
    ASSERT_TRUE(write_file(dir / L"written", "ab"));
    ASSERT_TRUE(append_file(dir / L"written", "c"));
    EXPECT_EQ(read_file(dir / L"written").value(), "abc");
    EXPECT_EQ(code_of(yat::Result<std::string>(write_file(dir, "x").failure())), " (os error 5)");
    EXPECT_EQ(code_of(yat::Result<std::string>(write_file(L"NUL", "x").failure())), " (os error 87)");

    ASSERT_TRUE(remove_file(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(code_of(yat::Result<std::string>(remove_file(file).failure())), " (os error 2)");
    std::filesystem::remove_all(dir);
}

}  // namespace
