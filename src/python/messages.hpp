// Every text the module shows to Python: docstrings, reprs, error prefixes
// and argument errors. Kept in one place so the wording stays consistent.
#pragma once

namespace nivorel::python::messages {

// Module.
inline constexpr const char* module_name = "nivorel";
inline constexpr const char* module_doc = "nivorel Python module definition";
inline constexpr const char* subinterpreter_unsupported =
    "nivorel cannot be loaded in more than one interpreter of a process";

// Engine error prefixes, one per error kind, in kind order.
inline constexpr const char* parse_prefix = "Parse error: ";
inline constexpr const char* validation_prefix = "Validation error: ";
inline constexpr const char* execution_prefix = "Execution error: ";
inline constexpr const char* numerical_prefix = "Numerical error: ";
inline constexpr const char* internal_prefix = "Internal error: ";
inline constexpr const char* unknown_cpp_exception = "unknown C++ exception";

// Classes without a constructor; "{}" is the class name.
inline constexpr const char* no_constructor = "No constructor defined for %s";
// A mutation while the object is lent to a running call, and a read while a
// mutation is under way.
inline constexpr const char* already_borrowed = "Already borrowed";
inline constexpr const char* already_mutably_borrowed = "Already mutably borrowed";

// Functions: the signature line, "--", an empty line, then the text.
inline constexpr const char* compile_doc =
    "compile(source)\n--\n\n"
    "Compile a Nivorel source string into a Program.\n\n"
    "Releases the GIL while parsing and validating.";

// Program.
inline constexpr const char* program_doc =
    "Python-visible Program wrapper holding an immutable AST.\n\n"
    "Methods provide discovery of flow names, schema names, and belief models.";
inline constexpr const char* get_flow_names_doc =
    "get_flow_names($self)\n--\n\nList all flow names defined in the program";
inline constexpr const char* get_schema_names_doc =
    "get_schema_names($self)\n--\n\nList all schema names defined in the program";
inline constexpr const char* get_belief_model_names_doc =
    "get_belief_model_names($self)\n--\n\nList all belief model names defined in the program";
inline constexpr const char* program_repr =
    "Program(schemas=%zu, models=%zu, evidences=%zu, rules=%zu, flows=%zu)";

// Evidence.
inline constexpr const char* evidence_doc =
    "Evidence(name, model)\n--\n\nRuntime Evidence builder from Python";
inline constexpr const char* observe_edge_doc =
    "observe_edge($self, node_type, src_id, edge_type, dst_type, dst_id, present)\n--\n\n"
    "Observe independent edge presence/absence";
inline constexpr const char* observe_edge_chosen_doc =
    "observe_edge_chosen($self, node_type, src_id, edge_type, dst_type, dst_id)\n--\n\n"
    "Observe a chosen competing edge category";
inline constexpr const char* observe_edge_unchosen_doc =
    "observe_edge_unchosen($self, node_type, src_id, edge_type, dst_type, dst_id)\n--\n\n"
    "Observe an unchosen competing edge category";
inline constexpr const char* observe_edge_forced_choice_doc =
    "observe_edge_forced_choice($self, node_type, src_id, edge_type, dst_type, dst_id)\n--\n\n"
    "Force a deterministic competing edge choice";
inline constexpr const char* observe_numeric_doc =
    "observe_numeric($self, node_type, node_id, attr, value)\n--\n\n"
    "Observe a numeric node attribute value";
inline constexpr const char* clear_doc = "clear($self)\n--\n\nClear all observations";

}  // namespace nivorel::python::messages

namespace nivorel::python::messages {

// Argument binding and conversion; the first "%s" is the function as shown
// to the user ("compile", "Evidence.observe_edge").
inline constexpr const char* missing_arguments = "%s() missing %zu required argument%s: %s";
inline constexpr const char* too_many_positional = "%s() takes %s positional argument%s but %zd %s given";
inline constexpr const char* unexpected_keyword = "%s() got an unexpected keyword argument '%U'";
inline constexpr const char* duplicate_argument = "%s() got multiple values for argument '%s'";
inline constexpr const char* keywords_must_be_str = "%s() keywords must be strings";
inline constexpr const char* wrong_type = "%s() argument '%s' must be %s, not %T";

}  // namespace nivorel::python::messages
