// The smoke tests' hands and eyes on the wine desktop: screenshots of the
// virtual screen, single pixels, a test pattern window, the mouse, the
// clipboard, the wallpaper setting, windows by class (top-level first, then
// any placed inside another) and the whole window tree.
//   win_probe shot FILE.png | pixel X Y | pattern X Y SIDE SECONDS
//   win_probe move X Y | down | up | clipboard | wallpaper | find CLASS | children CLASS | tree
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

// Sizes first, then converts. With length -1 the count includes the terminator: L"ab" gives n = 3
// and a string of 2, and the second call writes its final zero onto the string's own terminator. A
// failed conversion (n = 0) and an empty text (n = 1) both give an empty string.
std::string utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

int shot(const char* path) {
    // The virtual screen spans all monitors; its origin is negative when one stands left of or
    // above the primary, so the copy below starts at x, y and not at 0, 0.
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    // The negative height makes the rows run top-down, as the PNG writer expects them. At 32 bits
    // a pixel the rows need no padding, so the pixels can be read as one run.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, x, y, SRCCOPY);
    // GDI may batch its calls; the copy must be finished before the bits are read directly.
    GdiFlush();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    const auto* bgra = static_cast<const unsigned char*>(bits);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
        // Blue comes first in the bitmap, red first in the PNG, and the fourth byte is dropped:
        // pixel 1 goes from bytes 4 to 6 into bytes 5, 4 and 3.
        rgb[i * 3] = bgra[i * 4 + 2];
        rgb[i * 3 + 1] = bgra[i * 4 + 1];
        rgb[i * 3 + 2] = bgra[i * 4];
    }
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return stbi_write_png(path, w, h, 3, rgb.data(), w * 3) ? 0 : 1;
}

// Four quadrants: red, green, blue, white.
LRESULT CALLBACK pattern_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT c;
        GetClientRect(hwnd, &c);
        // For an odd side the right and lower parts get the spare pixel: 101 splits into 50 and
        // 51. FillRect leaves out the right and bottom edges, so parts sharing an edge do not
        // overlap.
        const int mx = c.right / 2, my = c.bottom / 2;
        const COLORREF colors[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};
        const RECT parts[4] = {{0, 0, mx, my}, {mx, 0, c.right, my}, {0, my, mx, c.bottom}, {mx, my, c.right, c.bottom}};
        for (int i = 0; i < 4; ++i) {
            HBRUSH b = CreateSolidBrush(colors[i]);
            FillRect(dc, &parts[i], b);
            DeleteObject(b);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Shows the window for the given seconds and then ends; the process's exit takes the window away.
// The extended styles keep it off the taskbar and from taking the focus when clicked.
int pattern(int x, int y, int side, int seconds) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = pattern_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"YatTestPattern";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName, L"pattern", WS_POPUP | WS_VISIBLE,
                                x, y, side, side, nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd) return 1;
    SetTimer(hwnd, 1, static_cast<UINT>(seconds) * 1000, nullptr);
    std::printf("ready\n");
    // Output into a pipe is buffered, so without the flush a waiting test would see "ready" only
    // at the end.
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The timer set above is what ends the loop; its message is not dispatched.
        if (msg.message == WM_TIMER) break;
        DispatchMessageW(&msg);
    }
    return 0;
}

// Sends one button event at the cursor's present place. Press and release are separate commands,
// so a drag is "down", then "move", then "up", each its own run.
int button(DWORD flag) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flag;
    return SendInput(1, &in, sizeof in) == 1 ? 0 : 1;
}

int clipboard() {
    if (!OpenClipboard(nullptr)) return 1;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    // The handle stays the clipboard's: it is unlocked but not freed, and the text is printed
    // before the clipboard closes. Without Unicode text nothing is printed and the exit code is 1.
    if (data) {
        std::printf("%s\n", utf8(static_cast<const wchar_t*>(GlobalLock(data))).c_str());
        GlobalUnlock(data);
    }
    CloseClipboard();
    return data ? 0 : 1;
}

}  // namespace

// One line per child window: class, shown (1/0), screen rectangle, text
// (its line breaks shown as spaces).
BOOL CALLBACK print_child(HWND child, LPARAM) {
    wchar_t class_name[256] = {};
    GetClassNameW(child, class_name, 256);
    // One character more than the length, for the terminator; the resize after it cuts the string
    // to what was really copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
    for (auto& c : text)
        if (c == L'\r' || c == L'\n') c = L' ';
    RECT r;
    GetWindowRect(child, &r);
    std::printf("%s\t%d\t%ld %ld %ld %ld\t%s\n", utf8(class_name).c_str(), IsWindowVisible(child) ? 1 : 0, r.left, r.top,
                r.right, r.bottom, utf8(text.c_str()).c_str());
    return TRUE;
}

// A top-level window of the class, else the first window of it inside a visible top-level one.
HWND find_class(const char* name) {
    const std::wstring wide(name, name + std::string(name).size());
    // Hidden top-level windows count here, while the search below skips hidden ones.
    if (HWND top = FindWindowW(wide.c_str(), nullptr)) return top;
    // The callbacks are plain functions that cannot capture, so the name and the result travel
    // through the LPARAM.
    struct Search {
        std::wstring cls;
        HWND found = nullptr;
    } search{wide};
    EnumWindows(
        [](HWND top, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            if (!IsWindowVisible(top)) return TRUE;
            EnumChildWindows(
                top,
                [](HWND child, LPARAM param) -> BOOL {
                    auto& s = *reinterpret_cast<Search*>(param);
                    wchar_t cls[256] = {};
                    GetClassNameW(child, cls, 256);
                    if (s.cls == cls) s.found = child;
                    // FALSE stops the walk through this window's descendants; the outer callback
                    // then returns FALSE as well, so the first match stands.
                    return s.found ? FALSE : TRUE;
                },
                param);
            return s.found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The visible top-level windows in Z order and everything inside them, one
// line each: depth (two spaces a level), handle, class, shown (1/0), screen
// rectangle, text.
void print_tree(HWND hwnd, int depth) {
    // Fixed buffers: a text longer than 255 characters is cut, unlike in print_child.
    wchar_t class_name[256] = {}, text[256] = {};
    GetClassNameW(hwnd, class_name, 256);
    GetWindowTextW(hwnd, text, 256);
    RECT r{};
    GetWindowRect(hwnd, &r);
    // The empty string padded to depth * 2 makes the indent: four spaces at depth 2.
    std::printf("%*s0x%llx\t%s\t%d\t%ld %ld %ld %ld\t%s\n", depth * 2, "",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)), utf8(class_name).c_str(),
                IsWindowVisible(hwnd) ? 1 : 0, r.left, r.top, r.right, r.bottom, utf8(text).c_str());
    // Each window's line comes before those of its children, and siblings follow in Z order,
    // topmost first.
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) print_tree(child, depth + 1);
}

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    // A missing number reads as 0, so "pixel 5" looks at 5, 0.
    auto arg = [&](int i) { return i < argc ? std::atoi(argv[i]) : 0; };
    if (cmd == "shot" && argc == 3) return shot(argv[2]);
    if (cmd == "pixel") {
        HDC dc = GetDC(nullptr);
        const COLORREF c = GetPixel(dc, arg(2), arg(3));
        ReleaseDC(nullptr, dc);
        // A COLORREF keeps red in its lowest byte, so the parts are taken out one by one: 0x0000FF
        // prints as #FF0000.
        std::printf("#%02X%02X%02X\n", GetRValue(c), GetGValue(c), GetBValue(c));
        return 0;
    }
    if (cmd == "pattern") return pattern(arg(2), arg(3), arg(4), arg(5));
    if (cmd == "move") return SetCursorPos(arg(2), arg(3)) ? 0 : 1;
    if (cmd == "down") return button(MOUSEEVENTF_LEFTDOWN);
    if (cmd == "up") return button(MOUSEEVENTF_LEFTUP);
    if (cmd == "clipboard") return clipboard();
    if (cmd == "wallpaper") {
        wchar_t path[MAX_PATH] = {};
        // Each run is a new process, so wine's per-process copy of the first answer cannot be left
        // over from an earlier run.
        if (!SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0)) return 1;
        std::printf("%s\n", utf8(path).c_str());
        return 0;
    }
    if (cmd == "find" && argc == 3) {
        HWND hwnd = find_class(argv[2]);
        if (!hwnd) return 1;
        RECT r;
        GetWindowRect(hwnd, &r);
        std::printf("%ld %ld %ld %ld %d\n", r.left, r.top, r.right, r.bottom, IsWindowVisible(hwnd) ? 1 : 0);
        return 0;
    }
    if (cmd == "children" && argc == 3) {
        HWND hwnd = find_class(argv[2]);
        if (!hwnd) return 1;
        // Goes through grandchildren too, so the list is flat; "tree" is the command that shows
        // the nesting.
        EnumChildWindows(hwnd, print_child, 0);
        return 0;
    }
    if (cmd == "tree") {
        for (HWND top = GetTopWindow(nullptr); top; top = GetWindow(top, GW_HWNDNEXT))
            if (IsWindowVisible(top)) print_tree(top, 0);
        return 0;
    }
    // Also reached when a known command has the wrong number of arguments, such as "find" without
    // a class. Code 2 sets this apart from the 1 of a command that ran and failed.
    std::fprintf(stderr, "usage: win_probe shot|pixel|pattern|move|down|up|clipboard|wallpaper|find|children|tree ...\n");
    return 2;
}
