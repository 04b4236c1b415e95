#include "core/json/json_text_writer.hpp"

#include "core/json/json.hpp"

namespace kesa::json {

bool append_json_from_text(std::string& out, std::string_view text, std::size_t limit) {
  auto value = parse(text);
  if (!value) return false;
  std::string all;
  append_json(all, *value);
  if (all.size() <= limit) {
    out += all;
    return true;
  }
  out.append(all, 0, limit);
  return false;
}

}  // namespace kesa::json
