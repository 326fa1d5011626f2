// The hook for an optional local planner of spoken self-corrections in English transcripts
// ("meet on Monday, no, Tuesday" → "meet on Tuesday"). The planner only proposes byte spans; this
// module decides, and the only edit it ever makes is removing the withdrawn words together with
// the correction cue. Nothing is added or reworded. Nothing here fails: every refusal, reading
// error, digest mismatch, time-out and cancellation is "no repair".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/json.hpp"

namespace zuv::semantic_repair {

inline constexpr std::size_t kMaxTranscriptChars = 32000;
inline constexpr std::size_t kMaxProposalBytes = 8192;
inline constexpr std::size_t kMaxRepairs = 4;
inline constexpr std::size_t kMaxPartWords = 8;

// Byte offsets into the transcript's UTF-8, `end` exclusive.
struct SourceSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

struct ExplicitRepair {
  SourceSpan withdrawn;
  SourceSpan cue;
  SourceSpan retained;
  friend bool operator==(const ExplicitRepair&, const ExplicitRepair&) = default;
};

struct RepairProposal {
  std::string source_sha256;
  std::vector<ExplicitRepair> repairs;
  friend bool operator==(const RepairProposal&, const RepairProposal&) = default;
};

// Reads a planner's answer strictly: every field required, no repeats, no unknown keys, each
// object also accepted as an array of its field values in declared order, nothing but white
// space after the document.
json::Read<RepairProposal> read_repair_proposal(std::string_view text);

struct RemovedRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const RemovedRange&, const RemovedRange&) = default;
};

// Either no repair, or the repaired text with the byte ranges of the transcript it removed
// (ascending, not overlapping, each from a withdrawn start to its retained start).
struct RepairDecision {
  bool repaired = false;
  std::string text;
  std::vector<RemovedRange> removed;

  static RepairDecision none() { return {}; }
  friend bool operator==(const RepairDecision&, const RepairDecision&) = default;
};

// True when the work should stop (the dictation was cancelled or superseded, or may no longer
// be learned from).
using CancelCheck = std::function<bool()>;

// A local planner: proposes the JSON text of a RepairProposal for the transcript, or nothing.
// Called from any dictation thread, one call at a time; expected to poll `cancelled`.
class LocalRepairPlanner {
 public:
  virtual ~LocalRepairPlanner() = default;
  virtual std::optional<std::string> propose(std::string_view text, std::string_view source_sha256,
                                             const CancelCheck& cancelled) = 0;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The budget the dictation gives a planner.
inline constexpr std::chrono::nanoseconds kRepairBudget = std::chrono::seconds(1) + std::chrono::nanoseconds(500000000);

// Asks the planner (when there is one, the transcript is English and at most 32,000 characters,
// the budget is not zero and the dictation is not cancelled) and validates its answer. An
// answer that comes after the budget (measured around `propose` only, on `clock`) or after the
// cancel check turned true is discarded; exactly the budget is still in time. The planner is
// not interrupted. Exceptions thrown by the planner propagate: the caller decides what a
// faulting planner means.
RepairDecision plan_local_repair(std::string_view text, std::string_view language, LocalRepairPlanner* planner,
                                 const CancelCheck& cancelled, std::chrono::nanoseconds budget,
                                 const MonotonicClock& clock = {});

// Judges a proposal against the transcript; no repair unless every check passes.
RepairDecision validate_proposal(std::string_view text, std::string_view language, std::string_view proposal);

// The lower-case hexadecimal SHA-256 of the text's UTF-8 bytes (64 characters).
std::string source_digest(std::string_view text);

// A non-empty part made of at most 8 words, each split at a single U+0020, each purely
// alphanumeric and none of them a negation ("no", "not", "never", "without").
bool words_only(std::string_view part);

// The span [start, end) of `text` neither starts nor ends inside a word.
bool token_boundary(std::string_view text, std::size_t start, std::size_t end);

// A non-empty part of commas and spaces only, with at most one comma, and exactly one when
// `comma_required`.
bool separator(std::string_view part, bool comma_required);

}  // namespace zuv::semantic_repair
