#include "app/tray.h"

#include "util/glib_ptr.h"

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

namespace host::app {
namespace {

// The few entry points we call, with their C signatures. AppIndicatorCategory and
// AppIndicatorStatus are plain enums: 0 is "application status", 1 is "active".
using IndicatorNewWithPath = GObject *(*)(const char *id, const char *icon_name, int category,
                                          const char *icon_theme_path);
using IndicatorSetStatus = void (*)(GObject *, int status);
using IndicatorSetMenu = void (*)(GObject *, GtkMenu *);
using IndicatorSetTitle = void (*)(GObject *, const char *);
using IndicatorSetSecondaryTarget = void (*)(GObject *, GtkWidget *);

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct MenuItem {
  const char *id;
  const char *text;
};
constexpr MenuItem kItems[] = {{"show", "Show Stillvane"}, {"quit", "Quit"}};

void on_item_activate(GtkMenuItem *item, gpointer data) noexcept try {
  auto *actions = static_cast<TrayActions *>(data);
  std::string_view id = static_cast<const char *>(g_object_get_data(G_OBJECT(item), "item-id"));
  if (id == "show")
    actions->show();
  else if (id == "quit")
    actions->quit();
} catch (...) {
  g_critical("tray: menu handler threw");
}

// Indicator hosts look icons up by name in a folder, so the packaged image is written out to a
// folder of its own under the user's runtime directory.
Result<std::string> write_icon(const std::string &app_id, std::string_view png) {
  glib::ErrorOut error;
  auto loader = glib::take_ref(gdk_pixbuf_loader_new_with_type("png", error));
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar *>(png.data()),
                                          png.size(), error) ||
      !gdk_pixbuf_loader_close(loader.get(), error))
    return Error{std::string{"the tray icon could not be decoded: "} + error.message()};

  auto dir = glib::take_string(g_build_filename(g_get_user_runtime_dir(), app_id.c_str(), nullptr));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0)
    return Error{std::string{"cannot create "} + dir.get() + ": " + g_strerror(errno)};
  auto file = glib::take_string(g_build_filename(dir.get(), (app_id + "-tray.png").c_str(), nullptr));
  if (!g_file_set_contents(file.get(), png.data(), static_cast<gssize>(png.size()), error))
    return Error{std::string{"cannot write the tray icon: "} + error.message()};
  return std::string{dir.get()};
}

} // namespace

Result<void *> load_indicator_library() {
  for (const char *name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"})
    if (void *lib = dlopen(name, RTLD_NOW | RTLD_LOCAL))
      return lib;
  return Error{"Failed to load ayatana-appindicator3 or appindicator3 dynamic library"};
}

Status create_tray(void *library, const std::string &app_id, std::string_view icon_png,
                   TrayActions actions) {
  auto indicator_new =
      reinterpret_cast<IndicatorNewWithPath>(dlsym(library, "app_indicator_new_with_path"));
  auto set_status = reinterpret_cast<IndicatorSetStatus>(dlsym(library, "app_indicator_set_status"));
  auto set_menu = reinterpret_cast<IndicatorSetMenu>(dlsym(library, "app_indicator_set_menu"));
  auto set_title = reinterpret_cast<IndicatorSetTitle>(dlsym(library, "app_indicator_set_title"));
  auto set_secondary = reinterpret_cast<IndicatorSetSecondaryTarget>(
      dlsym(library, "app_indicator_set_secondary_activate_target"));
  if (!indicator_new || !set_status || !set_menu || !set_title)
    return Error{"the indicator library lacks the functions the tray needs"};

  auto icon_dir = write_icon(app_id, icon_png);
  if (!icon_dir.ok())
    return icon_dir.error();

  // Both live as long as the process: the menu handlers and the indicator are never torn down.
  auto *kept_actions = new TrayActions{std::move(actions)};
  GtkWidget *menu = gtk_menu_new();
  GtkWidget *show_item = nullptr;
  for (const auto &item : kItems) {
    GtkWidget *widget = gtk_menu_item_new_with_label(item.text);
    g_object_set_data(G_OBJECT(widget), "item-id", const_cast<char *>(item.id));
    g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), kept_actions);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
    if (std::string_view{item.id} == "show")
      show_item = widget;
  }
  gtk_widget_show(menu);

  GObject *indicator = indicator_new(app_id.c_str(), (app_id + "-tray").c_str(),
                                     kCategoryApplicationStatus, icon_dir.value().c_str());
  if (!indicator)
    return Error{"the tray icon could not be created"};
  set_title(indicator, "Stillvane");
  set_menu(indicator, GTK_MENU(menu));
  // The indicator reports no primary click; a middle click (its secondary activation) is the
  // closest it offers, so that brings the window back.
  if (set_secondary && show_item)
    set_secondary(indicator, show_item);
  set_status(indicator, kStatusActive);
  return ok();
}

} // namespace host::app
