// A Result whose value is dropped does not compile.
#include "util/result.hpp"

nivorel::util::Result<int, int> make();

int use() {
#ifdef NIVOREL_BREAK
  make();
  return 0;
#else
  const auto r = make();
  return r ? *r : r.error();
#endif
}
