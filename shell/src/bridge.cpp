#include "bridge.hpp"

#include <exception>
#include <memory>

#include "zuv/shell/runtime.hpp"

namespace zuv::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Event names reach page scripts; keep them to a plain alphabet.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string value_text(const json::Value* value) {
  std::string out;
  if (value == nullptr) return "null";
  json::Writer<std::string>(out).value(*value);
  return out;
}

const json::Value& empty_object() {
  static const json::Value empty = json::Value::object({});
  return empty;
}

CommandReply run_body(const CommandBody& body, const CommandCall& call) {
  try {
    return body(call);
  } catch (...) {
    // An exception escaping a body is a bug; the page still gets an answer.
    return CommandReply::error(fill(kErrorCommandFailed, {call.command}));
  }
}

}  // namespace

bool CommandBridge::add(std::string name, CommandMode mode, CommandBody body) {
  if (name.starts_with(kPluginPrefix) || !body) return false;
  return commands_.try_emplace(std::move(name), Entry{mode, std::move(body)}).second;
}

CommandReply CommandBridge::shell_command(Shell& shell, const std::string& command, std::string_view window,
                                          const json::Value& args) {
  const CommandCall call{command, window, args, shell};
  const bool listen = command == "plugin:event|listen";
  const bool unlisten = command == "plugin:event|unlisten";
  const bool emit = command == "plugin:event|emit";
  const bool emit_to = command == "plugin:event|emit_to";
  if (!listen && !unlisten && !emit && !emit_to) return CommandReply::error(fill(kErrorUnavailable, {command}));

  auto event = call.string_arg("event");
  if (!event) return event.error();
  if (!valid_event_name(*event)) return call.argument_error("event", kErrorInvalidEvent);
  if (listen) return CommandReply::value(std::to_string(next_listener_.fetch_add(1)));
  if (unlisten) {
    auto id = call.required_arg("eventId");
    if (!id) return id.error();
    auto number = json::read_integer<std::uint64_t>(**id);
    if (!number) return call.argument_error("eventId", number.error().text());
    return CommandReply::null();
  }
  const std::string payload = value_text(call.arg("payload"));
  if (emit) {
    shell.emit(*event, payload);
    return CommandReply::null();
  }
  auto target = call.string_arg("target");
  if (!target) return target.error();
  shell.emit_to(*target, *event, payload);
  return CommandReply::null();
}

void CommandBridge::handle(Shell& shell, std::string_view message, std::string_view window,
                           ExecutionContext context, Respond respond) {
  if (context != ExecutionContext::Local) return respond(CommandReply::error(kErrorNotLocal));

  auto parsed = json::parse(message);
  if (!parsed) return respond(CommandReply::error(std::string(kErrorMalformedMessage) + parsed.error().text()));
  // The tree is shared with an async task, which may outlive this call.
  auto root = std::make_shared<const json::Value>(std::move(*parsed));

  static constexpr json::FieldSpec kFields[] = {{"cmd"}, {"args", false}};
  std::string command;
  const json::Value* args = &empty_object();
  auto read = json::read_struct(*root, json::StructSpec{"CommandMessage", kFields, false, false},
                                [&](std::size_t field, const json::Value& value) -> json::Read<void> {
                                  if (field == 0) {
                                    auto name = json::read_string(value);
                                    if (!name) return std::unexpected(std::move(name.error()));
                                    command = std::string(*name);
                                  } else if (!value.is_null()) {
                                    args = &value;
                                  }
                                  return {};
                                });
  if (!read) return respond(CommandReply::error(std::string(kErrorMalformedMessage) + read.error().text()));
  if (!args->is_object()) return respond(CommandReply::error(fill(kErrorArgsNotObject, {command})));

  if (command.starts_with(kPluginPrefix)) {
    if (!grant_.admits(command, window, context)) {
      return respond(CommandReply::error(fill(kErrorNotAllowed, {command, window})));
    }
    return respond(shell_command(shell, command, window, *args));
  }

  const auto it = commands_.find(command);
  if (it == commands_.end()) return respond(CommandReply::error(fill(kErrorUnknownCommand, {command})));
  const Entry& entry = it->second;
  if (entry.mode == CommandMode::Sync) {
    return respond(run_body(entry.body, CommandCall{command, window, *args, shell}));
  }
  spawn([&shell, body = entry.body, command, window = std::string(window), root, args,
         respond = std::move(respond)]() mutable {
    CommandReply reply = run_body(body, CommandCall{command, window, *args, shell});
    shell.post_to_main([respond = std::move(respond), reply = std::move(reply)]() mutable { respond(std::move(reply)); });
  });
}

SecretString reply_envelope(const CommandReply& reply) {
  SecretString out;
  out.append(reply.ok ? std::string_view("{\"ok\":true,\"value\":") : std::string_view("{\"ok\":false,\"value\":"));
  out.append(reply.json.view());
  out.append("}");
  return out;
}

}  // namespace zuv::shell
