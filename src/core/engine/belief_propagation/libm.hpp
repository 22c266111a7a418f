// The C library's exp and log, called at the implementation itself.
//
// glibc (x86-64, 2.29 and later) exports exp and log as small wrappers:
// each calls the implementation chosen for the processor through libm's own
// lazy-binding stub, then checks the result to set errno on overflow or a
// domain error. The same implementation is also exported under its older
// names __exp_finite and __log_finite, which resolve to it with nothing
// around it, so a call through the global offset table lands there with no
// wrapper and no stub in between. The value is the one the wrapper would
// return, bit for bit (the wrapper passes it through; only errno differs,
// which nothing here reads). The build checks that these names link
// (NIVOREL_BP_FINITE_LIBM); elsewhere std::exp and std::log are used.
#pragma once

#include <cmath>

#if NIVOREL_BP_FINITE_LIBM
extern "C" double nivorel_bp_exp(double) noexcept;
extern "C" double nivorel_bp_log(double) noexcept;
__asm__(".symver nivorel_bp_exp, __exp_finite@GLIBC_2.15");
__asm__(".symver nivorel_bp_log, __log_finite@GLIBC_2.15");
#endif

namespace nivorel::engine::belief_propagation {

#if NIVOREL_BP_FINITE_LIBM
inline double lib_exp(double x) { return nivorel_bp_exp(x); }
inline double lib_log(double x) { return nivorel_bp_log(x); }
#else
inline double lib_exp(double x) { return std::exp(x); }
inline double lib_log(double x) { return std::log(x); }
#endif

}  // namespace nivorel::engine::belief_propagation
