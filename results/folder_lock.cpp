#include "results/folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "results/result_files.h"

const char kFolderLockName[] = ".quenby-lock";

namespace {

// Two bytes of the lock file carry the locks: the gate, held for a moment
// by a writer that joins or leaves, and the writers' own, shared by the
// writers of one set of parameters for their whole jobs. Locks of open file
// descriptions (not of processes) keep two threads of one process apart
// too, work on network file systems where flock() on a folder does not,
// and turn from exclusive into shared in one step.
const off_t kGateByte = 0;
const off_t kWritersByte = 1;

std::string LockPath(const std::string& folder) {
  return (std::filesystem::path(folder) / kFolderLockName).string();
}

// The parameters as summary.json states them: what the lock file records.
std::string ParametersText(const RunParameters& parameters) {
  RunRecord record;
  record.parameters = parameters;
  return SummaryJson(record)["parameters"].dump();
}

bool SetLock(int fd, short type, off_t byte, bool wait) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool Busy() { return errno == EAGAIN || errno == EACCES; }

// Whether the open file is still the one the path names: a writer that
// left last may have removed it while this one waited at its gate.
bool StillNamed(int fd, const std::string& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The lock file, open, with its gate held; -1 with errno set when it
// cannot be had.
int OpenThroughGate(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (!SetLock(fd, F_WRLCK, kGateByte, true)) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    if (StillNamed(fd, path)) return fd;
    ::close(fd);
  }
}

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

// Closes a writer's lock file while its gate is held. The last writer,
// alone once its lock turns exclusive, removes the file; while others hold
// it, it stays with their parameters.
void Leave(int fd, const std::string& path) {
  if (SetLock(fd, F_WRLCK, kWritersByte, false)) ::unlink(path.c_str());
  ::close(fd);
}

std::string CannotLock(const std::string& folder, int error) {
  return "cannot write to " + folder + ": cannot lock it (" +
         std::strerror(error != 0 ? error : EIO) + ")";
}

}  // namespace

std::string FolderLock::Join(const std::string& folder, const RunParameters& parameters,
                             const std::function<std::string()>& check) {
  Release();
  const std::string path = LockPath(folder);
  const int fd = OpenThroughGate(path);
  if (fd < 0) return CannotLock(folder, errno);
  const std::string mine = ParametersText(parameters);
  std::string problem;
  if (SetLock(fd, F_WRLCK, kWritersByte, false)) {
    // The first writer: it records its parameters for those who join.
    if (!WriteAll(fd, mine)) problem = CannotLock(folder, errno);
  } else if (!Busy()) {
    problem = CannotLock(folder, errno);
  } else {
    const std::string theirs = ReadAll(fd);
    if (theirs != mine)
      problem = "cannot write to " + folder + ": another run is writing results made with " +
                "other parameters (" + (theirs.empty() ? "unknown" : theirs) + ") into it";
  }
  if (problem.empty() && !SetLock(fd, F_RDLCK, kWritersByte, false))
    problem = CannotLock(folder, errno);
  if (problem.empty() && check) problem = check();
  if (!problem.empty()) {
    Leave(fd, path);
    return problem;
  }
  SetLock(fd, F_UNLCK, kGateByte, false);
  folder_ = folder;
  lockFd_ = fd;
  return std::string();
}

void FolderLock::Release() {
  if (lockFd_ < 0) return;
  const std::string path = LockPath(folder_);
  if (SetLock(lockFd_, F_WRLCK, kGateByte, true))
    Leave(lockFd_, path);
  else
    ::close(lockFd_);
  lockFd_ = -1;
}

std::string WriteRunFilesHoldingLock(const std::string& folder, const RunRecord& record,
                                     bool overwrite, const std::string& overwriteHint) {
  std::string problem = PrepareOutputFolder(folder);
  FolderLock lock;
  if (problem.empty())
    problem = lock.Join(folder, record.parameters, [&] {
      if (overwrite) return std::string();
      const std::string foreign = ForeignResultsProblem(folder, record.parameters);
      return foreign.empty() ? foreign : foreign + overwriteHint;
    });
  return problem.empty() ? WriteRunFiles(folder, record) : problem;
}
