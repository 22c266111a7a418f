#include "core/engine/run_limits/run_limits.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/belief_propagation/loopy_bp.hpp"
#include "core/engine/flow_exec/run_flow.hpp"
#include "core/engine/run_limits/background_disposal.hpp"
#include "core/engine/run_limits/match_budget.hpp"
#include "core/engine/run_limits/polled_radix_sort.hpp"
#include "core/engine/run_limits/polled_sort.hpp"
#include "core/engine/run_limits/thread_arenas.hpp"
#include "core/engine/run_limits/working_memory.hpp"
#include "flow_run_fixture.hpp"

namespace nivorel::engine::run_limits {
namespace {

using errors::ExecErrorKind;
using flow_exec::testing::compile;

// Says stop at its `stop_at`-th question (never when 0), and counts them.
struct CountingCheck {
  std::size_t asked = 0;
  std::size_t stop_at = 0;
  static bool ask(void* self) {
    auto& c = *static_cast<CountingCheck*>(self);
    ++c.asked;
    return c.stop_at != 0 && c.asked >= c.stop_at;
  }
  Limits limits(std::uint32_t interval = kPollInterval) {
    Limits l;
    l.stop = {&CountingCheck::ask, this};
    l.poll_interval = interval;
    return l;
  }
};

TEST(RunLimits, PollsAskTheInstalledCheckOncePerInterval) {
  // Nothing installed: polls never stop.
  Poller bare;
  for (int i = 0; i < 3 * static_cast<int>(kPollInterval); ++i) ASSERT_FALSE(bare.stop_requested());
  EXPECT_TRUE(status().has_value());

  CountingCheck check;
  const Limits limits = check.limits(8);
  {
    const ScopedLimits scope(limits);
    EXPECT_EQ(installed(), &limits);
    Poller poll;
    for (int i = 0; i < 80; ++i) ASSERT_FALSE(poll.stop_requested());
    EXPECT_EQ(check.asked, 10u);
    // Work counts in units: a poll of 20 units asks at once.
    ASSERT_FALSE(poll.stop_requested(20));
    EXPECT_EQ(check.asked, 11u);

    check.stop_at = check.asked + 1;
    auto stopped = [&] {
      for (int i = 0; i < 8; ++i) {
        if (auto r = poll(); !r) return r;
      }
      return errors::ExecResult<void>();
    }();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, ExecErrorKind::Interrupted);
    EXPECT_EQ(stopped.error().message, "run interrupted");
    // Once stopped, every poll fails at once, without asking again.
    const std::size_t asked = check.asked;
    EXPECT_TRUE(poll.stop_requested());
    EXPECT_FALSE(run_limits::poll().has_value());
    EXPECT_FALSE(status().has_value());
    EXPECT_EQ(check.asked, asked);

    // A scope inside (a run started by the check itself) starts afresh and
    // gives the outer state back.
    CountingCheck inner_check;
    const Limits inner = inner_check.limits(1);
    {
      const ScopedLimits nested(inner);
      EXPECT_TRUE(status().has_value());
      EXPECT_FALSE(poll.stop_requested());
      EXPECT_EQ(inner_check.asked, 1u);
    }
    EXPECT_EQ(installed(), &limits);
    EXPECT_FALSE(status().has_value());
  }
  EXPECT_EQ(installed(), nullptr);
  EXPECT_TRUE(status().has_value());
}

// units_until_stop(n) asks the check exactly as n polls in a row up to the
// first that says stop, and leaves the countdown where they leave it.
TEST(RunLimits, UnitsUntilStopIsThatManyPolls) {
  for (const std::uint32_t interval : {1u, 3u, 8u}) {
    for (const std::size_t stop_at : {0u, 1u, 2u, 5u}) {
      for (const std::size_t units : {1u, 2u, 7u, 20u}) {
        SCOPED_TRACE(std::to_string(interval) + " " + std::to_string(stop_at) + " " + std::to_string(units));
        std::size_t passed[2] = {0, 0};
        std::size_t asked[2] = {0, 0};
        for (int road = 0; road < 2; ++road) {
          CountingCheck check;
          check.stop_at = stop_at;
          const Limits limits = check.limits(interval);
          const ScopedLimits scope(limits);
          Poller poll;
          // Three rounds, so that each starts from the countdown the one
          // before left.
          for (int round = 0; round < 3; ++round) {
            if (road == 0) {
              std::size_t k = 0;
              while (k < units && !poll.stop_requested()) ++k;
              passed[road] += k;
            } else {
              passed[road] += poll.units_until_stop(units);
            }
          }
          asked[road] = check.asked;
        }
        EXPECT_EQ(passed[0], passed[1]);
        EXPECT_EQ(asked[0], asked[1]);
      }
    }
  }
}

// One flow through every polled loop: evidence, a join with an exists
// subquery, a fixpoint rule, belief propagation, pruning and the node
// metrics.
const std::string kEverywhere = R"(
schema S { node P { x: Real } edge K { } }
belief_model M on S {
  node P { x ~ Gaussian(prior_mean = 0, prior_precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence ev on M {
  observe edge K(P["a"], P["b"]) present
  observe edge K(P["a"], P["c"]) present
  observe edge K(P["b"], P["c"]) absent
  observe edge K(P["c"], P["d"]) present
  observe edge K(P["d"], P["a"]) present
  observe edge K(P["a"], P["d"]) absent
  observe P["a"].x = 2
}
rule two on M {
  pattern (a:P)-[e:K]->(b:P), (b:P)-[f:K]->(c:P)
  where exists (c:P)-[g:K]->(d:P) where prob(g) > 0.1
  action { c.x ~= 1 (precision = 1) }
}
rule settle on M { for (v: P) => { non_bayesian_nudge v.x to E[v.x] * 0.5 } mode: fixpoint }
flow F on M {
  graph g = from_evidence ev
  graph h = g |> apply_rule two |> apply_rule settle |> infer_beliefs
              |> prune_edges K where prob(edge) < 0.2
  metric n on h = nodes(P) |> count()
  metric s on h = nodes(P) |> sum(by = E[node.x])
  metric deg on h = avg_degree(P, K)
  metric folded on h = fold_nodes(P, order_by = E[node.x], init = 0, step = value + E[node.x])
  metric dg on h = nodes(P) |> where degree(node, min_prob = -1) > 0 |> sum(by = 1 / degree(node))
  export h as "h"
  export_metric s as "s"
}
)";

// Stopping at any question ends the run with the interrupted error and no
// result: no loop that breaks out on a stop lets its caller go on as if it
// had finished.
TEST(RunLimits, AStopAtAnyPollEndsTheRunWithoutAResult) {
  const auto program = compile(kEverywhere);
  // What the run computes: its metrics, the matches of each rule, the
  // belief propagation's diagnostics.
  auto summary = [](const flow_exec::FlowResult& r) {
    std::string out;
    for (const char* m : {"n", "s", "deg", "folded", "dg"}) out += flow_exec::testing::hex(r.metrics.at(m)) + " ";
    for (const auto& a : r.intervention_audit) out += std::to_string(a.audit.matches) + " ";
    for (const auto& d : r.inference_diagnostics) out += std::to_string(d.iterations_run) + " ";
    return out;
  };
  CountingCheck counting;
  const Limits every_poll = counting.limits(1);
  std::string expected;
  {
    const ScopedLimits scope(every_poll);
    auto full = flow_exec::run_flow(program, "F");
    ASSERT_TRUE(full.has_value()) << full.error().message;
    expected = summary(*full);
  }
  const std::size_t questions = counting.asked;
  ASSERT_GT(questions, 100u);
  // A run without limits computes the same.
  auto plain = flow_exec::run_flow(program, "F");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(summary(*plain), expected);

  for (std::size_t k = 1; k <= questions; ++k) {
    CountingCheck check;
    check.stop_at = k;
    const Limits limits = check.limits(1);
    const ScopedLimits scope(limits);
    auto r = flow_exec::run_flow(program, "F");
    ASSERT_FALSE(r.has_value()) << "stop at question " << k;
    EXPECT_EQ(r.error().kind, ExecErrorKind::Interrupted) << "stop at question " << k;
    EXPECT_EQ(check.asked, k);
  }
}

// n0 -> n1 -> ... -> n(n), every edge present but the first when
// `first_absent`.
std::string chain_evidence(int n, bool first_absent = false) {
  std::string out = "evidence ev on M {\n";
  for (int i = 0; i < n; ++i) {
    out += "  observe edge K(P[\"n" + std::to_string(i) + "\"], P[\"n" + std::to_string(i + 1) +
           "\"]) " + (i == 0 && first_absent ? "absent" : "present") + "\n";
  }
  return out + "}\n";
}

std::string hub_evidence(int n) {
  std::string out = "evidence ev on M {\n";
  for (int i = 0; i < n; ++i) {
    out += "  observe edge K(P[\"hub\"], P[\"n" + std::to_string(i) + "\"]) present\n";
  }
  return out + "}\n";
}

const std::string kModel = R"(
schema S { node P { x: Real } edge K { } }
belief_model M on S {
  node P { x ~ Gaussian(prior_mean = 0, prior_precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
)";

// `levels` exists subqueries nested in each other over every edge.
std::string nested_exists(int levels) {
  std::string where = "prob(e" + std::to_string(levels) + ") > 2";
  for (int k = levels; k >= 1; --k) {
    const std::string s = std::to_string(k);
    where = "exists (a" + s + ":P)-[e" + s + ":K]->(b" + s + ":P) where " + where;
  }
  return "rule deep on M { (a0:P)-[e0:K]->(b0:P) where " + where +
         " => { b0.x ~= 1 (precision = 1) } }\n";
}

// Four patterns with no variable in common: every quadruple of edges, all
// rejected by the where clause.
const std::string kFourPatterns = R"(
rule four on M {
  pattern (a0:P)-[e0:K]->(b0:P), (a1:P)-[e1:K]->(b1:P), (a2:P)-[e2:K]->(b2:P), (a3:P)-[e3:K]->(b3:P)
  where prob(e0) + prob(e1) + prob(e2) > prob(e3) + 5
  action { b0.x ~= 1 (precision = 1) }
}
)";

// Programs that run for many seconds (belief propagation on a hub of 2,000
// edges, six nested exists subqueries over 20 edges, a join of 200^4 edge
// quadruples) stop within a fraction of a second of the check saying so,
// here at its first question.
TEST(RunLimits, LongRunsStopSoonAfterTheCheckSaysSo) {
  struct Case {
    const char* what;
    std::string source;
  };
  const std::string flow = "flow F on M { graph g = from_evidence ev\n graph h = g |> ";
  const Case cases[] = {
      {"belief propagation", kModel + hub_evidence(2000) + flow + "infer_beliefs\n export h as \"h\" }"},
      {"nested exists", kModel + chain_evidence(20) + nested_exists(6) + flow +
                            "apply_rule deep\n export h as \"h\" }"},
      {"join", kModel + chain_evidence(200) + kFourPatterns + flow + "apply_rule four\n export h as \"h\" }"},
  };
  for (const Case& c : cases) {
    const auto program = compile(c.source);
    CountingCheck check;
    check.stop_at = 1;
    const Limits limits = check.limits();
    const ScopedLimits scope(limits);
    const auto start = std::chrono::steady_clock::now();
    auto r = flow_exec::run_flow(program, "F");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, ExecErrorKind::Interrupted) << c.what;
    EXPECT_EQ(check.asked, 1u) << c.what;
    EXPECT_LT(took.count(), 2.0) << c.what;
  }
}

// Every quadruple of a chain's edges, with and without where clauses.
const std::string kFourPatternFlows = R"(
rule four on M {
  pattern (a0:P)-[e0:K]->(b0:P), (a1:P)-[e1:K]->(b1:P), (a2:P)-[e2:K]->(b2:P), (a3:P)-[e3:K]->(b3:P)
  action { b0.x ~= 1 (precision = 1) }
}
rule four_kept on M {
  pattern (a0:P)-[e0:K]->(b0:P), (a1:P)-[e1:K]->(b1:P), (a2:P)-[e2:K]->(b2:P), (a3:P)-[e3:K]->(b3:P)
  where prob(e0) < 0.5
  action { b0.x ~= 1 (precision = 1) }
}
rule four_two on M {
  pattern (a0:P)-[e0:K]->(b0:P), (a1:P)-[e1:K]->(b1:P), (a2:P)-[e2:K]->(b2:P), (a3:P)-[e3:K]->(b3:P)
  where prob(e0) < prob(e1)
  action { b0.x ~= 1 (precision = 1) }
}
flow All on M { graph g = from_evidence ev
  graph h = g |> apply_rule four
  export h as "h" }
flow Kept on M { graph g = from_evidence ev
  graph h = g |> apply_rule four_kept
  export h as "h" }
flow Two on M { graph g = from_evidence ev
  graph h = g |> apply_rule four_two
  export h as "h" }
)";

TEST(MatchBudget, APassStoringMoreMatchesThanItsBudgetFails) {
  // 4 patterns over a chain of n edges: n^4 matches of 8 node and 4 edge
  // variables, 116 bytes each at the peak (both copies of the rows while
  // they are put in order, and the keys that order them).
  ASSERT_EQ(bytes_per_match(8, 4), 116u);
  // 11^4 = 14641 matches, of which the where clause keeps the 11^3 = 1331
  // whose e0 is the absent edge.
  const auto program = compile(kModel + chain_evidence(11, true) + kFourPatternFlows);
  struct Case {
    const char* flow;
    std::uint64_t memory;
    std::size_t matches;  // 0: the budget error
    const char* error;
  };
  const Case cases[] = {
      {"All", 1 << 20, 0,
       "rule 'four' reached 9039 matches, the most its budget of 1 MiB of working memory "
       "holds at 116 bytes per match; a rule pass stores every match before it runs any action"},
      {"All", 2 << 20, 14641, ""},
      // Only the matches the where clause keeps are stored: exactly as many
      // as the budget holds pass, one more fails.
      {"Kept", 1331 * 116, 1331, ""},
      {"Kept", 1330 * 116, 0,
       "rule 'four_kept' reached 1330 matches, the most its budget of 0 MiB of working memory "
       "holds at 116 bytes per match; a rule pass stores every match before it runs any action"},
      // A clause of two variables, asked for every match: 10 * 11^2 = 1210
      // matches pair the absent e0 with a present e1, interleaved with
      // rejected ones; the budget is counted per kept match all the same.
      {"Two", 1210 * 116, 1210, ""},
      {"Two", 1209 * 116, 0,
       "rule 'four_two' reached 1209 matches, the most its budget of 0 MiB of working memory "
       "holds at 116 bytes per match; a rule pass stores every match before it runs any action"},
  };
  for (const Case& c : cases) {
    Limits limits;
    limits.match_memory = c.memory;
    const ScopedLimits scope(limits);
    auto r = flow_exec::run_flow(program, c.flow);
    if (c.matches == 0) {
      ASSERT_FALSE(r.has_value()) << c.flow << " " << c.memory;
      EXPECT_EQ(r.error().kind, ExecErrorKind::Validation);
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << c.flow << " " << c.memory << ": " << r.error().message;
      EXPECT_EQ(r->intervention_audit.at(0).audit.matches, c.matches);
    }
  }
}

TEST(WorkingMemory, DefaultIsHalfTheMemoryOrOfTheAddressSpaceLimit) {
  const std::uint64_t physical =
      static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  if (saved.rlim_cur == RLIM_INFINITY) {
    EXPECT_EQ(default_working_memory(), physical / 2);
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Reading the allocator's arenas allocates a little, and a sanitizer's
  // allocator can map nothing under a limit far below the address space
  // the sanitizer has reserved.
  GTEST_SKIP() << "an address-space limit leaves the sanitizer no room";
#endif

  // A lower address-space limit takes over, less the thread arenas (the
  // soft limit only, put back at once; nothing is allocated meanwhile).
  // Three more threads that have allocated, alive meanwhile, take room
  // for three arenas at least.
  const rlim_t lowered = std::min<rlim_t>(saved.rlim_max, rlim_t{1} << 30);
  std::atomic<bool> go_on{false};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      std::vector<int> some(100, 1);
      ready.fetch_add(some[0]);
      while (!go_on.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  while (ready.load() != 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rlimit low = saved;
  low.rlim_cur = lowered;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &low), 0);
  const std::uint64_t arenas = thread_arena_reserve();
  const std::uint64_t budget = default_working_memory();
  const std::uint64_t bp_budget = belief_propagation::default_working_memory_budget();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  go_on = true;
  for (std::thread& t : threads) t.join();
  EXPECT_GE(arenas, 3 * kThreadArenaBytes);
  EXPECT_EQ(budget, std::min<std::uint64_t>(physical, lowered - arenas) / 2);
  // Belief propagation's neighbour structure has the same default.
  EXPECT_EQ(bp_budget, budget);
}

// 64 MiB of address space for each arena the allocator holds or may give
// the threads now, within its arena limit.
TEST(WorkingMemory, ThreadArenasWithinTheAllocatorsLimit) {
  const struct {
    std::uint64_t threads, arenas, limit, reserved_arenas;
  } reserves[] = {
      {1, 1, 64, 0},   // one thread: the main arena only
      {9, 1, 64, 8},   // eight more threads, arenas to come
      {2, 9, 64, 8},   // arenas left by threads that have ended
      {9, 1, 1, 0},    // a limit of 1: every thread shares the main arena
      {9, 1, 3, 2},
      {0, 0, 64, 0},   // nothing known
  };
  for (const auto& c : reserves) {
    EXPECT_EQ(thread_arena_reserve(c.threads, c.arenas, c.limit), c.reserved_arenas * kThreadArenaBytes)
        << c.threads << " threads, " << c.arenas << " arenas, limit " << c.limit;
  }
  // The default limit: 8 per processor, never fewer than the 9 arenas the
  // allocator makes before it first applies it.
  EXPECT_EQ(arena_limit(4), 32u);
  EXPECT_EQ(arena_limit(1), 9u);
  EXPECT_EQ(arena_limit(0), 9u);
}

TEST(WorkingMemory, ReservationsShareOneTotal) {
  const std::uint64_t base = reserved_total();
  const std::uint64_t budget = base + 1000;
  Reservation a;
  ASSERT_TRUE(a.grow(600, budget));
  Reservation b;
  std::uint64_t others = 0;
  EXPECT_FALSE(b.grow(500, budget, &others));
  EXPECT_EQ(others, base + 600);
  EXPECT_EQ(b.held(), 0u);
  ASSERT_TRUE(b.grow(400, budget));
  EXPECT_EQ(reserved_total(), base + 1000);
  b.shrink_to(100);
  EXPECT_EQ(reserved_total(), base + 700);
  {
    Reservation moved = std::move(a);
    EXPECT_EQ(a.held(), 0u);
    EXPECT_EQ(moved.held(), 600u);
  }
  EXPECT_EQ(reserved_total(), base + 100);
  b.release();
  EXPECT_EQ(reserved_total(), base);
  EXPECT_EQ(held_by_others(0), "");
  EXPECT_EQ(held_by_others(kMiB + 1), " while other runs hold 2 MiB of it");
}

// Reads what the process holds each time it is asked, never stopping.
struct HeldProbe {
  std::uint64_t most = 0;
  static bool ask(void* self) {
    auto& p = *static_cast<HeldProbe*>(self);
    p.most = std::max(p.most, reserved_total());
    return false;
  }
};

TEST(WorkingMemory, APassHoldsItsMatchesShareUntilItEndsAndOthersShrinkIt) {
  const auto program = compile(kModel + chain_evidence(11, true) + kFourPatternFlows);
  const std::uint64_t base = reserved_total();
  // While the actions run, the 14641 ordered matches keep their rows
  // reserved (4 * 12 bytes each); after the run, nothing.
  HeldProbe probe;
  Limits limits;
  limits.stop = {&HeldProbe::ask, &probe};
  limits.poll_interval = 1;
  limits.match_memory = 2 << 20;
  {
    const ScopedLimits scope(limits);
    ASSERT_TRUE(flow_exec::run_flow(program, "All").has_value());
  }
  EXPECT_GE(probe.most, base + 14641 * bytes_per_kept_match(8, 4));
  EXPECT_EQ(reserved_total(), base);

  // Another run holding 1 MiB of a 2 MiB budget leaves room for what 1 MiB
  // holds, and the error says so; the failed pass gives back what it held.
  Reservation other;
  ASSERT_TRUE(other.grow(kMiB - base % kMiB, UINT64_MAX));
  limits = Limits{};
  limits.match_memory = reserved_total() + kMiB;
  const ScopedLimits scope(limits);
  auto r = flow_exec::run_flow(program, "All");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "rule 'four' reached " + std::to_string(kMiB / 116) + " matches, the most its budget of " +
                std::to_string(limits.match_memory / kMiB) +
                " MiB of working memory holds at 116 bytes per match while other runs hold " +
                std::to_string(reserved_total() / kMiB) +
                " MiB of it; a rule pass stores every match before it runs any action");
  EXPECT_EQ(reserved_total(), base + other.held());
}

// Passes on several threads at once under one budget that holds one of
// them: each ends with its matches or the budget error, and together they
// give back everything.
TEST(WorkingMemory, ConcurrentPassesShareTheBudget) {
  const auto program = compile(kModel + chain_evidence(11, true) + kFourPatternFlows);
  const std::uint64_t base = reserved_total();
  constexpr int kThreads = 4;
  std::vector<std::string> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Limits limits;
      limits.match_memory = base + 14641 * 116 + 14641 * 116 / 2;
      const ScopedLimits scope(limits);
      for (int i = 0; i < 5; ++i) {
        auto r = flow_exec::run_flow(program, "All");
        if (r.has_value()) {
          outcomes[t] += r->intervention_audit.at(0).audit.matches == 14641 ? "ok " : "wrong ";
        } else if (r.error().message.starts_with("rule 'four' reached ")) {
          outcomes[t] += "budget ";
        } else {
          outcomes[t] += r.error().message + " ";
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& o : outcomes) {
    EXPECT_EQ(o.find_first_not_of("okbudget "), std::string::npos) << o;
  }
  EXPECT_EQ(reserved_total(), base);
}

// Sizes around the part length and the merge levels, many equal keys.
TEST(PolledSort, SortsStablyAndStopsLeavingAPermutation) {
  std::mt19937 random(7);
  for (std::size_t n : {0u, 1u, 5u, 16383u, 16384u, 16385u, 50000u, 70001u}) {
    std::vector<std::pair<int, std::size_t>> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = {static_cast<int>(random() % 97), i};
    auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    auto expected = values;
    std::stable_sort(expected.begin(), expected.end(), by_key);
    auto sorted = values;
    ASSERT_TRUE(polled_stable_sort(sorted, by_key));
    EXPECT_EQ(sorted, expected) << n;

    CountingCheck check;
    check.stop_at = 3;
    const Limits limits = check.limits(1);
    const ScopedLimits scope(limits);
    auto stopped = values;
    if (n > 16384) {
      EXPECT_FALSE(polled_stable_sort(stopped, by_key)) << n;
      std::sort(stopped.begin(), stopped.end());
      std::sort(values.begin(), values.end());
      EXPECT_EQ(stopped, values) << n;
    }
  }
}

// Both forms of the radix sort against std::stable_sort by key: keys of a
// few bits (most passes skipped, many ties), of 40 bits (several passes;
// the top-first form splits 70001 values, and sorts small parts by
// insertion), and 80-bit keys in a 128-bit word, each with noise above
// its bits; and a stop at any of
// several polls leaves the values, each once, where the outcome says.
TEST(PolledRadixSort, SortsStablyByKeyBitsAndStopsLeavingAPermutation) {
  __extension__ using Wide = unsigned __int128;
  struct Item {
    Wide key;
    std::uint32_t seq;
    bool operator==(const Item&) const = default;
  };
  std::mt19937_64 random(11);
  for (unsigned bits : {3u, 40u, 80u}) {
    for (std::size_t n : {0u, 1u, 5u, 16384u, 16385u, 70001u}) {
      // The bits above `bits` are noise that the order must not read.
      std::vector<Item> values(n);
      for (std::size_t i = 0; i < n; ++i) {
        const Wide k = Wide{random()} << 64 | random();
        values[i] = {k, static_cast<std::uint32_t>(i)};
      }
      const Wide mask = (Wide{1} << bits) - 1;
      auto key_of = [](const Item& it) { return it.key; };
      auto expected = values;
      std::stable_sort(expected.begin(), expected.end(),
                       [&](const Item& a, const Item& b) { return (a.key & mask) < (b.key & mask); });
      for (bool top_first : {false, true}) {
        auto sort = [&](Item* in, Item* scratch, Poller& poll) {
          return top_first ? polled_radix_sort_top_first(in, scratch, n, 0, bits, key_of)
                           : polled_radix_sort(in, scratch, n, 0, bits, key_of, poll);
        };
        auto a = values;
        std::vector<Item> b(n);
        Poller poll;
        const RadixOutcome<Item> out = sort(a.data(), b.data(), poll);
        ASSERT_TRUE(out.done);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.values)) << bits << " " << n << top_first;
        for (std::size_t stop_at : {1u, 2u, 5u, 9u}) {
          CountingCheck check;
          check.stop_at = stop_at;
          const Limits limits = check.limits(1);
          const ScopedLimits scope(limits);
          auto sa = values;
          std::vector<Item> sb(n);
          Poller stop_poll;
          const RadixOutcome<Item> stopped = sort(sa.data(), sb.data(), stop_poll);
          if (n < 2) continue;
          std::vector<std::uint32_t> seqs;
          for (std::size_t i = 0; i < n; ++i) seqs.push_back(stopped.values[i].seq);
          std::sort(seqs.begin(), seqs.end());
          for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seqs[i], i) << bits << " " << n << " " << stop_at;
          if (stopped.done) {
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stopped.values));
          }
        }
      }
    }
  }
}

// The threads of this process named `name`.
std::size_t threads_named(std::string_view name) {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// Waits up to two seconds for `done`.
template <class Done>
bool wait_for(Done done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// What a stopped run leaves to the background thread is destroyed there,
// in the order given; a run that goes on frees at once. The thread exists
// while it frees and ends once it has freed everything; the next hand-over
// starts it again.
TEST(BackgroundDisposal, DestroysWhatAStoppedRunLeaves) {
  struct Flag {
    std::atomic<int>* destroyed;
    int order;
    const std::atomic<bool>* hold;  // destroyed only once this is true
    Flag(std::atomic<int>* d, int o, const std::atomic<bool>* h = nullptr) : destroyed(d), order(o), hold(h) {}
    Flag(Flag&& other) noexcept
        : destroyed(std::exchange(other.destroyed, nullptr)), order(other.order), hold(other.hold) {}
    ~Flag() {
      if (destroyed == nullptr) return;
      while (hold != nullptr && !hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Each one multiplies by ten and adds its number: the digits say the order.
      int v = destroyed->load();
      while (!destroyed->compare_exchange_weak(v, v * 10 + order)) {
      }
    }
  };
  std::atomic<int> destroyed{0};
  {
    Flag now(&destroyed, 1);
    release(now);  // no run stopped: gone here
    EXPECT_EQ(destroyed.load(), 1);
  }
  CountingCheck check;
  check.stop_at = 1;
  const Limits limits = check.limits(1);
  const ScopedLimits scope(limits);
  ASSERT_TRUE(Poller().stop_requested());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    destroyed = 1;
    std::atomic<bool> go_on{false};
    Flag a(&destroyed, 2, &go_on), b(&destroyed, 3), c(&destroyed, 4);
    release(a);
    release(b);
    release(c);
    // The thread frees `a` (held until the thread is seen), then the rest.
    const bool seen = wait_for([&] { return threads_named(kThreadName) == 1; });
    go_on = true;
    EXPECT_TRUE(seen);
    EXPECT_TRUE(wait_for([&] { return destroyed.load() == 1234; })) << destroyed.load();
    EXPECT_TRUE(wait_for([&] { return threads_named(kThreadName) == 0; }));
  }
}

}  // namespace
}  // namespace nivorel::engine::run_limits
