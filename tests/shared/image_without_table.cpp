// SPDX-License-Identifier: MIT
#include "tests/shared/image_without_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/sim/media_image.h"

namespace sim_test {

// Rewrites the image header in place, reading it first so that the fields not set here keep their
// values, then cuts the file at the end of the records. The geometry passed must be the image's
// own, since the cut is worked out from it.
void make_image_without_table(const std::string& path, int cylinders, int heads) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    sim::ImageHeader header{};
    if (fd < 0 || pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) std::abort();
    header.version = sim::IMAGE_VERSION_WITHOUT_TABLE;
    header.table_entry_bytes = 0;
    header.table_offset = 0;
    if (pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        ftruncate(fd, static_cast<off_t>(sim::records_end_for(cylinders, heads))) != 0)
        std::abort();
    close(fd);
}

}  // namespace sim_test
