#include "zuv/context_graph/graph_store.hpp"

#include <memory>
#include <string>

#include "zuv/base/json.hpp"
#include "zuv/context_graph/graph_json.hpp"
#include "zuv/store/privacy_delete.hpp"

namespace zuv::context_graph {
namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<void> validate_graph_schema(const ContextGraph& graph) {
  if (graph.schema_version != kSchemaVersion || graph.revision == 0) {
    return fail(ZuvError::invalid_input(std::string(kGraphSchemaInvalid)));
  }
  return {};
}

Result<SecretString> write_stored_graph(const ContextGraph& graph) {
  auto valid = validate_graph_schema(graph);
  if (!valid) return fail(std::move(valid.error()));
  SecretString out;
  // "_local_privacy" sorts before every member of the document, so it opens the object and
  // the document's members follow it.
  out.append("{\"_local_privacy\":");
  json::Writer<SecretString> w(out);
  if (const auto& projection = graph.deletion_fences.privacy()) {
    nlohmann::json dom = projection->write();
    w.dom(dom);
    json::wipe_dom(dom);
  } else {
    w.null();
  }
  out.push_back(',');
  const SecretString document = graph_to_json(graph, Rendering::Sorted);
  out.append(document.view().substr(1));
  return out;
}

Result<ContextGraph> read_stored_graph(std::span<const std::uint8_t> plaintext) {
  auto value = json::parse(as_text(plaintext));
  if (!value) return fail(ZuvError::state(std::string(kGraphPlaintextInvalid) + value.error().text()));
  auto graph = read_graph(*value);
  if (!graph) return fail(ZuvError::state(std::string(kGraphPlaintextInvalid) + graph.error().text()));
  // read_graph accepted it, so the value is an object.
  const json::Value* privacy = value->find(kLocalPrivacyMember);
  if (privacy != nullptr && !privacy->is_null()) {
    nlohmann::json dom = privacy->to_dom();
    auto projection = LocalFenceProjection::read(dom);
    json::wipe_dom(dom);
    // A projection of another domain cannot answer for graph selectors; pruning with it
    // would end the program, so the file is refused instead.
    if (!projection || (*projection)->domain() != PrivacyDomain::Graph) {
      return fail(ZuvError::state(std::string(kGraphPrivacyInvalid)));
    }
    graph->deletion_fences.restore_privacy(std::move(**projection));
  }
  graph->prune_deleted();
  auto valid = validate_graph_schema(*graph);
  if (!valid) return fail(std::move(valid.error()));
  return std::move(*graph);
}

Result<SyncEnvelope> encrypt_context_graph_for_sync(const ContextGraph& graph, std::string_view device_id,
                                                    std::span<const std::uint8_t, kSyncKeySize> sync_key) {
  auto valid = validate_graph_schema(graph);
  if (!valid) return fail(std::move(valid.error()));
  const SecretString document = graph_to_json(graph, Rendering::Table);
  return encrypt_sync_object(kGraphSyncObjectId, kGraphSyncObjectType, graph.revision, device_id,
                             std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()),
                             sync_key);
}

Result<ContextGraph> decrypt_context_graph_from_sync(const SyncEnvelope& envelope,
                                                     std::span<const std::uint8_t, kSyncKeySize> sync_key) {
  if (envelope.object_id != kGraphSyncObjectId || envelope.object_type != kGraphSyncObjectType) {
    return fail(ZuvError::invalid_input(std::string(kNotAGraphObject)));
  }
  auto plaintext = decrypt_sync_object(envelope, sync_key);
  if (!plaintext) return fail(std::move(plaintext.error()));
  auto graph = graph_from_json(as_text(*plaintext));
  if (!graph) return fail(ZuvError::state(std::string(kSyncedGraphInvalid) + graph.error().text()));
  auto valid = validate_graph_schema(*graph);
  if (!valid) return fail(std::move(valid.error()));
  return std::move(*graph);
}

}  // namespace zuv::context_graph
