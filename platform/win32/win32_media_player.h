#pragma once
// What tests read of the hosted media-player controls, and the video's place
// in a player.
#include <unknwn.h>
#include <windows.h>

#include <vector>

#include "platform/media_player.h"

namespace yat::platform::win32 {

// Controls not yet freed, and event sinks still referenced: both 0 once
// every player, or the window it was in, has gone.
int live_media_controls();
int live_media_sinks();
// The hosted control (no reference added); nullptr once it has gone.
IUnknown* media_control(MediaPlayer& player);
// The renderer's windows of this process (made on any of its threads) that
// wine's control leaves at the top level; none on Windows.
std::vector<HWND> top_level_video_windows();

// Where a video of this size shows in a player's place: centred, at its own
// size, made smaller to fit when larger than the place, and enlarged to fit
// when stretched, its proportions kept (the control's stretchToFit).
struct VideoSize {
    int width = 0, height = 0;
};
Rect fitted_video_rect(const Rect& place, VideoSize video, bool stretch);

}  // namespace yat::platform::win32
