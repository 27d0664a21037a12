/*
 * Makes a ZIP archive of an exact byte size on disk and serves ranges of it through a file
 * descriptor. The constructor writes the archive twice with libzip: once without filler to measure
 * the overhead, then with as much filler as the requested size still needs. The filler comes from
 * a callback that repeats one fixed block, so its size costs no memory. The file loses its name as
 * soon as it is open, and copy() and bytes() read from the descriptor until the destructor closes
 * it.
 */
#include "sim/generated_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "sim/iodd_archive.h"

namespace sim {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

// Bytes that do not compress and repeat every kBlock, produced without
// memory of their own.
const std::array<char, kBlock>& filler_block() {
  // Filled once, on first use, and the language makes that safe across threads; later calls share
  // the same block.
  static const std::array<char, kBlock> block = [] {
    std::array<char, kBlock> bytes{};
    std::uint32_t state = 0x2545F491u;
    for (char& b : bytes) {
      state = state * 1664525u + 1013904223u;
      // Takes the top byte because the low bits of a generator like this, modulo 2^32, repeat
      // after short periods.
      b = static_cast<char>(state >> 24);
    }
    return bytes;
  }();
  return block;
}

// A libzip source of `size` filler bytes, read as libzip writes them.
struct Filler {
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  zip_error_t error{};
};

// Implements the libzip source protocol. Opening rewinds to the start, so the source can be read
// more than once, and ZIP_SOURCE_FREE deletes the Filler.
zip_int64_t filler_source(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* filler = static_cast<Filler*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      filler->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const auto& block = filler_block();
      const std::uint64_t left = filler->size - filler->at;
      const std::size_t from = static_cast<std::size_t>(filler->at % kBlock);
      // A read stops at the block's end, at the filler's end or at the buffer's, whichever comes
      // first. At position 65000 a request for 8192 bytes gets 65536 - 65000 = 536, and the next
      // read starts the block again. With nothing left it returns 0, which libzip takes as the
      // end.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({length, left, kBlock - from}));
      std::memcpy(data, block.data() + from, n);
      filler->at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->valid = ZIP_STAT_SIZE;
      stat->size = filler->size;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&filler->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&filler->error);
      delete filler;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&filler->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Writes the archive (the XML member first, so it is the one a reader
// takes, then `filler_size` stored filler bytes) to `path` and returns its
// size.
std::uint64_t write_archive(const std::string& path, const std::string& xml_member_name, const std::string& xml,
                            std::uint64_t filler_size) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) throw std::runtime_error("cannot create the generated archive " + path);
  const auto fail = [archive](const std::string& doing) {
    // The message must be composed before zip_discard(), which frees the archive that
    // zip_strerror() reads from.
    const std::string why = doing + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(why);
  };
  // The 0 tells libzip not to free the data. It is not copied either, so xml must stay alive until
  // zip_close() has read it.
  zip_source_t* xml_source = zip_source_buffer(archive, xml.data(), xml.size(), 0);
  if (xml_source == nullptr || zip_file_add(archive, xml_member_name.c_str(), xml_source, ZIP_FL_ENC_UTF_8) < 0) {
    // The archive owns a source once zip_file_add() succeeds; before that it has to be freed by
    // hand.
    if (xml_source != nullptr) zip_source_free(xml_source);
    fail("zip_file_add");
  }
  // Held by a unique_ptr so that it is freed if zip_source_function() fails and no source takes it
  // over.
  auto filler = std::make_unique<Filler>();
  filler->size = filler_size;
  zip_error_init(&filler->error);
  zip_source_t* filler_member = zip_source_function(archive, &filler_source, filler.get());
  if (filler_member == nullptr) fail("zip_source_function");
  filler.release();  // the source owns it from here on
  const zip_int64_t index = zip_file_add(archive, "images.bin", filler_member, 0);
  if (index < 0) {
    zip_source_free(filler_member);
    fail("zip_file_add");
  }
  // Stored as they are: random bytes do not deflate, and trying costs
  // seconds per hundred MiB.
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
    fail("zip_set_file_compression");
  }
  // libzip writes the members here, so read and disk errors surface now. A failed close leaves the
  // archive open, and fail() can still discard it.
  if (zip_close(archive) != 0) fail("zip_close");
  return std::filesystem::file_size(path);
}

}  // namespace

GeneratedArchive::GeneratedArchive(const std::string& product_name, const std::string& xml_member_name,
                                   std::uint64_t size)
    : size_(size) {
  std::string path = (std::filesystem::temp_directory_path() / "tavrin-sim-archive-XXXXXX").string();
  // mkstemp() replaces the X's in path itself and creates the file, which reserves the name. The
  // descriptor is not needed, since libzip opens the file by path.
  const int made = ::mkstemp(path.data());
  if (made < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path);
  ::close(made);
  const std::string xml = make_iodd_xml(product_name);
  try {
    // The ZIP structures around the filler do not grow with it (below 4 GiB),
    // so an archive without filler tells how much filler makes `size`.
    const std::uint64_t overhead = write_archive(path, xml_member_name, xml, 0);
    // With an overhead of 900 bytes, a size of 1,000,000 gets 999,100 bytes of filler. A size
    // equal to the overhead is allowed and has none.
    if (size < overhead) {
      throw std::invalid_argument("a generated archive of " + product_name + " needs at least " +
                                  std::to_string(overhead) + " bytes");
    }
    // The second write truncates the first. Comparing the result catches structures that did grow
    // with the filler.
    if (write_archive(path, xml_member_name, xml, size - overhead) != size) {
      throw std::runtime_error("the generated archive of " + product_name + " did not come out at its size");
    }
    // Opened before the name is removed: on POSIX systems the data lives on until the last
    // descriptor closes, so no temporary file is left behind.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  ::unlink(path.c_str());
}

GeneratedArchive::~GeneratedArchive() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t GeneratedArchive::copy(std::uint64_t offset, char* out, std::size_t length) const {
  // Also keeps size_ - offset below from wrapping around.
  if (offset >= size_) return 0;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  std::size_t done = 0;
  while (done < wanted) {
    // pread() takes its own offset and leaves the file position alone, so parallel downloads can
    // share one descriptor.
    const ssize_t got = ::pread(fd_, out + done, wanted - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // An error or an early end of file stops the loop, and the caller sees it as a count smaller
    // than it asked for.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::string GeneratedArchive::bytes(std::uint64_t offset, std::size_t length) const {
  // The full length is allocated first and then cut down to what was read, so a length far beyond
  // the archive still costs that memory for a moment.
  std::string out(length, '\0');
  out.resize(copy(offset, out.data(), length));
  return out;
}

}  // namespace sim
