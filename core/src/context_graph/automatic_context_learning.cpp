#include "zuv/context_graph/automatic_context_learning.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/base/json.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::automatic_context_learning {
namespace {

using context_graph::Evidence;
using json::Read;
using json::Value;
using json::read_into;

constexpr std::size_t kIdDigestBytes = 12;

bool unexpired(const Evidence& evidence, std::uint64_t now_ms) {
  return !evidence.expires_at_ms || now_ms < *evidence.expires_at_ms;
}

std::uint64_t age_of(const CandidateRecord& record, std::uint64_t now_ms) {
  return record.last_seen_ms > now_ms ? 0 : now_ms - record.last_seen_ms;
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = static_cast<std::uint64_t>(a) * b;
  return product > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(product);
}

// The names that graph matching checks, in order: entity name; canonical name then alias; from
// name then to name (the predicate is not a name of an entity).
std::vector<std::string_view> matched_names(const CandidateTarget& target) {
  return std::visit(
      [](const auto& t) -> std::vector<std::string_view> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, CandidateTarget::Entity>) return {t.canonical_name};
        else if constexpr (std::is_same_v<T, CandidateTarget::Alias>) return {t.canonical_name, t.alias};
        else return {t.from_name, t.to_name};
      },
      target.value);
}

// A name is blocked when the graph knows it only as an application-specific alias.
bool name_blocked(const ContextGraph& graph, std::string_view name, std::uint64_t now_ms) {
  const std::string normalized = normalize_name(name);
  if (!exact_entities_by_name(graph, normalized, now_ms).empty()) return false;
  for (const auto& [id, entity] : graph.entities) {
    for (const auto& [key, alias] : entity.aliases) {
      if (alias.application_id && unexpired(alias.evidence, now_ms) && normalize_name(alias.value) == normalized) {
        return true;
      }
    }
  }
  return false;
}

// The ids of graph_ids with each entity id produced by `entity_id`.
template <class EntityId>
std::vector<std::string> ids_with(const CandidateTarget& target, EntityId&& entity_id) {
  return std::visit(
      [&](const auto& t) -> std::vector<std::string> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, CandidateTarget::Entity>) {
          return {entity_id(t.entity_type, t.canonical_name)};
        } else if constexpr (std::is_same_v<T, CandidateTarget::Alias>) {
          std::string id = entity_id(t.entity_type, t.canonical_name);
          std::string alias = context_graph::graph_alias_id(id, context_graph::alias_key(t.alias, std::nullopt));
          return {std::move(alias), std::move(id)};
        } else {
          std::string from = entity_id(t.from_type, t.from_name);
          std::string to = entity_id(t.to_type, t.to_name);
          std::string relation = context_graph::graph_relation_id(from, t.predicate, to);
          return {std::move(relation), std::move(from), std::move(to)};
        }
      },
      target.value);
}

bool well_formed(const CandidateRecord& record) {
  if (!is_valid_utf8(record.id)) return false;
  const bool texts_ok = std::visit(
      [](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, CandidateTarget::Entity>) return is_valid_utf8(t.canonical_name);
        else if constexpr (std::is_same_v<T, CandidateTarget::Alias>)
          return is_valid_utf8(t.canonical_name) && is_valid_utf8(t.alias);
        else return is_valid_utf8(t.from_name) && is_valid_utf8(t.predicate) && is_valid_utf8(t.to_name);
      },
      record.target.value);
  return texts_ok && std::all_of(record.applications.begin(), record.applications.end(),
                                 [](const std::string& app) { return is_valid_utf8(app); });
}

// ---- JSON ------------------------------------------------------------------------------------

using Out = SecretString;
using Writer = json::Writer<Out>;

constexpr std::array<std::string_view, 7> kEntityTypeNames = {"person", "project", "company", "product",
                                                              "place",  "term",    "topic"};
constexpr std::array<std::string_view, 3> kTargetKinds = {"entity", "alias", "relation"};

Read<void> read_into(EntityType& out, const Value& v) {
  auto index = json::read_variant(v, kEntityTypeNames);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<EntityType>(*index);
  return {};
}

Read<void> read_into(std::set<std::string, std::less<>>& out, const Value& v) {
  auto items = json::read_sequence(v, [](const Value& item) -> Read<std::string> {
    auto text = json::read_string(item);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(*text);
  });
  if (!items) return std::unexpected(std::move(items.error()));
  out = std::set<std::string, std::less<>>(std::make_move_iterator(items->begin()),
                                           std::make_move_iterator(items->end()));
  return {};
}

Read<void> read_into(std::optional<std::string>& out, const Value& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  return read_into(out.emplace(), v);
}

Read<void> read_into(DeletionFences& out, const Value& v) {
  auto fences = read_deletion_fences(v);
  if (!fences) return std::unexpected(std::move(fences.error()));
  out = std::move(*fences);
  return {};
}

void put(Writer& w, const std::string& s) { w.string(s); }
void put(Writer& w, bool b) { w.boolean(b); }
template <class T>
  requires std::unsigned_integral<T> && (!std::same_as<T, bool>)
void put(Writer& w, T n) {
  w.number(static_cast<std::uint64_t>(n));
}
void put(Writer& w, EntityType type) { w.string(context_graph::entity_type_name(type)); }
void put(Writer& w, const std::set<std::string, std::less<>>& items) {
  w.begin_array();
  for (const std::string& item : items) w.string(item);
  w.end_array();
}
void put(Writer& w, const std::optional<std::string>& text) {
  if (text) w.string(*text);
  else w.null();
}
void put(Writer& w, const DeletionFences& fences) { write_deletion_fences(w, fences); }

using CandidateMap = std::map<std::string, CandidateRecord, std::less<>>;

// Defined below, after the tables they use; declared here so the field template finds them.
Read<void> read_into(CandidateTarget& out, const Value& v);
void put(Writer& w, const CandidateTarget& target);
Read<void> read_into(CandidateMap& out, const Value& v);
void put(Writer& w, const CandidateMap& candidates);

template <class Record>
using Field = json::Field<Record, Out>;

template <class R, class T>
R record_of(T R::*);

template <auto Member>
constexpr auto field(std::string_view name, bool required = true) {
  using R = decltype(record_of(Member));
  return Field<R>{
      name,
      required,
      [](R& record, const Value& v) -> Read<void> { return read_into(record.*Member, v); },
      [](Writer& w, const R& record) { put(w, record.*Member); },
      [](const R& a, const R& b) { return a.*Member == b.*Member; },
  };
}

// Targets: internally tagged by "kind", which the writer puts first.
const std::array<Field<CandidateTarget::Entity>, 2> kEntityFields = {
    field<&CandidateTarget::Entity::entity_type>("entity_type"),
    field<&CandidateTarget::Entity::canonical_name>("canonical_name"),
};
const std::array<Field<CandidateTarget::Alias>, 3> kAliasFields = {
    field<&CandidateTarget::Alias::entity_type>("entity_type"),
    field<&CandidateTarget::Alias::canonical_name>("canonical_name"),
    field<&CandidateTarget::Alias::alias>("alias"),
};
const std::array<Field<CandidateTarget::Relation>, 5> kRelationFields = {
    field<&CandidateTarget::Relation::from_type>("from_type"),
    field<&CandidateTarget::Relation::from_name>("from_name"),
    field<&CandidateTarget::Relation::predicate>("predicate"),
    field<&CandidateTarget::Relation::to_type>("to_type"),
    field<&CandidateTarget::Relation::to_name>("to_name"),
};

template <class Variant, std::size_t N>
void put_variant(Writer& w, std::string_view kind, const std::array<Field<Variant>, N>& fields, const Variant& t) {
  w.begin_object().key("kind").string(kind);
  for (const Field<Variant>& f : fields) {
    w.key(f.name);
    f.write(w, t);
  }
  w.end_object();
}

void put(Writer& w, const CandidateTarget& target) {
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, CandidateTarget::Entity>) put_variant(w, "entity", kEntityFields, t);
        else if constexpr (std::is_same_v<T, CandidateTarget::Alias>) put_variant(w, "alias", kAliasFields, t);
        else put_variant(w, "relation", kRelationFields, t);
      },
      target.value);
}

template <class Variant, std::size_t N>
Read<void> read_variant_members(CandidateTarget& out, const Value& v, std::string_view name,
                                const std::array<Field<Variant>, N>& fields) {
  // "kind" is not among the fields and is skipped like any other member.
  auto read = json::read_fields(v, name, fields, /*deny_unknown=*/false, Variant{});
  if (!read) return std::unexpected(std::move(read.error()));
  out.value = std::move(*read);
  return {};
}

Read<void> read_into(CandidateTarget& out, const Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "internally tagged enum CandidateTarget"));
  const Value* kind = nullptr;
  for (const json::Member& member : v.members()) {
    if (member.key != "kind") continue;
    if (kind != nullptr) return std::unexpected(json::duplicate_field("kind", member.key_end));
    kind = &member.value;
  }
  if (kind == nullptr) return std::unexpected(json::missing_field("kind", v.end()));
  auto index = json::read_variant(*kind, kTargetKinds);
  if (!index) return std::unexpected(std::move(index.error()));
  switch (*index) {
    case 0: return read_variant_members(out, v, "variant CandidateTarget::Entity", kEntityFields);
    case 1: return read_variant_members(out, v, "variant CandidateTarget::Alias", kAliasFields);
    default: return read_variant_members(out, v, "variant CandidateTarget::Relation", kRelationFields);
  }
}

const std::array<Field<CandidateRecord>, 8> kRecordFields = {
    field<&CandidateRecord::id>("id"),
    field<&CandidateRecord::target>("target"),
    field<&CandidateRecord::observations>("observations"),
    field<&CandidateRecord::strongest_signal>("strongest_signal"),
    field<&CandidateRecord::confirmed>("confirmed"),
    field<&CandidateRecord::first_seen_ms>("first_seen_ms"),
    field<&CandidateRecord::last_seen_ms>("last_seen_ms"),
    field<&CandidateRecord::applications>("applications"),
};

Read<void> read_into(CandidateMap& out, const Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  CandidateMap candidates;
  for (const json::Member& member : v.members()) {
    auto record = json::read_fields(member.value, "CandidateRecord", kRecordFields, false, CandidateRecord{});
    if (!record) return std::unexpected(std::move(record.error()));
    // A repeated id: the later record wins. The key is kept as written, even when it differs
    // from the record's own id.
    candidates.insert_or_assign(member.key, std::move(*record));
  }
  out = std::move(candidates);
  return {};
}

void put(Writer& w, const CandidateMap& candidates) {
  w.begin_object();
  for (const auto& [id, record] : candidates) {
    w.key(id);
    json::write_fields(w, kRecordFields, record);
  }
  w.end_object();
}

const std::array<Field<AutomaticContextLearningState>, 4> kStateFields = {
    field<&AutomaticContextLearningState::schema_version>("schema_version"),
    field<&AutomaticContextLearningState::candidates>("candidates"),
    field<&AutomaticContextLearningState::graph_fences>("graph_fences", /*required=*/false),
    field<&AutomaticContextLearningState::graph_privacy_digest>("graph_privacy_digest", /*required=*/false),
};

}  // namespace

// ---- Names and identity ----------------------------------------------------------------------

std::string normalize_name(std::string_view text) {
  std::string out;
  for (std::string_view rest = text; !rest.empty();) {
    // One word: up to the next white space character.
    std::size_t i = 0;
    std::size_t keep_begin = std::string_view::npos;
    std::size_t keep_end = 0;
    while (i < rest.size()) {
      const std::size_t start = i;
      const std::optional<char32_t> c = decode_next(rest, i);
      if (c && is_white_space(*c)) {
        i = start;
        break;
      }
      if (c && (is_alphanumeric(*c) || *c == U'&')) {
        if (keep_begin == std::string_view::npos) keep_begin = start;
        keep_end = i;
      }
    }
    if (keep_begin != std::string_view::npos) {
      if (!out.empty()) out.push_back(' ');
      out += to_lower_full(rest.substr(keep_begin, keep_end - keep_begin));
    }
    // Skip the white space after the word.
    while (i < rest.size()) {
      std::size_t next = i;
      const std::optional<char32_t> c = decode_next(rest, next);
      if (!c || !is_white_space(*c)) break;
      i = next;
    }
    rest.remove_prefix(i);
  }
  return out;
}

Result<std::string> candidate_id(const CandidateTarget& target) {
  const std::vector<std::string> pieces = std::visit(
      [](const auto& t) -> std::vector<std::string> {
        using T = std::decay_t<decltype(t)>;
        const auto type = [](EntityType e) { return std::string(context_graph::entity_type_name(e)); };
        if constexpr (std::is_same_v<T, CandidateTarget::Entity>) {
          return {"entity", type(t.entity_type), normalize_name(t.canonical_name)};
        } else if constexpr (std::is_same_v<T, CandidateTarget::Alias>) {
          return {"alias", type(t.entity_type), normalize_name(t.canonical_name), normalize_name(t.alias)};
        } else {
          return {"relation",          type(t.from_type), normalize_name(t.from_name), normalize_name(t.predicate),
                  type(t.to_type), normalize_name(t.to_name)};
        }
      },
      target.value);
  std::string identity;
  for (const std::string& piece : pieces) {
    if (piece.empty()) return fail(ZuvError::invalid_input(std::string(kCandidateIdentityEmpty)));
    if (!identity.empty()) identity.push_back('|');
    identity += piece;
  }
  const Sha256Digest digest = sha256(identity);
  return "auto-" + hex_encode(std::span(digest.data(), kIdDigestBytes));
}

std::string CandidateTarget::display_label() const {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Entity>) {
          return std::string(context_graph::entity_type_name(t.entity_type)) + ":" + t.canonical_name;
        } else if constexpr (std::is_same_v<T, Alias>) {
          return t.canonical_name + " aka " + t.alias;
        } else {
          return t.from_name + " " + t.predicate + " " + t.to_name;
        }
      },
      value);
}

std::size_t CandidateTarget::surface_score() const {
  const auto upper = [](std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
      const std::optional<char32_t> c = decode_next(text, i);
      if (c && is_uppercase(*c)) ++count;
    }
    return count;
  };
  return std::visit(
      [&](const auto& t) -> std::size_t {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Entity>) return upper(t.canonical_name);
        else if constexpr (std::is_same_v<T, Alias>) return upper(t.canonical_name) + upper(t.alias);
        else return upper(t.from_name) + upper(t.predicate) + upper(t.to_name);
      },
      value);
}

// ---- Graph name matching ---------------------------------------------------------------------

bool entity_is_live(const context_graph::Entity& entity, std::uint64_t now_ms) {
  if (unexpired(entity.evidence, now_ms)) return true;
  const auto alias_live = [&](const auto& entry) { return unexpired(entry.second.evidence, now_ms); };
  return std::any_of(entity.aliases.begin(), entity.aliases.end(), alias_live) ||
         std::any_of(entity.facts.begin(), entity.facts.end(), alias_live);
}

std::vector<const context_graph::Entity*> exact_entities_by_name(const ContextGraph& graph,
                                                                 std::string_view normalized_name,
                                                                 std::uint64_t now_ms) {
  std::vector<const context_graph::Entity*> out;
  for (const auto& [id, entity] : graph.entities) {
    if (!entity_is_live(entity, now_ms)) continue;
    bool matches = normalize_name(entity.canonical_name) == normalized_name;
    for (auto it = entity.aliases.begin(); !matches && it != entity.aliases.end(); ++it) {
      const context_graph::Alias& alias = it->second;
      matches = !alias.application_id && unexpired(alias.evidence, now_ms) &&
                normalize_name(alias.value) == normalized_name;
    }
    if (matches) out.push_back(&entity);
  }
  return out;
}

std::optional<std::string> unique_entity_id(const ContextGraph& graph, EntityType type, std::string_view name,
                                            std::uint64_t now_ms) {
  const context_graph::Entity* found = nullptr;
  for (const context_graph::Entity* entity : exact_entities_by_name(graph, normalize_name(name), now_ms)) {
    if (entity->entity_type != type) continue;
    if (found != nullptr) return std::nullopt;
    found = entity;
  }
  if (found == nullptr) return std::nullopt;
  return found->id;
}

std::vector<std::string> CandidateTarget::graph_ids() const {
  return ids_with(*this, [](EntityType type, std::string_view name) {
    return context_graph::graph_entity_id(type, name);
  });
}

std::vector<std::string> CandidateTarget::resolved_graph_ids(const ContextGraph& graph, std::uint64_t now_ms) const {
  return ids_with(*this, [&](EntityType type, std::string_view name) {
    auto unique = unique_entity_id(graph, type, name, now_ms);
    return unique ? std::move(*unique) : context_graph::graph_entity_id(type, name);
  });
}

bool CandidateTarget::allowed(const ContextGraph& graph, std::uint64_t now_ms) const {
  for (std::string_view name : matched_names(*this)) {
    if (name_blocked(graph, name, now_ms)) return false;
  }
  for (const auto& ids : {graph_ids(), resolved_graph_ids(graph, now_ms)}) {
    for (const std::string& id : ids) {
      if (!graph.automatic_allowed(id)) return false;
    }
  }
  return true;
}

// ---- Scores ----------------------------------------------------------------------------------

std::uint32_t candidate_raw_score(const CandidateRecord& record) {
  std::uint32_t base = 180;
  if (const auto* entity = std::get_if<CandidateTarget::Entity>(&record.target.value)) {
    base = entity->entity_type == EntityType::Term ? 160 : 170;
  }
  const std::uint32_t further = std::max<std::uint32_t>(record.observations, 1) - 1;
  return std::min(saturating_add(record.strongest_signal, saturating_mul(base, further)), kMaxRawScore);
}

std::uint16_t candidate_score(const CandidateRecord& record, std::uint64_t now_ms) {
  if (record.confirmed) return kConfirmedScore;
  const std::uint64_t age = age_of(record, now_ms);
  if (age >= kScoreZeroAgeMs) return 0;
  const std::uint32_t raw = candidate_raw_score(record);
  const std::uint64_t periods = age / kScorePeriodMs;
  const std::uint64_t rest = age % kScorePeriodMs;
  const std::uint64_t halved = static_cast<std::uint64_t>(raw) >> periods;
  const std::uint64_t fall = rest * halved / (2 * kScorePeriodMs);
  return static_cast<std::uint16_t>(halved > fall ? halved - fall : 0);
}

// ---- The state -------------------------------------------------------------------------------

std::vector<AutomaticLearningCandidateView> candidates(const AutomaticContextLearningState& state,
                                                       std::uint64_t now_ms) {
  std::vector<AutomaticLearningCandidateView> rows;
  rows.reserve(state.candidates.size());
  for (const auto& [id, record] : state.candidates) {
    std::string kind = "relation";
    if (const auto* entity = std::get_if<CandidateTarget::Entity>(&record.target.value)) {
      kind = entity->entity_type == EntityType::Term ? "term" : "entity";
    } else if (std::holds_alternative<CandidateTarget::Alias>(record.target.value)) {
      kind = "alias";
    }
    rows.push_back(AutomaticLearningCandidateView{
        record.id,
        std::move(kind),
        record.target.display_label(),
        std::vector<std::string>(record.applications.begin(), record.applications.end()),
        record.first_seen_ms,
        record.last_seen_ms,
        record.observations,
        candidate_score(record, now_ms),
        record.confirmed,
    });
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.confirmed != b.confirmed) return a.confirmed;
    if (a.score != b.score) return a.score > b.score;
    if (a.observations != b.observations) return a.observations > b.observations;
    if (a.last_seen_ms != b.last_seen_ms) return a.last_seen_ms > b.last_seen_ms;
    return a.label < b.label;
  });
  return rows;
}

bool AutomaticContextLearningState::prune(std::uint64_t now_ms) {
  const std::size_t before = candidates.size();
  std::erase_if(candidates, [&](const auto& entry) {
    return !entry.second.confirmed && age_of(entry.second, now_ms) > kStaleAfterMs;
  });
  if (candidates.size() > kMaxCandidates) {
    struct Rank {
      const std::string* id;
      bool confirmed;
      std::uint16_t score;
      std::uint64_t last_seen_ms;
    };
    std::vector<Rank> ranks;
    ranks.reserve(candidates.size());
    for (const auto& [id, record] : candidates) {
      ranks.push_back(Rank{&id, record.confirmed, candidate_score(record, now_ms), record.last_seen_ms});
    }
    std::stable_sort(ranks.begin(), ranks.end(), [](const Rank& a, const Rank& b) {
      if (a.confirmed != b.confirmed) return a.confirmed;
      if (a.score != b.score) return a.score > b.score;
      return a.last_seen_ms > b.last_seen_ms;
    });
    std::set<std::string, std::less<>> dropped;
    for (std::size_t i = kMaxCandidates; i < ranks.size(); ++i) dropped.insert(*ranks[i].id);
    for (const std::string& id : dropped) candidates.erase(id);
  }
  return candidates.size() != before;
}

bool AutomaticContextLearningState::reconcile_graph(const ContextGraph& graph) {
  std::optional<std::string> digest = privacy_projection_digest(graph.deletion_fences);
  if (graph_fences.events() == graph.deletion_fences.events() && graph_privacy_digest == digest) return false;
  candidates.clear();
  graph_fences = graph.deletion_fences;
  graph_privacy_digest = std::move(digest);
  return true;
}

bool AutomaticContextLearningState::forget_candidate(std::string_view id, ContextGraph& graph, std::uint64_t now_ms) {
  const auto found = candidates.find(id);
  if (found == candidates.end()) return false;
  const CandidateTarget target = std::move(found->second.target);
  candidates.erase(found);

  std::vector<std::string> ids = target.graph_ids();
  std::vector<std::string> resolved = target.resolved_graph_ids(graph, now_ms);
  ids.insert(ids.end(), std::make_move_iterator(resolved.begin()), std::make_move_iterator(resolved.end()));
  for (const std::string& record_id : ids) {
    graph.deletion_fences.remove(context_graph::graph_auto_suppression_selector(record_id));
    graph.prune_deleted();
    graph.bump_revision();
  }
  reconcile_graph(graph);
  return true;
}

std::optional<std::string> privacy_projection_digest(const DeletionFences& fences) {
  if (!fences.privacy()) return std::nullopt;
  const LocalFenceProjection& projection = *fences.privacy();
  // Every text is length-prefixed so that no two different projections hash alike.
  Sha256 digest;
  const auto part = [&digest](std::string_view text) {
    std::array<std::uint8_t, 8> length{};
    for (std::size_t i = 0; i < length.size(); ++i) length[i] = static_cast<std::uint8_t>(text.size() >> (8 * i));
    digest.update(length);
    digest.update(text);
  };
  part("zuv automatic learning privacy projection v1");
  part(privacy_domain_name(projection.domain()));
  for (const auto& [tag, ids] : projection.events()) {
    part(tag);
    part(std::to_string(ids.size()));
    for (const std::string& id : ids) part(id);
  }
  return hex_encode(digest.finish());
}

// ---- The stored form -------------------------------------------------------------------------

Result<SecretString> encode_state(const AutomaticContextLearningState& state) {
  for (const auto& [id, record] : state.candidates) {
    if (!is_valid_utf8(id) || !well_formed(record)) {
      return fail(ZuvError::state(fill_message(kEncodeFailed, "a candidate text is not valid UTF-8")));
    }
  }
  SecretString out;
  Writer writer(out);
  json::write_fields(writer, kStateFields, state);
  return out;
}

Result<AutomaticContextLearningState> decode_state(std::string_view plaintext) {
  auto parsed = json::parse(plaintext);
  if (!parsed) return fail(ZuvError::state(fill_message(kDecodeFailed, parsed.error().text())));
  auto state = json::read_fields(*parsed, "AutomaticContextLearningState", kStateFields, false,
                                 AutomaticContextLearningState{});
  parsed->wipe();
  if (!state) return fail(ZuvError::state(fill_message(kDecodeFailed, state.error().text())));
  if (state->schema_version != kStateSchemaVersion) {
    return fail(ZuvError::state(std::string(kSchemaIncompatible)));
  }
  return std::move(*state);
}

}  // namespace zuv::automatic_context_learning
