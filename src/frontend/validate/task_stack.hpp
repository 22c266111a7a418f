// The walk the rule and metric expression checkers share: a stack of tasks
// of their own kind instead of recursion, so a tree of any depth is checked
// in constant native stack. Tasks pop last pushed first and children are
// pushed right to left, so the tree is visited depth-first in source order
// and the first failure reported is the one a recursive walk would meet.
#pragma once

#include <cstddef>
#include <vector>

#include "frontend/validate/builtin_calls.hpp"
#include "frontend/validate/common.hpp"
#include "util/result.hpp"

namespace nivorel::validate {

template <class Task>
class TaskStack {
 public:
  void push(const Task& task) { tasks_.push_back(task); }

  // Pushes `root`, then runs `step` on each task popped (a step may push
  // more) until none is left or a step fails.
  template <class Step>
  CheckResult run(const Task& root, Step&& step) {
    push(root);
    while (!tasks_.empty()) {
      const Task task = tasks_.back();
      tasks_.pop_back();
      NIVOREL_TRY(step(task));
    }
    return {};
  }

  // Queues the remaining steps of a built-in call so that they pop in the
  // order planned: a Walk step as the task `walk(step)` makes, a Shape step
  // as the task `shape(step)` makes.
  template <class Walk, class Shape>
  void push_call_steps(const CallSteps& steps, Walk&& walk, Shape&& shape) {
    for (std::size_t i = steps.size(); i-- > 0;) {
      const CallStep& step = steps[i];
      push(step.kind == CallStep::Kind::Walk ? walk(step) : shape(step));
    }
  }

 private:
  std::vector<Task> tasks_;
};

}  // namespace nivorel::validate
