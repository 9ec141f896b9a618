#pragma once
// What tests read of the hosted media-player controls.
#include <unknwn.h>

#include "platform/media_player.h"

namespace yat::platform::win32 {

// Controls not yet freed, and event sinks still referenced: both 0 once
// every player, or the window it was in, has gone.
int live_media_controls();
int live_media_sinks();
// The hosted control (no reference added); nullptr once it has gone.
IUnknown* media_control(MediaPlayer& player);

}  // namespace yat::platform::win32
