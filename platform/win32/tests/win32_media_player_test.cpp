// The hosted media-player control under wine: two players in one window,
// their places and settings, play states reaching the handler on the loop,
// a clip shown in its player's place, and every control released when its
// player or its window goes, an MP4 (H.264 and AAC) played to its end, and
// a player in a window placed in the desktop shell's layer (the stand-in's)
// showing its video stretched over its place beside the icons.
// Media with sound play only where an audio
// device exists; ctest gives wine ALSA's null device
// (testing/win32/alsa_null.conf).
#include <windows.h>
#include <wmp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host_data/desktop_embedding.h"
#include "platform/desktop_tree.h"
#include "platform/media_player.h"
#include "platform/popup_window.h"
#include "platform/screen.h"
#include "platform/shell.h"
#include "platform/win32/win32_media_player.h"
#include "platform/win32/win32_text.h"
#include "temp_folder.h"
#include "testing/patience.h"
#include "win32/standin_shell.h"

using namespace yat::platform;
using namespace std::chrono_literals;
using yat::platform::win32::widen;

namespace {

void put(std::string& s, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

std::string chunk(std::string_view id, const std::string& body) {
    std::string s(id);
    put(s, static_cast<unsigned>(body.size()), 4);
    return s + body;  // every body here has an even size
}

std::string list(std::string_view type, const std::string& body) { return chunk("LIST", std::string(type) + body); }

// One second of red 128x96 frames, 10 a second, beside a silent 8 kHz sound
// track (wine's control plays no video without sound).
std::string red_clip_avi() {
    constexpr unsigned w = 128, h = 96, frame = w * h * 3, frames = 10, sound = 800;
    auto stream_header = [](std::string_view type, std::string_view handler, unsigned rate, unsigned length,
                            unsigned buffer, unsigned sample_size) {
        std::string s = std::string(type) + std::string(handler);
        for (unsigned v : {0u, 0u, 0u, 1u, rate, 0u, length, buffer, 0xFFFFFFFFu, sample_size, 0u, 0u}) put(s, v, 4);
        return s;
    };
    std::string main_header;
    for (unsigned v : {100000u, 0u, 0u, 0x10u, frames, 0u, 2u, frame, w, h, 0u, 0u, 0u, 0u}) put(main_header, v, 4);
    std::string picture;  // BITMAPINFOHEADER, 24 bits
    for (unsigned v : {40u, w, h}) put(picture, v, 4);
    put(picture, 1, 2), put(picture, 24, 2);
    for (unsigned v : {0u, frame, 0u, 0u, 0u, 0u}) put(picture, v, 4);
    std::string pcm;  // WAVEFORMATEX, 8-bit mono
    put(pcm, 1, 2), put(pcm, 1, 2), put(pcm, 8000, 4), put(pcm, 8000, 4), put(pcm, 1, 2), put(pcm, 8, 2), put(pcm, 0, 2);

    std::string red;
    for (unsigned i = 0; i < w * h; ++i) red += std::string("\x00\x00\xFF", 3);  // BGR
    std::string movie, index;
    unsigned offset = 4;
    for (unsigned f = 0; f < frames; ++f) {
        for (const auto& [id, body] : {std::pair<std::string, std::string>{"00db", red}, {"01wb", std::string(sound, '\x80')}}) {
            movie += chunk(id, body);
            index += id, put(index, 0x10, 4), put(index, offset, 4), put(index, static_cast<unsigned>(body.size()), 4);
            offset += 8 + static_cast<unsigned>(body.size());
        }
    }
    const std::string headers =
        chunk("avih", main_header) +
        list("strl", chunk("strh", stream_header("vids", "DIB ", 10, frames, frame, 0)) + chunk("strf", picture)) +
        list("strl", chunk("strh", stream_header("auds", std::string(4, '\0'), 8000, 8000, sound, 1)) + chunk("strf", pcm));
    return chunk("RIFF", "AVI " + list("hdrl", headers) + list("movi", movie) + chunk("idx1", index));
}

// Red as a renderer shows it (its colour conversions may shift it a little).
bool red(Colorref c) {
    const unsigned r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16 & 0xFF;
    return c != kInvalidColor && r > 0xC0 && g < 0x50 && b < 0x50;
}

using Body = std::function<void(AppHandle&, HWND window, std::function<void()> done)>;

// Runs `body` on a fresh loop once a plain window is up; fails the test
// when `done` is not called within `limit`.
void run_in_window(Body body, std::chrono::milliseconds limit = yat::testkit::patience) {
    auto app = AppBuilder::default_builder().end_process_on_exit(false).build({"test.yat", "wmp_test", "1"});
    ASSERT_TRUE(app.ok());
    std::shared_ptr<Window> window;
    auto code = app->run_loop([&](AppHandle& h, const RunEvent& e) {
        if (e.kind != RunEvent::Kind::Ready) return;
        auto made = create_popup_window(
            h, {.class_name = "YatPlayerTest", .title = "players", .position = {940, 540}, .width = 320, .height = 220,
                .topmost = true});  // above the other tests' windows, out of their way
        ASSERT_TRUE(made.ok()) << made.error();
        window = *made;
        (void)h.post_after(limit, [h] {
            ADD_FAILURE() << "timed out";
            h.exit(1);
        });
        body(h, reinterpret_cast<HWND>(window->native_handle().value()), [h] { h.exit(0); });
    });
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, 0);
}

// Calls `then` on the loop once `ready` holds, looking every 20 ms.
void when(const AppHandle& h, std::function<bool()> ready, std::function<void()> then) {
    if (ready()) return then();
    (void)h.post_after(20ms, [h, ready = std::move(ready), then = std::move(then)]() mutable {
        when(h, std::move(ready), std::move(then));
    });
}

HWND container_of(HWND window, const std::string& name) {
    return FindWindowExW(window, nullptr, L"YatMediaPlayerHost", widen(name).c_str());
}

Rect place_in(HWND window, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right, r.bottom};
}

// The settings as the control reports them; a getter that fails leaves its field empty.
struct Reported {
    std::optional<long> volume;
    std::optional<bool> mute, stretch, context_menu;
    std::optional<std::wstring> ui_mode;
};

Reported reported(MediaPlayer& player) {
    Reported out;
    IWMPPlayer4* wmp = nullptr;
    if (FAILED(win32::media_control(player)->QueryInterface(__uuidof(IWMPPlayer4), reinterpret_cast<void**>(&wmp))))
        return out;
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (SUCCEEDED(wmp->get_stretchToFit(&flag))) out.stretch = flag != VARIANT_FALSE;
    if (SUCCEEDED(wmp->get_enableContextMenu(&flag))) out.context_menu = flag != VARIANT_FALSE;
    BSTR mode = nullptr;
    if (SUCCEEDED(wmp->get_uiMode(&mode)) && mode) out.ui_mode = mode;
    SysFreeString(mode);
    IWMPSettings* settings = nullptr;
    if (SUCCEEDED(wmp->get_settings(&settings))) {
        long volume = 0;
        if (SUCCEEDED(settings->get_volume(&volume))) out.volume = volume;
        if (SUCCEEDED(settings->get_mute(&flag))) out.mute = flag != VARIANT_FALSE;
        settings->Release();
    }
    wmp->Release();
    return out;
}

TEST(Win32MediaPlayer, TheVideoTakesItsPlaceAsStretchToFitSays) {
    struct Case {
        Rect place;
        win32::VideoSize video;
        bool stretch;
        Rect expected;
    };
    const Case cases[] = {
        {{0, 0, 160, 120}, {64, 48}, false, {48, 36, 112, 84}},          // its own size, centred
        {{0, 0, 160, 120}, {64, 48}, true, {0, 0, 160, 120}},            // enlarged over the place
        {{10, 20, 1290, 820}, {320, 240}, true, {116, 20, 1183, 820}},   // proportions kept
        {{0, 0, 100, 100}, {400, 200}, false, {0, 25, 100, 75}},         // larger: made smaller
        {{0, 0, 100, 100}, {100, 100}, true, {0, 0, 100, 100}},
        {{5, 5, 50, 50}, {0, 0}, true, {5, 5, 50, 50}},                  // size unknown: the place
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::fitted_video_rect(c.place, c.video, c.stretch), c.expected)
            << c.video.width << "x" << c.video.height << " stretch " << c.stretch;
    }
}

TEST(Win32MediaPlayer, TwoPlayersInOneWindowKeepTheirOwnPlaceAndSettings) {
    run_in_window([](AppHandle& h, HWND window, auto done) {
        auto one = create_media_player(h, reinterpret_cast<std::uintptr_t>(window), "win_player1");
        auto two = create_media_player(h, reinterpret_cast<std::uintptr_t>(window), "win_player2");
        ASSERT_TRUE(one.ok()) << one.failure().full_text();
        ASSERT_TRUE(two.ok()) << two.failure().full_text();
        MediaPlayer& p1 = **one;
        MediaPlayer& p2 = **two;
        EXPECT_EQ(p2.name(), "win_player2");

        const Rect first{0, 0, 120, 90}, second{130, 40, 290, 160}, moved{10, 100, 110, 190};
        p1.set_bounds(first);
        p2.set_bounds(second);
        HWND c1 = container_of(window, "win_player1"), c2 = container_of(window, "win_player2");
        ASSERT_TRUE(c1 && c2 && c1 != c2);
        EXPECT_EQ(place_in(window, c2), second);
        p1.set_bounds(moved);
        EXPECT_EQ(place_in(window, c1), moved);
        EXPECT_EQ(place_in(window, c2), second);
        // The control's own window fills its container.
        HWND control_window = GetWindow(c1, GW_CHILD);
        ASSERT_TRUE(control_window);
        EXPECT_EQ(place_in(c1, control_window), (Rect{0, 0, 100, 90}));

        p1.set_volume(30), p1.set_mute(true), p1.set_ui_mode("none"), p1.set_stretch_to_fit(true), p1.set_context_menu(false);
        p2.set_volume(250), p2.set_mute(false), p2.set_ui_mode("full"), p2.set_stretch_to_fit(false);
        const Reported r1 = reported(p1), r2 = reported(p2);
        // The volume is always reported; the rest where the control keeps it.
        EXPECT_EQ(r1.volume, std::optional<long>(30));
        EXPECT_EQ(r2.volume, std::optional<long>(100));  // clamped to the control's range
        if (r1.mute) {
            EXPECT_TRUE(*r1.mute && !r2.mute.value());
        }
        if (r1.ui_mode) {
            EXPECT_TRUE(*r1.ui_mode == L"none" && r2.ui_mode.value() == L"full");
        }
        if (r1.stretch) {
            EXPECT_TRUE(*r1.stretch && !r2.stretch.value());
        }
        if (r1.context_menu) {
            EXPECT_FALSE(*r1.context_menu);
        }
        done();
    });
}

struct Seen {
    std::int32_t state;
    bool in_call;
    bool on_loop;
};

TEST(Win32MediaPlayer, PlayStatesReachTheHandlerOnTheLoopAfterTheCall) {
    yat::testkit::TempFolder folder("wmp");
    const std::string missing = (folder / "missing.avi").string();
    const std::string clip = folder.write("clip.avi", red_clip_avi()).string();
    std::shared_ptr<MediaPlayer> player;
    std::vector<Seen> seen;
    bool in_call = false;
    double furthest = 0, duration = 0;
    bool red_shown = false;
    auto states = [&seen] {
        std::vector<std::int32_t> out;
        for (const auto& s : seen) out.push_back(s.state);
        return out;
    };
    run_in_window([&](AppHandle& h, HWND window, auto done) {
        auto made = create_media_player(h, reinterpret_cast<std::uintptr_t>(window), "win_player1");
        ASSERT_TRUE(made.ok()) << made.failure().full_text();
        player = *made;
        player->set_bounds({0, 0, 160, 120});
        player->on_play_state_change([&, h](std::int32_t state) {
            seen.push_back({state, in_call, h.on_loop_thread()});
            if (state == play_state::kPlaying) duration = player->duration();
        });

        // A file that is not there never plays; what the program does next is harmless.
        in_call = true;
        player->set_url(missing);
        player->play();
        player->pause();
        player->play();
        EXPECT_EQ(player->current_position(), 0.0);
        EXPECT_EQ(player->duration(), 0.0);
        player->stop();
        player->play();
        in_call = false;
        when(h, [&] { return !seen.empty() && seen.back().state != play_state::kTransitioning; }, [&, h, window, done] {
            const auto order = states();
            EXPECT_EQ(order.front(), play_state::kTransitioning);
            EXPECT_EQ(std::count(order.begin(), order.end(), play_state::kPlaying), 0) << testing::PrintToString(order);
            EXPECT_EQ(player->play_state(), seen.back().state);

            // A playable file runs to its end, shown in the player's place.
            seen.clear();
            in_call = true;
            player->set_url(clip);
            player->play();
            in_call = false;
            when(h,
                 [&, window] {
                     furthest = std::max(furthest, player->current_position());
                     if (player->play_state() == play_state::kPlaying) {
                         POINT middle{80, 60};
                         ClientToScreen(window, &middle);
                         red_shown = red_shown || red(desktop_screen().pixel(middle.x, middle.y));
                     }
                     const auto order = states();
                     return !order.empty() && order.back() == play_state::kStopped &&
                            std::count(order.begin(), order.end(), play_state::kMediaEnded);
                 },
                 done);
        });
    });
    const auto order = states();
    auto playing = std::find(order.begin(), order.end(), play_state::kPlaying);
    ASSERT_NE(playing, order.end()) << testing::PrintToString(order);
    EXPECT_NE(std::find(playing, order.end(), play_state::kMediaEnded), order.end());
    EXPECT_NEAR(duration, 1.0, 0.1);
    EXPECT_GT(furthest, 0.3);
    EXPECT_TRUE(red_shown);
    EXPECT_EQ(player->play_state(), play_state::kStopped);
    for (const auto& s : seen) EXPECT_TRUE(!s.in_call && s.on_loop) << s.state;
    player.reset();
}

std::string red_clip_mp4(const yat::testkit::TempFolder& folder) {
    std::ifstream in(YAT_SOURCE_DIR "/testing/win32/media/red_clip.mp4", std::ios::binary);
    if (!in) return {};
    return folder.write("clip.mp4", std::string(std::istreambuf_iterator<char>(in), {})).string();
}

Rect screen_rect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return {r.left, r.top, r.right, r.bottom};
}

// An H.264 video with an AAC sound track (testing/win32/media/red_clip.mp4:
// one second of red 128x96 frames, 10 a second, made with ffmpeg) plays
// through wine's GStreamer plugins (gstreamer1.0-libav) to its end.
TEST(Win32MediaPlayer, AnH264VideoWithAacSoundPlaysToItsEnd) {
    yat::testkit::TempFolder folder("wmp");
    const std::string clip = red_clip_mp4(folder);
    ASSERT_FALSE(clip.empty()) << "the clip is missing";
    std::shared_ptr<MediaPlayer> player;
    std::vector<std::int32_t> states;
    double furthest = 0, duration = 0;
    run_in_window([&](AppHandle& h, HWND window, auto done) {
        player = create_media_player(h, reinterpret_cast<std::uintptr_t>(window), "win_player1").value();
        player->set_bounds({0, 0, 160, 120});
        player->set_mute(true);
        player->on_play_state_change([&](std::int32_t state) {
            states.push_back(state);
            if (state == play_state::kPlaying) duration = player->duration();
        });
        player->set_url(clip);
        player->play();
        // Wine's control leaves the renderer's window at the top level: it
        // lies over the player's place, the video at its own size in the middle.
        const Rect place = screen_rect(container_of(window, "win_player1"));
        for (HWND video : win32::top_level_video_windows())
            EXPECT_EQ(screen_rect(video), win32::fitted_video_rect(place, {128, 96}, false));
        when(h,
             [&] {
                 furthest = std::max(furthest, player->current_position());
                 return std::count(states.begin(), states.end(), play_state::kMediaEnded) > 0 &&
                        states.back() == play_state::kStopped;
             },
             done);
    });
    EXPECT_NE(std::find(states.begin(), states.end(), play_state::kPlaying), states.end()) << testing::PrintToString(states);
    EXPECT_NEAR(duration, 1.0, 0.1);
    EXPECT_GT(furthest, 0.3);
    player.reset();
}

// A wallpaper's window placed in the shell's layer behind the icons (the
// stand-in's WorkerW, a window of another process): its player's video
// shows over the player's place, stretched, and not over the icon view, in
// both of the shell's layouts (the icon view in Progman beside the layer, or
// in a top-level window of its own above the layer's).
TEST(Win32MediaPlayer, AVideoInTheShellsLayerShowsStretchedOverItsPlaceBesideTheIcons) {
    yat::testkit::TempFolder folder("wmp");
    const std::string clip = red_clip_mp4(folder);
    ASSERT_FALSE(clip.empty()) << "the clip is missing";
    for (const std::wstring layout : {L"progman", L"top-level"}) {
        SCOPED_TRACE(std::string(layout.begin(), layout.end()));
        yat::testkit::StandinShell shell(layout);
        ASSERT_TRUE(shell.progman());
        // Its place stays when the top-level layout moves it into a window of its own.
        HWND icons = FindWindowExW(shell.progman(), nullptr, L"SHELLDLL_DefView", nullptr);
        ASSERT_TRUE(icons);
        const Rect icon_view = screen_rect(icons);
        // 4:3 like the clip, over the icon view's right edge.
        const Rect place{icon_view.right - 60, 100, icon_view.right + 260, 340};
        std::shared_ptr<MediaPlayer> player;
        std::string last = "never playing";
        run_in_window(
            [&](AppHandle& h, HWND window, auto done) {
                auto placed = yat::host_data::embed_into_workerw(
                    native_desktop_tree(), yat::Result<std::uintptr_t>(reinterpret_cast<std::uintptr_t>(window)),
                    {.sleep = [&](auto) { shell.wait_for_layer(); }});
                ASSERT_TRUE(placed.ok()) << "failure kind " << static_cast<int>(placed.failure().kind);
                player = create_media_player(h, reinterpret_cast<std::uintptr_t>(window), "win_player1").value();
                POINT origin{0, 0};
                ClientToScreen(window, &origin);
                player->set_bounds({place.left - origin.x, place.top - origin.y, place.right - origin.x, place.bottom - origin.y});
                player->set_mute(true);
                player->set_stretch_to_fit(true);
                player->set_url(clip);
                player->play();
                auto& screen = desktop_screen();
                const int middle = (place.top + place.bottom) / 2;
                when(h,
                     [&, middle] {
                         const auto state = player->play_state();
                         if (state == play_state::kStopped || state == play_state::kMediaEnded) player->play();  // again
                         if (state != play_state::kPlaying) return false;
                         // The place's corners and middle beside the icons, the icon view beside it, and past its end.
                         const bool shown = red(screen.pixel(icon_view.right + 2, place.top + 2)) &&
                                            red(screen.pixel(place.right - 3, place.top + 2)) &&
                                            red(screen.pixel(icon_view.right + 2, place.bottom - 3)) &&
                                            red(screen.pixel(place.right - 3, place.bottom - 3)) &&
                                            red(screen.pixel((icon_view.right + place.right) / 2, middle));
                         const bool icons_in_front = !red(screen.pixel(icon_view.right - 30, middle));
                         const bool ends_at_its_place = !red(screen.pixel(place.right + 20, middle));
                         last = std::string("video shown ") + (shown ? "yes" : "no") + ", icons in front " +
                                (icons_in_front ? "yes" : "no") + ", nothing past its place " + (ends_at_its_place ? "yes" : "no");
                         return shown && icons_in_front && ends_at_its_place;
                     },
                     done);
            },
            90s);
        if (HasFailure()) ADD_FAILURE() << "last look: " << last;
        player.reset();
    }
}

// A class object that stands in for the control's and makes none.
struct RefusingFactory : IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override {
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

TEST(Win32MediaPlayer, AControlThatCannotBeMadeIsAnErrorNamingItsResult) {
    run_in_window([](AppHandle& h, HWND window, auto done) {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));  // balanced below; the player's own stays
        RefusingFactory factory;
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(__uuidof(WindowsMediaPlayer), &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie),
                  S_OK);
        auto made = create_media_player(h, reinterpret_cast<std::uintptr_t>(window), "win_player1");
        CoRevokeClassObject(cookie);
        OleUninitialize();
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.failure().full_text().rfind(
                      "the media player win_player1: CoCreateInstance(CLSID_WindowsMediaPlayer) failed: HRESULT 0x80040111", 0),
                  0u)
            << made.failure().full_text();
        EXPECT_EQ(container_of(window, "win_player1"), nullptr);
        done();
    });
}

TEST(Win32MediaPlayer, ControlsGoWithTheirPlayerOrTheirWindow) {
    const int controls = win32::live_media_controls(), sinks = win32::live_media_sinks();
    run_in_window([&](AppHandle& h, HWND window, auto done) {
        EXPECT_EQ(create_media_player(h, 12345, "x").failure().kind, yat::ErrorKind::NotFound);
        std::optional<std::string> off_loop;
        std::thread([&] { off_loop = create_media_player(h, reinterpret_cast<std::uintptr_t>(window), "x").error(); }).join();
        EXPECT_EQ(off_loop, "create_media_player called off the event-loop thread");

        auto other = create_popup_window(h, {.class_name = "YatPlayerTest", .title = "other", .position = {400, 40},
                                             .width = 200, .height = 150});
        ASSERT_TRUE(other.ok());
        HWND other_window = reinterpret_cast<HWND>((*other)->native_handle().value());
        auto kept = create_media_player(h, reinterpret_cast<std::uintptr_t>(window), "win_player1").value();
        auto orphan = create_media_player(h, reinterpret_cast<std::uintptr_t>(other_window), "win_player2").value();
        EXPECT_EQ(win32::live_media_controls(), controls + 2);
        EXPECT_EQ(win32::live_media_sinks(), sinks + 2);

        ASSERT_TRUE((*other)->close().ok());
        when(h, [other_window] { return !IsWindow(other_window); }, [&, window, kept, orphan, done]() mutable {
            EXPECT_EQ(win32::media_control(*orphan), nullptr);
            EXPECT_EQ(win32::live_media_controls(), controls + 1);
            EXPECT_EQ(win32::live_media_sinks(), sinks + 1);
            // A player whose window went takes calls and does nothing.
            orphan->set_url("C:\\nothing.avi");
            orphan->play();
            orphan->set_bounds({0, 0, 10, 10});
            EXPECT_EQ(orphan->duration(), 0.0);
            orphan.reset();

            kept.reset();
            EXPECT_EQ(container_of(window, "win_player1"), nullptr);
            EXPECT_EQ(win32::live_media_controls(), controls);
            EXPECT_EQ(win32::live_media_sinks(), sinks);
            done();
        });
    });
}

}  // namespace
