#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "masters/orvel20_exchanges.h"

namespace {

// Workers draw at the same time; every id stays in 1..1000000 and the ids
// differ (a source that repeats itself would make two uploads collide).
TEST(UploadId, DrawnInRangeFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 5000;
  std::vector<std::vector<int>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) drawn[static_cast<std::size_t>(t)].push_back(masters::draw_upload_id());
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<int> distinct;
  for (const auto& ids : drawn) {
    for (const int id : ids) {
      ASSERT_GE(id, 1);
      ASSERT_LE(id, 1000000);
      distinct.insert(id);
    }
  }
  // 20000 draws from a million values repeat about 200 times.
  EXPECT_GT(distinct.size(), 19000u);
}

}  // namespace
