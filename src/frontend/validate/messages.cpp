/*
 * Fills each "{}" of a template with the next argument, in order, by appending the text between
 * holes. Holes beyond the last argument stay as literal "{}", and extra arguments are dropped.
 */
#include "frontend/validate/messages.hpp"

namespace nivorel::validate {

std::string format_msg(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  std::size_t size = tmpl.size();
  for (std::string_view a : args) size += a.size();
  out.reserve(size);
  auto arg = args.begin();
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t hole = tmpl.find("{}", pos);
    if (hole == std::string_view::npos || arg == args.end()) {
      out.append(tmpl.substr(pos));
      break;
    }
    out.append(tmpl.substr(pos, hole - pos));
    out.append(*arg++);
    pos = hole + 2;
  }
  return out;
}

}  // namespace nivorel::validate
