// SPDX-License-Identifier: MIT
// Where an exported image, a mapfile or the map's picture goes, and what an
// import reads: a file outside the machine, never one of the machine's own.
//
// An output is standard output ("-"), or a file written whole beside its
// final name and renamed over it once complete and flushed to the disk: a
// failure (a full disk, the file-size limit) or a kill leaves the old file
// as it was, or no file, never a half one. A link at the name is replaced,
// not followed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cv4900_sim {

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// The files of the machine directory `dir` and of the directories in it
// (snapshots, a restore or init under way), by device and inode.
std::vector<FileId> machine_file_ids(const std::string& dir);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file of an output not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The name for messages: the path, or "standard output".
    const std::string& name() const { return name_; }
    bool to_standard_output() const { return path_.empty(); }

    // Appends the bytes; runs of zeros become holes in a file.
    bool write(const std::uint8_t* bytes, std::size_t size, std::string& error);
    // Flushes the file to the disk and gives it its name.
    bool commit(std::string& error);

private:
    friend std::unique_ptr<OutputFile> open_output(const std::string&, const std::vector<FileId>&, std::string&);
    bool write_at(const std::uint8_t* bytes, std::size_t size, std::string& error);
    std::string failure(int error_number) const;

    int fd_ = -1;
    std::string name_;
    std::string path_;       // empty for standard output
    std::string temporary_;  // until committed
    bool existed_ = false;
    std::uint64_t size_ = 0;
};

// Opens the output `path` ("-": standard output), refusing one that is any
// of `machine_files`, or anything but a plain file (a link to one
// included). Null with the reason.
std::unique_ptr<OutputFile> open_output(const std::string& path, const std::vector<FileId>& machine_files,
                                        std::string& error);

// Whether two output paths name one file (the same name, or links to one).
bool same_output(const std::string& a, const std::string& b);

// Opens the plain file `path` for reading, refusing one of
// `machine_files`; gives its size. -1 with the reason.
int open_input(const std::string& path, const std::vector<FileId>& machine_files, std::uint64_t& size,
               std::string& error);

}  // namespace cv4900_sim
