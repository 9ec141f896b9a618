#pragma once
// The freedesktop opener: `xdg-open <target>`, started detached.
#include <string>

#include "platform/opener.h"

namespace yat::platform::linux_desktop {

class XdgOpener : public Opener {
public:
    explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    Status open(const std::string& target) override;

private:
    std::string program_;
};

}  // namespace yat::platform::linux_desktop
