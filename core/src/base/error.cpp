#include "zuv/base/error.hpp"

#include <cstdio>
#include <cstdlib>

namespace zuv {

std::string fill_message(std::string_view pattern, std::string_view value) {
  const std::size_t hole = pattern.find("{}");
  if (hole == std::string_view::npos) return std::string(pattern);
  std::string out(pattern.substr(0, hole));
  out += value;
  out += pattern.substr(hole + 2);
  return out;
}

std::string_view kind_name(ZuvError::Kind kind) {
  switch (kind) {
    case ZuvError::Kind::Asr: return "Asr";
    case ZuvError::Kind::InvalidInput: return "InvalidInput";
    case ZuvError::Kind::Io: return "Io";
    case ZuvError::Kind::Platform: return "Platform";
    case ZuvError::Kind::State: return "State";
  }
  return "Unknown";
}

std::string ZuvError::display() const {
  std::string_view prefix;
  switch (kind) {
    case Kind::Asr: prefix = "ASR error: "; break;
    case Kind::InvalidInput: prefix = "invalid input: "; break;
    case Kind::Io: prefix = "I/O error: "; break;
    case Kind::Platform: prefix = "platform error: "; break;
    case Kind::State: prefix = "state error: "; break;
  }
  std::string out(prefix);
  out += message;
  return out;
}

std::string ZuvError::debug() const {
  std::string out(kind_name(kind));
  out += "(\"";
  for (char c : message) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += "\")";
  return out;
}

std::ostream& operator<<(std::ostream& out, const ZuvError& error) { return out << error.display(); }

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace zuv
