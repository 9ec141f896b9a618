// Builds the image wallpaper's playlist of one folder tree (the folder scan
// and the normalisation, as a configuration load does) and prints the
// images found and the best time of the rounds in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "yat_dynamic_wallpaper_img/playlist.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: img_playlist_bench FOLDER [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    double best = 1e300;
    std::size_t count = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> found;
        yat::img::scan_images(argv[1], found, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        auto playlist = yat::img::normalize_playlist(std::move(found), yat::img::ImageCheck::Checked);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms < best) best = ms;
        count = playlist.size();
    }
    std::printf("%zu %.3f\n", count, best);
}
