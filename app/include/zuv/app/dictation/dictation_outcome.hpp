// What one dictation produced when it did not fail: the text for the in-app draft or the
// onboarding test, a confirmed insertion, words kept as recovery text, or nothing because the
// dictation was cancelled. The dictation thread's worker makes it; the completion on the same
// thread turns it into visible state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "zuv/app/services/cleanup.hpp"
#include "zuv/base/error.hpp"
#include "zuv/insertion/route_budget.hpp"

namespace zuv::app {

struct DictationOutcome {
  // The dictation was cancelled or superseded.
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  // Text for the in-app draft. duration_seconds: the captured audio, rounded up.
  struct InAppResult {
    std::string text;
    std::uint64_t duration_seconds = 0;
    friend bool operator==(const InAppResult&, const InAppResult&) = default;
  };
  // Text for the onboarding test.
  struct TestResult {
    std::string text;
    friend bool operator==(const TestResult&, const TestResult&) = default;
  };
  // Inserted into the captured field and confirmed.
  struct Delivered {
    std::string text;
    std::string application;  // the label shown for the focused application
    std::uint64_t duration_seconds = 0;
    friend bool operator==(const Delivered&, const Delivered&) = default;
  };
  // Nothing was inserted, the insertion could not be confirmed, or the words could not be
  // rendered: the words are kept for the user.
  struct Recovery {
    std::string text;
    std::string application;
    std::string message;  // one or two sentences for the user
    std::optional<RouteDiagnostic> route_diagnostic;
    std::uint64_t duration_seconds = 0;
    bool rendering = false;         // Roman rendering failed
    bool history_eligible = false;  // the words may be kept in History
    bool not_attempted = false;     // no insertion was dispatched
    friend bool operator==(const Recovery&, const Recovery&) = default;
  };
  // An in-app outcome whose text came from an applied cloud clean-up. The completion keeps the
  // wrapped outcome while the lease is active and otherwise puts `original` back.
  struct CloudCleaned {
    std::string original;
    cloud_cleanup_flow::Lease lease;
    std::shared_ptr<const DictationOutcome> outcome;  // never null
  };

  std::variant<Cancelled, InAppResult, TestResult, Delivered, Recovery, CloudCleaned> value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

// What the dictation thread hands to the completion.
using DictationResult = Result<DictationOutcome>;

}  // namespace zuv::app
