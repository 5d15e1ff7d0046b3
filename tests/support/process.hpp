// The program run as a process, as a user runs it at a shell: its standard
// input fed from the test, its standard output and standard error to files or
// to a pipe that the test reads and may close early, and its exit status.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvand::testing {

class Process {
 public:
  // argv[0] is the program. Standard output goes to out_file, or to a pipe
  // that read_lines reads when out_file is empty; standard error to err_file.
  Process(const std::vector<std::string>& argv, const std::string& out_file, const std::string& err_file) {
    // The test must outlive a child that stops reading its input.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2] = {-1, -1};
    if (::pipe(in) != 0) std::abort();
    if (out_file.empty() && ::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      // The child: the signal as a shell leaves it, then the program.
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(in[0], 0);
      if (out_file.empty()) {
        ::dup2(out[1], 1);
      } else {
        const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(fd, 1);
      }
      const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::dup2(fd, 2);
      for (int f = 3; f < 256; ++f) ::close(f);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    in_ = in[1];
    if (out_file.empty()) {
      ::close(out[1]);
      out_ = out[0];
    }
  }
  ~Process() {
    close_input();
    close_output();
    if (pid_ > 0) wait();
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t r = ::write(in_, bytes.data() + at, bytes.size() - at);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return;
      at += static_cast<std::size_t>(r);
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The next n lines of standard output (each up to its LF), as far as they come.
  std::string read_lines(int n) {
    std::string s;
    char c;
    while (n > 0 && ::read(out_, &c, 1) == 1) {
      s += c;
      if (c == '\n') --n;
    }
    return s;
  }
  // The reader of standard output goes away.
  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  // The exit status, or 128 + the signal that ended the process.
  int wait() {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace korvand::testing
