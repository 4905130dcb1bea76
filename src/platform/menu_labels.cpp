// Menu captions in the toolkit's form. Built into the engine and into the GTK
// plugin alike; the plugin's Cp932ToUtf8 reaches the engine's.
#include "platform/plugins/gtk_table.h"
#include "platform/text.h"

namespace orv {

std::string MenuMnemonicLabel(const std::string& cp932) {
  const std::string text = Cp932ToUtf8(cp932);
  std::string out;
  out.reserve(text.size() + 4);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      } else if (i + 1 < text.size()) {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

std::string MenuPlainLabel(const std::string& cp932) {
  const std::string text = Cp932ToUtf8(cp932);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') ++i;
      else continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace orv
