#pragma once
// Files written so that what was written survives a crash or a power cut once
// a call has returned success: every write is followed by the system's flush
// of the file (fsync), and a file that is made, renamed or cut by a flush of
// the file and of its folder as well.
//
// Failures carry the system's error code (Failure::code); write_fault() tells
// a full disk, a place that cannot be written and any other error apart.
// Nothing here throws, except for memory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "quillmark/shell/result.hpp"

namespace quillmark::shell {

enum class WriteFault : std::uint8_t { disk_full, read_only, io_error };
WriteFault write_fault(const Failure& failure);
// "disk-full", "read-only", "io-error"
std::string_view fault_name(WriteFault fault);

// A file open for appending; closed when the value goes.
class AppendFile {
 public:
  // Opens the file at `path`, which must exist, and cuts it to its first
  // `keep` bytes (a cut is flushed); fails when the file is shorter than that.
  static Result<AppendFile> open(const std::filesystem::path& path, std::uint64_t keep);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Writes all of `bytes` at the end and flushes. On failure the file is cut
  // back to where it ended before; when even that fails, clean() turns false.
  Status append(std::string_view bytes);
  // Whether the file holds exactly what the successful appends wrote.
  bool clean() const { return clean_; }
  std::uint64_t size() const { return size_; }

 private:
  AppendFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  void close();

  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool clean_ = true;
};

// Makes `path` hold exactly `bytes`: they are written to a file beside it
// ("<name>.new"), flushed, renamed over `path`, and the folder is flushed. On
// failure `path` is as it was and the file beside it is gone.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// Flushes the folder's own entries (names made, renamed or removed in it).
Status sync_folder(const std::filesystem::path& folder);

// Makes `to` (which must not exist) a tree of the regular files below `from`
// as they are now: a hard link for each file that is never changed in place
// once written, a copy for each file `copy` names (one that its owner may
// append to or rewrite in place) and where the file system does not link.
// Files that vanish meanwhile are left out. Nothing is flushed.
Status link_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                 const std::function<bool(const std::filesystem::path& file)>& copy = {});

}  // namespace quillmark::shell
