// The JSON form of the context graph and of each of its records.
//
// Every record has one form, written in two member orders:
//   Rendering::Table   members in the record's declared order: the sync object and every text
//                      written directly (the automatic learning state, for one);
//   Rendering::Sorted  members of every object in ascending byte order of their names: the
//                      local "context-graph.state" file, produced through a sorted value tree.
// Both are compact and write every member every time (absent optional values as null, empty
// maps as {}, empty lists as []). Maps are written in ascending byte order of their keys in
// either rendering, and a free JSON value (a fact's or a preference's `value`) is always
// written with its object members sorted.
//
// One reader takes both: members in any order, unknown members skipped, a member given twice
// refused ("duplicate field `x`"), the first missing required member in declared order named
// ("missing field `x`"), enumeration names matched exactly ("unknown variant `x`, expected …"),
// integers only as plain decimal integers within their unsigned width. A key repeated inside a
// map is no error: the later entry wins. Map keys are not compared with the ids inside the
// records, and none of the limits of record creation (text lengths, confidence at most 1000,
// provenance count, time order) is applied: a graph read from a file or another device enters
// unchanged.
//
// Writers never fail. Readers return the JSON layer's report; the stores wrap it in their own
// message.
#pragma once

#include <cstdint>

#include "zuv/base/json.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/context_graph/context_graph.hpp"

namespace zuv::context_graph {

enum class Rendering : std::uint8_t { Table, Sorted };

// ---- Enumerations: a JSON string holding the lower-case name ---------------------------------

json::Read<EntityType> read_entity_type(const json::Value& value);
json::Read<SourceKind> read_source_kind(const json::Value& value);
json::Read<FactStatus> read_fact_status(const json::Value& value);
json::Read<PreferenceKind> read_preference_kind(const json::Value& value);
std::string_view fact_status_name(FactStatus status);

// ---- Records ---------------------------------------------------------------------------------
// Writers are instantiated for std::string and SecretString outputs.

template <class Out> void write_provenance(json::Writer<Out>& w, const Provenance& p, Rendering r);
template <class Out> void write_evidence(json::Writer<Out>& w, const Evidence& e, Rendering r);
template <class Out> void write_alias(json::Writer<Out>& w, const Alias& a, Rendering r);
template <class Out> void write_fact(json::Writer<Out>& w, const Fact& f, Rendering r);
template <class Out> void write_entity(json::Writer<Out>& w, const Entity& e, Rendering r);
template <class Out> void write_relation(json::Writer<Out>& w, const Relation& rel, Rendering r);
// Adjacently tagged: {"scope":"global"} or {"scope":"application","application_id":"…"}.
template <class Out> void write_preference_scope(json::Writer<Out>& w, const PreferenceScope& s, Rendering r);
template <class Out> void write_preference(json::Writer<Out>& w, const Preference& p, Rendering r);
// Internally tagged: {"state":"unresolved"} or
// {"state":"resolved","preferred_fact_id":"…","resolved_at_ms":N}.
template <class Out> void write_contradiction_status(json::Writer<Out>& w, const ContradictionStatus& s, Rendering r);
template <class Out> void write_contradiction(json::Writer<Out>& w, const Contradiction& c, Rendering r);
template <class Out> void write_mention(json::Writer<Out>& w, const MentionEvent& m, Rendering r);

json::Read<Provenance> read_provenance(const json::Value& value);
json::Read<Evidence> read_evidence(const json::Value& value);
json::Read<Alias> read_alias(const json::Value& value);
json::Read<Fact> read_fact(const json::Value& value);
json::Read<Entity> read_entity(const json::Value& value);
json::Read<Relation> read_relation(const json::Value& value);
// Members in either order; "application" needs a string `application_id`, "global" takes it
// only missing or null.
json::Read<PreferenceScope> read_preference_scope(const json::Value& value);
json::Read<Preference> read_preference(const json::Value& value);
// All members are looked at before the variant is chosen, so `state` may stand anywhere;
// "unresolved" drops every other member.
json::Read<ContradictionStatus> read_contradiction_status(const json::Value& value);
json::Read<Contradiction> read_contradiction(const json::Value& value);
json::Read<MentionEvent> read_mention(const json::Value& value);

// ---- The graph document ----------------------------------------------------------------------
// Nine members: schema_version, revision, entities, relations, preferences, contradictions,
// mentions, deletion_fences, record_context (the last two may be missing on reading). The
// installed privacy projection is not part of it. Neither function checks the schema version
// or the revision (validate_graph_schema does).

template <class Out> void write_graph(json::Writer<Out>& w, const ContextGraph& graph, Rendering r);
json::Read<ContextGraph> read_graph(const json::Value& value);

// Compact text of the document in table order (the sync plaintext).
SecretString graph_to_json(const ContextGraph& graph, Rendering r = Rendering::Table);
// Parses and reads a document; the report of the first failure.
json::Read<ContextGraph> graph_from_json(std::string_view text);

}  // namespace zuv::context_graph
