#pragma once
// The images of the slideshow: which files count as images, the folder scan,
// the favourite lists, and the playlist order (by full Unicode lower-casing,
// the same on every platform, compared as UTF-8 bytes).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yat::img {

// An existing regular file (links followed) with the extension jpg, jpeg,
// png, bmp or gif in any ASCII case.
bool is_image_file(const std::filesystem::path& path);

// The text by which paths are compared, removed and ordered.
std::string lower_key(std::string_view path);

// Whether normalize_playlist looks at the disk: OnDisk keeps the image files
// only; Checked is for paths that were each found an image file during the
// same load (by the folder scan, is_image_file or read_favorite_list).
enum class ImageCheck { OnDisk, Checked };

// Image files only, the first spelling of each lower-cased text, in
// ascending order of that text.
std::vector<std::string> normalize_playlist(std::vector<std::string> paths, ImageCheck check = ImageCheck::OnDisk);

using LogLine = std::function<void(const std::string&)>;

// Appends the image files under `folder`, depth first in the order the
// system lists them. A folder that cannot be listed is logged
// ("scan directory: {path} ({error})"); a linked folder already being
// scanned further up is not entered again.
void scan_images(const std::filesystem::path& folder, std::vector<std::string>& out, const LogLine& log);

// The image paths of a favourite list file: one per line, trimmed, blank
// lines skipped, `expand` applied, kept when an image file. A missing file
// gives nothing; one that is not UTF-8 text is logged
// ("favorite list: {path} ({error})") and gives nothing.
std::vector<std::string> read_favorite_list(const std::filesystem::path& file,
                                            const std::function<std::string(std::string_view)>& expand,
                                            const LogLine& log);

}  // namespace yat::img
