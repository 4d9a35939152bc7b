#include "shell/second_launch_message.h"

#include "common/utf8.h"

namespace kiv {

std::string second_launch_text(std::string_view folder, const std::vector<std::string>& args) {
  std::string text = utf8_lossy(folder);
  for (const std::string& arg : args) {
    text += '\0';
    text += utf8_lossy(arg);
  }
  return text;
}

std::optional<Forwarded> second_launch_decode(std::uint32_t tag, std::string_view data) {
  char separator = '\0';
  if (tag == kSecondLaunchOlderTag) {
    separator = '|';
    data = data.substr(0, data.find('\0'));
  } else if (tag != kSecondLaunchTag) {
    return std::nullopt;
  }
  // U+FFFD holds neither separator, so splitting after decoding is safe.
  const std::string text = utf8_lossy(data);
  Forwarded forwarded;
  std::size_t end = text.find(separator);
  forwarded.folder = text.substr(0, end);
  // Every separator starts one argument, so empty pieces (a trailing one
  // included) stay arguments.
  while (end != std::string::npos) {
    const std::size_t start = end + 1;
    end = text.find(separator, start);
    forwarded.args.push_back(text.substr(start, end == std::string::npos ? end : end - start));
  }
  return forwarded;
}

}  // namespace kiv
