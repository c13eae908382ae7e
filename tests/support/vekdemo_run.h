// Running the vekdemo example program from a test: its path in the build tree, and one run with
// its output and exit status captured.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace vekdemotest {

inline std::string const kVekdemo = std::string(VEK_BINARY_DIR) + "/examples/vekdemo/vekdemo";

inline std::string ReadAll(std::string const& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The partial files of the output `path` that are left in its folder, as paths: the names
// NAME.XXXXXX.part beside it, and the fixed NAME.part of older builds.
inline std::vector<std::string> PartialFiles(std::string const& path) {
  std::string const folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  std::string const name = path.substr(path.rfind('/') + 1) + ".";
  std::vector<std::string> found;
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return found;
  while (dirent const* entry = readdir(dir)) {
    std::string const entryName = entry->d_name;
    if (entryName.size() > name.size() && entryName.compare(0, name.size(), name) == 0 &&
        entryName.compare(entryName.size() - 5, 5, ".part") == 0)
      found.push_back(folder + "/" + entryName);
  }
  closedir(dir);
  return found;
}

// What one vekdemo run printed and its exit status (-1 when it did not exit normally).
struct DemoRun {
  int status = -1;
  std::string out, err;
};

// What a run whose wait status is `rc` (-1: none) printed into the files out and err, which go.
inline DemoRun Collected(int rc, std::string const& out, std::string const& err) {
  DemoRun r;
  r.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

// Runs "vekdemo ARGS" (arguments as shell text) with stdout and stderr captured in files beside
// `scratch` (a path prefix), which are removed afterwards.
inline DemoRun RunVekdemo(std::string const& args, std::string const& scratch) {
  std::string const out = scratch + ".stdout", err = scratch + ".stderr";
  return Collected(std::system((kVekdemo + " " + args + " >'" + out + "' 2>'" + err + "'").c_str()), out, err);
}

// The same run under a file-size limit of maxFileBytes, as `ulimit -f` in a shell sets one: the
// shell and vekdemo run under RLIMIT_FSIZE with SIGXFSZ at its default disposition, which ends a
// process that writes past the limit unless it ignores the signal itself (vekdemo does, so that the
// write fails with EFBIG, "File too large", as a write to a full disk fails with ENOSPC).
inline DemoRun RunVekdemoWithFileLimit(std::string const& args, std::string const& scratch, long long maxFileBytes) {
  std::string const out = scratch + ".stdout", err = scratch + ".stderr";
  std::string const command = kVekdemo + " " + args + " >'" + out + "' 2>'" + err + "'";
  pid_t const child = fork();
  if (child == 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(maxFileBytes);
    std::signal(SIGXFSZ, SIG_DFL);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int rc = -1;
  if (child > 0 && waitpid(child, &rc, 0) != child) rc = -1;
  return Collected(rc, out, err);
}

// True when strace can trace a program here (it cannot in some containers).
inline bool StraceWorks() { return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0; }

// The same run under strace, given its options (such as "-e trace=fsync -e inject=fsync:error=EIO:when=2";
// "--seccomp-bpf -f" in front makes it faster, but then it cannot deliver a signal=):
// vekdemo with SIGINT, SIGTERM and SIGHUP at their default, as a shell gives them to a command it runs
// in the foreground, also where the test was started with them ignored (by nohup, in a script's
// background). The status is the shell's: 128 + N for a command that signal N ended. The leak
// checker cannot run under a tracer: it is off for the run.
inline DemoRun RunVekdemoTraced(std::string const& strace, std::string const& args, std::string const& scratch) {
  std::string const out = scratch + ".stdout", err = scratch + ".stderr";
  std::string const command = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -qq -o /dev/null " + strace + " " +
                              kVekdemo + " " + args + " >'" + out + "' 2>'" + err + "'; exit $?";
  pid_t const child = fork();
  if (child == 0) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int rc = -1;
  if (child > 0 && waitpid(child, &rc, 0) != child) rc = -1;
  return Collected(rc, out, err);
}

// Runs "vekdemo ARGS" (args[0] the program's path) with its stdout and stderr going to one pipe
// that is full when it starts, so that the program's first write to either waits until
// `whileWaiting` has run and the pipe is read; its exit status (-2 when this system cannot run it
// so) and all it wrote.
inline int RunHeldAtFirstWrite(std::vector<std::string> const& args,
                               std::function<void()> const& whileWaiting, std::string* log) {
  int fds[2];
  if (pipe(fds) != 0) return -2;
  int const capacity = fcntl(fds[1], F_SETPIPE_SZ, 4096);
  std::string const full(capacity > 0 ? size_t(capacity) : 0, 'x');
  if (capacity <= 0 || write(fds[1], full.data(), full.size()) != ssize_t(full.size())) {
    close(fds[0]);
    close(fds[1]);
    return -2;
  }
  pid_t const child = fork();
  if (child == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    std::vector<char*> argv;
    for (std::string const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kVekdemo.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  // Waiting in write(2) on descriptor 1 or 2: /proc/PID/syscall starts "1 0x1" or "1 0x2".
  bool waiting = false;
  for (int k = 0; k < 120000 && !waiting && child > 0; ++k) {
    FILE* f = std::fopen(("/proc/" + std::to_string(child) + "/syscall").c_str(), "r");
    char call[16] = {}, fd[16] = {};
    waiting = f && std::fscanf(f, "%15s %15s", call, fd) == 2 && std::strcmp(call, "1") == 0 &&
              (std::strcmp(fd, "0x1") == 0 || std::strcmp(fd, "0x2") == 0);
    if (f) std::fclose(f);
    if (!waiting) usleep(1000);
  }
  if (waiting) whileWaiting();
  log->clear();
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) log->append(buffer, size_t(n));
  close(fds[0]);
  int rc = 0;
  if (child <= 0 || waitpid(child, &rc, 0) != child) return -2;
  *log = log->size() >= full.size() ? log->substr(full.size()) : "";
  return !waiting ? -2 : WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace vekdemotest
