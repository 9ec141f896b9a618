#pragma once
// Decodes title-bar icon files into 8-bit RGBA pixels. The format is told by
// the content, not the name: PNG data, or an ICO container whose best entry
// holds PNG data or a device-independent bitmap.
#include <string_view>

#include "common/result.h"
#include "platform/window.h"

namespace yat::web {

Result<platform::Icon> decode_icon_image(std::string_view bytes);

}  // namespace yat::web
