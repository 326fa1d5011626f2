// The identity of a speech model: which model it is, which engine runs it, which languages it
// covers, and the exact size and SHA-256 of its single file. A plain value, copied freely; it
// carries no download location and no profile.
#pragma once

#include <cstdint>
#include <string>

namespace zuv {

struct ModelManifest {
  std::string model_id;    // also a directory name in the model store
  std::string version;     // a directory name below model_id
  std::string engine;      // "whisper.cpp" for every manifest the application accepts
  std::string language;    // a label such as "multilingual", "en-IN" or "hinglish"
  std::uint64_t size_bytes = 0;
  std::string sha256;      // 64 hexadecimal digits

  friend bool operator==(const ModelManifest&, const ModelManifest&) = default;
};

}  // namespace zuv
