/*
 * Starts tavrin-cli in a forked child and turns what it does into a CliResult. A ChildImage is
 * built first and exec'd in the child; the parent then feeds standard input, polls the outputs
 * until they end, and reaps the process for its exit code. RunningCli does this over three pipes
 * and lets a test act between start and finish, while the terminal variant uses one
 * pseudo-terminal for all streams. On both paths a child that outlives its limit is killed and
 * fails the test, but its result is still returned.
 */
#include "cli/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace cli_testing {
namespace {

// Everything the child needs, built before fork: between fork and exec a
// multithreaded parent's child may only make async-signal-safe calls.
struct ChildImage {
  // Owns the text that argv and envp point into. A copied ChildImage would still point at the
  // strings of the original.
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;
  std::optional<OpenFileLimit> open_file_limit;

  explicit ChildImage(const CliOptions& options) : cwd(options.cwd.string()), open_file_limit(options.open_file_limit) {
    argv_storage.push_back(TAVRIN_CLI_PATH);
    argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      // An inherited entry named in options.env is dropped here whether it is to be replaced or
      // removed; the loop below adds back only those with a value, so no name appears twice.
      const std::string name = text.substr(0, text.find('='));
      if (options.env.count(name) == 0) env_storage.push_back(text);
    }
    for (const auto& [name, value] : options.env) {
      if (value) env_storage.push_back(name + "=" + *value);
    }
    // Pointers are taken only once both storage vectors are complete: a later push_back could move
    // the strings and leave them dangling. execve needs the closing nullptr in each array.
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  [[noreturn]] void exec() {
    // Setup failures show up in the parent as exit codes: 126 for the directory, 125 for the
    // limit, 127 for execve. _exit skips the exit handlers and stdio buffers copied from the test
    // process.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (open_file_limit) {
      const rlimit limit{open_file_limit->soft, open_file_limit->hard};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
    }
    // The mask and ignored signals survive exec: the program starts as a
    // shell would start it, whatever the test process had set.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
};

// Follows the shell's convention: a child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void write_all(int fd, const std::string& text) {
  // A child that has already left must fail the write, not kill the test.
  static const bool pipe_signal_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipe_signal_ignored;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Gives up quietly, for instance on EPIPE; the test then judges the child by its exit code and
    // output.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// The terminal turns each "\n" written into "\r\n". Only a "\r" directly before "\n" is dropped,
// so one that redraws a line stays in the text.
std::string without_carriage_returns(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

RunningCli::RunningCli(const CliOptions& options) {
  ChildImage image(options);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original descriptors out of the program; the dup2 copies lose the flag
  // and survive. Otherwise the child would hold the write end of its own standard input and never
  // see its end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.stdout_to == StdoutTo::FullDisk) {
    ::close(out_pipe[1]);
    // With the pipe's write end closed, finish sees the end of standard output at once and out
    // stays empty.
    out_pipe[1] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (out_pipe[1] < 0) throw std::runtime_error("cannot open /dev/full");
  }
  // Taken before the fork: the limit given to finish counts from the launch, not from the call to
  // finish.
  started_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    image.exec();
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Small inputs only: the pipe holds them without the child reading.
  write_all(in_pipe[1], options.stdin_text);
  if (options.hold_stdin_open) {
    in_fd_ = in_pipe[1];
  } else {
    ::close(in_pipe[1]);
  }
  out_fd_ = out_pipe[0];
  if (options.stdout_to == StdoutTo::ReaderGone) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
  err_fd_ = err_pipe[0];
}

RunningCli::~RunningCli() {
  // A test that returns early must not leave the child running or as a zombie.
  if (!finished_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (in_fd_ >= 0) ::close(in_fd_);
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void RunningCli::send_signal(int signal_number) const {
  ::kill(pid_, signal_number);
}

bool RunningCli::wait_until_blocked(int signal_number, std::chrono::seconds limit) const {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  // Signal N is bit N - 1 of the hexadecimal mask in /proc: SIGINT, signal 2, is 0x2, so a mask
  // ending in 4002 blocks signals 2 and 15.
  const unsigned long long bit = 1ull << (signal_number - 1);
  do {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < give_up);
  return false;
}

void RunningCli::write_stdin(const std::string& text) const {
  write_all(in_fd_, text);
}

bool RunningCli::wait_until_stdin_read(std::chrono::seconds limit) const {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  do {
    int unread = 0;
    // FIONREAD counts the bytes still in the pipe. Zero means the child has taken them, not that
    // it has acted on them.
    if (::ioctl(in_fd_, FIONREAD, &unread) == 0 && unread == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < give_up);
  return false;
}

CliResult RunningCli::finish(std::chrono::seconds limit) {
  CliResult result;
  const auto deadline = started_ + limit;
  // Both streams are polled together, since a child blocked on a full stderr pipe would never end
  // its stdout. poll skips a negative descriptor.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = (out_fd_ >= 0 ? 1 : 0) + (err_fd_ >= 0 ? 1 : 0);
  bool killed = false;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      ::kill(pid_, SIGKILL);
      killed = true;
    }
    // Waits at most a second at a time: 45000 ms left gives 1000, 250 ms left gives 250. After the
    // kill the loop goes on, to drain what the child had already written.
    if (::poll(fds, 2, killed ? 1000 : static_cast<int>(std::min<long>(left.count(), 1000))) < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Only takes the stream out of the poll set; the destructor closes the descriptor itself.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // From here the pid may belong to another process, so the destructor must not signal it.
  finished_ = true;
  result.exit_code = exit_code_of(status);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  EXPECT_FALSE(killed) << "tavrin-cli was still running after " << limit.count() << " s and was killed";
  return result;
}

CliResult run_cli(const CliOptions& options, std::chrono::seconds limit) {
  RunningCli cli(options);
  return cli.finish(limit);
}

CliResult run_cli_on_terminal(const CliOptions& options, std::chrono::seconds limit) {
  ChildImage image(options);
  winsize size{};
  // A fixed size keeps the layout independent of the terminal the tests are started from.
  size.ws_row = 40;
  size.ws_col = 120;
  int terminal = -1;
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error(std::string("forkpty failed: ") + std::strerror(errno));
  if (pid == 0) image.exec();

  CliResult result;
  std::string shown;
  bool killed = false;
  for (;;) {
    if (std::chrono::steady_clock::now() - started > limit && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    pollfd fd{terminal, POLLIN, 0};
    // On a timeout the loop returns to the deadline check, so the kill can come about a second
    // after the limit.
    if (::poll(&fd, 1, 1000) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n > 0) {
      shown.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // EIO once the child has closed its side
    }
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = exit_code_of(status);
  result.out = without_carriage_returns(shown);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_FALSE(killed) << "tavrin-cli was still running after " << limit.count() << " s and was killed";
  return result;
}

}  // namespace cli_testing
