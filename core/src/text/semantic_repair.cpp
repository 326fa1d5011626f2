#include "zuv/text/semantic_repair.hpp"

#include <array>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::semantic_repair {
namespace {

constexpr std::array<json::FieldSpec, 2> kSpanFields = {{{"start"}, {"end"}}};
constexpr std::array<json::FieldSpec, 3> kRepairFields = {{{"withdrawn"}, {"cue"}, {"retained"}}};
constexpr std::array<json::FieldSpec, 2> kProposalFields = {{{"source_sha256"}, {"repairs"}}};

// A planner is outside code: unknown keys are refused rather than skipped.
constexpr json::StructSpec kSpanShape{"SourceSpan", kSpanFields, /*deny_unknown=*/true, /*allow_array=*/true};
constexpr json::StructSpec kRepairShape{"ExplicitRepair", kRepairFields, true, true};
constexpr json::StructSpec kProposalShape{"RepairProposal", kProposalFields, true, true};

json::Read<SourceSpan> read_span(const json::Value& v) {
  SourceSpan span;
  auto read = json::read_struct(v, kSpanShape, [&](std::size_t i, const json::Value& member) -> json::Read<void> {
    auto n = json::read_integer<std::uint64_t>(member);
    if (!n) return std::unexpected(std::move(n.error()));
    (i == 0 ? span.start : span.end) = *n;
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return span;
}

json::Read<ExplicitRepair> read_repair(const json::Value& v) {
  ExplicitRepair repair;
  auto read = json::read_struct(v, kRepairShape, [&](std::size_t i, const json::Value& member) -> json::Read<void> {
    auto span = read_span(member);
    if (!span) return std::unexpected(std::move(span.error()));
    (i == 0 ? repair.withdrawn : i == 1 ? repair.cue : repair.retained) = *span;
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return repair;
}

bool is_allowed_mark(char32_t c) {
  return c == U' ' || c == U'.' || c == U',' || c == U'!' || c == U'?' || c == U';' || c == U':' || c == U'-';
}

// Only alphanumeric characters, the space and . , ! ? ; : - anywhere in the transcript.
bool transcript_characters_allowed(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = decode_next(text, i);
    if (!c) return false;
    if (!is_alphanumeric(*c) && !is_allowed_mark(*c)) return false;
  }
  return true;
}

// Empty tags are refused; two characters must be "en"; longer tags must begin with "en-".
bool language_allowed(std::string_view language) {
  const std::string lower = to_lower_ascii(language);
  if (lower.size() == 2) return lower == "en";
  return lower.size() > 2 && lower.starts_with("en-");
}

bool is_char_boundary(std::string_view text, std::uint64_t at) {
  if (at > text.size()) return false;
  if (at == text.size()) return true;
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

bool span_valid(std::string_view text, const SourceSpan& span) {
  return span.start < span.end && span.end <= text.size() && is_char_boundary(text, span.start) &&
         is_char_boundary(text, span.end);
}

std::string_view slice(std::string_view text, std::uint64_t start, std::uint64_t end) {
  return text.substr(start, end - start);
}

// The scalar that ends just before byte `at` (at > 0, on a character boundary).
char32_t scalar_before(std::string_view text, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return decode_next(text, start).value_or(U'\uFFFD');
}

}  // namespace

json::Read<RepairProposal> read_repair_proposal(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  RepairProposal proposal;
  auto read = json::read_struct(*tree, kProposalShape, [&](std::size_t i, const json::Value& member) -> json::Read<void> {
    if (i == 0) {
      auto digest = json::read_string(member);
      if (!digest) return std::unexpected(std::move(digest.error()));
      proposal.source_sha256 = std::string(*digest);
      return {};
    }
    auto repairs = json::read_sequence(member, read_repair);
    if (!repairs) return std::unexpected(std::move(repairs.error()));
    proposal.repairs = std::move(*repairs);
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return proposal;
}

std::string source_digest(std::string_view text) { return hex_encode(sha256(text)); }

bool words_only(std::string_view part) {
  if (part.empty()) return false;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = part.find(' ', start);
    const std::string_view piece = part.substr(start, space == std::string_view::npos ? part.npos : space - start);
    if (piece.empty() || ++count > kMaxPartWords) return false;
    std::size_t i = 0;
    while (i < piece.size()) {
      const auto c = decode_next(piece, i);
      if (!c || !is_alphanumeric(*c)) return false;
    }
    const std::string lower = to_lower_ascii(piece);
    if (lower == "no" || lower == "not" || lower == "never" || lower == "without") return false;
    if (space == std::string_view::npos) return true;
    start = space + 1;
  }
}

bool token_boundary(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0 && is_alphanumeric(scalar_before(text, start))) return false;
  if (end < text.size()) {
    std::size_t i = end;
    if (is_alphanumeric(decode_next(text, i).value_or(U'\uFFFD'))) return false;
  }
  return true;
}

bool separator(std::string_view part, bool comma_required) {
  if (part.empty()) return false;
  std::size_t commas = 0;
  for (char c : part) {
    if (c == ',') {
      ++commas;
    } else if (c != ' ') {
      return false;
    }
  }
  if (commas > 1) return false;
  return !comma_required || commas == 1;
}

RepairDecision validate_proposal(std::string_view text, std::string_view language, std::string_view proposal_text) {
  if (proposal_text.size() > kMaxProposalBytes) return RepairDecision::none();
  if (scalar_count(text) > kMaxTranscriptChars) return RepairDecision::none();
  if (!language_allowed(language)) return RepairDecision::none();
  if (!transcript_characters_allowed(text)) return RepairDecision::none();
  const auto proposal = read_repair_proposal(proposal_text);
  if (!proposal) return RepairDecision::none();
  // Compared byte for byte: an upper-case digest does not match.
  if (proposal->source_sha256 != source_digest(text)) return RepairDecision::none();
  if (proposal->repairs.empty() || proposal->repairs.size() > kMaxRepairs) return RepairDecision::none();

  std::vector<RemovedRange> removed;
  std::uint64_t previous_end = 0;
  for (const ExplicitRepair& r : proposal->repairs) {
    if (!span_valid(text, r.withdrawn) || !span_valid(text, r.cue) || !span_valid(text, r.retained)) {
      return RepairDecision::none();
    }
    if (r.withdrawn.start < previous_end || r.cue.start < r.withdrawn.end || r.retained.start < r.cue.end) {
      return RepairDecision::none();
    }
    const std::string cue = to_lower_ascii(slice(text, r.cue.start, r.cue.end));
    if (cue != "no" && cue != "sorry" && cue != "i mean" && cue != "actually") return RepairDecision::none();
    const std::string_view withdrawn = slice(text, r.withdrawn.start, r.withdrawn.end);
    const std::string_view retained = slice(text, r.retained.start, r.retained.end);
    if (!words_only(withdrawn) || !words_only(retained)) return RepairDecision::none();
    if (to_lower_ascii(withdrawn) == to_lower_ascii(retained)) return RepairDecision::none();
    if (!token_boundary(text, r.withdrawn.start, r.withdrawn.end) ||
        !token_boundary(text, r.retained.start, r.retained.end)) {
      return RepairDecision::none();
    }
    if (!separator(slice(text, r.withdrawn.end, r.cue.start), true) ||
        !separator(slice(text, r.cue.end, r.retained.start), false)) {
      return RepairDecision::none();
    }
    removed.push_back({static_cast<std::size_t>(r.withdrawn.start), static_cast<std::size_t>(r.retained.start)});
    previous_end = r.retained.end;
  }

  RepairDecision decision;
  decision.repaired = true;
  decision.text.reserve(text.size());
  std::size_t copied_to = 0;
  for (const RemovedRange& range : removed) {
    decision.text.append(text.substr(copied_to, range.start - copied_to));
    copied_to = range.end;
  }
  decision.text.append(text.substr(copied_to));
  decision.removed = std::move(removed);
  return decision;
}

RepairDecision plan_local_repair(std::string_view text, std::string_view language, LocalRepairPlanner* planner,
                                 const CancelCheck& cancelled, std::chrono::nanoseconds budget,
                                 const MonotonicClock& clock) {
  if (cancelled && cancelled()) return RepairDecision::none();
  if (budget == std::chrono::nanoseconds::zero()) return RepairDecision::none();
  if (scalar_count(text) > kMaxTranscriptChars) return RepairDecision::none();
  if (!language_allowed(language)) return RepairDecision::none();
  if (planner == nullptr) return RepairDecision::none();

  const auto now = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
  const auto started = now();
  const std::string digest = source_digest(text);
  const CancelCheck never = [] { return false; };
  const std::optional<std::string> answer = planner->propose(text, digest, cancelled ? cancelled : never);
  // A late or unwanted answer is dropped, never applied.
  if (cancelled && cancelled()) return RepairDecision::none();
  if (now() - started > budget) return RepairDecision::none();
  if (!answer) return RepairDecision::none();
  return validate_proposal(text, language, *answer);
}

}  // namespace zuv::semantic_repair
