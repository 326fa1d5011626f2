#include "zuv/base/command.hpp"

namespace zuv {

std::string CommandFailure::to_json_text() const {
  std::string out;
  json::Writer<std::string>(out).begin_object().key("code").string(code).key("message").string(message).end_object();
  return out;
}

json::Read<ZuvCommandRequest> ZuvCommandRequest::read(const json::Value& value) {
  static constexpr json::FieldSpec kFields[] = {{"action"}, {"payload", false}};
  ZuvCommandRequest out;
  auto read = json::read_struct(value, json::StructSpec{"ZuvCommandRequest", kFields},
                                [&](std::size_t field, const json::Value& member) -> json::Read<void> {
                                  if (field == 0) {
                                    auto action = json::read_string(member);
                                    if (!action) return std::unexpected(action.error());
                                    out.action = *action;
                                    return {};
                                  }
                                  if (!member.is_object()) return std::unexpected(json::invalid_type(member, "a map"));
                                  out.payload = member.to_dom();
                                  return {};
                                });
  if (!read) return std::unexpected(read.error());
  return out;
}

SecretString CommandResponse::to_json_text() const {
  SecretString out;
  json::Writer<SecretString> w(out);
  w.begin_object().key("snapshot").dom(snapshot);
  if (effect) {
    w.key("effect")
        .begin_object()
        .key("type")
        .string("download_text")
        .key("fileName")
        .string(effect->download_text.file_name)
        .key("content")
        .string(effect->download_text.content.view())
        .end_object();
  }
  w.end_object();
  return out;
}

}  // namespace zuv
