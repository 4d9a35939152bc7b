/*
 * Checks SparseIds::find against a std::map over five id patterns of 5000 adds each, sorted,
 * shuffled, repeated, clustered at both ends of the range and a single id. The map's overwrite
 * mirrors the rule that the last definition of an id wins, and ids next to each defined one probe
 * the gaps, where find must answer 0.
 */
#include "ifcsplit/entity_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

namespace kiv {
namespace {

// Every id given, and ids between and around them, against a plain map.
TEST(SparseIds, FindsTheLastDefinitionOfEachId) {
  // A fixed seed keeps the random cases the same on every run.
  std::mt19937 random(7);
  const auto uniform = [&](std::uint32_t below) {
    return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random);
  };
  const struct {
    const char* name;
    std::function<std::uint32_t(std::uint32_t)> id_of;  // by position
  } cases[] = {
      {"a stride of 1000", [](std::uint32_t i) { return 1 + 1000 * i; }},
      {"random order", [&](std::uint32_t) { return uniform(4000000000u); }},
      {"many defined twice", [&](std::uint32_t i) { return i % 3 ? 7 * i : 7 * uniform(i + 1); }},
      {"crowded at both ends",
       [](std::uint32_t i) { return i % 2 ? 10 + i : 0xFFFFFFF0u - i / 100; }},
      {"one id", [](std::uint32_t) { return 42u; }},
  };
  for (const auto& c : cases) {
    SparseIds ids;
    std::map<std::uint32_t, std::uint32_t> expected;
    for (std::uint32_t i = 0; i < 5000; ++i) {
      const std::uint32_t id = c.id_of(i);
      // Slots start at 1 because find answers 0 for an absent id.
      ids.add(id, i + 1);
      expected[id] = i + 1;
    }
    ids.seal();
    for (const auto& [id, slot] : expected) {
      ASSERT_EQ(ids.find(id), slot) << c.name << ", id " << id;
      // For id 0, id - 1 wraps to 0xFFFFFFFF, so the top of the range is probed too.
      for (const std::uint32_t near : {id - 1, id + 1}) {
        if (!expected.contains(near)) {
          ASSERT_EQ(ids.find(near), 0u) << c.name << ", id " << near;
        }
      }
    }
    EXPECT_EQ(ids.find(0xFFFFFFFFu), expected.contains(0xFFFFFFFFu) ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace kiv
