// The visiting order of a fold with order_by: the roads of sort_fold_order
// (radix, merge, listed) against std::stable_sort with the comparator the
// fold has always used, on keys made to catch a wrong order bit (NaN of
// either sign, -0 and +0, infinities, subnormals, many ties), on every
// shape of input (all equal, sorted, reversed), around the radix threshold
// and the poll part; and whole folds against a fold written out with that
// sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../common/roads.hpp"
#include "core/engine/metrics/fold_order.hpp"
#include "core/engine/metrics/messages.hpp"
#include "core/engine/run_limits/polled_sort.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "metric_test_support.hpp"

namespace nivorel::metrictest {
namespace {

using engine::metrics::FoldEntry;
using engine::metrics::key_order_bits;
using testing_support::expect_roads;
using testing_support::Roads;

// The comparator of the fold's order: ascending keys, every NaN after
// every number.
bool old_before(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

constexpr double kMin = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();

// Keys that sit next to each other in the order, or share it.
const std::vector<double>& tricky_keys() {
  static const std::vector<double> keys = {
      kNaN, -kNaN, std::nan("7"), -kInf, kInf, -kMax, kMax, -1.0, 1.0, -0.0, 0.0, -kMin, kMin, -2 * kMin,
      2 * kMin, std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(), 0.1, -0.1, 1e300, -1e-300,
      std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), std::nextafter(-1.0, 0.0)};
  return keys;
}

TEST(FoldOrder, OrderBitsOrderKeysAsTheComparator) {
  for (double a : tricky_keys()) {
    for (double b : tricky_keys()) {
      SCOPED_TRACE(std::to_string(a) + " vs " + std::to_string(b));
      EXPECT_EQ(key_order_bits(a) < key_order_bits(b), old_before(a, b));
      EXPECT_EQ(key_order_bits(a) == key_order_bits(b), !old_before(a, b) && !old_before(b, a));
    }
  }
}

std::vector<FoldEntry> entries_of(const std::vector<double>& keys) {
  std::vector<FoldEntry> out;
  for (std::uint32_t i = 0; i < keys.size(); ++i) out.push_back({NodeId(i), 3 * i + 1, key_order_bits(keys[i])});
  return out;
}

// The node ids in the order std::stable_sort gives with the comparator.
std::vector<std::uint32_t> expected_order(const std::vector<double>& keys) {
  std::vector<std::uint32_t> ids(keys.size());
  for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  std::stable_sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return old_before(keys[a], keys[b]); });
  return ids;
}

std::vector<std::uint32_t> ids_of(const std::vector<FoldEntry>& entries) {
  std::vector<std::uint32_t> ids;
  for (const FoldEntry& e : entries) {
    EXPECT_EQ(e.pos, 3 * e.node.value + 1);  // each node keeps its position
    ids.push_back(e.node.value);
  }
  return ids;
}

struct Shape {
  const char* name;
  std::vector<double> (*make)(std::size_t n, std::mt19937& rng);
};

std::vector<double> from_pool(std::size_t n, std::mt19937& rng, const std::vector<double>& pool) {
  std::vector<double> keys(n);
  for (double& k : keys) k = pool[rng() % pool.size()];
  return keys;
}

const Shape kShapes[] = {
    {"tricky keys, many ties", [](std::size_t n, std::mt19937& rng) { return from_pool(n, rng, tricky_keys()); }},
    {"random doubles",
     [](std::size_t n, std::mt19937& rng) {
       std::normal_distribution<double> d(0.0, 5.0);
       std::vector<double> keys(n);
       for (double& k : keys) k = d(rng);
       return keys;
     }},
    // Small integers: most radix passes see one digit value and are skipped.
    {"few integers", [](std::size_t n, std::mt19937& rng) { return from_pool(n, rng, {3.0, -2.0, 0.0, -0.0, 7.0}); }},
    // One sign and exponent: the top twelve bits of every key are equal.
    {"one exponent",
     [](std::size_t n, std::mt19937& rng) {
       std::uniform_real_distribution<double> d(1.0, 2.0);
       std::vector<double> keys(n);
       for (double& k : keys) k = d(rng);
       return keys;
     }},
    // Hundredths of either sign: many ties, and most parts of a top-first
    // sort hold one key.
    {"hundredths",
     [](std::size_t n, std::mt19937& rng) {
       std::vector<double> keys(n);
       for (double& k : keys) k = static_cast<double>(static_cast<int>(rng() % 1999) - 999) / 100;
       return keys;
     }},
    {"all equal", [](std::size_t n, std::mt19937&) { return std::vector<double>(n, -0.0); }},
    {"all NaN", [](std::size_t n, std::mt19937&) { return std::vector<double>(n, kNaN); }},
    {"sorted",
     [](std::size_t n, std::mt19937&) {
       std::vector<double> keys(n);
       for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<double>(i / 3) - 50.0;
       return keys;
     }},
    {"reversed, NaN first",
     [](std::size_t n, std::mt19937&) {
       std::vector<double> keys(n);
       for (std::size_t i = 0; i < n; ++i) keys[i] = i % 17 == 0 ? kNaN : static_cast<double>(n - i) * 0.25;
       return keys;
     }},
};

TEST(FoldOrder, EveryRoadGivesTheStableSortsOrder) {
  std::mt19937 rng(11);
  for (const Shape& shape : kShapes) {
    for (std::size_t n : {0u, 1u, 2u, 127u, 128u, 129u, 1000u, 16384u, 16385u, 40000u, 70001u, 300000u}) {
      SCOPED_TRACE(std::string(shape.name) + ", n = " + std::to_string(n));
      const std::vector<double> keys = shape.make(n, rng);
      const std::vector<std::uint32_t> expected = expected_order(keys);
      std::vector<FoldEntry> radix = entries_of(keys);
      ASSERT_TRUE(engine::metrics::radix_sort_fold_order(radix));
      EXPECT_EQ(ids_of(radix), expected);

      std::vector<FoldEntry> chosen = entries_of(keys);
      util::road_counts::reset();
      ASSERT_TRUE(engine::metrics::sort_fold_order(chosen));
      EXPECT_EQ(ids_of(chosen), expected);
      const bool listed = std::ranges::is_sorted(expected);
      const char* road = listed ? "fold-order.listed"
                         : n > engine::metrics::kRadixFrom ? "fold-order.radix"
                                                           : "fold-order.merge";
      EXPECT_EQ(util::road_counts::taken(road), 1u);
    }
  }
}

// Questions the radix road asks with a poll at every unit of work, and
// whether it finished, for a stop at question `stop_at`.
std::pair<std::size_t, bool> radix_with_stop(std::vector<FoldEntry>& entries, std::size_t stop_at) {
  StopAt check{0, stop_at};
  engine::run_limits::Limits limits;
  limits.stop = {&StopAt::ask, &check};
  limits.poll_interval = 1;
  const engine::run_limits::ScopedLimits scope(limits);
  const bool done = engine::metrics::radix_sort_fold_order(entries);
  return {check.asked, done};
}

// A sort of one part asks once, before it starts, as the merge road does;
// a longer one asks before each part of each pass, and a stop at any of
// those questions ends the sort with the nodes in some order.
TEST(FoldOrder, TheRadixRoadIsPolledPerPartAndStops) {
  std::mt19937 rng(5);
  const std::size_t part = engine::run_limits::kSortPart;
  for (std::size_t n : {std::size_t{200}, part}) {
    std::vector<FoldEntry> entries = entries_of(kShapes[1].make(n, rng));
    std::vector<FoldEntry> merged = entries;
    StopAt check{0, 1000};
    engine::run_limits::Limits limits;
    limits.stop = {&StopAt::ask, &check};
    limits.poll_interval = 1;
    {
      const engine::run_limits::ScopedLimits scope(limits);
      ASSERT_TRUE(engine::run_limits::polled_stable_sort(merged, [](const FoldEntry& a, const FoldEntry& b) {
        return a.order < b.order;
      }));
    }
    EXPECT_EQ(radix_with_stop(entries, 1000), std::make_pair(check.asked, true)) << n;
    EXPECT_EQ(radix_with_stop(entries, 1).second, false) << n;
  }
  const std::vector<double> keys = kShapes[1].make(3 * part + 5, rng);
  std::vector<FoldEntry> entries = entries_of(keys);
  // Four parts: one count pass and six moving passes.
  EXPECT_EQ(radix_with_stop(entries, 1000), std::make_pair(std::size_t{4 * 7}, true));
  for (std::size_t stop_at : {1u, 4u, 5u, 17u, 28u}) {
    std::vector<FoldEntry> stopped = entries_of(keys);
    EXPECT_FALSE(radix_with_stop(stopped, stop_at).second) << stop_at;
    std::vector<std::uint32_t> ids = ids_of(stopped);
    std::ranges::sort(ids);
    for (std::uint32_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i) << stop_at;
  }
}

// The top-first sort of many nodes: a stop at any question, in a split or
// in a part, leaves every node once; a later one lets the sort finish.
TEST(FoldOrder, TheTopFirstRadixRoadStopsLeavingEveryNode) {
  std::mt19937 rng(8);
  for (const Shape& shape : kShapes) {
    const std::vector<double> keys = shape.make(300000, rng);
    std::vector<FoldEntry> entries = entries_of(keys);
    const auto [asked, done] = radix_with_stop(entries, std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(done) << shape.name;
    EXPECT_EQ(ids_of(entries), expected_order(keys)) << shape.name;
    for (std::size_t stop_at : {std::size_t{1}, std::size_t{2}, asked / 3, asked / 2, asked - 1, asked}) {
      if (stop_at == 0) continue;
      SCOPED_TRACE(std::string(shape.name) + ", stop at " + std::to_string(stop_at) + " of " + std::to_string(asked));
      std::vector<FoldEntry> stopped = entries_of(keys);
      EXPECT_FALSE(radix_with_stop(stopped, stop_at).second);
      std::vector<std::uint32_t> ids = ids_of(stopped);
      std::ranges::sort(ids);
      for (std::uint32_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i);
    }
  }
}

// A graph of `n` P nodes whose x is drawn from the tricky keys that a
// node can hold as a mean (NaN of either sign, -0 and +0, infinities,
// subnormals, a few repeated numbers) and whose y is a small step value.
BeliefGraph keyed_graph(std::size_t n, unsigned seed) {
  using engine::graph::AttrMap;
  using engine::graph::GaussianPosterior;
  std::mt19937 rng(seed);
  BeliefGraph g;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = tricky_keys()[rng() % tricky_keys().size()];
    const double y = static_cast<double>(rng() % 9) * 0.125;
    g.add_node("P", AttrMap{{"x", GaussianPosterior{x, 1.0}}, {"y", GaussianPosterior{y, 1.0}}});
  }
  g.ensure_owned();
  return g;
}

// fold(init = 0, step) over the P nodes ordered by `key`, written out with
// the stable sort and the reference evaluator.
std::string reference_fold(const BeliefGraph& g, const std::string& key, const std::string& step) {
  const ast::ExprAst k = parse_metric(key);
  const ast::ExprAst s = parse_metric(step);
  std::vector<std::pair<double, NodeId>> order;
  for (std::uint32_t i = 0; i < g.base().node_count(); ++i) {
    const ExecResult<double> v = engine::metrics::reference_node_expr(k, g, {}, NodeId(i), std::nullopt);
    if (!v) return outcome_text(v);
    order.emplace_back(*v, NodeId(i));
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return old_before(a.first, b.first); });
  double acc = 0.0;
  for (const auto& [unused, n] : order) {
    const ExecResult<double> next = engine::metrics::reference_node_expr(s, g, {}, n, acc);
    if (!next) return outcome_text(next);
    if (!std::isfinite(*next)) {
      return outcome_text(engine::errors::fail(engine::errors::Validation, engine::metrics::msg::kFoldStepNonFinite,
                                               *next, engine::graph::debug_text(n)));
    }
    acc = *next;
  }
  return outcome_text(acc);
}

// Whole folds on the radix road (and, on the graph with a pending change,
// with their keys and steps node by node) against the fold written out:
// the step weighs each node by its place, so any node out of place changes
// the value.
TEST(FoldOrder, FoldsOnTheRadixRoadAgreeWithTheStableSort) {
  const std::string step = "value * 0.75 + E[node.y]";
  for (const unsigned seed : {1u, 2u}) {
    for (const std::size_t n : {129u, 3000u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", n = " + std::to_string(n));
      const BeliefGraph g = keyed_graph(n, seed);
      BeliefGraph pending = g;
      ASSERT_TRUE(pending.set_expectation(NodeId(0), "y", *g.expectation(NodeId(0), g.attr_ref("y"))).has_value());
      for (const std::string key : {"E[node.x]", "E[node.y]", "E[node.y] - E[node.y] * 2"}) {
        SCOPED_TRACE(key);
        const std::string source = "nodes(P) |> order_by(" + key + ") |> fold(init = 0, step = " + step + ")";
        const std::string expected = reference_fold(g, key, step);
        util::road_counts::reset();
        EXPECT_EQ(eval_both(source, g), expected);
        expect_roads({{"fold-order.radix", "fold-key.batch"}, {"fold-order.merge"}});
        EXPECT_EQ(eval_both(source, pending), expected);
      }
    }
  }
}

}  // namespace
}  // namespace nivorel::metrictest
