#pragma once

// tavrin-cli run for real as a child process, the way a user or a script
// runs it: its own environment, working directory, standard input, and its
// output read back through pipes or a pseudo-terminal.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli_testing {

struct CliOptions {
  std::vector<std::string> args;  // after the program name
  // Set (a value) or removed (nullopt) on top of the test's own environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_text;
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
  // Reads the output to its end and reaps the child; kills it after `limit`.
  CliResult finish(std::chrono::seconds limit);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::chrono::steady_clock::time_point started_;
  bool finished_ = false;
};

}  // namespace cli_testing
