#include "zuv/context_graph/graph_json.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

namespace zuv::context_graph {
namespace {

using json::Read;
using json::Value;

// ---- writing ---------------------------------------------------------------------------------

// One member of a record being written: its name and how its value is written.
template <class F>
struct Out {
  std::string_view name;
  F write;
};
template <class F>
Out(std::string_view, F) -> Out<F>;

// Writes an object whose members are given in declared order, in the order the rendering
// asks for.
template <class W, class... Fs>
void write_object(W& w, Rendering r, const Out<Fs>&... members) {
  constexpr std::size_t n = sizeof...(Fs);
  const std::array<std::string_view, n> names{members.name...};
  std::array<std::size_t, n> order{};
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (r == Rendering::Sorted) {
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  }
  w.begin_object();
  for (const std::size_t index : order) {
    std::size_t k = 0;
    ((k++ == index ? (w.key(members.name), members.write()) : void()), ...);
  }
  w.end_object();
}

template <class W>
void write_optional_string(W& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

template <class W>
void write_optional_number(W& w, const std::optional<std::uint64_t>& n) {
  if (n) {
    w.number(*n);
  } else {
    w.null();
  }
}

template <class W, class V, class F>
void write_map(W& w, const OrderedMap<V>& map, F&& write_value) {
  w.begin_object();
  for (const auto& [key, value] : map) {
    w.key(key);
    write_value(value);
  }
  w.end_object();
}

// ---- reading ---------------------------------------------------------------------------------

template <std::size_t N>
Read<std::size_t> read_name(const Value& value, const std::array<std::string_view, N>& names) {
  return json::read_variant(value, names);
}

Read<std::string> read_text(const Value& value) {
  auto text = json::read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

// Missing (left as it is by the caller), null, or a string.
Read<std::optional<std::string>> read_optional_text(const Value& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Read<std::optional<std::uint64_t>> read_optional_u64(const Value& value) {
  if (value.is_null()) return std::optional<std::uint64_t>{};
  auto n = json::read_integer<std::uint64_t>(value);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<std::uint64_t>(*n);
}

// Stores a read value into `slot`, or passes the failure on.
template <class T, class U>
Read<void> assign(T& slot, Read<U> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  slot = std::move(*read);
  return {};
}

// An object of records: the later of two equal keys wins.
template <class V, class F>
Read<OrderedMap<V>> read_map(const Value& value, F&& read_value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  OrderedMap<V> out;
  for (const json::Member& member : value.members()) {
    Read<V> read = read_value(member.value);
    if (!read) return std::unexpected(std::move(read.error()));
    out.insert_or_assign(member.key, std::move(*read));
  }
  return out;
}

template <std::size_t N>
constexpr json::StructSpec shape(std::string_view name, const std::array<json::FieldSpec, N>& fields) {
  return json::StructSpec{name, fields, /*deny_unknown=*/false, /*allow_array=*/false};
}

constexpr std::array<std::string_view, 7> kEntityTypeNames{"person", "project", "company", "product",
                                                           "place",  "term",    "topic"};
constexpr std::array<std::string_view, 6> kSourceKindNames{"user",     "dictation", "application",
                                                           "imported", "inference", "system"};
constexpr std::array<std::string_view, 3> kFactStatusNames{"active", "conflicting", "superseded"};
constexpr std::array<std::string_view, 2> kPreferenceKindNames{"application", "writing"};
constexpr std::array<std::string_view, 2> kScopeNames{"global", "application"};
constexpr std::array<std::string_view, 2> kStateNames{"unresolved", "resolved"};

constexpr std::array<json::FieldSpec, 3> kProvenanceFields{{{"kind"}, {"source_id"}, {"locator", false}}};
constexpr std::array<json::FieldSpec, 6> kEvidenceFields{{{"confidence"},
                                                          {"first_seen_ms"},
                                                          {"last_seen_ms"},
                                                          {"expires_at_ms", false},
                                                          {"half_life_ms", false},
                                                          {"provenance"}}};
constexpr std::array<json::FieldSpec, 3> kAliasFields{{{"value"}, {"application_id", false}, {"evidence"}}};
constexpr std::array<json::FieldSpec, 5> kFactFields{{{"id"}, {"key"}, {"value"}, {"evidence"}, {"status"}}};
constexpr std::array<json::FieldSpec, 6> kEntityFields{
    {{"id"}, {"entity_type"}, {"canonical_name"}, {"evidence"}, {"aliases"}, {"facts"}}};
constexpr std::array<json::FieldSpec, 5> kRelationFields{
    {{"id"}, {"from_entity_id"}, {"predicate"}, {"to_entity_id"}, {"evidence"}}};
constexpr std::array<json::FieldSpec, 2> kScopeFields{{{"scope"}, {"application_id", false}}};
constexpr std::array<json::FieldSpec, 5> kPreferenceFields{{{"kind"}, {"scope"}, {"key"}, {"value"}, {"evidence"}}};
constexpr std::array<json::FieldSpec, 2> kResolvedFields{{{"preferred_fact_id"}, {"resolved_at_ms"}}};
constexpr std::array<json::FieldSpec, 7> kContradictionFields{
    {{"id"}, {"entity_id"}, {"key"}, {"fact_ids"}, {"detected_at_ms"}, {"updated_at_ms"}, {"status"}}};
constexpr std::array<json::FieldSpec, 4> kMentionFields{
    {{"entity_id"}, {"observed_at_ms"}, {"application_id", false}, {"source_id"}}};
constexpr std::array<json::FieldSpec, 9> kGraphFields{{{"schema_version"},
                                                       {"revision"},
                                                       {"entities"},
                                                       {"relations"},
                                                       {"preferences"},
                                                       {"contradictions"},
                                                       {"mentions"},
                                                       {"deletion_fences", false},
                                                       {"record_context", false}}};

}  // namespace

// ---- Enumerations ----------------------------------------------------------------------------

std::string_view fact_status_name(FactStatus status) { return kFactStatusNames[static_cast<std::size_t>(status)]; }

Read<EntityType> read_entity_type(const Value& value) {
  auto index = read_name(value, kEntityTypeNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<EntityType>(*index);
}

Read<SourceKind> read_source_kind(const Value& value) {
  auto index = read_name(value, kSourceKindNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<SourceKind>(*index);
}

Read<FactStatus> read_fact_status(const Value& value) {
  auto index = read_name(value, kFactStatusNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<FactStatus>(*index);
}

Read<PreferenceKind> read_preference_kind(const Value& value) {
  auto index = read_name(value, kPreferenceKindNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<PreferenceKind>(*index);
}

// ---- Writers ---------------------------------------------------------------------------------

template <class O>
void write_provenance(json::Writer<O>& w, const Provenance& p, Rendering r) {
  write_object(w, r, Out{"kind", [&] { w.string(source_kind_name(p.kind)); }},
               Out{"source_id", [&] { w.string(p.source_id); }},
               Out{"locator", [&] { write_optional_string(w, p.locator); }});
}

template <class O>
void write_evidence(json::Writer<O>& w, const Evidence& e, Rendering r) {
  write_object(w, r, Out{"confidence", [&] { w.number(std::uint64_t{e.confidence}); }},
               Out{"first_seen_ms", [&] { w.number(e.first_seen_ms); }},
               Out{"last_seen_ms", [&] { w.number(e.last_seen_ms); }},
               Out{"expires_at_ms", [&] { write_optional_number(w, e.expires_at_ms); }},
               Out{"half_life_ms", [&] { write_optional_number(w, e.half_life_ms); }},
               Out{"provenance", [&] {
                     w.begin_array();
                     for (const Provenance& p : e.provenance) write_provenance(w, p, r);
                     w.end_array();
                   }});
}

template <class O>
void write_alias(json::Writer<O>& w, const Alias& a, Rendering r) {
  write_object(w, r, Out{"value", [&] { w.string(a.value); }},
               Out{"application_id", [&] { write_optional_string(w, a.application_id); }},
               Out{"evidence", [&] { write_evidence(w, a.evidence, r); }});
}

template <class O>
void write_fact(json::Writer<O>& w, const Fact& f, Rendering r) {
  // nlohmann::json keeps object members sorted, so the value comes out sorted either way.
  write_object(w, r, Out{"id", [&] { w.string(f.id); }}, Out{"key", [&] { w.string(f.key); }},
               Out{"value", [&] { w.dom(f.value); }}, Out{"evidence", [&] { write_evidence(w, f.evidence, r); }},
               Out{"status", [&] { w.string(fact_status_name(f.status)); }});
}

template <class O>
void write_entity(json::Writer<O>& w, const Entity& e, Rendering r) {
  write_object(w, r, Out{"id", [&] { w.string(e.id); }},
               Out{"entity_type", [&] { w.string(entity_type_name(e.entity_type)); }},
               Out{"canonical_name", [&] { w.string(e.canonical_name); }},
               Out{"evidence", [&] { write_evidence(w, e.evidence, r); }},
               Out{"aliases", [&] { write_map(w, e.aliases, [&](const Alias& a) { write_alias(w, a, r); }); }},
               Out{"facts", [&] { write_map(w, e.facts, [&](const Fact& f) { write_fact(w, f, r); }); }});
}

template <class O>
void write_relation(json::Writer<O>& w, const Relation& rel, Rendering r) {
  write_object(w, r, Out{"id", [&] { w.string(rel.id); }},
               Out{"from_entity_id", [&] { w.string(rel.from_entity_id); }},
               Out{"predicate", [&] { w.string(rel.predicate); }},
               Out{"to_entity_id", [&] { w.string(rel.to_entity_id); }},
               Out{"evidence", [&] { write_evidence(w, rel.evidence, r); }});
}

template <class O>
void write_preference_scope(json::Writer<O>& w, const PreferenceScope& s, Rendering r) {
  if (s.is_global()) {
    write_object(w, r, Out{"scope", [&] { w.string("global"); }});
  } else {
    write_object(w, r, Out{"scope", [&] { w.string("application"); }},
                 Out{"application_id", [&] { w.string(*s.application_id); }});
  }
}

template <class O>
void write_preference(json::Writer<O>& w, const Preference& p, Rendering r) {
  write_object(w, r, Out{"kind", [&] { w.string(preference_kind_name(p.kind)); }},
               Out{"scope", [&] { write_preference_scope(w, p.scope, r); }}, Out{"key", [&] { w.string(p.key); }},
               Out{"value", [&] { w.dom(p.value); }}, Out{"evidence", [&] { write_evidence(w, p.evidence, r); }});
}

template <class O>
void write_contradiction_status(json::Writer<O>& w, const ContradictionStatus& s, Rendering r) {
  if (!s.resolved) {
    write_object(w, r, Out{"state", [&] { w.string("unresolved"); }});
  } else {
    write_object(w, r, Out{"state", [&] { w.string("resolved"); }},
                 Out{"preferred_fact_id", [&] { w.string(s.resolved->preferred_fact_id); }},
                 Out{"resolved_at_ms", [&] { w.number(s.resolved->resolved_at_ms); }});
  }
}

template <class O>
void write_contradiction(json::Writer<O>& w, const Contradiction& c, Rendering r) {
  write_object(w, r, Out{"id", [&] { w.string(c.id); }}, Out{"entity_id", [&] { w.string(c.entity_id); }},
               Out{"key", [&] { w.string(c.key); }},
               Out{"fact_ids", [&] {
                     w.begin_array();
                     for (const std::string& id : c.fact_ids) w.string(id);
                     w.end_array();
                   }},
               Out{"detected_at_ms", [&] { w.number(c.detected_at_ms); }},
               Out{"updated_at_ms", [&] { w.number(c.updated_at_ms); }},
               Out{"status", [&] { write_contradiction_status(w, c.status, r); }});
}

template <class O>
void write_mention(json::Writer<O>& w, const MentionEvent& m, Rendering r) {
  write_object(w, r, Out{"entity_id", [&] { w.string(m.entity_id); }},
               Out{"observed_at_ms", [&] { w.number(m.observed_at_ms); }},
               Out{"application_id", [&] { write_optional_string(w, m.application_id); }},
               Out{"source_id", [&] { w.string(m.source_id); }});
}

template <class O>
void write_graph(json::Writer<O>& w, const ContextGraph& g, Rendering r) {
  write_object(
      w, r, Out{"schema_version", [&] { w.number(std::uint64_t{g.schema_version}); }},
      Out{"revision", [&] { w.number(g.revision); }},
      Out{"entities", [&] { write_map(w, g.entities, [&](const Entity& e) { write_entity(w, e, r); }); }},
      Out{"relations", [&] { write_map(w, g.relations, [&](const Relation& rel) { write_relation(w, rel, r); }); }},
      Out{"preferences", [&] { write_map(w, g.preferences, [&](const Preference& p) { write_preference(w, p, r); }); }},
      Out{"contradictions",
          [&] { write_map(w, g.contradictions, [&](const Contradiction& c) { write_contradiction(w, c, r); }); }},
      Out{"mentions", [&] {
            w.begin_array();
            for (const MentionEvent& m : g.mentions) write_mention(w, m, r);
            w.end_array();
          }},
      // A single member: the same in either rendering.
      Out{"deletion_fences", [&] { write_deletion_fences(w, g.deletion_fences); }},
      Out{"record_context", [&] {
            write_map(w, g.record_context, [&](const FenceIds& ids) {
              w.begin_array();
              for (const std::string& id : ids) w.string(id);
              w.end_array();
            });
          }});
}

SecretString graph_to_json(const ContextGraph& graph, Rendering r) {
  SecretString out;
  json::Writer<SecretString> w(out);
  write_graph(w, graph, r);
  return out;
}

#define ZUV_GRAPH_WRITERS(O)                                                                               \
  template void write_provenance<O>(json::Writer<O>&, const Provenance&, Rendering);                       \
  template void write_evidence<O>(json::Writer<O>&, const Evidence&, Rendering);                           \
  template void write_alias<O>(json::Writer<O>&, const Alias&, Rendering);                                 \
  template void write_fact<O>(json::Writer<O>&, const Fact&, Rendering);                                   \
  template void write_entity<O>(json::Writer<O>&, const Entity&, Rendering);                               \
  template void write_relation<O>(json::Writer<O>&, const Relation&, Rendering);                           \
  template void write_preference_scope<O>(json::Writer<O>&, const PreferenceScope&, Rendering);            \
  template void write_preference<O>(json::Writer<O>&, const Preference&, Rendering);                       \
  template void write_contradiction_status<O>(json::Writer<O>&, const ContradictionStatus&, Rendering);    \
  template void write_contradiction<O>(json::Writer<O>&, const Contradiction&, Rendering);                 \
  template void write_mention<O>(json::Writer<O>&, const MentionEvent&, Rendering);                        \
  template void write_graph<O>(json::Writer<O>&, const ContextGraph&, Rendering);

ZUV_GRAPH_WRITERS(std::string)
ZUV_GRAPH_WRITERS(SecretString)
#undef ZUV_GRAPH_WRITERS

// ---- Readers ---------------------------------------------------------------------------------

Read<Provenance> read_provenance(const Value& value) {
  Provenance out;
  auto read = json::read_struct(value, shape("Provenance", kProvenanceFields), [&](std::size_t i, const Value& v) {
    switch (i) {
      case 0: return assign(out.kind, read_source_kind(v));
      case 1: return assign(out.source_id, read_text(v));
      default: return assign(out.locator, read_optional_text(v));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<Evidence> read_evidence(const Value& value) {
  Evidence out;
  auto read = json::read_struct(value, shape("Evidence", kEvidenceFields), [&](std::size_t i, const Value& v) {
    switch (i) {
      case 0: return assign(out.confidence, json::read_integer<std::uint16_t>(v));
      case 1: return assign(out.first_seen_ms, json::read_integer<std::uint64_t>(v));
      case 2: return assign(out.last_seen_ms, json::read_integer<std::uint64_t>(v));
      case 3: return assign(out.expires_at_ms, read_optional_u64(v));
      case 4: return assign(out.half_life_ms, read_optional_u64(v));
      default: return assign(out.provenance, json::read_sequence(v, read_provenance));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<Alias> read_alias(const Value& value) {
  Alias out;
  auto read = json::read_struct(value, shape("Alias", kAliasFields), [&](std::size_t i, const Value& v) {
    switch (i) {
      case 0: return assign(out.value, read_text(v));
      case 1: return assign(out.application_id, read_optional_text(v));
      default: return assign(out.evidence, read_evidence(v));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<Fact> read_fact(const Value& value) {
  Fact out;
  auto read = json::read_struct(value, shape("Fact", kFactFields), [&](std::size_t i, const Value& v) -> Read<void> {
    switch (i) {
      case 0: return assign(out.id, read_text(v));
      case 1: return assign(out.key, read_text(v));
      case 2: out.value = v.to_dom(); return {};
      case 3: return assign(out.evidence, read_evidence(v));
      default: return assign(out.status, read_fact_status(v));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<Entity> read_entity(const Value& value) {
  Entity out;
  auto read = json::read_struct(value, shape("Entity", kEntityFields), [&](std::size_t i, const Value& v) {
    switch (i) {
      case 0: return assign(out.id, read_text(v));
      case 1: return assign(out.entity_type, read_entity_type(v));
      case 2: return assign(out.canonical_name, read_text(v));
      case 3: return assign(out.evidence, read_evidence(v));
      case 4: return assign(out.aliases, read_map<Alias>(v, read_alias));
      default: return assign(out.facts, read_map<Fact>(v, read_fact));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<Relation> read_relation(const Value& value) {
  Relation out;
  auto read = json::read_struct(value, shape("Relation", kRelationFields), [&](std::size_t i, const Value& v) {
    switch (i) {
      case 0: return assign(out.id, read_text(v));
      case 1: return assign(out.from_entity_id, read_text(v));
      case 2: return assign(out.predicate, read_text(v));
      case 3: return assign(out.to_entity_id, read_text(v));
      default: return assign(out.evidence, read_evidence(v));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<PreferenceScope> read_preference_scope(const Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct PreferenceScope"));
  const Value* tag = nullptr;
  const Value* content = nullptr;
  auto read = json::read_struct(value, shape("PreferenceScope", kScopeFields), [&](std::size_t i, const Value& v) {
    (i == 0 ? tag : content) = &v;
    return Read<void>{};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  auto variant = read_name(*tag, kScopeNames);
  if (!variant) return std::unexpected(std::move(variant.error()));
  if (*variant == 0) {
    if (content != nullptr && !content->is_null()) return std::unexpected(json::invalid_type(*content, "unit variant"));
    return PreferenceScope::global();
  }
  if (content == nullptr) return std::unexpected(json::missing_field("application_id", value.end()));
  auto id = read_text(*content);
  if (!id) return std::unexpected(std::move(id.error()));
  return PreferenceScope::application(std::move(*id));
}

Read<Preference> read_preference(const Value& value) {
  Preference out;
  auto read = json::read_struct(value, shape("Preference", kPreferenceFields),
                                [&](std::size_t i, const Value& v) -> Read<void> {
                                  switch (i) {
                                    case 0: return assign(out.kind, read_preference_kind(v));
                                    case 1: return assign(out.scope, read_preference_scope(v));
                                    case 2: return assign(out.key, read_text(v));
                                    case 3: out.value = v.to_dom(); return {};
                                    default: return assign(out.evidence, read_evidence(v));
                                  }
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<ContradictionStatus> read_contradiction_status(const Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum ContradictionStatus"));
  // The tag may come after the variant's members: find it first.
  const Value* tag = nullptr;
  for (const json::Member& member : value.members()) {
    if (member.key != "state") continue;
    if (tag != nullptr) return std::unexpected(json::duplicate_field("state", member.key_end));
    tag = &member.value;
  }
  if (tag == nullptr) return std::unexpected(json::missing_field("state", value.end()));
  auto variant = read_name(*tag, kStateNames);
  if (!variant) return std::unexpected(std::move(variant.error()));
  if (*variant == 0) return ContradictionStatus{};
  ContradictionStatus::Resolved resolved;
  auto read = json::read_struct(value, shape("ContradictionStatus", kResolvedFields), [&](std::size_t i, const Value& v) {
    if (i == 0) return assign(resolved.preferred_fact_id, read_text(v));
    return assign(resolved.resolved_at_ms, json::read_integer<std::uint64_t>(v));
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return ContradictionStatus{std::move(resolved)};
}

Read<Contradiction> read_contradiction(const Value& value) {
  Contradiction out;
  auto read = json::read_struct(value, shape("Contradiction", kContradictionFields), [&](std::size_t i, const Value& v) {
    switch (i) {
      case 0: return assign(out.id, read_text(v));
      case 1: return assign(out.entity_id, read_text(v));
      case 2: return assign(out.key, read_text(v));
      case 3: return assign(out.fact_ids, json::read_sequence(v, read_text));
      case 4: return assign(out.detected_at_ms, json::read_integer<std::uint64_t>(v));
      case 5: return assign(out.updated_at_ms, json::read_integer<std::uint64_t>(v));
      default: return assign(out.status, read_contradiction_status(v));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<MentionEvent> read_mention(const Value& value) {
  MentionEvent out;
  auto read = json::read_struct(value, shape("MentionEvent", kMentionFields), [&](std::size_t i, const Value& v) {
    switch (i) {
      case 0: return assign(out.entity_id, read_text(v));
      case 1: return assign(out.observed_at_ms, json::read_integer<std::uint64_t>(v));
      case 2: return assign(out.application_id, read_optional_text(v));
      default: return assign(out.source_id, read_text(v));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<ContextGraph> read_graph(const Value& value) {
  ContextGraph out;
  auto read_fence_ids = [](const Value& v) -> Read<FenceIds> {
    auto ids = json::read_sequence(v, read_text);
    if (!ids) return std::unexpected(std::move(ids.error()));
    return FenceIds(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
  };
  auto read = json::read_struct(value, shape("ContextGraph", kGraphFields), [&](std::size_t i, const Value& v) {
    switch (i) {
      case 0: return assign(out.schema_version, json::read_integer<std::uint16_t>(v));
      case 1: return assign(out.revision, json::read_integer<std::uint64_t>(v));
      case 2: return assign(out.entities, read_map<Entity>(v, read_entity));
      case 3: return assign(out.relations, read_map<Relation>(v, read_relation));
      case 4: return assign(out.preferences, read_map<Preference>(v, read_preference));
      case 5: return assign(out.contradictions, read_map<Contradiction>(v, read_contradiction));
      case 6: return assign(out.mentions, json::read_sequence(v, read_mention));
      case 7: return assign(out.deletion_fences, read_deletion_fences(v));
      default: return assign(out.record_context, read_map<FenceIds>(v, read_fence_ids));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<ContextGraph> graph_from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_graph(*value);
}

}  // namespace zuv::context_graph
