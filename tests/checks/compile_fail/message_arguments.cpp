// util::format takes exactly as many arguments as its message has holes.
#include <string>

#include "util/message.hpp"

inline constexpr nivorel::util::Message<2> kTwo{"edge '{}' from '{}'"};

std::string text() {
#if !defined(NIVOREL_BREAK)
  return nivorel::util::format(kTwo, "e", "n");
#elif NIVOREL_BREAK == 1
  return nivorel::util::format(kTwo, "e");
#else
  return nivorel::util::format(kTwo, "e", "n", "extra");
#endif
}
