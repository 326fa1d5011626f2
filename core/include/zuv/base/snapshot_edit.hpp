// Small in-place edits of the frontend snapshot document and the readers of an action's
// payload. Nothing here locks: callers hold the application state lock while they edit.
//
// Paths are JSON Pointers (RFC 6901) resolved by our own resolver, which never creates
// anything and never throws: "" is the whole document, otherwise "/"-separated tokens in which
// "~1" stands for "/" and "~0" for "~"; an array element is addressed by a decimal index
// without sign or leading zeros ("0" itself is allowed), and "-" addresses nothing.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/command.hpp"

namespace zuv {

// The value at the pointer, or nullptr when the pointer is malformed (no leading "/", a "~"
// not followed by "0" or "1", an index with a sign or leading zero) or names nothing (a
// missing member, "-" or an index past the end, a token applied to a number, text, …).
const nlohmann::json* resolve_pointer(const nlohmann::json& doc, std::string_view pointer);
nlohmann::json* resolve_pointer(nlohmann::json& doc, std::string_view pointer);

// Replaces the value at the pointer, or adds it as a new member of an existing parent object.
// Never fails: when the parent is missing, is not an object, or the pointer is malformed, the
// value is dropped and the document is left unchanged (no intermediate objects are created and
// arrays never grow).
void set_value(nlohmann::json& doc, std::string_view pointer, nlohmann::json value);

// Appends the value to the array at "/vocabulary". Fails with "state_unavailable" /
// "Zuv could not update that list." when "/vocabulary" is missing or not an array; the
// document is then unchanged.
CommandResult<void> push_array_item(nlohmann::json& doc, nlohmann::json value);

// Removes every element of the array at the pointer whose "id" member is a text equal, byte
// for byte, to `id`, keeping the order of the rest. Elements that are not objects or lack a
// text "id" are kept. A missing pointer or a non-array does nothing.
void remove_array_item(nlohmann::json& doc, std::string_view pointer, std::string_view id);

// The identifier of a new vocabulary word: "word-" and the whole milliseconds since the Unix
// epoch at `now` in decimal; "word-0" when `now` is before the epoch.
std::string next_id_at(std::chrono::system_clock::time_point now);
// next_id_at with the wall clock.
std::string next_id();

// The payload member `name` as a boolean. Fails with "invalid_request" /
// "The '{name}' value is required." when it is missing, null or not a JSON boolean.
CommandResult<bool> payload_bool(const nlohmann::json& payload, std::string_view name);

// The payload member `name` as text (possibly empty, never trimmed), borrowed from `payload`:
// valid only while the payload is alive and that member unchanged. Fails with
// "invalid_request" / "The '{name}' value is required." when it is missing, null or not text.
CommandResult<std::string_view> payload_string(const nlohmann::json& payload, std::string_view name);

// As payload_string, returning a copy.
CommandResult<std::string> payload_owned_string(const nlohmann::json& payload, std::string_view name);

// True only when "/capabilities/{name}" holds the JSON boolean true; a missing key or any
// other type (the text "true", the number 1) gives false.
bool capability(const nlohmann::json& snapshot, std::string_view name);

}  // namespace zuv
