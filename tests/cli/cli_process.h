#pragma once

// tavrin-cli run for real as a child process, the way a user or a script
// runs it: its own environment, working directory, standard input, and its
// output read back through pipes or a pseudo-terminal.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli_testing {

// Where the child's standard output goes.
enum class StdoutTo {
  Pipe,        // read back into CliResult::out
  FullDisk,    // /dev/full: every write fails with ENOSPC
  ReaderGone,  // a pipe whose read end the test closed at once: EPIPE
};

struct OpenFileLimit {
  rlim_t soft;
  rlim_t hard;
};

struct CliOptions {
  std::vector<std::string> args;  // after the program name
  // Set (a value) or removed (nullopt) on top of the test's own environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_text;
  // Standard input stays open after stdin_text until RunningCli::close_stdin
  // (a writer that is slow, or never finishes).
  bool hold_stdin_open = false;
  StdoutTo stdout_to = StdoutTo::Pipe;
  // RLIMIT_NOFILE set in the child before exec.
  std::optional<OpenFileLimit> open_file_limit;
  std::filesystem::path cwd;  // empty: the test's working directory
};

struct CliResult {
  int exit_code = -1;  // 128 + N when a signal N ended it
  std::string out;     // on a terminal: everything the terminal showed, "\r\n" made "\n"
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

// Runs to the end (killed, and the test failed, after `limit`).
CliResult run_cli(const CliOptions& options, std::chrono::seconds limit = std::chrono::seconds(60));
// The same on a pseudo-terminal of 120 columns: stdout and stderr are both it.
CliResult run_cli_on_terminal(const CliOptions& options, std::chrono::seconds limit = std::chrono::seconds(60));

// A run the test acts on while it runs (an interrupt).
class RunningCli {
 public:
  explicit RunningCli(const CliOptions& options);
  ~RunningCli();
  RunningCli(const RunningCli&) = delete;
  RunningCli& operator=(const RunningCli&) = delete;

  void send_signal(int signal_number) const;
  // Waits until the child has blocked `signal_number` (it is then set to
  // collect it rather than die of it); false after `limit`.
  bool wait_until_blocked(int signal_number, std::chrono::seconds limit) const;
  // With hold_stdin_open.
  void write_stdin(const std::string& text) const;
  // Waits until the child has read everything written to its standard input.
  bool wait_until_stdin_read(std::chrono::seconds limit) const;
  // Reads the output to its end and reaps the child; kills it after `limit`.
  CliResult finish(std::chrono::seconds limit);

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::chrono::steady_clock::time_point started_;
  bool finished_ = false;
};

}  // namespace cli_testing
