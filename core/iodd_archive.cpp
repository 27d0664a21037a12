// read_iodd_archive: every member of an IODD archive read to its end, the
// IODD among them parsed, stamped and handed to the caller in the same pass.

#include <zip.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/iodd.h"
#include "core/limits.h"
#include "core/size_text.h"
#include "core/utf8_text.h"
#include "core/xml_member.h"

namespace tavrin {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;
using MemberHandle = std::unique_ptr<zip_file_t, MemberCloser>;

// The same rule as find_xml_member(): the name ends in ".xml", letter case
// counting.
bool is_xml_name(std::string_view name) {
  return name.size() >= 4 && name.substr(name.size() - 4) == ".xml";
}

std::string shown(const std::string& member_name) {
  return to_valid_utf8(member_name);
}

struct Member {
  std::uint64_t index = 0;
  std::string name;
  std::uint64_t size = 0;
  bool xml = false;
};

// The same answers as the archive check gives for an archive libzip cannot open.
std::string why_not_opened(int code) {
  switch (code) {
    case ZIP_ER_NOZIP:
      return "it is not a ZIP archive";
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_MEMORY:
      return "it cannot be read: " + libzip_error_text(code);
    default:
      return "the archive is damaged: " + libzip_error_text(code);
  }
}

// The members in central-directory order, or why the archive is refused
// before any is read: what the directory says is checked first, so an
// encrypted image or an oversized member ends the reading before the IODD's
// bytes reach the caller.
std::string list_members(zip_t* archive, std::vector<Member>& members) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::uint64_t expanded = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &info) != 0) {
      return "the archive is damaged: " + std::string(zip_strerror(archive));
    }
    Member member;
    member.index = static_cast<std::uint64_t>(i);
    member.name = (info.valid & ZIP_STAT_NAME) != 0 && info.name != nullptr ? info.name : "";
    member.size = (info.valid & ZIP_STAT_SIZE) != 0 ? info.size : 0;
    member.xml = is_xml_name(member.name);
    if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && info.encryption_method != ZIP_EM_NONE) {
      return "the member " + shown(member.name) + " is encrypted";
    }
    if (member.xml && member.size > limits::kMaxXmlSize) {
      return "its XML file " + shown(member.name) + " expands to more than " + size_text(limits::kMaxXmlSize);
    }
    if (member.xml && member.size == 0) return "its XML file " + shown(member.name) + " is empty";
    expanded += member.size;
    if (expanded > limits::kIoddArchiveMaxExpanded) {
      return "it expands to more than " + size_text(limits::kIoddArchiveMaxExpanded);
    }
    members.push_back(std::move(member));
  }
  return {};
}

// One member read to its end, its bytes handed to `take` (which returns why
// the reading stops, or "" to go on).
template <typename Take>
std::string read_member(zip_t* archive, const Member& member, std::uint64_t& expanded, Take&& take) {
  const MemberHandle file(zip_fopen_index(archive, member.index, 0));
  if (!file) {
    const int code = zip_error_code_zip(zip_get_error(archive));
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD)
      return "the member " + shown(member.name) + " is encrypted";
    return "the member " + shown(member.name) + " cannot be read: " + zip_strerror(archive);
  }
  std::array<char, 64 * 1024> buffer;
  std::uint64_t read = 0;
  while (true) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      // libzip compares the CRC once the member's last byte is read, so a
      // changed byte anywhere in it shows here, at its end.
      if (zip_error_code_zip(zip_file_get_error(file.get())) == ZIP_ER_CRC) {
        return "the member " + shown(member.name) + " is damaged (CRC error)";
      }
      return "the member " + shown(member.name) + " cannot be read: " + zip_file_strerror(file.get());
    }
    if (got == 0) return {};
    read += static_cast<std::uint64_t>(got);
    expanded += static_cast<std::uint64_t>(got);
    // libzip stops at the size the directory gives; this holds should a
    // member ever expand past it.
    if (read > member.size || expanded > limits::kIoddArchiveMaxExpanded) {
      return "the member " + shown(member.name) + " expands past the size the archive gives for it";
    }
    if (std::string why = take(buffer.data(), static_cast<std::size_t>(got)); !why.empty()) return why;
  }
}

// An ".xml" member before the IODD has been found: parsed until its root
// shows what it is; if the IODD, parsed to its end and passed to the sink.
class Candidate {
 public:
  Candidate(const Member& member, const IoddBytesSink& sink, const IoddSizeNotice& size_notice)
      : member_(member), sink_(sink), size_notice_(size_notice) {}

  std::string take(const char* data, std::size_t size) {
    if (passed_over_) return {};
    const bool deciding = document_.root() == IoddDocument::Root::Unknown;
    const bool fed = document_.feed(data, size);
    switch (document_.root()) {
      case IoddDocument::Root::Unknown:
        if (!fed) return refused();
        // Held until the root shows whether these bytes are the IODD's. The
        // bound holds with or without a sink, so every caller gets one answer.
        bytes_before_root_ += size;
        if (bytes_before_root_ > limits::kIoddMaxBytesBeforeRoot) {
          return "its XML file " + shown(member_.name) + " has no root element in its first " +
                 size_text(limits::kIoddMaxBytesBeforeRoot);
        }
        if (sink_) before_root_.append(data, size);
        return {};
      case IoddDocument::Root::IoDevice: {
        if (!fed) return refused();
        if (!deciding) return to_sink(data, size);
        std::string held = std::move(before_root_);
        before_root_ = std::string();
        held.append(data, size);
        return to_sink(held.data(), held.size());
      }
      default:
        // Not the IODD, whatever the rest of it holds: how it ends does not
        // depend on where the pieces it was read in were cut.
        pass_over();
        return {};
    }
  }

  // After the last byte: why the archive is refused, or "" (then is_iodd()
  // says whether this was its IODD).
  std::string finish() {
    if (passed_over_) return {};
    const bool finished = document_.finish();
    if (document_.root() != IoddDocument::Root::IoDevice && document_.root() != IoddDocument::Root::Unknown) {
      pass_over();
      return {};
    }
    if (!finished) return refused();
    is_iodd_ = true;
    // An expat that defers a large token may report the root only when the
    // document ends: the bytes held until then are the IODD's too.
    if (!before_root_.empty()) {
      std::string held = std::move(before_root_);
      before_root_ = std::string();
      return to_sink(held.data(), held.size());
    }
    return {};
  }

  bool is_iodd() const { return is_iodd_; }
  IoddIdentity identity() const {
    IoddIdentity identity = document_.identity();
    identity.member = member_.name;
    return identity;
  }

 private:
  // A member refused before its root is known may be the IODD, so the
  // archive is refused with it rather than passed over.
  std::string refused() const {
    const std::string what = document_.root() == IoddDocument::Root::IoDevice ? "its IODD " : "its XML file ";
    return what + shown(member_.name) + " holds " + document_.refusal();
  }

  void pass_over() {
    passed_over_ = true;
    before_root_ = std::string();
  }

  std::string to_sink(const char* data, std::size_t size) {
    if (!sink_) return {};
    if (!size_told_) {
      size_told_ = true;
      if (size_notice_) size_notice_(member_.size);
    }
    std::string why_not;
    if (sink_(data, size, why_not)) return {};
    return why_not.empty() ? "its IODD could not be copied" : why_not;
  }

  const Member& member_;
  const IoddBytesSink& sink_;
  const IoddSizeNotice& size_notice_;
  bool size_told_ = false;
  IoddDocument document_;
  std::string before_root_;
  std::size_t bytes_before_root_ = 0;
  bool passed_over_ = false;
  bool is_iodd_ = false;
};

}  // namespace

IoddArchive read_iodd_archive(const OpenedFile& file, const IoddBytesSink& iodd_bytes,
                              const IoddSizeNotice& iodd_size) {
  IoddArchive result;
  const auto refuse = [&result](std::string why) {
    result.reason = std::move(why);
    result.identity = {};
    return result;
  };
  if (!file.is_open()) return refuse("it cannot be read: " + file.check().problem);
  // libzip takes an empty file for a new, empty archive.
  if (file.size() == 0) return refuse("it is empty");

  // Opened by the descriptor's own path, so these are the bytes the caller
  // opened even if the name now points elsewhere.
  int code = 0;
  const ArchiveHandle archive(zip_open(file.reopen_path().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) return refuse(why_not_opened(code));

  std::vector<Member> members;
  if (std::string why = list_members(archive.get(), members); !why.empty()) return refuse(why);
  bool any_xml = false;
  for (const Member& member : members) any_xml = any_xml || member.xml;
  if (!any_xml) return refuse(kNoXmlMember);

  bool found = false;
  std::uint64_t expanded = 0;
  for (const Member& member : members) {
    if (found || !member.xml) {
      const std::string why =
          read_member(archive.get(), member, expanded, [](const char*, std::size_t) { return std::string(); });
      if (!why.empty()) return refuse(why);
      continue;
    }
    Candidate candidate(member, iodd_bytes, iodd_size);
    std::string why = read_member(archive.get(), member, expanded, [&candidate](const char* data, std::size_t size) {
      return candidate.take(data, size);
    });
    if (why.empty()) why = candidate.finish();
    if (!why.empty()) return refuse(why);
    if (candidate.is_iodd()) {
      found = true;
      result.member_index = member.index;
      result.identity = candidate.identity();
    }
  }
  if (!found) return refuse("it holds no IODD (no IODevice document among its XML files)");
  return result;
}

}  // namespace tavrin
