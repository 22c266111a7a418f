// Message passing: synchronous sweeps with damping, and the marginals.
//
// Every value is computed exactly as the plain algorithm states it, in the
// same order; what is shared is only what would be recomputed identically:
//  - the logarithm of each message is taken once per sweep (not once per
//    cavity that reads it), stored in the receiver's slot order;
//  - the cavity of slot k is u + l_0 + ... + l_(k-1) + l_(k+1) + ... in that
//    order, so the running prefix u + l_0 + ... + l_(k-1) is shared by the
//    slots of one variable and only the suffix is added per slot.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/engine/belief_propagation/log_sum_exp.hpp"
#include "core/engine/belief_propagation/loopy_bp.hpp"

namespace nivorel::engine::belief_propagation {
namespace {

constexpr double kMessageFloor = 0.000001;
constexpr double kProbMin = 0.000001;
constexpr double kProbMax = 0.999999;

// in[t] = (ln max(m0, floor), ln max(m1, floor)) of the message arriving at
// slot t, i.e. messages[reverse[t]].
void incoming_logs(const NeighborLists& lists, std::span<const StatePair> messages,
                   std::vector<StatePair>& in) {
  in.resize(lists.slot_count());
  const std::uint32_t* rev = lists.reverse.data();
  for (std::size_t t = 0; t < in.size(); ++t) {
    const StatePair& m = messages[rev[t]];
    in[t] = {std::log(std::fmax(m.absent, kMessageFloor)),
             std::log(std::fmax(m.present, kMessageFloor))};
  }
}

}  // namespace

SweepResult run_sweeps(std::span<const StatePair> unary, const NeighborLists& lists,
                       const LoopyBpConfig& config, std::vector<StatePair>& messages) {
  const double j = config.coupling_strength;
  const double d = config.damping;
  const double keep = 1.0 - d;
  std::vector<StatePair> next(messages.size(), StatePair{0.5, 0.5});
  std::vector<StatePair> in;
  SweepResult result;
  for (;;) {
    incoming_logs(lists, messages, in);
    double delta = 0.0;
    for (std::size_t i = 0; i < lists.variable_count(); ++i) {
      const std::uint32_t first = lists.begin(i);
      const std::uint32_t last = lists.end(i);
      double p0 = unary[i].absent;  // u + l_0 + ... + l_(k-1)
      double p1 = unary[i].present;
      for (std::uint32_t k = first; k < last; ++k) {
        double c0 = p0;
        double c1 = p1;
        for (std::uint32_t o = k + 1; o < last; ++o) {
          c0 += in[o].absent;
          c1 += in[o].present;
        }
        p0 += in[k].absent;
        p1 += in[k].present;

        double out0 = log_sum_exp(j + c0, c1 - j);
        double out1 = log_sum_exp(c0 - j, c1 + j);
        double z = log_sum_exp(out0, out1);
        double e0 = std::clamp(std::exp(out0 - z), kProbMin, kProbMax);
        double e1 = std::clamp(std::exp(out1 - z), kProbMin, kProbMax);
        const StatePair old = messages[k];
        double w0 = d * old.absent + keep * e0;
        double w1 = d * old.present + keep * e1;
        double s = std::fmax(w1 + w0, std::numeric_limits<double>::min());
        StatePair fresh{w0 / s, w1 / s};
        double change = std::fmax(std::fabs(fresh.absent - old.absent),
                                  std::fabs(fresh.present - old.present));
        delta = std::fmax(delta, change);
        next[k] = fresh;
      }
    }
    std::swap(messages, next);
    ++result.iterations_run;
    result.final_max_message_delta = delta;
    if (delta < config.convergence_tolerance) {
      result.converged = true;
      return result;
    }
    if (result.iterations_run == config.max_iterations) {
      result.converged = false;
      return result;
    }
  }
}

std::vector<double> compute_marginals(std::span<const StatePair> unary,
                                      const NeighborLists& lists,
                                      std::span<const StatePair> messages) {
  std::vector<StatePair> in;
  incoming_logs(lists, messages, in);
  std::vector<double> out(lists.variable_count());
  for (std::size_t i = 0; i < out.size(); ++i) {
    double b0 = unary[i].absent;
    double b1 = unary[i].present;
    for (std::uint32_t t = lists.begin(i); t < lists.end(i); ++t) {
      b0 += in[t].absent;
      b1 += in[t].present;
    }
    out[i] = std::clamp(std::exp(b1 - log_sum_exp(b0, b1)), kProbMin, kProbMax);
  }
  return out;
}

}  // namespace nivorel::engine::belief_propagation
