#pragma once
// A folder held open for reading the files below it. A file is opened by its
// names relative to the folder, resolved by the system beneath it in one step:
// "..", links and absolute names are refused on the way, so nothing outside
// can be reached and no path is resolved twice. Where the system cannot open
// that way, or meets anything it refuses, the answer is Declined and the
// caller resolves the path its own, slower way.
#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "platform/file.h"

namespace yat::platform {

class ReadFolder {
public:
    static Result<ReadFolder> open(const std::filesystem::path& path);

    struct Opened {
        enum class Outcome {
            Opened,
            Missing,   // a name does not exist, or a file stands where a folder should
            Declined,  // a link, "..", no permission, not openable, or no such way to open here
        } outcome = Outcome::Declined;
        File file;  // Opened: open for reading
    };

    // `relative`: names separated by "/", none of them empty.
    Opened open_file(std::string_view relative, OpenOptions options = {}) const;

private:
    explicit ReadFolder(File folder) : folder_(std::move(folder)) {}
    File folder_;
};

}  // namespace yat::platform
