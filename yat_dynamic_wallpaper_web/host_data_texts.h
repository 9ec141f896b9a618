#pragma once
// The web-page wallpaper's words for the host-data layer's failures and its
// choice of WorkerW, which that layer reports as kinds and plain facts.
#include <string>

#include "host_data/desktop_embedding.h"
#include "host_data/wallpaper_config.h"

namespace yat::wallpaper_web {

std::string config_failure_text(const host_data::ConfigFailure& failure);

std::string embed_failure_text(const host_data::EmbedFailure& failure);

// The line (without its end) that tells which WorkerW the window goes into.
std::string workerw_choice_text(const host_data::WorkerWCandidate& chosen);

}  // namespace yat::wallpaper_web
