#pragma once

// IODD documents of a chosen size, for tests whose point is a byte count
// (chunks, caps, disk room) while the upload takes only a real IODD.

#include <cstddef>
#include <string>

namespace testing_support {

// An IODD (root IODevice) whose variant is named `tag`, so that documents
// tell apart, grown by parameters and then by trailing line breaks to
// exactly `size` bytes when `size` is larger than the smallest such
// document. Its stamp no longer matches once it is padded.
std::string sized_iodd(const std::string& tag, std::size_t size = 0);

}  // namespace testing_support
