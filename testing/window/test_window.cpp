// A small GTK 3 window for tests that drive real text fields through the accessibility
// interface: a one-line entry, a multi-line text view, a password entry, a read-only entry and
// a button, each with an accessible name. It takes one command per line on standard input and
// answers on standard output, so a test can check what the toolkit itself holds instead of
// checking our accessibility layer against itself:
//
//   focus <field>              gives the window X input focus (no window manager runs under
//                              Xvfb) and the field the keyboard focus → "focused <field>"
//   set <field> <text>         replaces the text (escaped, see below), caret at the end → "set"
//   select <field> <a> <b>     selects characters a … b-1 → "selected"
//   report <field>             → "text <escaped>", "caret <n>", "selection <a> <b>", "end"
//                              (positions in characters, as GTK counts them)
//   stall <ms>                 → "stalling", then blocks its main loop for that long
//   quit
//
// At start it prints "ready" once the window is mapped and the web page has loaded. Texts are
// escaped with "\\" for a backslash and "\n" for a line break. Fields: entry, notes, password,
// readonly, button, and web: a <textarea> in a WebKit view (a real web editor, whose ancestors
// include a web document; its positions are the page's UTF-16 units); and a message being
// composed: to (accessible name "To", holding kTestWindowMessageTo), subject ("Subject") and
// body (a text view named "Message body").
//
// Like a desktop application it has a GTK application id, kTestWindowApplicationId (the
// window's _GTK_APPLICATION_ID); its accessible application is named after the program
// (kTestWindowApplicationName), while its WM_CLASS names differ from that (kTestWindowInstance,
// kTestWindowClass), as they do in many real applications.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <map>
#include <sstream>
#include <string>

#include "zuv/testing/line_escape.hpp"
#include "zuv/testing/test_window.hpp"

namespace {

using zuv::testing::escape_line;
using zuv::testing::unescape_line;

std::map<std::string, GtkWidget*> fields;
GtkWidget* window = nullptr;
WebKitWebView* web = nullptr;
bool mapped = false;
bool loaded = false;

constexpr const char* kWebPage =
    "<!DOCTYPE html><html><head><title>Web editor</title></head><body style=\"margin:4px\">"
    "<textarea id=\"t\" aria-label=\"web\" rows=\"3\" cols=\"40\"></textarea>"
    "</body></html>";

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

GtkTextBuffer* buffer_of(GtkWidget* widget) {
  return GTK_IS_TEXT_VIEW(widget) ? gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)) : nullptr;
}

void report(GtkWidget* widget) {
  if (GtkTextBuffer* buffer = buffer_of(widget)) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    say("text " + escape_line(text));
    g_free(text);
    GtkTextIter caret;
    gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
    say("caret " + std::to_string(gtk_text_iter_get_offset(&caret)));
    gtk_text_buffer_get_selection_bounds(buffer, &start, &end);
    say("selection " + std::to_string(gtk_text_iter_get_offset(&start)) + " " +
        std::to_string(gtk_text_iter_get_offset(&end)));
  } else if (GTK_IS_ENTRY(widget)) {
    say("text " + escape_line(gtk_entry_get_text(GTK_ENTRY(widget))));
    say("caret " + std::to_string(gtk_editable_get_position(GTK_EDITABLE(widget))));
    gint start = 0, end = 0;
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(widget), &start, &end)) {
      start = end = gtk_editable_get_position(GTK_EDITABLE(widget));
    }
    say("selection " + std::to_string(start) + " " + std::to_string(end));
  }
  say("end");
}

void focus(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  GdkDisplay* display = gdk_window_get_display(gdk);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), RevertToParent, CurrentTime);
  gdk_display_sync(display);
  gdk_x11_display_error_trap_pop_ignored(display);
  gtk_widget_grab_focus(widget);
}

// Runs `body` (a function body, `t` being the text area) in the page and answers with its string
// result (or "error …") once it is done.
void run_in_page(const std::string& body, std::function<void(const std::string&)> done) {
  auto* callback = new std::function<void(const std::string&)>(std::move(done));
  const std::string script = "(() => { const t = document.getElementById('t'); " + body + " })()";
  webkit_web_view_evaluate_javascript(
      web, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(const std::string&)>> reply(
            static_cast<std::function<void(const std::string&)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (error) {
          (*reply)(std::string("error ") + error->message);
          g_error_free(error);
          return;
        }
        gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        (*reply)(text ? text : "");
        g_free(text);
        g_object_unref(value);
      },
      callback);
}

// A JavaScript string literal of `text`.
std::string js_string(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void web_command(const std::string& verb, const std::string& line, std::istringstream& in) {
  if (verb == "focus") {
    focus(GTK_WIDGET(web));
    // Blur first: focusing the field that already has the page's focus changes nothing in the
    // page, and announces no focus change to assistive technologies.
    run_in_page("t.blur(); t.focus(); return 'ok';",
                [](const std::string& a) { say(a == "ok" ? "focused web" : a); });
  } else if (verb == "set") {
    const std::size_t at = line.find(' ', verb.size() + 1 + 3);
    const std::string text = at == std::string::npos ? "" : unescape_line(line.substr(at + 1));
    run_in_page("t.value = " + js_string(text) +
                    "; t.setSelectionRange(t.value.length, t.value.length); return 'ok';",
                [](const std::string& a) { say(a == "ok" ? "set" : a); });
  } else if (verb == "select") {
    long a = 0, b = 0;
    in >> a >> b;
    run_in_page("t.setSelectionRange(" + std::to_string(a) + ", " + std::to_string(b) +
                    "); return 'ok';",
                [](const std::string& a) { say(a == "ok" ? "selected" : a); });
  } else if (verb == "report") {
    run_in_page(
        "return [t.selectionStart, t.selectionEnd, t.selectionDirection === 'backward' ? "
        "t.selectionStart : t.selectionEnd].join(' ') + ' ' + t.value",
        [](const std::string& answer) {
          std::istringstream fields(answer);
          long start = 0, end = 0, caret = 0;
          fields >> start >> end >> caret;
          std::string text;
          std::getline(fields, text, '\0');
          if (!text.empty() && text.front() == ' ') text.erase(0, 1);
          say("text " + escape_line(text));
          say("caret " + std::to_string(caret));
          say("selection " + std::to_string(start) + " " + std::to_string(end));
          say("end");
        });
  } else {
    say("unknown " + line);
  }
}

void command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, name;
  in >> verb >> name;
  if (verb == "quit") {
    gtk_main_quit();
    return;
  }
  if (verb == "stall") {
    say("stalling");
    g_usleep(static_cast<gulong>(std::stol(name)) * 1000);
    return;
  }
  if (name == "web") {
    web_command(verb, line, in);
    return;
  }
  auto it = fields.find(name);
  if (it == fields.end()) {
    say("unknown " + line);
    return;
  }
  GtkWidget* widget = it->second;
  if (verb == "focus") {
    focus(widget);
    say("focused " + name);
  } else if (verb == "set") {
    const std::size_t at = line.find(' ', verb.size() + 1 + name.size());
    const std::string text = at == std::string::npos ? "" : unescape_line(line.substr(at + 1));
    if (GtkTextBuffer* buffer = buffer_of(widget)) {
      gtk_text_buffer_set_text(buffer, text.c_str(), -1);
    } else if (GTK_IS_ENTRY(widget)) {
      gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
      gtk_editable_set_position(GTK_EDITABLE(widget), -1);
    }
    say("set");
  } else if (verb == "select") {
    int a = 0, b = 0;
    in >> a >> b;
    if (GtkTextBuffer* buffer = buffer_of(widget)) {
      GtkTextIter start, end;
      gtk_text_buffer_get_iter_at_offset(buffer, &start, a);
      gtk_text_buffer_get_iter_at_offset(buffer, &end, b);
      gtk_text_buffer_select_range(buffer, &end, &start);
    } else if (GTK_IS_ENTRY(widget)) {
      gtk_editable_select_region(GTK_EDITABLE(widget), a, b);
    }
    say("selected");
  } else if (verb == "report") {
    report(widget);
  } else {
    say("unknown " + line);
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return FALSE;
  }
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF) {
    gtk_main_quit();
    return FALSE;
  }
  if (line) {
    std::string text(line, length);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    command(text);
  }
  return TRUE;
}

GtkWidget* named(GtkWidget* widget, const char* name, const char* accessible_name = nullptr) {
  atk_object_set_name(gtk_widget_get_accessible(widget), accessible_name ? accessible_name : name);
  fields[name] = widget;
  return widget;
}

void say_ready_once_shown() {
  if (mapped && loaded) say("ready");
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  mapped = true;
  say_ready_once_shown();
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || loaded) return;
  loaded = true;
  say_ready_once_shown();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(window), zuv::testing::kTestWindowInstance, zuv::testing::kTestWindowClass);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Registered but not run: the window keeps its own main loop.
  GtkApplication* application = gtk_application_new(zuv::testing::kTestWindowApplicationId, G_APPLICATION_NON_UNIQUE);
  g_application_register(G_APPLICATION(application), nullptr, nullptr);
  gtk_application_add_window(application, GTK_WINDOW(window));
  gtk_window_set_title(GTK_WINDOW(window), "Zuv test window");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkWidget* entry = named(gtk_entry_new(), "entry");
  GtkWidget* notes = named(gtk_text_view_new(), "notes");
  gtk_widget_set_size_request(notes, 380, 100);
  GtkWidget* password = named(gtk_entry_new(), "password");
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  GtkWidget* readonly = named(gtk_entry_new(), "readonly");
  gtk_editable_set_editable(GTK_EDITABLE(readonly), FALSE);
  gtk_entry_set_text(GTK_ENTRY(readonly), "fixed");
  GtkWidget* button = named(gtk_button_new_with_label("Send"), "button");
  web = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_widget_set_size_request(GTK_WIDGET(web), 380, 90);
  g_signal_connect(web, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(web, kWebPage, "about:blank");
  for (GtkWidget* w : {entry, notes, password, readonly, button, GTK_WIDGET(web)}) {
    gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
  }

  // A message being written, as a mail program lays it out: its own panel under the fields
  // above, with a "To" entry holding a name and an address, a "Subject" entry and the body.
  GtkWidget* message = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  GtkWidget* to = named(gtk_entry_new(), "to", "To");
  gtk_entry_set_text(GTK_ENTRY(to), zuv::testing::kTestWindowMessageTo);
  GtkWidget* subject = named(gtk_entry_new(), "subject", "Subject");
  gtk_entry_set_text(GTK_ENTRY(subject), "Quarterly numbers");
  GtkWidget* body = named(gtk_text_view_new(), "body", "Message body");
  gtk_widget_set_size_request(body, 380, 60);
  for (GtkWidget* w : {to, subject, body}) gtk_box_pack_start(GTK_BOX(message), w, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), message, FALSE, FALSE, 0);

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input,
                 nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  g_io_channel_unref(input);
  g_object_unref(application);
  return 0;
}
