// Programs the flow-run tests compile, read from tests/programs/flows.nv (the
// Python suite reads the same file; its header says how sections are cut).
// The build gives the file's path as NIVOREL_TEST_PROGRAMS.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace nivorel::engine::flow_exec::testing {

// The text of the section `name`; a missing file or section stops the test
// program with a message (these are read before any test runs).
inline std::string program_section(std::string_view name) {
  std::ifstream in(NIVOREL_TEST_PROGRAMS, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> body;
  bool inside = false;
  bool found = false;
  std::string line;
  std::istringstream lines(all.str());
  while (std::getline(lines, line)) {
    if (line.starts_with("// == ")) {
      std::string_view header = std::string_view(line).substr(6);
      while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
      if (found) break;
      inside = found = header == name;
    } else if (inside) {
      body.push_back(line);
    }
  }
  if (!found) {
    std::fprintf(stderr, "no section \"%.*s\" in %s\n", static_cast<int>(name.size()), name.data(),
                 NIVOREL_TEST_PROGRAMS);
    std::exit(1);
  }
  auto describes_next = [](const std::string& l) {
    const auto first = l.find_first_not_of(" \t\r");
    return first == std::string::npos || l.compare(first, 2, "//") == 0;
  };
  while (!body.empty() && describes_next(body.back())) body.pop_back();
  std::string text = "\n";
  for (const std::string& l : body) text += l + "\n";
  return text;
}

inline const std::string kModel = program_section("model");
// Evidence, a ruleset, a snapshot, pruning, belief propagation, a model
// selection, metrics and exports.
inline const std::string kMainFlow = program_section("main_flow");
// Runs after Main, with Main's result as the prior.
inline const std::string kChainedFlows = program_section("chained_flows");
inline const std::string kNoGraphFlows = program_section("no_graph_flows");
// Two flows, two evidence blocks and two rules of one name each.
inline const std::string kDuplicates = program_section("duplicates");

}  // namespace nivorel::engine::flow_exec::testing
