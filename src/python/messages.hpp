// Every text the module shows to Python: docstrings, reprs, error prefixes
// and argument errors. Kept in one place so the wording stays consistent.
//
// Texts CPython fills itself (PyErr_Format, PyUnicode_FromFormat) stay printf
// formats; every other text is a util::Message. CPython's tables want a
// NUL-terminated `const char*`: `c_text` gives it for a hole-free message,
// whose text is always a string literal.
#pragma once

#include "util/message.hpp"

namespace nivorel::python::msg {

constexpr const char* c_text(const util::Message<0>& m) { return m.text.data(); }

// Module.
inline constexpr util::Message<0> module_name{"nivorel"};
inline constexpr util::Message<0> module_doc{"nivorel Python module definition"};
inline constexpr util::Message<0> subinterpreter_unsupported{"nivorel cannot be loaded in more than one interpreter of a process"};

// Engine errors, one text per error kind, in kind order; the hole takes the
// engine's message.
inline constexpr util::Message<1> parse_error{"Parse error: {}"};
inline constexpr util::Message<1> validation_error{"Validation error: {}"};
inline constexpr util::Message<1> execution_error{"Execution error: {}"};
inline constexpr util::Message<1> numerical_error{"Numerical error: {}"};
inline constexpr util::Message<1> internal_error{"Internal error: {}"};
inline constexpr util::Message<0> unknown_cpp_exception{"unknown C++ exception"};
// MemoryError: what was being built when memory ran out
// (engine/run_limits/building.hpp), or nothing known.
inline constexpr util::Message<1> out_of_memory_while{"out of memory while {}"};
inline constexpr util::Message<0> out_of_memory{"out of memory"};
inline constexpr util::Message<1> running_flow{"running flow '{}'"};
inline constexpr util::Message<0> compiling_program{"compiling a program"};

// Classes without a constructor; "%s" is the class name.
inline constexpr const char* no_constructor = "No constructor defined for %s";
// A mutation while the object is lent to a running call, and a read while a
// mutation is under way.
inline constexpr util::Message<0> already_borrowed{"Already borrowed"};
inline constexpr util::Message<0> already_mutably_borrowed{"Already mutably borrowed"};

// Functions: the signature line, "--", an empty line, then the text.
inline constexpr util::Message<0> compile_doc{"compile(source)\n--\n\n"
    "Compile a Nivorel source string into a Program.\n\n"
    "Releases the GIL while parsing and validating."};

inline constexpr util::Message<0> run_flow_doc{"run_flow(program, flow_name)\n--\n\n"
    "Run a flow using only program-defined evidence.\n\n"
    "Releases the GIL during execution."};
inline constexpr util::Message<0> run_flow_with_context_doc{"run_flow_with_context(program, flow_name, ctx)\n--\n\n"
    "Run a flow with a prior Context (chaining flows).\n\n"
    "Preserves exported graphs and metrics from the prior context.\n"
    "Releases the GIL during execution."};
inline constexpr util::Message<0> run_flow_with_evidence_doc{"run_flow_with_evidence(program, flow_name, evidence, ctx=None)\n--\n\n"
    "Run a flow with runtime Evidence merged into program evidence for the same model.\n\n"
    "Optionally accepts a prior Context for chaining. Releases the GIL during execution."};
// The evidence block that runtime observations are merged into: the
// program block's name, then this suffix.
inline constexpr util::Message<1> merged_runtime_name{"{}_merged_runtime"};

// Context.
inline constexpr util::Message<0> context_doc{"Flow execution context with exported graphs, metrics, and inference diagnostics."};
inline constexpr util::Message<0> inference_diagnostics_doc{"Inference diagnostics from `infer_beliefs` transforms in this flow.\n\n"
    "Non-convergence is not an exception; inspect `converged` on each event."};
inline constexpr util::Message<0> get_graph_doc{"get_graph($self, name)\n--\n\nGet a single exported graph by name"};
inline constexpr util::Message<0> get_metric_doc{"get_metric($self, name)\n--\n\nGet a single computed (or export-aliased) metric by name"};
inline constexpr const char* context_repr = "Context(graphs=%zu, metrics=%zu, inference_diagnostics=%zu)";

// BeliefGraph.
inline constexpr util::Message<0> belief_graph_doc{"BeliefGraph wrapper for inspection and export."};
inline constexpr util::Message<0> nodes_doc{"nodes($self, label=None)\n--\n\nIterate nodes, optionally filtered by label."};
inline constexpr util::Message<0> edges_doc{"edges($self, edge_type=None)\n--\n\nIterate edges, optionally filtered by edge type."};
inline constexpr util::Message<0> competing_groups_doc{"competing_groups($self, edge_type=None)\n--\n\n"
    "Iterate competing edge groups, optionally filtered by edge type."};
inline constexpr util::Message<0> to_pandas_doc{"to_pandas($self)\n--\n\nExport to pandas DataFrames: (nodes_df, edges_df)"};
inline constexpr util::Message<0> to_networkx_doc{"to_networkx($self, threshold=None)\n--\n\n"
    "Export to NetworkX Graph, filtering edges by probability threshold"};
inline constexpr util::Message<0> belief_graph_repr{"BeliefGraph(<opaque>)"};
// Keys of a node belief in the exports, from the attribute name.
inline constexpr util::Message<1> mean_key{"{}_mean"};
inline constexpr util::Message<1> var_key{"{}_var"};
inline constexpr util::Message<0> pandas_missing{"pandas is not installed. Install with: uv pip install pandas"};
// The exports read the stored records as the current ones: a wrapped graph
// is compacted when its Context is made (context.cpp), so one with pending
// changes here is a fault of the module, reported rather than exported.
inline constexpr util::Message<0> export_pending_changes{"exported graph has pending changes"};
inline constexpr util::Message<0> networkx_missing{"networkx is not installed. Install with: uv pip install networkx"};

// NodeView.
inline constexpr util::Message<0> node_view_doc{"Read-only node view."};
inline constexpr util::Message<0> node_name_doc{"Human-readable instance name from evidence (e.g. \"Alice\"), if set."};
inline constexpr util::Message<0> expectation_doc{"E($self, attr)\n--\n\nExpected value of attribute."};
inline constexpr util::Message<0> variance_doc{"Var($self, attr)\n--\n\nVariance (1/precision) of attribute."};
inline constexpr util::Message<0> has_attr_doc{"has_attr($self, attr)\n--\n\nWhether attribute exists."};
inline constexpr util::Message<1> missing_attr{"missing attr '{}'"};
inline constexpr const char* node_view_repr = "NodeView(id=%u, label=%s)";

// EdgeView.
inline constexpr util::Message<0> edge_view_doc{"Read-only edge view."};
inline constexpr util::Message<0> src_name_doc{"Instance name of the source node from evidence (e.g. \"Alice\"), if set."};
inline constexpr util::Message<0> dst_name_doc{"Instance name of the destination node from evidence, if set."};
inline constexpr util::Message<0> is_competing_doc{"is_competing($self)\n--\n\n"};
inline constexpr util::Message<0> is_independent_doc{"is_independent($self)\n--\n\n"};
inline constexpr util::Message<0> forced_absent{"absent"};
inline constexpr util::Message<0> forced_present{"present"};
inline constexpr const char* edge_view_repr = "EdgeView(id=%u, src=%u, dst=%u, type=%s)";

// CompetingGroup.
inline constexpr util::Message<0> competing_group_doc{"Competing edges group view."};
inline constexpr util::Message<0> winner_doc{"winner($self, epsilon=None)\n--\n\n"
    "Winner category by max probability; None if tied within epsilon"};
inline constexpr util::Message<0> prob_vector_doc{"prob_vector($self)\n--\n\n"};
inline constexpr const char* competing_group_repr = "CompetingGroup(source=%s, type=%s, categories=%zu)";

// Program.
inline constexpr util::Message<0> program_doc{"Python-visible Program wrapper holding an immutable AST.\n\n"
    "Methods provide discovery of flow names, schema names, and belief models."};
inline constexpr util::Message<0> get_flow_names_doc{"get_flow_names($self)\n--\n\nList all flow names defined in the program"};
inline constexpr util::Message<0> get_schema_names_doc{"get_schema_names($self)\n--\n\nList all schema names defined in the program"};
inline constexpr util::Message<0> get_belief_model_names_doc{"get_belief_model_names($self)\n--\n\nList all belief model names defined in the program"};
inline constexpr const char* program_repr =
    "Program(schemas=%zu, models=%zu, evidences=%zu, rules=%zu, flows=%zu)";

// Evidence.
inline constexpr util::Message<0> evidence_doc{"Evidence(name, model)\n--\n\nRuntime Evidence builder from Python"};
inline constexpr util::Message<0> observe_edge_doc{"observe_edge($self, node_type, src_id, edge_type, dst_type, dst_id, present)\n--\n\n"
    "Observe independent edge presence/absence"};
inline constexpr util::Message<0> observe_edge_chosen_doc{"observe_edge_chosen($self, node_type, src_id, edge_type, dst_type, dst_id)\n--\n\n"
    "Observe a chosen competing edge category"};
inline constexpr util::Message<0> observe_edge_unchosen_doc{"observe_edge_unchosen($self, node_type, src_id, edge_type, dst_type, dst_id)\n--\n\n"
    "Observe an unchosen competing edge category"};
inline constexpr util::Message<0> observe_edge_forced_choice_doc{"observe_edge_forced_choice($self, node_type, src_id, edge_type, dst_type, dst_id)\n--\n\n"
    "Force a deterministic competing edge choice"};
inline constexpr util::Message<0> observe_numeric_doc{"observe_numeric($self, node_type, node_id, attr, value)\n--\n\n"
    "Observe a numeric node attribute value"};
inline constexpr util::Message<0> clear_doc{"clear($self)\n--\n\nClear all observations"};

}  // namespace nivorel::python::msg

namespace nivorel::python::msg {

// Argument binding and conversion; the first "%s" is the function as shown
// to the user ("compile", "Evidence.observe_edge").
inline constexpr const char* missing_arguments = "%s() missing %zu required argument%s: %s";
inline constexpr const char* too_many_positional = "%s() takes %s positional argument%s but %zd %s given";
inline constexpr const char* unexpected_keyword = "%s() got an unexpected keyword argument '%U'";
inline constexpr const char* duplicate_argument = "%s() got multiple values for argument '%s'";
inline constexpr const char* keywords_must_be_str = "%s() keywords must be strings";
inline constexpr const char* wrong_type = "%s() argument '%s' must be %s, not %T";

// Pieces of the argument errors above: the accepted count when it is a range,
// plural endings and verbs, and the separators of a list of quoted names
// ("'a' and 'b'", "'a', 'b', and 'c'").
inline constexpr util::Message<2> positional_range{"from {} to {}"};
inline constexpr util::Message<0> plural_ending{"s"};
inline constexpr util::Message<0> was_given{"was"};
inline constexpr util::Message<0> were_given{"were"};
inline constexpr util::Message<0> names_pair_separator{" and "};
inline constexpr util::Message<0> names_separator{", "};
inline constexpr util::Message<0> names_last_separator{", and "};

}  // namespace nivorel::python::msg
