#include "support/sized_iodd.h"

#include "sim/iodd_document.h"

namespace testing_support {

std::string sized_iodd(const std::string& tag, std::size_t size) {
  sim::IoddFacts facts;
  facts.variants = {{"1", tag}};
  // A parameter adds about 330 bytes: stay well short, then pad.
  constexpr std::size_t kMargin = 1000;
  facts.at_least_bytes = size > kMargin ? size - kMargin : 0;
  std::string document = sim::make_iodd_document(facts);
  if (document.size() < size) document.append(size - document.size(), '\n');
  return document;
}

}  // namespace testing_support
