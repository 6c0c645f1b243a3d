/*
 * Reads a whole file with a size cap, and opens a file for appending, while refusing folders,
 * devices and FIFOs that would stall. On Windows the path is checked with std::filesystem, then
 * read or opened through iostreams and stdio. Elsewhere a descriptor is opened non-blocking and
 * checked with fstat before it is read or handed to stdio. A Descriptor closes it on every early
 * return unless released. Error texts never include the path.
 */
#include "platform/file_access.h"

#include <array>
#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tachyra::platform {

namespace {

// Whole mebibytes are shown as such: 2097152 gives "larger than 2 MiB", 1000 gives "larger than
// 1000 bytes".
std::string SizeLimitText(std::size_t maxBytes) {
  if (maxBytes % (1024 * 1024) == 0) return "larger than " + std::to_string(maxBytes >> 20) + " MiB";
  return "larger than " + std::to_string(maxBytes) + " bytes";
}

}  // namespace

#if defined(_WIN32)

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes,
                                           std::string& error) {
  std::error_code code;
  if (!std::filesystem::is_regular_file(path, code)) {
    error = code ? code.message() : "not a regular file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  std::array<char, 16384> chunk{};
  // A final short read sets failbit, but gcount still counts its bytes, so they are appended
  // before the loop ends. The check after each chunk stops once the total passes maxBytes, holding
  // at most one chunk past the limit.
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxBytes) {
      error = SizeLimitText(maxBytes);
      return std::nullopt;
    }
  }
  // bad() tells a read error apart from the end of file that ends the loop.
  if (in.bad()) {
    error = "cannot be read";
    return std::nullopt;
  }
  return text;
}

FilePtr OpenForAppend(const std::string& path, std::string& error) {
  std::error_code code;
  // Only folders are refused here; if the check itself fails, fopen reports the reason.
  if (std::filesystem::is_directory(path, code)) {
    error = "is a folder";
    return nullptr;
  }
  FilePtr file(std::fopen(path.c_str(), "ab"));
  if (!file) error = std::strerror(errno);
  return file;
}

#else

namespace {

// Owns one descriptor and closes it when destroyed, so early returns do not leak it; release()
// gives up ownership.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes,
                                           std::string& error) {
  // Non-blocking: opening a FIFO for reading would wait for a writer.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "is a folder, not a file" : "not a regular file";
    return std::nullopt;
  }
  // A file already too large is refused without reading any of it.
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    error = SizeLimitText(maxBytes);
    return std::nullopt;
  }
  std::string text;
  std::array<char, 16384> chunk{};
  while (true) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      // A read interrupted by a signal is retried instead of reported.
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
    // The file may grow while it is read.
    if (text.size() > maxBytes) {
      error = SizeLimitText(maxBytes);
      return std::nullopt;
    }
  }
  return text;
}

FilePtr OpenForAppend(const std::string& path, std::string& error) {
  // Non-blocking, so that a FIFO nobody reads fails at once (ENXIO) instead
  // of waiting for a reader.
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (fd.get() < 0) {
    error = errno == ENXIO ? "a FIFO or device with nothing reading from it"
                           : std::string(std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // FIFOs that have a reader and character devices pass; only a block device is refused.
  if (S_ISBLK(st.st_mode)) {
    error = "a block device, not a file";
    return nullptr;
  }
  // Writes then wait for a slow reader as usual instead of failing.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  FilePtr file(::fdopen(fd.get(), "ab"));
  if (!file) {
    error = std::strerror(errno);
    return nullptr;
  }
  // The FILE now owns the descriptor; without release the destructor would close it under the
  // stream.
  fd.release();
  return file;
}

#endif

}  // namespace tachyra::platform
