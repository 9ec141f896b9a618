// The Windows Media Player control (IWMPPlayer4), hosted without ATL: each
// player sits in a container child window of its own inside the program's
// window, with a small client site of ours (client site, in-place site and
// frame, ambient properties) and an event sink on _WMPOCXEvents whose
// PlayStateChange is posted to the loop.
#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <olectl.h>
#include <wmp.h>
#include <wmpids.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/media_player.h"
#include "platform/shell.h"
#include "platform/win32/win32_media_player.h"
#include "platform/win32/win32_text.h"

namespace yat::platform::win32 {
namespace {

constexpr const wchar_t* kContainerClass = L"YatMediaPlayerHost";

std::atomic<int> live_controls{0}, live_sinks{0};

// One reference to a COM interface, released when it goes.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** out() {
        reset();
        return &p_;
    }
    void** out_void() { return reinterpret_cast<void**>(out()); }
    // The references left to the object.
    ULONG reset() {
        return p_ ? std::exchange(p_, nullptr)->Release() : 0;
    }

private:
    T* p_ = nullptr;
};

BSTR make_bstr(const std::string& utf8) { return SysAllocString(widen(utf8).c_str()); }

// The DirectShow video renderer's window. Wine's control leaves it at the
// top level (its own frame at the screen's corner, the video at its own
// size) instead of drawing inside the control. It cannot be taken into the
// player's window either: under wine a child of another process's window
// (the shell's WorkerW) gets no drawable, and nothing drawn in it shows.
// So it stays a window of its own, laid over the player's place.
constexpr const wchar_t* kVideoWindowTitle = L"ActiveMovie Window";

bool is_video_window(HWND hwnd) {
    wchar_t title[32] = {};
    GetWindowTextW(hwnd, title, 32);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid == GetCurrentProcessId() && std::wstring_view(title) == kVideoWindowTitle;
}

BOOL CALLBACK collect_video_window(HWND hwnd, LPARAM param) {
    if (is_video_window(hwnd)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
    return TRUE;
}

// What of `window` shows, in screen coordinates: its rectangle cut by each
// ancestor's client area and by the shown windows above it and above each
// ancestor, top-level ones included (wine stacks a top-level window over
// every other whatever its place in the Z order), as a child window is
// clipped. The renderer windows laid over players do not count.
HRGN shown_region(HWND window) {
    RECT r{};
    if (!IsWindowVisible(window) || !GetWindowRect(window, &r)) return CreateRectRgn(0, 0, 0, 0);
    HRGN region = CreateRectRgnIndirect(&r);
    auto cut = [region](const RECT& part, int mode) {
        HRGN other = CreateRectRgnIndirect(&part);
        CombineRgn(region, region, other, mode);
        DeleteObject(other);
    };
    for (HWND w = window; w;) {
        for (HWND above = GetWindow(w, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV))
            if (IsWindowVisible(above) && !is_video_window(above) && GetWindowRect(above, &r)) cut(r, RGN_DIFF);
        if (!(GetWindowLongW(w, GWL_STYLE) & WS_CHILD)) break;
        const HWND parent = GetAncestor(w, GA_PARENT);
        if (!parent || !GetClientRect(parent, &r)) break;
        MapWindowPoints(parent, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
        cut(r, RGN_AND);
        w = parent;
    }
    return region;
}

// A COM object of ours: one reference count for all its interfaces.
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    virtual ~ComObject() = default;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// IDispatch without type information: the control calls by DISPID.
template <class... Interfaces>
class DispatchObject : public ComObject<Interfaces..., IDispatch> {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
};

// The control's site in its container: what in-place activation asks of the
// host, plus the ambient properties a host is asked for.
class Site final : public DispatchObject<IOleClientSite, IOleInPlaceSiteEx, IOleInPlaceFrame> {
public:
    explicit Site(HWND container) : container_(container) {}
    void window_gone() { container_ = nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IOleClientSite)
            *out = static_cast<IOleClientSite*>(this);
        else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite || iid == IID_IOleInPlaceSiteEx)
            *out = static_cast<IOleInPlaceSiteEx*>(this);
        else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
            *out = static_cast<IOleInPlaceFrame*>(this);
        else if (iid == IID_IDispatch)
            *out = static_cast<IDispatch*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (of the in-place site and of the frame alike)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
        if (!out) return E_POINTER;
        *out = container_;
        return container_ ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return container_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                               LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
        if (!frame || !document || !position || !clip || !info) return E_POINTER;
        *frame = static_cast<IOleInPlaceFrame*>(this);
        AddRef();
        *document = nullptr;  // the frame serves as the document window
        RECT client{};
        if (container_) GetClientRect(container_, &client);
        *position = client;
        *clip = client;
        info->fMDIApp = FALSE;
        info->hwndFrame = container_;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

    // IOleInPlaceSiteEx: some controls activate only through it
    HRESULT STDMETHODCALLTYPE OnInPlaceActivateEx(BOOL* no_redraw, DWORD) override {
        if (no_redraw) *no_redraw = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivateEx(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestUIActivate() override { return S_OK; }

    // IOleInPlaceUIWindow: no tool space to give
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS widths) override {
        return widths ? INPLACE_E_NOTOOLSPACE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }

    // IOleInPlaceFrame: no menus, status line or accelerators
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IDispatch: the ambient properties; the control runs in user mode.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        if (!(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
        switch (id) {
            case DISPID_AMBIENT_USERMODE:
                V_VT(result) = VT_BOOL;
                V_BOOL(result) = VARIANT_TRUE;
                return S_OK;
            case DISPID_AMBIENT_SHOWGRABHANDLES:
            case DISPID_AMBIENT_SHOWHATCHING:
                V_VT(result) = VT_BOOL;
                V_BOOL(result) = VARIANT_FALSE;
                return S_OK;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    HWND container_;
};

// The sink of the control's events: PlayStateChange goes to `on_state`.
class EventSink final : public DispatchObject<> {
public:
    explicit EventSink(std::function<void(std::int32_t)> on_state) : on_state_(std::move(on_state)) { ++live_sinks; }
    ~EventSink() override { --live_sinks; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != __uuidof(_WMPOCXEvents)) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        if (id != DISPID_WMPCOREEVENT_PLAYSTATECHANGE || !params || params->cArgs < 1) return S_OK;
        VARIANT state;
        VariantInit(&state);
        if (SUCCEEDED(VariantChangeType(&state, &params->rgvarg[0], 0, VT_I4))) on_state_(V_I4(&state));
        VariantClear(&state);
        return S_OK;
    }

private:
    std::function<void(std::int32_t)> on_state_;
};

LRESULT CALLBACK container_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

Status register_container_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = container_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kContainerClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return os_error(GetLastError());
    return ok_status();
}

// OLE stays initialised for the loop thread's life: a control released as
// the loop's state goes must still find it.
Status ole_ready() {
    thread_local const HRESULT initialised = OleInitialize(nullptr);
    if (FAILED(initialised)) return hresult_error("OleInitialize", initialised);
    return ok_status();
}

class WmpPlayer final : public MediaPlayer, public std::enable_shared_from_this<WmpPlayer> {
public:
    WmpPlayer(std::string name, std::weak_ptr<ShellLoop> loop) : name_(std::move(name)), loop_(std::move(loop)) {}
    ~WmpPlayer() override {
        release_control();
        if (container_) {
            SetWindowLongPtrW(container_, GWLP_USERDATA, 0);
            DestroyWindow(container_);
        }
    }

    Status open(HWND parent);
    // The container is being destroyed with its window: the control goes now.
    void window_gone() {
        release_control();
        container_ = nullptr;
    }

    const std::string& name() const override { return name_; }
    void set_url(const std::string& url) override {
        if (!wmp_) return;
        BSTR text = make_bstr(url);
        if (SUCCEEDED(wmp_->put_URL(text))) failed_play_ = false;  // the new media starts from a fresh graph
        SysFreeString(text);
    }
    void set_ui_mode(const std::string& mode) override {
        if (!wmp_) return;
        BSTR text = make_bstr(mode);
        wmp_->put_uiMode(text);
        SysFreeString(text);
    }
    void set_context_menu(bool enabled) override {
        if (wmp_) wmp_->put_enableContextMenu(enabled ? VARIANT_TRUE : VARIANT_FALSE);
    }
    void set_stretch_to_fit(bool stretch) override {
        if (!wmp_) return;
        wmp_->put_stretchToFit(stretch ? VARIANT_TRUE : VARIANT_FALSE);
        stretch_ = stretch;
        fit_video_window();
    }
    void set_mute(bool mute) override {
        with_settings([mute](IWMPSettings* s) { s->put_mute(mute ? VARIANT_TRUE : VARIANT_FALSE); });
    }
    void set_volume(std::int32_t volume) override {
        with_settings([volume](IWMPSettings* s) { s->put_volume(std::clamp(volume, 0, 100)); });
    }
    void play() override {
        with_controls([this](IWMPControls* c) {
            // A play that failed to open the media can leave a half-built
            // graph that the next play would run (wine's control crashes on
            // it); a stop clears it first.
            if (failed_play_) c->stop();
            const auto before = top_level_video_windows();
            failed_play_ = FAILED(c->play());
            for (HWND made : top_level_video_windows())
                if (std::find(before.begin(), before.end(), made) == before.end()) adopt_video_window(made);
        });
    }
    void pause() override {
        with_controls([](IWMPControls* c) { c->pause(); });
    }
    void stop() override {
        with_controls([](IWMPControls* c) { c->stop(); });
    }
    void close() override {
        if (!wmp_) return;
        wmp_->close();
        failed_play_ = false;
    }

    // A control that cannot answer (wine's does not) is in the state it
    // last reported.
    std::int32_t play_state() override {
        WMPPlayState state = wmppsUndefined;
        if (!wmp_ || FAILED(wmp_->get_playState(&state))) return reported_state_;
        return static_cast<std::int32_t>(state);
    }
    double duration() override {
        if (!wmp_) return 0;
        ComRef<IWMPMedia> media;
        double seconds = 0;
        if (FAILED(wmp_->get_currentMedia(media.out())) || !media || FAILED(media->get_duration(&seconds))) return 0;
        return seconds;
    }
    double current_position() override {
        double seconds = 0;
        with_controls([&seconds](IWMPControls* c) {
            if (FAILED(c->get_currentPosition(&seconds))) seconds = 0;
        });
        return seconds;
    }

    void set_bounds(const Rect& bounds) override {
        if (!container_) return;
        const int width = std::max(0, bounds.right - bounds.left), height = std::max(0, bounds.bottom - bounds.top);
        SetWindowPos(container_, nullptr, bounds.left, bounds.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        fit_video_window();
        if (!ole_) return;
        ComRef<IOleInPlaceObject> in_place;
        if (FAILED(ole_->QueryInterface(IID_IOleInPlaceObject, in_place.out_void()))) return;
        const RECT inside{0, 0, width, height};
        in_place->SetObjectRects(&inside, &inside);
    }

    void on_play_state_change(StateHandler handler) override { handler_ = std::move(handler); }

    IUnknown* control() const { return ole_.get(); }

private:
    // The media's video window made by this play: a borderless window that
    // takes no activation, laid over the player's place from now on.
    void adopt_video_window(HWND video) {
        if (!container_) return;
        natural_ = video_size(video);
        const LONG_PTR style = GetWindowLongPtrW(video, GWL_STYLE);
        SetWindowLongPtrW(video, GWL_STYLE,
                          (style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW | WS_CHILD)) | WS_POPUP);
        SetWindowLongPtrW(video, GWL_EXSTYLE,
                          GetWindowLongPtrW(video, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
        video_ = video;
        ShowWindow(video, SW_SHOWNA);  // before its place: showing raises it
        fit_video_window();
    }
    // The media's own size, or else (wine's control does not tell it) its
    // window's inside: the renderer sized it to the video, though never
    // narrower than a framed window can be (104 pixels inside).
    VideoSize video_size(HWND video) {
        ComRef<IWMPMedia> media;
        long width = 0, height = 0;
        if (wmp_ && SUCCEEDED(wmp_->get_currentMedia(media.out())) && media &&
            SUCCEEDED(media->get_imageSourceWidth(&width)) && SUCCEEDED(media->get_imageSourceHeight(&height)) &&
            width > 0 && height > 0)
            return {static_cast<int>(width), static_cast<int>(height)};
        RECT client{};
        GetClientRect(video, &client);
        return {client.right, client.bottom};
    }
    // The video window takes the video's place in the player's (as the
    // control's stretchToFit would), shows only where the player shows, and
    // sits just above the window the player is in.
    void fit_video_window() {
        if (!video_ || !container_) return;
        if (!IsWindow(video_)) {
            video_ = nullptr;
            return;
        }
        RECT place{};
        GetWindowRect(container_, &place);
        const Rect at = fitted_video_rect({place.left, place.top, place.right, place.bottom}, natural_, stretch_);
        HRGN shown = shown_region(container_);
        OffsetRgn(shown, -at.left, -at.top);
        if (!SetWindowRgn(video_, shown, TRUE)) DeleteObject(shown);
        const HWND above = GetWindow(GetAncestor(container_, GA_ROOT), GW_HWNDPREV);
        const UINT keep_order = above == video_ ? SWP_NOZORDER : 0;
        SetWindowPos(video_, above ? above : HWND_TOP, at.left, at.top, at.right - at.left, at.bottom - at.top,
                     SWP_NOACTIVATE | SWP_FRAMECHANGED | keep_order);
    }

    template <class Work>
    void with_settings(Work work) {
        ComRef<IWMPSettings> settings;
        if (wmp_ && SUCCEEDED(wmp_->get_settings(settings.out())) && settings) work(settings.get());
    }
    template <class Work>
    void with_controls(Work work) {
        ComRef<IWMPControls> controls;
        if (wmp_ && SUCCEEDED(wmp_->get_controls(controls.out())) && controls) work(controls.get());
    }

    // The control may report a change from inside the call that caused it:
    // the handler hears of it on the loop, after that call has returned.
    void state_changed(std::int32_t state) {
        reported_state_ = state;
        auto loop = loop_.lock();
        if (!loop) return;
        std::weak_ptr<WmpPlayer> weak = weak_from_this();
        (void)loop->post([weak, state] {
            auto self = weak.lock();
            if (self && self->handler_) self->handler_(state);
        });
    }

    // Every reference to the control and to our own site and sink goes.
    void release_control() {
        // The renderer's window goes with the control's media; until then it
        // must not stay over the place of a player that is gone.
        if (video_ && IsWindow(video_)) ShowWindow(video_, SW_HIDE);
        video_ = nullptr;
        if (point_) {
            point_->Unadvise(cookie_);
            point_.reset();
        }
        if (wmp_) {
            wmp_->close();
            wmp_.reset();
        }
        if (ole_) {
            ComRef<IOleInPlaceObject> in_place;
            if (SUCCEEDED(ole_->QueryInterface(IID_IOleInPlaceObject, in_place.out_void()))) in_place->InPlaceDeactivate();
            in_place.reset();
            ole_->Close(OLECLOSE_NOSAVE);
            ole_->SetClientSite(nullptr);
            if (ole_.reset() == 0) --live_controls;
        }
        if (site_) {
            site_->window_gone();
            std::exchange(site_, nullptr)->Release();
        }
        if (sink_) std::exchange(sink_, nullptr)->Release();
    }

    const std::string name_;
    std::weak_ptr<ShellLoop> loop_;
    StateHandler handler_;
    HWND container_ = nullptr;
    HWND video_ = nullptr;  // the renderer's window laid over the player
    VideoSize natural_{};   // the video's own size
    bool stretch_ = false;
    Site* site_ = nullptr;
    EventSink* sink_ = nullptr;
    ComRef<IOleObject> ole_;
    ComRef<IWMPPlayer4> wmp_;
    ComRef<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    bool failed_play_ = false;
    std::int32_t reported_state_ = play_state::kUndefined;
};

LRESULT CALLBACK container_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        if (auto* player = reinterpret_cast<WmpPlayer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            player->window_gone();
        }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

Status WmpPlayer::open(HWND parent) {
    if (auto st = register_container_class(); !st) return caused_by("the player's container class", st.failure());
    container_ = CreateWindowExW(0, kContainerClass, widen(name_).c_str(),
                                 WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!container_) return caused_by("the player's container window", os_error(GetLastError()));
    SetWindowLongPtrW(container_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    HRESULT hr = CoCreateInstance(__uuidof(WindowsMediaPlayer), nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                  ole_.out_void());
    if (FAILED(hr)) return hresult_error("CoCreateInstance(CLSID_WindowsMediaPlayer)", hr);
    ++live_controls;
    site_ = new Site(container_);
    if (FAILED(hr = ole_->SetClientSite(site_))) return hresult_error("IOleObject::SetClientSite", hr);
    if (FAILED(hr = ole_->QueryInterface(__uuidof(IWMPPlayer4), wmp_.out_void())))
        return hresult_error("QueryInterface(IWMPPlayer4)", hr);

    // A new URL waits for play, as on the other backends (the program always
    // calls play itself).
    ComRef<IWMPSettings> settings;
    if (FAILED(hr = wmp_->get_settings(settings.out()))) return hresult_error("IWMPPlayer4::get_settings", hr);
    if (FAILED(hr = settings->put_autoStart(VARIANT_FALSE))) return hresult_error("IWMPSettings::put_autoStart", hr);

    RECT client{};
    GetClientRect(container_, &client);
    hr = ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(site_), 0, container_, &client);
    if (FAILED(hr)) return hresult_error("IOleObject::DoVerb(OLEIVERB_INPLACEACTIVATE)", hr);

    std::weak_ptr<WmpPlayer> weak = weak_from_this();
    sink_ = new EventSink([weak](std::int32_t state) {
        if (auto self = weak.lock()) self->state_changed(state);
    });
    ComRef<IConnectionPointContainer> points;
    if (FAILED(hr = ole_->QueryInterface(IID_IConnectionPointContainer, points.out_void())))
        return hresult_error("QueryInterface(IConnectionPointContainer)", hr);
    if (FAILED(hr = points->FindConnectionPoint(__uuidof(_WMPOCXEvents), point_.out())))
        return hresult_error("FindConnectionPoint(_WMPOCXEvents)", hr);
    if (FAILED(hr = point_->Advise(static_cast<IDispatch*>(sink_), &cookie_))) {
        point_.reset();
        return hresult_error("IConnectionPoint::Advise", hr);
    }
    return ok_status();
}

}  // namespace

std::vector<HWND> top_level_video_windows() {
    std::vector<HWND> found;
    EnumWindows(collect_video_window, reinterpret_cast<LPARAM>(&found));
    return found;
}

Rect fitted_video_rect(const Rect& place, VideoSize video, bool stretch) {
    const int width = place.right - place.left, height = place.bottom - place.top;
    if (video.width <= 0 || video.height <= 0) return place;
    int w = video.width, h = video.height;
    // Enlarged only when stretched; a video larger than the place is always
    // made smaller; the video's proportions are kept.
    if (stretch || w > width || h > height) {
        if (static_cast<long long>(width) * h <= static_cast<long long>(height) * w) {
            h = static_cast<int>((static_cast<long long>(h) * width + w / 2) / w);
            w = width;
        } else {
            w = static_cast<int>((static_cast<long long>(w) * height + h / 2) / h);
            h = height;
        }
    }
    const int left = place.left + (width - w) / 2, top = place.top + (height - h) / 2;
    return {left, top, left + w, top + h};
}

int live_media_controls() { return live_controls.load(); }
int live_media_sinks() { return live_sinks.load(); }

IUnknown* media_control(MediaPlayer& player) {
    auto* hosted = dynamic_cast<WmpPlayer*>(&player);
    return hosted ? hosted->control() : nullptr;
}

}  // namespace yat::platform::win32

namespace yat::platform {

Result<std::shared_ptr<MediaPlayer>> create_media_player(const AppHandle& app, std::uintptr_t window,
                                                         const std::string& name) {
    if (!app.on_loop_thread()) return make_error("create_media_player called off the event-loop thread");
    const HWND parent = reinterpret_cast<HWND>(window);
    if (!IsWindow(parent)) return make_error("no window with handle " + std::to_string(window), ErrorKind::NotFound);
    if (auto st = win32::ole_ready(); !st) return st.failure();
    auto player = std::make_shared<win32::WmpPlayer>(name, app.weak());
    if (auto st = player->open(parent); !st) return caused_by("the media player " + name, st.failure());
    return std::shared_ptr<MediaPlayer>(std::move(player));
}

}  // namespace yat::platform
