/*
 * Chooses the file name a product's archive gets and judges what happens when two products arrive
 * at the same name. One map, guarded by a mutex, remembers which product holds each name in this
 * run: with products kept apart it is filled when a name is asked for, otherwise when a file is
 * stored. The length and character test keeps no state, and the judging of uploads has its own
 * map, without a mutex.
 */
#include "repository/archive_names.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/sha256.h"
#include "repository/iodd_finder.h"

namespace repository {

// The digits are hashed from the name before sanitising. A/B and A:B both sanitise to A_B, so only
// the hash tells them apart, and it is the same in every run.
std::string ArchiveNames::own_file_name(const std::string& product) {
  return "iodd_file_" + sanitize_filename(product) + "-" + tavrin::sha256_of_text(product).substr(0, 8) + ".zip";
}

std::string ArchiveNames::name_for(const std::string& product, const LockFile& lock, const tavrin::LogCallback& log) {
  const std::string plain = archive_file_name(product);
  if (!keep_apart_) return plain;
  // A pin wins over the naming rules, so a pinned product keeps its file even if that is not the
  // default name.
  if (const PinnedIodd* pin = lock.find(product)) return pin->file;
  std::string holder;
  // The lock is searched before the run's own claims, because a file pinned by an earlier run is
  // taken even if nobody asked for it in this one.
  for (const auto& [other, pin] : lock.products) {
    if (other != product && pin.file == plain) holder = other;
  }
  {
    const std::lock_guard guard(mutex_);
    if (holder.empty()) {
      // Looking up and claiming are one step under the mutex, so two workers cannot both get the
      // plain name. If A/B asks first it gets iodd_file_A_B.zip; A:B then finds that claim and
      // moves to its own name.
      const auto [claim, inserted] = holder_.try_emplace(plain, product);
      if (inserted || claim->second == product) return plain;
      holder = claim->second;
    }
  }
  const std::string own = own_file_name(product);
  // Logged after the mutex is released, so a slow callback does not hold up other workers.
  log(product + " and " + holder + " share the archive name " + plain + "; the archive of " + product + " is kept as " +
          own + ".",
      tavrin::kInfo);
  return own;
}

void ArchiveNames::stored(const std::string& product, const std::string& file, const tavrin::LogCallback& log) {
  if (keep_apart_) return;
  std::string earlier;
  {
    const std::lock_guard guard(mutex_);
    const auto [holder, inserted] = holder_.try_emplace(file, product);
    if (inserted || holder->second == product) return;
    earlier = holder->second;
    // The latest product becomes the holder, so the next clash names the one whose archive was
    // really replaced.
    holder->second = product;
  }
  log(product + " and " + earlier + " share the archive name " + file + ": the file now holds " + product +
          "'s archive, and each device is sent its own.",
      tavrin::kInfo);
}

tavrin::Check storable_file_name(const std::string& file_name, const std::string& directory, bool named_by_product) {
  // A NUL would end the file name early at the system call, so the archive
  // would land under another name.
  if (file_name.find('\0') != std::string::npos) {
    return tavrin::Check::fail(named_by_product ? "the product name holds a NUL character."
                                                : "the file name holds a NUL character.");
  }
  // A name of the caller's choosing stays in the directory it names.
  if (!named_by_product && file_name.find('/') != std::string::npos) {
    return tavrin::Check::fail("the file name holds a '/'.");
  }
  // pathconf gives -1 when there is no limit or it cannot tell, for instance for a directory that
  // does not exist; the length test is then skipped. The limit counts bytes, not characters.
  const long longest = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  if (longest > 0 && file_name.size() > static_cast<std::size_t>(longest)) {
    return tavrin::Check::fail(std::generic_category().message(ENAMETOOLONG) + " (" + std::to_string(file_name.size()) +
                               " bytes, at most " + std::to_string(longest) + ")");
  }
  return tavrin::Check::pass();
}

tavrin::Outcome NamesSent::judged(const std::string& product, const std::string& file, tavrin::Outcome outcome,
                                  const tavrin::LogCallback& log) {
  const auto [earlier, inserted] = sender_.try_emplace(file, product);
  // Only AlreadyInstalled is doubtful, since the master compares file names and not contents. If
  // A/B was sent as iodd_file_A_B.zip and A:B then gets AlreadyInstalled for that name, the result
  // becomes Failed.
  if (inserted || earlier->second == product || outcome != tavrin::Outcome::AlreadyInstalled) return outcome;
  log("The master already holds " + file + " from " + earlier->second + ", so the IODD of " + product +
          " was not installed.",
      tavrin::kError);
  return tavrin::Outcome::Failed;
}

}  // namespace repository
