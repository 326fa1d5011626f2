// A keyword detector that runs a script instead of a model: the score (or failure) of each frame
// comes from a function of that frame, and the frames it was given are logged, so tests of the
// wake listener can say exactly which audio was scored. The real spotter needs a model this
// project cannot ship, so everything above the detector is tested with this one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zuv/speech/wake.hpp"

namespace zuv::testing {

class ScriptedWakeDetector final : public KeywordDetector {
 public:
  using Script = std::function<Result<std::uint16_t>(const AudioChunk& frame)>;

  // Shared with the test, which may read it from another thread while the detector runs.
  struct Log {
    mutable std::mutex mutex;
    std::vector<float> first_samples;  // the first sample of every scored frame, in order
    int loads = 0;                     // detectors made by a loader over this log

    std::vector<float> scored() const {
      std::lock_guard lock(mutex);
      return first_samples;
    }
  };

  ScriptedWakeDetector(Script script, std::shared_ptr<Log> log, std::string keyword = std::string(kWakePhrase))
      : script_(std::move(script)), log_(std::move(log)), keyword_(std::move(keyword)) {}

  Result<std::uint16_t> score(const AudioChunk& frame) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->first_samples.push_back(frame.samples.empty() ? 0.0F : frame.samples.front());
    }
    return script_ ? script_(frame) : Result<std::uint16_t>(std::uint16_t{0});
  }
  std::string keyword() const override { return keyword_; }

  // A loader that makes a new detector with `script` for every listening run.
  template <class Path>
  static std::function<Result<std::unique_ptr<KeywordDetector>>(const Path&)> loader(Script script,
                                                                                      std::shared_ptr<Log> log) {
    return [script = std::move(script), log = std::move(log)](const Path&) -> Result<std::unique_ptr<KeywordDetector>> {
      {
        std::lock_guard lock(log->mutex);
        ++log->loads;
      }
      return std::unique_ptr<KeywordDetector>(std::make_unique<ScriptedWakeDetector>(script, log));
    };
  }

 private:
  Script script_;
  std::shared_ptr<Log> log_;
  std::string keyword_;
};

}  // namespace zuv::testing
