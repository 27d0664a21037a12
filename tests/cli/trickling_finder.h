#pragma once

// An IODD finder whose one archive trickles in for ever, so that a run
// stays in the middle of a download for as long as the test needs it there.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/server.h"
#include "support/trusted_test_ca.h"

namespace cli_testing {

// Finds every product name; the download sends 4 KiB every 20 ms until the
// client goes away or the finder is destroyed.
class TricklingFinder {
 public:
  TricklingFinder();
  ~TricklingFinder();
  TricklingFinder(const TricklingFinder&) = delete;
  TricklingFinder& operator=(const TricklingFinder&) = delete;

  std::string base_url() const { return server_->base_url(); }
  const std::string& ca_file() const { return ca_.certificates().ca_cert_file; }

 private:
  testing_support::TrustedTestCa ca_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<sim::Server> server_;
};

// Whether any file below `dir` (hidden ones included) holds bytes: a
// download has begun.
bool download_begun(const std::filesystem::path& dir);

// Every file, directory and link below `dir`, hidden ones included, relative
// to it (links not followed).
std::vector<std::string> files_below(const std::filesystem::path& dir);

}  // namespace cli_testing
