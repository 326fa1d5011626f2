#include "zuv/shell/webkit_shell.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "bridge.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::shell {

namespace {

constexpr const char* kMessageHandler = "zuv";

// The page's side of the bridge. Replies arrive as the text {"ok": bool, "value": …}.
constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuv;
  if (!channel || window.__ZUV_SHELL__) return;
  const listeners = new Map();
  const invoke = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify({ cmd, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(message).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  };
  const listen = (event, handler) =>
    invoke("plugin:event|listen", { event }).then((id) => {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => {
        const forEvent = listeners.get(event);
        if (forEvent && forEvent.delete(id)) invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
      };
    });
  const dispatch = (event, payloadText) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    const payload = JSON.parse(payloadText);
    for (const handler of [...forEvent.values()]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, "__ZUV_SHELL__", {
    value: Object.freeze({ invoke, listen, __dispatch: dispatch }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();)JS";

struct PostedTask {
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  try {
    posted->task();
  } catch (...) {
    // An exception escaping a posted task is a bug; keep the loop alive.
    g_printerr("Zuv: a main-thread task failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

std::string js_string(std::string_view text) {
  std::string out;
  json::write_escaped(out, text);
  return out;
}

bool is_asset_uri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kAssetOrigin) + "/");
}

// Navigations that stay inside the window: the interface itself and the page's own downloads.
bool stays_inside(std::string_view uri) {
  return uri.starts_with(std::string(kAssetOrigin) + "/") || uri.starts_with("blob:") || uri.starts_with("data:") ||
         uri == "about:blank";
}

std::filesystem::path download_directory() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special != nullptr && special[0] == '/') return special;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  std::string out;
  for (const char c : suggested) {
    if (c == '/' || c == '\\') {
      out.push_back('-');
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      out.push_back(c);
    }
  }
  if (out.find_first_not_of('.') == std::string::npos) return "download";
  return out;
}

std::filesystem::path unique_download_path(const std::filesystem::path& directory, std::string_view name) {
  std::filesystem::path candidate = directory / std::string(name);
  std::error_code error;
  if (!std::filesystem::exists(candidate, error)) return candidate;
  const std::filesystem::path plain(name);
  const std::string stem = plain.stem().string();
  const std::string ext = plain.extension().string();
  for (unsigned n = 1;; ++n) {
    candidate = directory / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!std::filesystem::exists(candidate, error)) return candidate;
  }
}

struct WebKitShell::Impl {
  struct Window {
    Impl* impl = nullptr;
    WindowConfig config;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
  };

  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  struct Download {
    Impl* impl;
    std::string file_name;
    std::filesystem::path path;
    bool failed = false;
    std::string error;
  };

  WebKitShell& shell;
  WebKitShellOptions options;
  std::thread::id main_thread = std::this_thread::get_id();
  GtkApplication* app = nullptr;
  SetupHook setup;
  bool started = false;
  std::map<std::string, Window, std::less<>> windows;
  WebKitWebContext* web = nullptr;  // the one web context of every window
  std::function<void(const DownloadReport&)> download_listener;
  // Its own X connection and event thread; stopped first when the shell goes.
  std::unique_ptr<platform::GlobalShortcutBackend> shortcuts = platform::make_x11_global_shortcut();

  Impl(WebKitShell& s, WebKitShellOptions o) : shell(s), options(std::move(o)) {}

  Window* find(std::string_view label) {
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
  const Window* find(std::string_view label) const {
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }

  // --- the asset scheme --------------------------------------------------------------------------

  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const AppContext& context = impl->shell.context();
    auto response = resolve_asset_request(*context.assets, path ? path : "", context.content_security_policy);
    if (!response) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize size = response->body.size();
    auto* body = new std::vector<std::uint8_t>(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(reply, 200, "OK");
    webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
    if (response->content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
  }

  // --- commands ------------------------------------------------------------------------------

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* window = static_cast<Window*>(data);
    Impl* impl = window->impl;
    if (window->view == nullptr) return FALSE;
    const ExecutionContext origin =
        is_asset_uri(webkit_web_view_get_uri(window->view)) ? ExecutionContext::Local : ExecutionContext::Remote;

    PendingReply pending{webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    auto respond = [pending](CommandReply answer) {
      const SecretString envelope = reply_envelope(answer);
      // JSC needs a NUL-terminated text; keep it in zeroing storage too.
      SecretString terminated = envelope;
      terminated.push_back('\0');
      JSCValue* text = jsc_value_new_string(pending.context, terminated.data());
      webkit_script_message_reply_return_value(pending.reply, text);
      g_object_unref(text);
      webkit_script_message_reply_unref(pending.reply);
      g_object_unref(pending.context);
    };

    if (!jsc_value_is_string(value)) {
      respond(CommandReply::error(std::string(kErrorMalformedMessage) + "expected a JSON text"));
      return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    const std::size_t length = std::strlen(raw);
    impl->shell.bridge().handle(impl->shell, std::string_view(raw, length), window->config.label, origin,
                                std::move(respond));
    // The message may carry a password.
    secure_zero(raw, length);
    g_free(raw);
    return TRUE;
  }

  // --- navigation, new windows and downloads -------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_download(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri_text = webkit_uri_request_get_uri(request);
    const std::string_view uri = uri_text ? uri_text : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && stays_inside(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Links to the web open in the desktop's browser, never inside a window; nothing else opens.
    webkit_policy_decision_ignore(decision);
    if (opens_externally(uri)) impl->shell.open_url(std::string(uri));
    return TRUE;
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* state = new Download{static_cast<Impl*>(data), {}, {}, false, {}};
    g_object_set_data_full(G_OBJECT(download), "zuv-download", state,
                           [](gpointer p) { delete static_cast<Download*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
  }

  static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    auto* state = static_cast<Download*>(data);
    state->file_name = suggested ? suggested : "";
    const std::filesystem::path directory = download_directory();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    state->path = unique_download_path(directory, safe_download_name(state->file_name));
    gchar* uri = g_filename_to_uri(state->path.c_str(), nullptr, nullptr);
    if (uri != nullptr) {
      webkit_download_set_destination(download, uri);
      g_free(uri);
    }
    return TRUE;
  }

  static void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* state = static_cast<Download*>(data);
    state->failed = true;
    state->error = error && error->message ? error->message : "unknown error";
  }

  static void on_download_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<Download*>(data);
    DownloadReport report{state->file_name, state->path, !state->failed, state->error};
    // Ask WebKit where it really wrote the file: a failure may come before a destination.
    if (const char* destination = webkit_download_get_destination(download); destination && !state->failed) {
      if (gchar* path = g_filename_from_uri(destination, nullptr, nullptr)) {
        report.path = path;
        g_free(path);
      }
    }
    state->impl->report_download(webkit_download_get_web_view(download), report);
  }

  // A saved or failed download is always told to the user: the file may be their only copy of a key.
  void report_download(WebKitWebView* view, const DownloadReport& report) {
    GtkWindow* parent = nullptr;
    for (auto& [label, window] : windows) {
      if (window.view == view) parent = GTK_WINDOW(window.window);
    }
    if (parent == nullptr || !gtk_widget_get_visible(GTK_WIDGET(parent))) {
      if (Window* main = find(kMainWindow)) parent = GTK_WINDOW(main->window);
    }
    const std::string name = report.file_name.empty() ? report.path.filename().string() : report.file_name;
    const std::string title = fill(report.saved ? kDownloadSavedTitle : kDownloadFailedTitle, {name});
    const std::string detail =
        report.saved ? fill(kDownloadSavedDetail, {report.path.parent_path().string()}) : report.error;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               report.saved ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
    if (download_listener) download_listener(report);
  }

  // --- windows ----------------------------------------------------------------------------------

  static gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // Linux has no application menu to quit from: closing the main window ends the program
    // instead of leaving it running with only the hidden overlay.
    g_application_quit(G_APPLICATION(static_cast<Impl*>(data)->app));
    return FALSE;
  }

  void create_window(const WindowConfig& config, GdkPixbuf* icon) {
    Window& w = windows[config.label];
    w.impl = this;
    w.config = config;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w.window);
    gtk_window_set_title(gw, config.title.c_str());
    gtk_window_set_default_size(gw, static_cast<int>(config.width), static_cast<int>(config.height));
    if (!config.resizable) {
      // GTK 3 sizes a non-resizable window by its content's natural size (a web view asks for
      // far more than 60 pixels of height), so a fixed size is given as equal size limits.
      GdkGeometry hints{};
      hints.min_width = hints.max_width = static_cast<int>(config.width);
      hints.min_height = hints.max_height = static_cast<int>(config.height);
      gtk_window_set_geometry_hints(gw, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    } else if (config.min_width || config.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(config.min_width.value_or(0));
      hints.min_height = static_cast<int>(config.min_height.value_or(0));
      gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(gw, config.decorations);
    gtk_window_set_deletable(gw, config.closable);
    gtk_window_set_keep_above(gw, config.always_on_top);
    gtk_window_set_keep_below(gw, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, config.skip_taskbar);
    gtk_window_set_accept_focus(gw, config.focusable);
    gtk_window_set_focus_on_map(gw, config.focus && config.focusable);
    if (config.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    if (icon != nullptr) gtk_window_set_icon(gw, icon);
    if (!config.focusable) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
    // A window without a frame shows the page's own rounded, translucent surface.
    const bool see_through = !config.decorations;
    if (see_through) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window))) {
        gtk_widget_set_visual(w.window, visual);
      }
      gtk_widget_set_app_paintable(w.window, TRUE);
    }
    gtk_application_add_window(app, gw);
    if (config.label == kMainWindow) g_signal_connect(w.window, "delete-event", G_CALLBACK(on_main_delete), this);

    w.content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, script);
    webkit_user_script_unref(script);
    const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect(w.content, signal.c_str(), G_CALLBACK(on_message), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kMessageHandler, nullptr);

    // Every window after the first is related to it, so all share one web process: the overlay
    // shows one small card and would otherwise cost a web process of its own.
    WebKitWebView* related = nullptr;
    for (const auto& [label, other] : windows) {
      if (other.view != nullptr) related = other.view;
    }
    if (related != nullptr) {
      w.view = WEBKIT_WEB_VIEW(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", w.content, nullptr));
    } else {
      w.view = WEBKIT_WEB_VIEW(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", w.content, nullptr));
    }
    g_object_unref(w.content);  // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (see_through) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w.view, &clear);
    }
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
    webkit_web_view_load_uri(w.view, (std::string(kAssetOrigin) + "/" + config.url).c_str());
    if (config.visible) gtk_widget_show(w.window);
  }

  void start() {
    // WebKit's defaults otherwise: the document-viewer cache model and the web and network
    // processes' memory-pressure limits were measured (bench/README.md, footprint) and made no
    // difference to what the program holds at rest or after a dictation.
    web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, std::string(kAssetScheme).c_str(), serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
    g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), this);

    const RgbaImage& image = shell.context().default_window_icon;
    GdkPixbuf* icon = nullptr;
    if (image.rgba.size() == std::size_t{image.width} * image.height * 4 && image.width > 0) {
      icon = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr,
                                      nullptr);
    }
    for (const WindowConfig& config : shell.context().windows) {
      if (config.create) create_window(config, icon);
    }
    if (icon != nullptr) g_object_unref(icon);
  }

  // --- the single instance ----------------------------------------------------------------------

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->started) {
      impl->started = true;
      impl->start();
      if (impl->setup) impl->setup(impl->shell);
      return 0;
    }
    // Another launch: its arguments matter only for the deep links it carries.
    gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
    std::vector<std::string> args;
    for (gchar** a = argv; a && *a; ++a) args.emplace_back(*a);
    g_strfreev(argv);
    const std::vector<std::string> links = deep_links_in(args);
    impl->shell.post_to_main([impl, links] {
      impl->shell.show_window(kMainWindow);
      impl->shell.focus_window(kMainWindow);
      impl->shell.deliver_deep_links(links);
    });
    return 0;
  }
};

WebKitShell::WebKitShell(AppContext context, WebKitShellOptions options)
    : Shell(std::move(context)), impl_(std::make_unique<Impl>(*this, std::move(options))) {
  if (impl_->options.application_id.empty()) impl_->options.application_id = this->context().package.identifier;
  launch_deep_links_ = deep_links_in(impl_->options.args);
  impl_->shortcuts->set_listener(shortcut_listener());
}

WebKitShell::~WebKitShell() {
  impl_->shortcuts.reset();
  if (impl_->app != nullptr) g_object_unref(impl_->app);
}

void WebKitShell::emit(std::string_view event, std::string_view payload_json) {
  std::string script = "window.__ZUV_SHELL__&&window.__ZUV_SHELL__.__dispatch(" + js_string(event) + "," +
                       js_string(payload_json) + ");";
  post_to_main([this, script = std::move(script)] {
    for (auto& [label, window] : impl_->windows) {
      webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

void WebKitShell::emit_to(std::string_view window, std::string_view event, std::string_view payload_json) {
  std::string script = "window.__ZUV_SHELL__&&window.__ZUV_SHELL__.__dispatch(" + js_string(event) + "," +
                       js_string(payload_json) + ");";
  post_to_main([this, label = std::string(window), script = std::move(script)] {
    if (Impl::Window* w = impl_->find(label)) {
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

bool WebKitShell::post_to_main(std::function<void()> task) {
  return g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)},
                         free_posted) != 0;
}

bool WebKitShell::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

bool WebKitShell::has_window(std::string_view label) const { return on_main_thread() && impl_->find(label); }

bool WebKitShell::show_window(std::string_view label) {
  Impl::Window* w = on_main_thread() ? impl_->find(label) : nullptr;
  if (w == nullptr) return false;
  // A window that must never take the focus is mapped without activation.
  if (!w->config.focusable) gtk_window_set_focus_on_map(GTK_WINDOW(w->window), FALSE);
  gtk_widget_show(w->window);
  return true;
}

bool WebKitShell::hide_window(std::string_view label) {
  Impl::Window* w = on_main_thread() ? impl_->find(label) : nullptr;
  if (w == nullptr) return false;
  gtk_widget_hide(w->window);
  return true;
}

bool WebKitShell::focus_window(std::string_view label) {
  Impl::Window* w = on_main_thread() ? impl_->find(label) : nullptr;
  if (w == nullptr || !w->config.focusable) return false;
  gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
  return true;
}

bool WebKitShell::is_window_visible(std::string_view label) const {
  const Impl::Window* w = on_main_thread() ? impl_->find(label) : nullptr;
  return w != nullptr && gtk_widget_get_visible(w->window);
}

std::optional<Rect> WebKitShell::window_frame(std::string_view label) const {
  const Impl::Window* w = on_main_thread() ? impl_->find(label) : nullptr;
  if (w == nullptr) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (gdk != nullptr && gtk_widget_get_visible(w->window)) {
    GdkRectangle extents;
    gdk_window_get_frame_extents(gdk, &extents);
    return Rect{double(extents.x), double(extents.y), double(extents.width), double(extents.height)};
  }
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return Rect{double(x), double(y), double(width), double(height)};
}

bool WebKitShell::set_window_frame(std::string_view label, const Rect& frame) {
  Impl::Window* w = on_main_thread() ? impl_->find(label) : nullptr;
  if (w == nullptr || !(frame.width > 0) || !(frame.height > 0)) return false;
  gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(frame.x), static_cast<int>(frame.y));
  gtk_window_resize(GTK_WINDOW(w->window), static_cast<int>(frame.width), static_cast<int>(frame.height));
  return true;
}

std::vector<Monitor> WebKitShell::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = on_main_thread() ? gdk_display_get_default() : nullptr;
  if (display == nullptr) return out;
  // The primary monitor plays the part of the first screen; the rest keep the display's order.
  std::vector<GdkMonitor*> ordered;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary != nullptr) ordered.push_back(primary);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor != nullptr && monitor != primary) ordered.push_back(monitor);
  }
  for (GdkMonitor* monitor : ordered) {
    GdkRectangle geometry;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    out.push_back({Rect{double(geometry.x), double(geometry.y), double(geometry.width), double(geometry.height)},
                   Rect{double(work.x), double(work.y), double(work.width), double(work.height)},
                   double(gdk_monitor_get_scale_factor(monitor))});
  }
  return out;
}

std::optional<Point> WebKitShell::pointer_position() const {
  GdkDisplay* display = on_main_thread() ? gdk_display_get_default() : nullptr;
  if (display == nullptr) return std::nullopt;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return Point{double(x), double(y)};
}

std::optional<Rect> WebKitShell::active_window_frame() const {
  GdkDisplay* display = on_main_thread() ? gdk_display_get_default() : nullptr;
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const ::Window root = DefaultRootWindow(x);
  const Atom active_atom = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  // The active window may vanish between the two requests: trap its BadWindow.
  gdk_x11_display_error_trap_push(display);
  ::Window active = None;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, root, active_atom, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining, &data) ==
          Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
    active = static_cast<::Window>(reinterpret_cast<unsigned long*>(data)[0]);
  }
  if (data != nullptr) XFree(data);
  std::optional<Rect> frame;
  XWindowAttributes attributes;
  if (active != None && XGetWindowAttributes(x, active, &attributes) != 0 && attributes.map_state == IsViewable) {
    int root_x = 0;
    int root_y = 0;
    ::Window child = None;
    if (XTranslateCoordinates(x, active, root, 0, 0, &root_x, &root_y, &child) != 0) {
      // X11 counts device pixels; GDK's monitors are in logical ones.
      const double scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
      const double s = scale > 0 ? scale : 1;
      frame = Rect{root_x / s, root_y / s, attributes.width / s, attributes.height / s};
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return frame;
}

std::optional<std::filesystem::path> WebKitShell::app_data_dir() const {
  return default_app_data_dir(context().package.identifier);
}

std::optional<std::filesystem::path> WebKitShell::resource_dir() const { return executable_dir(); }

namespace {

bool launch_default_for_uri(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return true;
  g_printerr("Zuv: could not open a link: %s\n", error ? error->message : "no handler");
  if (error) g_error_free(error);
  return false;
}

}  // namespace

bool WebKitShell::open_url(std::string url) {
  if (!opens_externally(url)) return false;
  if (on_main_thread()) return launch_default_for_uri(url);
  // The launch belongs on the main thread; the caller waits for its answer. A task dropped
  // unrun (the loop is ending) breaks the promise, which counts as not opened.
  auto opened = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = opened->get_future();
  if (!post_to_main([url = std::move(url), opened] { opened->set_value(launch_default_for_uri(url)); })) {
    return false;
  }
  try {
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
    return answer.get();
  } catch (const std::future_error&) {
    return false;
  }
}

platform::PlatformResult<void> WebKitShell::register_global_shortcut(std::string_view accelerator) {
  return impl_->shortcuts->register_shortcut(accelerator);
}

platform::PlatformResult<void> WebKitShell::unregister_global_shortcut(std::string_view accelerator) {
  return impl_->shortcuts->unregister_shortcut(accelerator);
}

int WebKitShell::run(SetupHook setup) {
  impl_->main_thread = std::this_thread::get_id();
  impl_->setup = std::move(setup);
  impl_->app = gtk_application_new(impl_->options.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(impl_->app, "command-line", G_CALLBACK(Impl::on_command_line), impl_.get());
  std::vector<char*> argv;
  for (std::string& arg : impl_->options.args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return g_application_run(G_APPLICATION(impl_->app), static_cast<int>(argv.size() - 1), argv.data());
}

void WebKitShell::quit() {
  post_to_main([this] {
    if (impl_->app != nullptr) g_application_quit(G_APPLICATION(impl_->app));
  });
}

void WebKitShell::evaluate_script(std::string_view window, std::string function_body,
                                  std::function<void(std::optional<std::string>)> done) {
  Impl::Window* w = on_main_thread() ? impl_->find(window) : nullptr;
  if (w == nullptr) {
    done(std::nullopt);
    return;
  }
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view, function_body.c_str(), static_cast<gssize>(function_body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<std::function<void(std::optional<std::string>)>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::optional<std::string> out;
        if (value != nullptr) {
          if (jsc_value_is_undefined(value)) {
            out = "null";
          } else if (char* text = jsc_value_to_json(value, 0)) {
            out = text;
            g_free(text);
          }
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        (*done)(out);
        delete done;
      },
      callback);
}

GtkWindow* WebKitShell::native_window(std::string_view label) const {
  const Impl::Window* w = impl_->find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

void WebKitShell::set_download_listener(std::function<void(const DownloadReport&)> listener) {
  impl_->download_listener = std::move(listener);
}

}  // namespace zuv::shell
