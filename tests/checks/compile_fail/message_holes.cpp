// A message text whose number of holes differs from its type does not
// compile; neither does a text with a lone brace.
#include "util/message.hpp"

#if !defined(NIVOREL_BREAK)
inline constexpr nivorel::util::Message<1> kText{"value '{}' in {{braces}}"};
#elif NIVOREL_BREAK == 1
inline constexpr nivorel::util::Message<2> kText{"value '{}' in {{braces}}"};
#elif NIVOREL_BREAK == 2
inline constexpr nivorel::util::Message<0> kText{"value '{}'"};
#else
inline constexpr nivorel::util::Message<1> kText{"value '{}' in {braces"};
#endif

const char* first() { return kText.text.data(); }
