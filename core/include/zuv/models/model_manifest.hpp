// The identity of a speech model: which model it is, which engine runs it, which languages it
// covers, and the exact size and SHA-256 of its single file. A plain value, copied freely; it
// carries no download location and no profile.
#pragma once

#include <cstdint>
#include <string>

#include "zuv/models/artifact.hpp"

namespace zuv {

struct ModelManifest {
  std::string model_id;    // also a directory name in the model store
  std::string version;     // a directory name below model_id
  std::string engine;      // "whisper.cpp" for every manifest the application accepts
  std::string language;    // a label such as "multilingual", "en-IN" or "hinglish"
  std::uint64_t size_bytes = 0;
  std::string sha256;      // 64 hexadecimal digits

  // True when model_id and version are each a single safe path component (not empty, not "."
  // or "..", only ASCII letters, digits, "-", "." and "_"), engine and language are not blank,
  // size_bytes is not 0 and sha256 is 64 hexadecimal digits of either case.
  bool is_structurally_valid() const;
  // What the model file must match: sha256 (as written) and size_bytes.
  ArtifactExpectation expectation() const;

  friend bool operator==(const ModelManifest&, const ModelManifest&) = default;
};

}  // namespace zuv
