// The footprint benchmark's baseline: the smallest WebKitGTK window, titled as Zuv's main window,
// loading a one-line page with WebKit's defaults. What Zuv holds beyond this is Zuv's own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Zuv");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<title>Zuv · ready</title><p>Ready</p>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
