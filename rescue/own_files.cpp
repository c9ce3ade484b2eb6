// SPDX-License-Identifier: MIT
// The files the rescue writes may not be the machine's own: an image or a
// mapfile written over media.img, or made in the machine directory, would
// damage the drive being rescued.
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "rescue/rescue.h"

namespace rescue {

namespace {

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Whether the file or directory at `path` (links followed) is the machine's.
// Opened for its identity alone (O_PATH), so that naming a device opens
// nothing.
bool machine_owns(const std::string& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    const bool owned = platform::is_machine_file(fd);
    ::close(fd);
    return owned;
}

}  // namespace

std::string machine_file_refusal(const std::string& path, int opened) {
    if (opened >= 0 ? platform::is_machine_file(opened) : machine_owns(path))
        return path + " is one of the files of the machine being rescued";
    if (machine_owns(parent_of(path))) return path + " lies in the directory of the machine being rescued";
    return "";
}

}  // namespace rescue
