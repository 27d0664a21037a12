#pragma once

// Which file in the directory holds a product's archive, and what one
// product sharing a file name with another costs. Product names can make one
// archive name (A/B and A:B both give iodd_file_A_B.zip), and an ORVEL4/5
// master judges "already there" by the file name; this is the one place that
// rule is decided.
//
// With a lock, products are kept apart: a pinned product keeps its pinned
// file; otherwise the default name, unless another product of the lock or of
// this run has it already, then a name of the product alone that stays the
// same from run to run. Without a lock (the window), the later download
// replaces the file of the same name, the user is told, and each device is
// still sent its own product's bytes.

#include <map>
#include <mutex>
#include <string>

#include "core/check.h"
#include "core/log.h"
#include "core/outcome.h"
#include "repository/lock_file.h"

namespace repository {

class ArchiveNames {
 public:
  explicit ArchiveNames(bool keep_apart) : keep_apart_(keep_apart) {}

  // The product's file name. Kept apart, it is claimed for the product in
  // this run, and a product moved off the default name is told in an info
  // line "{product} and {holder} share the archive name {plain}; the archive
  // of {product} is kept as {own}.". Thread-safe.
  std::string name_for(const std::string& product, const LockFile& lock, const tavrin::LogCallback& log);

  // Notes that `file` now holds `product`'s archive. Not kept apart, a file
  // that held another product's archive of this run is told in an info line.
  // Thread-safe.
  void stored(const std::string& product, const std::string& file, const tavrin::LogCallback& log);

  // "iodd_file_{sanitised}-{8 hex digits}.zip": a name of this product alone.
  static std::string own_file_name(const std::string& product);

 private:
  const bool keep_apart_;
  std::mutex mutex_;
  std::map<std::string, std::string> holder_;  // file name -> product, in this run
};

// Whether a file of this name can be created in `directory` ("" for the
// working directory), asked before anything is requested or written: a
// product name can make a file name longer than the file system takes, and
// it would fail only after the whole download, or leave a pin naming a file
// that was never stored. `named_by_product`: the name was made of a product
// name, which may hold a '/' (sanitised away); else a name of the caller's
// choosing, which may not. Fails with e.g. "File name too long (264 bytes,
// at most 255)" or "the product name holds a NUL character.".
tavrin::Check storable_file_name(const std::string& file_name, const std::string& directory, bool named_by_product);

// What one master was sent under which file name, within one job.
class NamesSent {
 public:
  // How an upload of `product`'s archive `file` counts: a master that already
  // holds a file of that name from another product of this job did not
  // install this one ("The master already holds {file} from {other}, so the
  // IODD of {product} was not installed.").
  tavrin::Outcome judged(const std::string& product, const std::string& file, tavrin::Outcome outcome,
                         const tavrin::LogCallback& log);

 private:
  std::map<std::string, std::string> sender_;  // file name -> product
};

}  // namespace repository
