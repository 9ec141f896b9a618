// A stand-in for the desktop shell on wine's desktop, which has none: the
// window tree the programs' placement searches (Progman "Program Manager"
// holding SHELLDLL_DefView with its SysListView32 of icons), and on message
// 0x052C the WorkerW layer behind the icons, in one of the two layouts the
// shell makes:
//   progman    a WorkerW child of Progman after its SHELLDLL_DefView
//   top-level  SHELLDLL_DefView moved into a top-level WorkerW, and an empty
//              top-level WorkerW right after it in Z order
// The layer paints the system wallpaper (read again on WM_SETTINGCHANGE), as
// the shell does; the icon view is a strip on the left, so what is placed in
// the layer shows beside it. Prints "ready" once the tree stands; with
// "layer", the layer stands by then too, as in a shell that has run a while.
//   desktop_standin progman|top-level [layer] [SECONDS]
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#include "platform/desktop_tree.h"
#include "testing/win32/standin_marks.h"

namespace {

constexpr int kIconStrip = 96;  // the icon view's width
constexpr COLORREF kDesktopColour = RGB(0, 128, 128);
constexpr COLORREF kLayerColour = RGB(16, 48, 64);

enum class Layout { Progman, TopLevel };

struct Shell {
    Layout layout = Layout::Progman;
    int width = 0, height = 0;
    HWND progman = nullptr, view = nullptr, icons = nullptr;
    HWND layer = nullptr;      // the WorkerW behind the icons
    HWND view_host = nullptr;  // the top-level WorkerW holding the icon view
    // The system wallpaper, top-down BGRA.
    std::vector<unsigned char> wallpaper;
    int wallpaper_w = 0, wallpaper_h = 0;
};
Shell shell;

// The setting as stored: wine keeps each process's own copy of what
// SPI_GETDESKWALLPAPER answered first, so another process's change would go
// unseen.
void load_wallpaper() {
    shell.wallpaper.clear();
    wchar_t path[MAX_PATH] = {};
    DWORD size = sizeof path;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"Wallpaper", RRF_RT_REG_SZ, nullptr, path, &size) !=
            ERROR_SUCCESS &&
        !SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0))
        return;
    if (!path[0]) return;
    FILE* f = _wfopen(path, L"rb");
    if (!f) return;
    int w = 0, h = 0, n = 0;
    unsigned char* rgba = stbi_load_from_file(f, &w, &h, &n, 4);
    std::fclose(f);
    if (!rgba) return;
    shell.wallpaper.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < shell.wallpaper.size(); i += 4) {
        shell.wallpaper[i] = rgba[i + 2];
        shell.wallpaper[i + 1] = rgba[i + 1];
        shell.wallpaper[i + 2] = rgba[i];
        shell.wallpaper[i + 3] = 255;
    }
    shell.wallpaper_w = w;
    shell.wallpaper_h = h;
    stbi_image_free(rgba);
}

// The wallpaper stretched over the window, or the plain colour without one.
void paint_wallpaper(HWND hwnd, HDC dc, COLORREF plain) {
    RECT client;
    GetClientRect(hwnd, &client);
    if (shell.wallpaper.empty()) {
        HBRUSH brush = CreateSolidBrush(plain);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        return;
    }
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), shell.wallpaper_w, -shell.wallpaper_h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, shell.wallpaper_w, shell.wallpaper_h,
                  shell.wallpaper.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

HWND make(const wchar_t* cls, const wchar_t* title, DWORD style, int x, int y, int w, int h, HWND parent) {
    const DWORD ex = parent ? 0 : WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
    return CreateWindowExW(ex, cls, title, style | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, x, y, w, h, parent,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Each to the bottom in turn: the first ends above the others, all below every other window.
void to_bottom(std::initializer_list<HWND> top_down) {
    for (HWND h : top_down) SetWindowPos(h, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void spawn_layer() {
    if (shell.layer) return;  // the shell makes the layer once; the message comes three times
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    if (shell.layout == Layout::Progman) {
        shell.layer = make(L"WorkerW", L"", WS_CHILD, 0, 0, shell.width, shell.height, shell.progman);
        SetWindowPos(shell.layer, shell.view, 0, 0, 0, 0, keep);
    } else {
        shell.layer = make(L"WorkerW", L"", WS_POPUP, 0, 0, shell.width, shell.height, nullptr);
        shell.view_host = make(L"WorkerW", L"", WS_POPUP, 0, 0, kIconStrip, shell.height, nullptr);
        SetParent(shell.view, shell.view_host);
        SetWindowPos(shell.view, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        to_bottom({shell.view_host});
        SetWindowPos(shell.layer, shell.view_host, 0, 0, 0, 0, keep);
        SetWindowPos(shell.progman, shell.layer, 0, 0, 0, 0, keep);
    }
    // For tests: the layer stands (a slow shell can outlast the sender's time-out).
    SetPropW(shell.progman, kStandinLayerMadeProperty, reinterpret_cast<HANDLE>(1));
}

LRESULT CALLBACK shell_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case yat::platform::desktop::kSpawnWorkerMessage:
            if (hwnd == shell.progman) spawn_layer();
            return 0;
        case WM_SETTINGCHANGE:
            if (hwnd == shell.progman && wparam == SPI_SETDESKWALLPAPER) {
                load_wallpaper();
                if (shell.layer) InvalidateRect(shell.layer, nullptr, TRUE);
                InvalidateRect(shell.progman, nullptr, TRUE);
            }
            return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            // Once a window of another process is placed in the layer, the
            // layer paints no more: wine sends a window's painted surface
            // to the screen by rectangles, over what that window draws.
            if (!(hwnd == shell.layer && GetWindow(hwnd, GW_CHILD)))
                paint_wallpaper(hwnd, dc, hwnd == shell.layer ? kLayerColour : kDesktopColour);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
        case WM_CLOSE: return 0;  // the shell stays
        default: return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

bool build_tree() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    for (const wchar_t* cls : {L"Progman", L"WorkerW", L"SHELLDLL_DefView"}) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = shell_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        wc.lpszClassName = cls;
        if (!RegisterClassW(&wc)) return false;
    }
    INITCOMMONCONTROLSEX init{sizeof init, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&init);
    shell.width = GetSystemMetrics(SM_CXSCREEN);
    shell.height = GetSystemMetrics(SM_CYSCREEN);
    load_wallpaper();
    // Titled last: a search by the title finds the whole tree.
    shell.progman = make(L"Progman", L"", WS_POPUP, 0, 0, shell.width, shell.height, nullptr);
    if (!shell.progman) return false;
    shell.view = make(L"SHELLDLL_DefView", L"", WS_CHILD, 0, 0, kIconStrip, shell.height, shell.progman);
    shell.icons = make(WC_LISTVIEWW, L"FolderView", WS_CHILD | LVS_ICON, 0, 0, kIconStrip, shell.height, shell.view);
    if (!shell.view || !shell.icons) return false;
    SendMessageW(shell.icons, LVM_SETBKCOLOR, 0, kDesktopColour);
    SendMessageW(shell.icons, LVM_SETTEXTBKCOLOR, 0, kDesktopColour);
    SendMessageW(shell.icons, LVM_SETTEXTCOLOR, 0, RGB(255, 255, 255));
    int row = 0;
    for (const wchar_t* name : {L"Recycle Bin", L"This PC"}) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row++;
        item.pszText = const_cast<wchar_t*>(name);
        SendMessageW(shell.icons, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    to_bottom({shell.progman});
    SetWindowTextW(shell.progman, L"Program Manager");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string layout = argc > 1 ? argv[1] : "";
    if (layout != "progman" && layout != "top-level") {
        std::fprintf(stderr, "usage: desktop_standin progman|top-level [layer] [SECONDS]\n");
        return 2;
    }
    shell.layout = layout == "progman" ? Layout::Progman : Layout::TopLevel;
    if (FindWindowW(L"Progman", nullptr)) {  // one shell at a time
        std::fprintf(stderr, "a Progman window is already there\n");
        return 1;
    }
    if (!build_tree()) {
        std::fprintf(stderr, "the window tree could not be made (error %lu)\n", GetLastError());
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "layer") == 0) {
            spawn_layer();
        } else {
            SetTimer(nullptr, 0, static_cast<UINT>(std::atoi(argv[i])) * 1000, nullptr);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && !msg.hwnd) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
