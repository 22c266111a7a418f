/*
 * Appends a struct-like debug text of syntax-tree values to a string. Expressions are printed
 * without recursion: append_debug keeps a stack of PrintItems, and print_node writes a node's
 * opening text, then pushes its closing text and children in reverse so that popping yields
 * reading order. Patterns, priors and posterior types are printed directly. Each enum has a name
 * function that returns "?" for a value outside its cases.
 */
#include "frontend/ast/debug_print.hpp"

#include <string_view>
#include <variant>
#include <vector>

#include "util/debug_string.hpp"
#include "util/number_format.hpp"

namespace nivorel::ast {
namespace {

// Every name and label goes through util::append_debug_string, so all strings share one printed
// form.
void append_text(std::string& out, std::string_view s) { util::append_debug_string(out, s); }

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// Prints a bracketed list of parenthesised name, value pairs separated by ", ", or [] when there
// are no parameters.
void append_params(std::string& out, const PosteriorParams& params) {
  out.push_back('[');
  // The flag keeps the separator out of the first item; the same pattern recurs below.
  bool first = true;
  for (const auto& [name, value] : params) {
    if (!first) out += ", ";
    first = false;
    out.push_back('(');
    append_text(out, name);
    out += ", ";
    util::append_debug(out, value);
    out.push_back(')');
  }
  out.push_back(']');
}

// Pending output of the expression printer: an expression still to print, or
// a piece of text (static or built on the way).
using PrintItem = std::variant<const ExprAst*, std::string_view, std::string>;

// Opens one argument: ", " before every argument except the first, then either a Named header
// carrying the name or "Positional(". arg_suffix closes it with " }" or ")" to match.
std::string arg_prefix(const CallArg& arg, bool first) {
  std::string s = first ? "" : ", ";
  if (const auto* named = arg.get_if<CallArg::Named>()) {
    s += "Named { name: ";
    append_text(s, named->name);
    s += ", value: ";
  } else {
    s += "Positional(";
  }
  return s;
}

std::string_view arg_suffix(const CallArg& arg) { return arg.is<CallArg::Named>() ? " }" : ")"; }

// Prints one node's own text and queues its children, in reverse order of
// output, on `work`.
void print_node(std::string& out, const ExprAst& e, std::vector<PrintItem>& work) {
  // Moved-from boxes are skipped, so printing never dereferences an empty Box.
  auto push_child = [&](const Box<ExprAst>& b) {
    if (b) work.emplace_back(b.get());
  };
  switch (e.kind()) {
    case ExprKind::Number:
      out += "Number(";
      util::append_debug(out, e.as<ExprAst::Number>().value);
      out.push_back(')');
      return;
    case ExprKind::Bool:
      out += "Bool(";
      append_bool(out, e.as<ExprAst::Bool>().value);
      out.push_back(')');
      return;
    case ExprKind::Var:
      out += "Var(";
      append_text(out, e.as<ExprAst::Var>().name);
      out.push_back(')');
      return;
    case ExprKind::Field: {
      const auto& f = e.as<ExprAst::Field>();
      out += "Field { target: ";
      // The closing text holds the field name, so it is built now as an owned string. It is pushed
      // before the target so that it pops after the target.
      std::string tail = ", field: ";
      append_text(tail, f.field);
      tail += " }";
      work.emplace_back(std::move(tail));
      push_child(f.target);
      return;
    }
    case ExprKind::Call: {
      const auto& c = e.as<ExprAst::Call>();
      out += "Call { name: ";
      append_text(out, c.name);
      out += ", args: [";
      // Pushed first so it is printed last, after every argument.
      work.emplace_back(std::string_view("] }"));
      // Arguments are walked backwards, and each pushes suffix, expression, prefix. Pops therefore
      // give, for args (a, b): "Positional(", a, ")", ", Positional(", b, ")".
      for (std::size_t i = c.args.size(); i-- > 0;) {
        const CallArg& arg = c.args[i];
        work.emplace_back(arg_suffix(arg));
        work.emplace_back(&arg.expr());
        // Only index 0 is the first argument and gets no leading comma.
        work.emplace_back(arg_prefix(arg, i == 0));
      }
      return;
    }
    case ExprKind::Unary: {
      const auto& u = e.as<ExprAst::Unary>();
      out += "Unary { op: ";
      out += unary_op_name(u.op);
      out += ", expr: ";
      work.emplace_back(std::string_view(" }"));
      push_child(u.expr);
      return;
    }
    case ExprKind::Binary: {
      const auto& b = e.as<ExprAst::Binary>();
      out += "Binary { op: ";
      out += binary_op_name(b.op);
      out += ", left: ";
      work.emplace_back(std::string_view(" }"));
      // Pushed in reverse: popping yields left, ", right: ", right, " }".
      push_child(b.right);
      work.emplace_back(std::string_view(", right: "));
      push_child(b.left);
      return;
    }
    case ExprKind::Exists: {
      const auto& x = e.as<ExprAst::Exists>();
      out += "Exists { pattern: ";
      // The pattern is printed at once; only the where expression is queued.
      append_debug(out, *x.pattern);
      out += ", where_expr: ";
      // The ")" that closes "Some(" is included only when there is a where expression.
      std::string tail = x.where_expr ? ")" : "";
      tail += ", negated: ";
      append_bool(tail, x.negated);
      tail += " }";
      if (x.where_expr) {
        out += "Some(";
        work.emplace_back(std::move(tail));
        push_child(*x.where_expr);
      } else {
        out += "None";
        // With no child to wait for, the tail is written straight away.
        out += tail;
      }
      return;
    }
  }
}

}  // namespace

const char* unary_op_name(UnaryOp op) {
  switch (op) {
    case UnaryOp::Neg: return "Neg";
    case UnaryOp::Not: return "Not";
  }
  // Returned only for a value outside the enum's listed cases; the other name functions do the
  // same.
  return "?";
}

const char* binary_op_name(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "Add";
    case BinaryOp::Sub: return "Sub";
    case BinaryOp::Mul: return "Mul";
    case BinaryOp::Div: return "Div";
    case BinaryOp::Eq: return "Eq";
    case BinaryOp::Ne: return "Ne";
    case BinaryOp::Lt: return "Lt";
    case BinaryOp::Le: return "Le";
    case BinaryOp::Gt: return "Gt";
    case BinaryOp::Ge: return "Ge";
    case BinaryOp::And: return "And";
    case BinaryOp::Or: return "Or";
  }
  return "?";
}

const char* evidence_mode_name(EvidenceMode m) {
  switch (m) {
    case EvidenceMode::Present: return "Present";
    case EvidenceMode::Absent: return "Absent";
    case EvidenceMode::Chosen: return "Chosen";
    case EvidenceMode::Unchosen: return "Unchosen";
    case EvidenceMode::ForcedChoice: return "ForcedChoice";
  }
  return "?";
}

void append_debug(std::string& out, UnaryOp v) { out += unary_op_name(v); }
void append_debug(std::string& out, BinaryOp v) { out += binary_op_name(v); }
void append_debug(std::string& out, EvidenceMode v) { out += evidence_mode_name(v); }

void append_debug(std::string& out, const NodePattern& v) {
  out += "NodePattern { var: ";
  append_text(out, v.var);
  out += ", label: ";
  append_text(out, v.label);
  out += " }";
}

void append_debug(std::string& out, const EdgePattern& v) {
  out += "EdgePattern { var: ";
  append_text(out, v.var);
  out += ", ty: ";
  append_text(out, v.ty);
  out += " }";
}

void append_debug(std::string& out, const PatternItem& v) {
  out += "PatternItem { src: ";
  append_debug(out, v.src);
  out += ", edge: ";
  append_debug(out, v.edge);
  out += ", dst: ";
  append_debug(out, v.dst);
  out += " }";
}

void append_debug(std::string& out, const CategoricalPrior& v) {
  if (const auto* u = v.get_if<CategoricalPrior::Uniform>()) {
    out += "Uniform { pseudo_count: ";
    util::append_debug(out, u->pseudo_count);
    out += " }";
    return;
  }
  // Any prior that is not Uniform is printed as Explicit.
  out += "Explicit { concentrations: [";
  bool first = true;
  for (double c : v.as<CategoricalPrior::Explicit>().concentrations) {
    if (!first) out += ", ";
    first = false;
    util::append_debug(out, c);
  }
  out += "] }";
}

void append_debug(std::string& out, const PosteriorType& v) {
  switch (v.kind()) {
    case PosteriorKind::Gaussian:
      out += "Gaussian { params: ";
      append_params(out, v.as<PosteriorType::Gaussian>().params);
      out += " }";
      return;
    case PosteriorKind::Bernoulli:
      out += "Bernoulli { params: ";
      append_params(out, v.as<PosteriorType::Bernoulli>().params);
      out += " }";
      return;
    case PosteriorKind::Categorical: {
      const auto& c = v.as<PosteriorType::Categorical>();
      out += "Categorical { group_by: ";
      append_text(out, c.group_by);
      out += ", prior: ";
      append_debug(out, c.prior);
      out += ", categories: ";
      // Categories are optional: Some([names]) when present, None otherwise.
      if (c.categories) {
        out += "Some([";
        bool first = true;
        for (const std::string& name : *c.categories) {
          if (!first) out += ", ";
          first = false;
          append_text(out, name);
        }
        out += "])";
      } else {
        out += "None";
      }
      out += " }";
      return;
    }
  }
}

void append_debug(std::string& out, const ExprAst& v) {
  // An explicit stack replaces recursion, so nesting depth in the expression does not grow the
  // call stack.
  std::vector<PrintItem> work;
  work.emplace_back(&v);
  while (!work.empty()) {
    // The item is moved out before pop_back, because print_node pushes onto the same vector and
    // would invalidate a reference to its back.
    PrintItem item = std::move(work.back());
    work.pop_back();
    if (const auto* e = std::get_if<const ExprAst*>(&item)) {
      print_node(out, **e, work);
    } else if (const auto* sv = std::get_if<std::string_view>(&item)) {
      out += *sv;
    } else {
      out += std::get<std::string>(item);
    }
  }
}

void append_debug(std::string& out, const CallArg& v) {
  // A lone argument is printed as the first one, so it has no leading ", ".
  out += arg_prefix(v, true);
  append_debug(out, v.expr());
  out += arg_suffix(v);
}

}  // namespace nivorel::ast
