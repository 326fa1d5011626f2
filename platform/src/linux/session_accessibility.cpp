#include "zuv/platform/session_accessibility.hpp"

#include <gio/gio.h>

namespace zuv::platform {
namespace {

constexpr const char* kService = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kInterface = "org.a11y.Status";
constexpr int kCallTimeoutMs = 2000;

GDBusConnection* session_bus(std::string& error) {
  GError* failure = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (bus == nullptr) {
    error = failure != nullptr ? failure->message : "no session bus";
    if (failure != nullptr) g_error_free(failure);
  }
  return bus;
}

bool read_property(GDBusConnection* bus, const char* name, bool& out, std::string& error) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kInterface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &failure);
  if (reply == nullptr) {
    error = failure != nullptr ? failure->message : "no answer from the accessibility bus service";
    if (failure != nullptr) g_error_free(failure);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool typed = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN);
  if (typed) out = g_variant_get_boolean(value) != FALSE;
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  if (!typed) error = std::string("org.a11y.Status.") + name + " is not a boolean";
  return typed;
}

bool write_property(GDBusConnection* bus, const char* name, bool value, std::string& error) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kService, kPath, "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", kInterface, name, g_variant_new_boolean(value ? TRUE : FALSE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &failure);
  if (reply == nullptr) {
    error = failure != nullptr ? failure->message : "no answer from the accessibility bus service";
    if (failure != nullptr) g_error_free(failure);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool read_session_accessibility(SessionAccessibilityState& out, std::string& error) {
  GDBusConnection* bus = session_bus(error);
  if (bus == nullptr) return false;
  const bool ok = read_property(bus, "IsEnabled", out.is_enabled, error) &&
                  read_property(bus, "ScreenReaderEnabled", out.screen_reader_enabled, error);
  g_object_unref(bus);
  return ok;
}

bool write_session_accessibility(const SessionAccessibilityState& state, std::string& error) {
  GDBusConnection* bus = session_bus(error);
  if (bus == nullptr) return false;
  const bool ok = write_property(bus, "IsEnabled", state.is_enabled, error) &&
                  write_property(bus, "ScreenReaderEnabled", state.screen_reader_enabled, error);
  g_object_unref(bus);
  return ok;
}

SessionAccessibility::SessionAccessibility() {
  if (!read_session_accessibility(before_, error_)) return;
  switched_ = write_session_accessibility({true, true}, error_);
}

SessionAccessibility::~SessionAccessibility() {
  if (!switched_) return;
  std::string ignored;
  // Only what this switch turned on goes back off.
  SessionAccessibilityState now;
  if (!read_session_accessibility(now, ignored)) return;
  write_session_accessibility({before_.is_enabled && now.is_enabled, before_.screen_reader_enabled && now.screen_reader_enabled}, ignored);
}

}  // namespace zuv::platform
