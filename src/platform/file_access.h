// Opening files named from outside (a scenario, a trace) so that a FIFO, a
// device or a folder in their place can neither stall the program nor be
// read without bound.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace tachyra::platform {

// The whole content of the regular file at `path`, at most `maxBytes` bytes.
// nullopt when it cannot be read; `error` then says why ("not a regular
// file", "larger than 1 MiB", or the system's reason), without the path. A
// FIFO or device is refused without being waited for.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes,
                                           std::string& error);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for appending, creating a regular file when there is none. A
// FIFO with no reader is refused at once instead of waited for; a folder or
// a block device is refused. Null with `error` set (without the path) when
// it cannot be used.
FilePtr OpenForAppend(const std::string& path, std::string& error);

}  // namespace tachyra::platform
