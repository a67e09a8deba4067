#include "results/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "results/result_files.h"

const char kFolderLockName[] = ".quenby-lock";

namespace {

std::string LockPath(const std::string& folder) {
  return (std::filesystem::path(folder) / kFolderLockName).string();
}

// The parameters as summary.json states them: what the lock file records.
std::string ParametersText(const RunParameters& parameters) {
  RunRecord record;
  record.parameters = parameters;
  return SummaryJson(record)["parameters"].dump();
}

bool Lock(int fd, int operation) {
  while (::flock(fd, operation) != 0)
    if (errno != EINTR) return false;
  return true;
}

// The folder's own lock, held while a writer joins or leaves.
class Gate {
 public:
  explicit Gate(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && !Lock(fd_, LOCK_EX)) Close();
    if (fd_ < 0) error_ = errno;
  }
  ~Gate() { Close(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  bool Held() const { return fd_ >= 0; }
  int Error() const { return error_; }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
  int error_ = 0;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
}

bool WriteAll(int fd, const std::string& text) {
  if (::ftruncate(fd, 0) != 0) return false;
  for (size_t done = 0; done < text.size();) {
    const ssize_t put = ::pwrite(fd, text.data() + done, text.size() - done, done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Closes a writer's lock file, while the gate is held. The last writer,
// alone once its lock turns exclusive, removes the file; while others hold
// it, it stays with their parameters.
void Leave(int fd, const std::string& folder) {
  if (Lock(fd, LOCK_EX | LOCK_NB)) ::unlink(LockPath(folder).c_str());
  ::close(fd);
}

std::string CannotLock(const std::string& folder, int error) {
  return "cannot write to " + folder + ": cannot lock it (" + std::strerror(error) + ")";
}

}  // namespace

std::string FolderLock::Join(const std::string& folder, const RunParameters& parameters,
                             const std::function<std::string()>& check) {
  Release();
  Gate gate(folder);
  if (!gate.Held()) return CannotLock(folder, gate.Error());
  const int fd = ::open(LockPath(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return CannotLock(folder, errno);
  const std::string mine = ParametersText(parameters);
  std::string problem;
  if (Lock(fd, LOCK_EX | LOCK_NB)) {
    // The first writer: it records its parameters for those who join.
    if (!WriteAll(fd, mine)) problem = CannotLock(folder, errno != 0 ? errno : EIO);
  } else if (errno != EWOULDBLOCK) {
    problem = CannotLock(folder, errno);
  } else {
    const std::string theirs = ReadAll(fd);
    if (theirs != mine)
      problem = "cannot write to " + folder + ": another run is writing results made with " +
                "other parameters (" + (theirs.empty() ? "unknown" : theirs) + ") into it";
  }
  // Shared with the writers of the same parameters; the gate keeps anyone
  // from joining while an exclusive lock turns into a shared one.
  if (problem.empty() && !Lock(fd, LOCK_SH)) problem = CannotLock(folder, errno);
  if (problem.empty() && check) problem = check();
  if (!problem.empty()) {
    Leave(fd, folder);
    return problem;
  }
  folder_ = folder;
  lockFd_ = fd;
  return std::string();
}

void FolderLock::Release() {
  if (lockFd_ < 0) return;
  Gate gate(folder_);
  if (gate.Held())
    Leave(lockFd_, folder_);
  else
    ::close(lockFd_);
  lockFd_ = -1;
}
