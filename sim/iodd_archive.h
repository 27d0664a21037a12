#pragma once

// Small but plausible IODD documents and archives for simulated devices.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/iodd_document.h"

namespace sim {

// The device id a product's IODD and the finder's hits for it agree on:
// stable per product name, 1 to 16777215 as IO-Link device ids are.
std::uint32_t iodd_device_id(const std::string& product_name);

// The facts of a product's IODD: vendor `vendor_id`, device
// iodd_device_id(product_name), one variant of that product id and name,
// and V_ProductName defaulting to it.
IoddFacts iodd_facts_for(const std::string& product_name, const std::string& vendor_id = "310");

// A stamped IODD 1.1 document describing the product: identity, a few
// standard variables, process data and the external texts, all naming the
// product (make_iodd_document(iodd_facts_for(product_name))).
std::string make_iodd_xml(const std::string& product_name);

// A ZIP archive as the finder serves it: one member,
// "ORVEL-{product}-20230511-IODD1.1.xml" (characters other than letters,
// digits and '-' in the product name written as '-'), holding
// make_iodd_xml(product_name). The same name always gives the same bytes.
std::string make_iodd_zip(const std::string& product_name);
// The same archive with its one member named `member_name`.
std::string make_iodd_zip(const std::string& product_name, const std::string& member_name);

// The same archive of an IODD written from `facts`.
std::string make_iodd_zip(const IoddFacts& facts, const std::string& member_name);

// One member of an archive the simulator writes.
struct SimZipMember {
  std::string name;
  std::string content;
  bool stored = false;     // no compression, so its bytes stand in the archive as they are
  std::string password{};  // AES-256 when not empty
};
// An archive of these members in this order, with a fixed time stamp, so
// the same members always give the same bytes.
std::string make_zip(const std::vector<SimZipMember>& members);

// The member name make_iodd_zip() uses.
std::string iodd_member_name(const std::string& product_name);

// A zip bomb: a small archive (about expanded_size / 1032 bytes) of one
// deflated member that expands to `expanded_size` zero bytes, sizes and
// CRC-32 correct, so only a reader that caps what it inflates survives it.
// ZIP64 past 4 GiB. Built in milliseconds: nothing is compressed.
std::string make_zip_bomb(std::uint64_t expanded_size, const std::string& member_name = iodd_member_name("Zip Bomb"));

}  // namespace sim
