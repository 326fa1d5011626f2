#include "zuv/app/learning/graph_controls.hpp"

#include <algorithm>
#include <array>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app::graph_controls {
namespace {

using context_graph::EntityType;

constexpr std::string_view kSeparator = " \u00B7 ";
constexpr std::string_view kEntityDetail = " \u00B7 learned from repeated dictation or your confirmation";
constexpr std::string_view kRelationDetail = "Relationship learned from explicit repeated phrases";
constexpr std::string_view kCandidateDetail = " observations \u00B7 not used for recognition or synced";

void feed(Sha256& hash, std::string_view part) {
  std::uint64_t length = part.size();
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
  hash.update(std::span<const std::uint8_t>(bytes));
  hash.update(part);
}

void append(std::vector<Row>& out, std::string_view account_id, const std::string& row_key, std::string title,
            std::string detail, bool pending, bool editable, GraphLearningTarget target) {
  nlohmann::json object = nlohmann::json::object();
  object["id"] = row_id(account_id, row_key, title);
  object["title"] = std::move(title);
  object["detail"] = std::move(detail);
  object["state"] = pending ? "pending" : "learned";
  object["editable"] = editable;
  out.push_back(Row{std::move(object), std::move(target)});
}

}  // namespace

std::string_view entity_type_title(context_graph::EntityType type) {
  using context_graph::EntityType;
  switch (type) {
    case EntityType::Person:
      return "Person";
    case EntityType::Project:
      return "Project";
    case EntityType::Company:
      return "Company";
    case EntityType::Product:
      return "Product";
    case EntityType::Place:
      return "Place";
    case EntityType::Term:
      return "Term";
    case EntityType::Topic:
      return "Topic";
  }
  return "Term";
}

std::string row_id(std::string_view account_id, std::string_view row_key, std::string_view title) {
  Sha256 hash;
  feed(hash, account_id);
  feed(hash, row_key);
  feed(hash, title);
  const Sha256Digest digest = hash.finish();
  return "graph-" + hex_encode(digest);
}

std::vector<Row> rows(const GraphLearningView& view, std::string_view account_id) {
  using T = GraphLearningTarget;
  std::vector<Row> out;
  const auto& graph = view.graph;
  for (const auto& [id, entity] : graph.entities) {
    if (entity.evidence.is_automatic_learning()) {
      append(out, account_id, "entity:" + id, entity.canonical_name,
             std::string(entity_type_title(entity.entity_type)) + std::string(kEntityDetail), false, true,
             T{T::Entity{id}});
    }
    for (const auto& [key, alias] : entity.aliases) {
      if (!alias.evidence.is_automatic_learning()) continue;
      std::string detail = "Alias for " + entity.canonical_name;
      if (alias.application_id) detail += std::string(kSeparator) + *alias.application_id;
      append(out, account_id, "alias:" + id + ":" + key, alias.value, std::move(detail), false, false,
             T{T::Alias{id, key}});
    }
  }
  for (const auto& [id, relation] : graph.relations) {
    if (!relation.evidence.is_automatic_learning()) continue;
    const auto from = graph.entities.find(relation.from_entity_id);
    const auto to = graph.entities.find(relation.to_entity_id);
    if (from == graph.entities.end() || to == graph.entities.end()) continue;
    std::string predicate = relation.predicate;
    std::replace(predicate.begin(), predicate.end(), '_', ' ');
    append(out, account_id, "relation:" + id,
           from->second.canonical_name + " " + predicate + " " + to->second.canonical_name,
           std::string(kRelationDetail), false, false, T{T::Relation{id}});
  }
  for (const auto& candidate : view.candidate_views) {
    append(out, account_id, "candidate:" + candidate.id, candidate.label,
           std::to_string(candidate.observations) + std::string(kCandidateDetail), true, false,
           T{T::Candidate{candidate.id}});
  }
  return out;
}

ContextSnapshot observation_context(const ContextSnapshot& snapshot) {
  ContextSnapshot reduced;
  reduced.application_id = snapshot.application_id;
  reduced.composition = snapshot.composition;
  return reduced;
}

Result<std::string> corrected_name(std::optional<std::string_view> name) {
  if (!name) return fail(ZuvError::invalid_input(std::string(kNameInvalid)));
  const std::string_view trimmed = trim_white_space(*name);
  if (trimmed.empty() || trimmed.size() > kMaxNameBytes) return fail(ZuvError::invalid_input(std::string(kNameInvalid)));
  return std::string(trimmed);
}

Result<GraphLearningTarget> find_target(const std::vector<Row>& listed, std::optional<std::string_view> id) {
  if (id) {
    for (const Row& row : listed) {
      const auto member = row.object.find("id");
      if (member != row.object.end() && member->is_string() && member->get_ref<const std::string&>() == *id) {
        return row.target;
      }
    }
  }
  return fail(ZuvError::invalid_input(std::string(kRowChanged)));
}

}  // namespace zuv::app::graph_controls
