// Intent-preserving composition: turns a dictated instruction about a message into the message
// itself. Only two rewrites exist — dropping a leading "tell <recipient>" while a message to
// that bound person is open (rendering an embedded "ask him if …" as a direct question), and
// splitting "tell … ask him/her/them if …" into two sentences — and neither invents a word.
#pragma once

#include <string>
#include <string_view>

#include "zuv/context/context.hpp"

namespace zuv::composition {

struct IntentPreservingCompositionEngine {
  // The composed text, or `text` unchanged when no rewrite applies. The recipient rewrite is
  // tried first unless `skip_recipient_rewrite` is set; it needs the snapshot's composition to
  // be a message to a recipient (confidence ≥ 850) bound to a confident person entity hint of
  // the same name. Never fails.
  static std::string compile(std::string_view text, const ContextSnapshot& snapshot, bool skip_recipient_rewrite);
};

}  // namespace zuv::composition
