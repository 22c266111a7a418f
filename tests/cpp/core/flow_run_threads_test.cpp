// Runs of one compiled program from several threads at once share nothing
// mutable: every thread's results equal a single-threaded run's. Part of the
// ThreadSanitizer configuration of the core tests.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/evidence/build_graph_from_evidence.hpp"
#include "core/engine/flow_exec/run_flow.hpp"
#include "flow_run_fixture.hpp"
#include "flow_run_sources.hpp"

namespace nivorel::engine::flow_exec {
namespace {

// The text of the three runs that run_all makes. Threads compare it field by field with the
// single-threaded baseline, so any difference in output counts as a mismatch.
struct Outcomes {
  std::string main_flow;
  std::string chained;
  std::string built;
};

// Failures become text as well as successes: "error: " plus the message. A run that fails the same
// way in every thread still compares equal.
std::string show(const errors::ExecResult<FlowResult>& r) {
  return r.has_value() ? testing::describe(*r) : "error: " + r.error().message;
}

// Runs Main, then Next with Main's result as its prior, then Main again through a builder that
// makes evidence graphs from the program's tree. The builder captures `program` by reference, so
// it must not outlive this call.
Outcomes run_all(const std::shared_ptr<const CompiledProgram>& program) {
  const EvidenceGraphBuilder builder = [&](const ast::EvidenceDef& def) {
    return evidence::build_graph_from_evidence(def, program->tree());
  };
  auto main_run = run_flow(program, "Main");
  Outcomes out;
  out.main_flow = show(main_run);
  // Next is chained only when Main succeeded. Otherwise the field stays empty, and the comparison
  // still works.
  out.chained = main_run.has_value() ? show(run_flow(program, "Next", &*main_run)) : "";
  out.built = show(run_flow_with_builder(program, "Main", builder));
  return out;
}

TEST(FlowRunThreads, ConcurrentRunsOfOneProgramMatchASingleThreadedRun) {
  auto program = testing::compile(testing::kModel + testing::kMainFlow + testing::kChainedFlows);
  const Outcomes expected = run_all(program);
  // rfind at position 0 tests for an "error" prefix. The baseline must succeed, or threads that
  // all fail alike would pass.
  ASSERT_EQ(expected.main_flow.rfind("error", 0), std::string::npos) << expected.main_flow;

  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  std::atomic<int> mismatches{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread captures program, expected, ready and mismatches by reference. All of them
    // outlive the threads because every thread is joined below.
    threads.emplace_back([&] {
      // Start together so the runs overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        const Outcomes got = run_all(program);
        if (got.main_flow != expected.main_flow || got.chained != expected.chained ||
            got.built != expected.built)
          mismatches.fetch_add(1);
      }
    });
  }
  // Joining first makes every fetch_add visible before mismatches is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace nivorel::engine::flow_exec
