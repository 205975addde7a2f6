// Durable files: POSIX (open, write, fsync, rename, the folder's fsync) and
// Windows (the C runtime's low-level files, _commit, MoveFileExW with
// write-through; Windows has no flush of a folder, its renames are written
// through instead).
#include "quillmark/shell/durable_file.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "../../context/src/windows_api.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillmark::shell {
namespace {

namespace fs = std::filesystem;

// The code is wrapped in the generic category so that write_fault can map it back to ENOSPC, EROFS
// and the like.
Failure system_failure(std::string what, int error) {
  std::error_code code(error, std::generic_category());
  return Failure{std::move(what) + ": " + code.message(), code};
}

#if defined(_WIN32)
int open_file(const fs::path& path, int flags) {
  int fd = -1;
  // _O_NOINHERIT keeps the handle out of child processes, and _SH_DENYNO lets other openers share
  // the file.
  if (_wsopen_s(&fd, path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) return -1;
  return fd;
}
int flush_file(int fd) { return _commit(fd); }
int cut_file(int fd, std::uint64_t size) { return _chsize_s(fd, static_cast<long long>(size)) == 0 ? 0 : -1; }
long long write_some(int fd, const char* data, std::size_t size) {
  // _write takes an unsigned count, so each call is capped at 1 GiB and write_all loops for the
  // rest; 3 GiB takes at least three calls.
  const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return _write(fd, data, chunk);
}
long long seek_end(int fd) { return _lseeki64(fd, 0, SEEK_END); }
void close_file(int fd) { _close(fd); }
constexpr int kWriteFlags = _O_WRONLY;
constexpr int kCreateFlags = _O_WRONLY | _O_CREAT | _O_TRUNC;
#else
int open_file(const fs::path& path, int flags) {
  int fd;
  // Retries when a signal interrupts the open; mode 0600 matters only when O_CREAT actually
  // creates the file.
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}
// fdatasync flushes the data and the metadata needed to read it back, such as the size, but not
// timestamps.
int flush_file(int fd) { return ::fdatasync(fd); }
int cut_file(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
long long write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
long long seek_end(int fd) { return ::lseek(fd, 0, SEEK_END); }
void close_file(int fd) { ::close(fd); }
constexpr int kWriteFlags = O_WRONLY;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC;
#endif

// Writes all of `bytes`; the errno of the failure, or 0.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long long written = write_some(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that makes no progress is reported as EIO instead of looping forever.
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

WriteFault write_fault(const Failure& failure) {
  // Codes from any other category fall through to io_error.
  const int value = failure.code.category() == std::generic_category() ? failure.code.value() : 0;
  switch (value) {
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
    case EFBIG: return WriteFault::disk_full;
    case EROFS:
    case EACCES:
    case EPERM: return WriteFault::read_only;
    default: return WriteFault::io_error;
  }
}

std::string_view fault_name(WriteFault fault) {
  switch (fault) {
    case WriteFault::disk_full: return "disk-full";
    case WriteFault::read_only: return "read-only";
    case WriteFault::io_error: return "io-error";
  }
  // Reached only for a value outside the enum.
  return "io-error";
}

// ---- appending --------------------------------------------------------------------

Result<AppendFile> AppendFile::open(const fs::path& path, std::uint64_t keep) {
  // The file is opened without create or truncate, so it must already exist; keep is the count of
  // bytes known to be good.
  const int fd = open_file(path, kWriteFlags);
  if (fd < 0) return system_failure("the file " + path.string() + " cannot be opened for writing", errno);
  // The file object exists before the checks, so its destructor closes fd on each early return
  // below.
  AppendFile file(fd, keep);
  const long long end = seek_end(fd);
  if (end < 0) return system_failure("the file " + path.string() + " cannot be read", errno);
  // Shorter than what was read of it: it changed meanwhile, and cutting would
  // fill the gap with zeros.
  if (static_cast<std::uint64_t>(end) < keep)
    return system_failure("the file " + path.string() + " is shorter than when it was read", EIO);
  // Any tail past keep is cut and flushed: with end 120 and keep 100 the file becomes 100 bytes.
  // The second seek_end puts the position there, because fd has no append flag.
  if (static_cast<std::uint64_t>(end) != keep) {
    if (cut_file(fd, keep) != 0 || flush_file(fd) != 0)
      return system_failure("the file " + path.string() + " cannot be cut to its good part", errno);
    if (seek_end(fd) < 0) return system_failure("the file " + path.string() + " cannot be read", errno);
  }
  return file;
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), clean_(other.clean_) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    clean_ = other.clean_;
  }
  return *this;
}

AppendFile::~AppendFile() { close(); }

void AppendFile::close() {
  if (fd_ >= 0) close_file(fd_);
  fd_ = -1;
}

Status AppendFile::append(std::string_view bytes) {
  if (fd_ < 0) return failure("the file is not open");
  int error = write_all(fd_, bytes);
  // size_ grows only after the flush succeeds, so it counts durable bytes and is the length a
  // failed append cuts back to.
  if (error == 0 && flush_file(fd_) != 0) error = errno;
  if (error == 0) {
    size_ += bytes.size();
    return success();
  }
  // What got written, if anything, must not stay: it was never made durable,
  // and a later reader would take it for data.
  if (cut_file(fd_, size_) != 0 || flush_file(fd_) != 0 || seek_end(fd_) < 0) clean_ = false;
  return system_failure("the write could not be completed", error);
}

// ---- whole files and folders ---------------------------------------------------------

Status sync_folder(const fs::path& folder) {
#if defined(_WIN32)
  (void)folder;  // renames are written through (MoveFileExW)
  return success();
#else
  // O_DIRECTORY makes the open fail unless the path is a folder.
  const int fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return system_failure("the folder " + folder.string() + " cannot be opened", errno);
  const int flushed = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // EINVAL is tolerated because some file systems cannot fsync a folder.
  if (flushed != 0 && error != EINVAL) return system_failure("the folder " + folder.string() + " cannot be flushed", error);
  return success();
#endif
}

Status replace_file(const fs::path& path, std::string_view bytes) {
  fs::path temporary = path;
  temporary += ".new";
  // The temporary sits beside the target so the rename stays in one folder; O_TRUNC clears a
  // leftover .new file.
  const int fd = open_file(temporary, kCreateFlags);
  if (fd < 0) return system_failure("the file " + temporary.string() + " cannot be made", errno);
  int error = write_all(fd, bytes);
  if (error == 0 && flush_file(fd) != 0) error = errno;
  close_file(fd);
  if (error == 0) {
#if defined(_WIN32)
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      error = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
#else
    // On POSIX, rename replaces the target in one step, so readers see either the old bytes or the
    // new ones.
    if (::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
#endif
  }
  if (error != 0) {
    std::error_code ignored;
    // The temporary is removed on any failure, and errors from the removal are ignored.
    fs::remove(temporary, ignored);
    return system_failure("the file " + path.string() + " cannot be written", error);
  }
  // Flushing the parent folder makes the rename itself survive a crash.
  return sync_folder(path.parent_path());
}

Status link_tree(const fs::path& from, const fs::path& to, const std::function<bool(const fs::path& file)>& copy) {
  std::error_code ec;
  // Mirrors from into to: folders are recreated, and regular files are hard-linked unless copy
  // returns true for them. A file is also copied when linking fails.
  fs::create_directories(to, ec);
  if (ec) return Failure{"the folder " + to.string() + " cannot be made: " + ec.message(), ec};
  // An iteration error ends the loop and is examined after it.
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = to / fs::relative(it->path(), from);
    std::error_code kind_error;
    if (it->is_directory(kind_error)) {
      fs::create_directories(target, ec);
      if (ec) return Failure{"the folder " + target.string() + " cannot be made: " + ec.message(), ec};
      continue;
    }
    // Entries that are neither folders nor regular files, after following links, are skipped.
    if (!it->is_regular_file(kind_error)) continue;
    if (!copy || !copy(it->path())) {
      std::error_code linked;
      fs::create_hard_link(it->path(), target, linked);
      // A successful link finishes this entry; only a failed link or a chosen copy reaches
      // copy_file.
      if (!linked) continue;
    }
    std::error_code copied;
    fs::copy_file(it->path(), target, copied);
    // A copy failure is ignored if the source has vanished in the meantime.
    if (copied && fs::exists(it->path(), kind_error))
      return Failure{"the file " + it->path().string() + " cannot be kept: " + copied.message(), copied};
  }
  // A missing source folder counts as empty rather than as an error.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Failure{"the folder " + from.string() + " cannot be read: " + ec.message(), ec};
  return success();
}

}  // namespace quillmark::shell
