// Another application's side of the X11 clipboard, for tests: it owns, reads and copies
// through GTK's own clipboard code, so our Xlib backend is checked against an implementation
// that is not ours. One mode per run; answers on standard output.
//
//   zuv_clipboard_tool own <type>=<file> …   owns the clipboard with each file's bytes under its
//                                            type → "owned"; later "lost" when another client
//                                            copies; runs until standard input closes
//   zuv_clipboard_tool copy <text>           copies the text (GTK's text targets) → "copied";
//                                            then as `own`
//   zuv_clipboard_tool read <type> …         → "targets <t1> <t2> …" (as the owner lists them),
//                                            then per type "format <type> <size> <sha256>" or
//                                            "format <type> refused", then "done"
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Format {
  std::string type;
  std::string data;
};

std::vector<Format> formats;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void get_data(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer) {
  const Format& f = formats.at(info);
  gtk_selection_data_set(selection, gdk_atom_intern(f.type.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(f.data.data()), static_cast<gint>(f.data.size()));
}

void clear_data(GtkClipboard*, gpointer) { say("lost"); }

gboolean input_closed(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void run_until_input_closes() {
  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), input_closed, nullptr);
  gtk_main();
}

int own(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    std::ifstream file(arg.substr(eq + 1), std::ios::binary);
    if (!file) return 2;
    formats.push_back({arg.substr(0, eq), std::string(std::istreambuf_iterator<char>(file), {})});
  }
  std::vector<GtkTargetEntry> targets;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    targets.push_back({const_cast<gchar*>(formats[i].type.c_str()), 0, static_cast<guint>(i)});
  }
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), get_data,
                                   clear_data, nullptr)) {
    return 1;
  }
  say("owned");
  run_until_input_closes();
  return 0;
}

int copy(const char* text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text, -1);
  say("copied");
  run_until_input_closes();
  return 0;
}

int read(int argc, char** argv) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  std::string listed = "targets";
  GdkAtom* atoms = nullptr;
  gint count = 0;
  if (gtk_clipboard_wait_for_targets(clipboard, &atoms, &count)) {
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      listed += " ";
      listed += name;
      g_free(name);
    }
    g_free(atoms);
  }
  say(listed);
  for (int i = 2; i < argc; ++i) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(argv[i], FALSE));
    const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
    if (length < 0) {
      say(std::string("format ") + argv[i] + " refused");
    } else {
      gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, gtk_selection_data_get_data(data),
                                               static_cast<gsize>(length));
      say(std::string("format ") + argv[i] + " " + std::to_string(length) + " " + sum);
      g_free(sum);
    }
    if (data != nullptr) gtk_selection_data_free(data);
  }
  say("done");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "own") return own(argc, argv);
  if (mode == "copy" && argc == 3) return copy(argv[2]);
  if (mode == "read") return read(argc, argv);
  return 2;
}
