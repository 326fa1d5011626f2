// The watch of one insertion: from a series of windows read around the inserted text, decides
// when the user's edit has settled (the same edit read three times in a row) and what it
// teaches. Observations outside the 12 seconds after the insertion, or while another
// application is in front, end the watch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/base/error.hpp"
#include "zuv/context/post_insertion_correction.hpp"

namespace zuv {

struct CorrectionWatchOutcome {
  enum class Kind { Learned, Pending, Ended };
  Kind kind = Kind::Pending;
  std::optional<CorrectionLearning> learning;  // only with Learned

  static CorrectionWatchOutcome pending() { return {Kind::Pending, std::nullopt}; }
  static CorrectionWatchOutcome ended() { return {Kind::Ended, std::nullopt}; }
  static CorrectionWatchOutcome learned(CorrectionLearning learning) { return {Kind::Learned, std::move(learning)}; }
  friend bool operator==(const CorrectionWatchOutcome&, const CorrectionWatchOutcome&) = default;
};

class CorrectionWatchSession {
 public:
  // Nothing (and no error) when no receipt can be made from the first window; the receipt's
  // errors unchanged.
  static Result<std::optional<CorrectionWatchSession>> arm(std::string_view inserted_text,
                                                           std::optional<std::string_view> application_id,
                                                           bool application_adaptation, std::uint64_t now_ms,
                                                           const BoundedTextWindow& window);

  // (inserted characters + 208) × 2, at most 2048.
  std::size_t suggested_probe_chars() const;

  CorrectionWatchOutcome observe(std::optional<std::string_view> focused_bundle_id, std::uint64_t now_ms,
                                 const BoundedTextWindow& window);

  CorrectionWatchSession(const CorrectionWatchSession&) = default;
  CorrectionWatchSession(CorrectionWatchSession&&) noexcept = default;
  CorrectionWatchSession& operator=(const CorrectionWatchSession&) = default;
  CorrectionWatchSession& operator=(CorrectionWatchSession&&) noexcept = default;
  // The last edit read is another application's text: wiped when dropped.
  ~CorrectionWatchSession();

  const InsertionReceipt& receipt() const { return receipt_; }
  const std::optional<std::string>& last_candidate() const { return last_candidate_; }
  std::uint8_t stable_reads() const { return stable_reads_; }

 private:
  explicit CorrectionWatchSession(InsertionReceipt receipt) : receipt_(std::move(receipt)) {}
  InsertionReceipt receipt_;
  std::optional<std::string> last_candidate_;
  std::uint8_t stable_reads_ = 0;
};

}  // namespace zuv
