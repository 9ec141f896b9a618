#include "platform/linux/xdg_opener.h"

#include "platform/process.h"

namespace yat::platform::linux_desktop {

Status XdgOpener::open(const std::string& target) {
    // A target that starts with '-' would read as an option of the opener.
    if (target.empty() || target.front() == '-') return make_error("not a folder or web address: " + target);
    ProcessSpec desc;
    desc.program = program_;
    desc.args = {target};
    desc.search_path = true;
    return start_detached(desc);
}

}  // namespace yat::platform::linux_desktop
