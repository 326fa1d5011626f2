// The core library's one error type and result alias.
//
// Every fallible core operation returns Result<T>. Messages are short lower-case English
// phrases without a final full stop; a value quoted from the input stands between backticks.
// Call sites in the application map a ZuvError to a fixed CommandFailure of their own, so the
// text here serves diagnostics and tests, never the user directly.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

namespace zuv {

struct ZuvError {
  enum class Kind { Asr, InvalidInput, Io, Platform, State };

  Kind kind;
  std::string message;

  static ZuvError asr(std::string message) { return {Kind::Asr, std::move(message)}; }
  static ZuvError invalid_input(std::string message) { return {Kind::InvalidInput, std::move(message)}; }
  static ZuvError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static ZuvError platform(std::string message) { return {Kind::Platform, std::move(message)}; }
  static ZuvError state(std::string message) { return {Kind::State, std::move(message)}; }

  // An operating-system error always becomes Io, carrying the error's own display text.
  static ZuvError from_os(const std::error_code& code) { return io(code.message()); }
  static ZuvError from_errno(int err) { return from_os(std::error_code(err, std::generic_category())); }

  // "ASR error: {}", "invalid input: {}", "I/O error: {}", "platform error: {}", "state error: {}".
  std::string display() const;
  // The kind's name and the message quoted in parentheses, e.g. Io("disk full").
  std::string debug() const;

  friend bool operator==(const ZuvError&, const ZuvError&) = default;
};

std::string_view kind_name(ZuvError::Kind kind);
std::ostream& operator<<(std::ostream& out, const ZuvError& error);

template <class T>
using Result = std::expected<T, ZuvError>;

// The message pattern with its first "{}" replaced by `value` (the pattern unchanged when it has
// none). Messages with one hole are kept as patterns so tests compare the exact wording.
std::string fill_message(std::string_view pattern, std::string_view value);

// Shorthand for returning an error from a function whose result is Result<T>.
inline std::unexpected<ZuvError> fail(ZuvError error) { return std::unexpected(std::move(error)); }

// Ends the process the way an unrecoverable fault does: the message on standard error, then
// exit status 101. Used where the design says "the process stops with the message …".
[[noreturn]] void fatal(std::string_view message);

}  // namespace zuv
