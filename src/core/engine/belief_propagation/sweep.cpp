// Message passing: synchronous sweeps with damping, and the marginals.
//
// Every value is computed exactly as the plain algorithm states it, in the
// same order; what is shared is only what would be recomputed identically:
//  - the logarithm of each message is taken once per sweep (not once per
//    cavity that reads it);
//  - the cavity of slot k is u + l_0 + ... + l_(k-1) + l_(k+1) + ... in that
//    order, so the running prefix u + l_0 + ... + l_(k-1) is shared by the
//    slots of one variable and only the suffix is added per slot.
//
// Layout: `messages` holds what each slot's owner sends, in sender order; a
// message is read back only by its own slot (damping), so it is updated in
// place. Receivers read logarithms instead, kept in receiver order (slot t
// of i holds the message arriving from its neighbour there) and double
// buffered: a new message's logarithms are written once, to the receiver's
// slot of the next buffer, so every cavity reads its inputs sequentially.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/engine/belief_propagation/log_sum_exp.hpp"
#include "core/engine/belief_propagation/loopy_bp.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::belief_propagation {
namespace {

constexpr double kMessageFloor = 0.000001;
constexpr double kProbMin = 0.000001;
constexpr double kProbMax = 0.999999;

double clamp_prob(double p) { return std::clamp(p, kProbMin, kProbMax); }

StatePair message_logs(const StatePair& m) {
  return {log_floored(m.absent, kMessageFloor), log_floored(m.present, kMessageFloor)};
}

// in[t] = logarithms of the message arriving at slot t: messages[reverse[t]].
std::vector<StatePair> incoming_logs(const NeighborLists& lists,
                                     std::span<const StatePair> messages) {
  std::vector<StatePair> in(lists.slot_count());
  run_limits::Poller poll;  // a stop leaves the rest unset: the caller reads run_limits::status()
  for (std::size_t t = 0; t < in.size(); ++t) {
    if (t % 4096 == 0 && poll.stop_requested(4096)) break;
    in[t] = message_logs(messages[lists.reverse[t]]);
  }
  return in;
}

}  // namespace

namespace {

// Slots handled per block. Each stage below runs over a whole block, so the
// library calls of neighbouring slots are independent of each other and
// overlap in the processor, instead of one message's chain of exp and log
// calls waiting on itself.
constexpr std::size_t kBlockSlots = 256;

struct Scratch {
  std::vector<double> c0, c1, out0, out1, e0, e1;
  void fit(std::size_t n) {
    if (c0.size() >= n) return;
    for (auto* v : {&c0, &c1, &out0, &out1, &e0, &e1}) v->resize(n);
  }
};

struct SweepState {
  std::span<const StatePair> unary;
  const NeighborLists& lists;
  double j;
  double d;
  double keep;
  std::vector<StatePair>& messages;
  const std::vector<StatePair>& in;
  std::vector<StatePair>& in_next;
};

// Sends the messages of variables [vb, ve) (slots [sb, se)); returns the
// largest change.
double sweep_block(const SweepState& st, Scratch& sc, std::size_t vb, std::size_t ve) {
  const std::uint32_t sb = st.lists.begin(vb);
  const std::uint32_t se = st.lists.begin(ve);
  const std::size_t n = se - sb;
  sc.fit(n);
  const StatePair* in = st.in.data();
  const std::uint32_t* rev = st.lists.reverse.data();
  // The new messages' logarithms go to scattered receiver slots: fetch those
  // lines now, while the block computes.
  for (std::uint32_t k = sb; k < se; ++k) __builtin_prefetch(&st.in_next[rev[k]], 1, 1);
  // Cavities.
  for (std::size_t i = vb; i < ve; ++i) {
    const std::uint32_t first = st.lists.begin(i);
    const std::uint32_t last = st.lists.end(i);
    double p0 = st.unary[i].absent;  // u + l_0 + ... + l_(k-1)
    double p1 = st.unary[i].present;
    for (std::uint32_t k = first; k < last; ++k) {
      double c0 = p0;
      double c1 = p1;
      for (std::uint32_t o = k + 1; o < last; ++o) {
        c0 += in[o].absent;
        c1 += in[o].present;
      }
      p0 += in[k].absent;
      p1 += in[k].present;
      sc.c0[k - sb] = c0;
      sc.c1[k - sb] = c1;
    }
  }
  // Pairwise step: j absent, then j present.
  const double j = st.j;
  for (std::size_t t = 0; t < n; ++t) sc.out0[t] = log_sum_exp(j + sc.c0[t], sc.c1[t] - j);
  for (std::size_t t = 0; t < n; ++t) sc.out1[t] = log_sum_exp(sc.c0[t] - j, sc.c1[t] + j);
  // Normalise.
  for (std::size_t t = 0; t < n; ++t) {
    double z = log_sum_exp(sc.out0[t], sc.out1[t]);
    sc.c0[t] = sc.out0[t] - z;
    sc.c1[t] = sc.out1[t] - z;
  }
  for (std::size_t t = 0; t < n; ++t) {
    sc.e0[t] = clamp_prob(std::exp(sc.c0[t]));
    sc.e1[t] = clamp_prob(std::exp(sc.c1[t]));
  }
  // Damp against the slot's previous message, renormalise, store.
  double delta = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    const std::size_t k = sb + t;
    const StatePair old = st.messages[k];
    double w0 = st.d * old.absent + st.keep * sc.e0[t];
    double w1 = st.d * old.present + st.keep * sc.e1[t];
    double s = w1 + w0;
    if (!(s >= std::numeric_limits<double>::min())) s = std::numeric_limits<double>::min();
    StatePair fresh{w0 / s, w1 / s};
    double change = max_of(std::fabs(fresh.absent - old.absent),
                           std::fabs(fresh.present - old.present));
    delta = max_of(delta, change);
    st.messages[k] = fresh;
    st.in_next[rev[k]] = message_logs(fresh);
  }
  return delta;
}

}  // namespace

SweepResult run_sweeps(std::span<const StatePair> unary, const NeighborLists& lists,
                       const LoopyBpConfig& config, std::vector<StatePair>& messages) {
  std::vector<StatePair> in = incoming_logs(lists, messages);
  std::vector<StatePair> in_next(in.size());
  Scratch scratch;
  SweepResult result;
  const std::size_t n = lists.variable_count();
  run_limits::Poller poll;  // a stop ends the sweeps early: the caller reads run_limits::status()
  for (;;) {
    SweepState st{unary, lists, config.coupling_strength, config.damping,
                  1.0 - config.damping, messages, in, in_next};
    // The largest change is a maximum: taking it block by block gives the
    // same value.
    double delta = 0.0;
    for (std::size_t vb = 0; vb < n;) {
      std::size_t ve = vb + 1;
      while (ve < n && lists.begin(ve) - lists.begin(vb) < kBlockSlots) ++ve;
      if (poll.stop_requested(lists.begin(ve) - lists.begin(vb))) return result;
      delta = max_of(delta, sweep_block(st, scratch, vb, ve));
      vb = ve;
    }
    std::swap(in, in_next);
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
  std::vector<StatePair> in = incoming_logs(lists, messages);
  std::vector<double> out(lists.variable_count());
  for (std::size_t i = 0; i < out.size(); ++i) {
    double b0 = unary[i].absent;
    double b1 = unary[i].present;
    for (std::uint32_t t = lists.begin(i); t < lists.end(i); ++t) {
      b0 += in[t].absent;
      b1 += in[t].present;
    }
    out[i] = clamp_prob(std::exp(b1 - log_sum_exp(b0, b1)));
  }
  return out;
}

}  // namespace nivorel::engine::belief_propagation
