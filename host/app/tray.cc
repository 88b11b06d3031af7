#include "app/tray.h"

#include "util/glib_ptr.h"

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

namespace host::app {
namespace {

// The few entry points we call, with their C signatures. AppIndicatorCategory and
// AppIndicatorStatus are plain enums: 0 is "application status"; 1 is "active", 2 "attention".
using IndicatorNewWithPath = GObject *(*)(const char *id, const char *icon_name, int category,
                                          const char *icon_theme_path);
using IndicatorSetStatus = void (*)(GObject *, int status);
using IndicatorSetMenu = void (*)(GObject *, GtkMenu *);
using IndicatorSetTitle = void (*)(GObject *, const char *);
using IndicatorSetSecondaryTarget = void (*)(GObject *, GtkWidget *);
using IndicatorSetAttentionIcon = void (*)(GObject *, const char *icon_name,
                                           const char *description);

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
constexpr int kStatusAttention = 2;

// The one tray of the process, once it exists, and the state the page last asked for, which may
// come before the tray does.
struct Shown {
  GObject *indicator = nullptr;
  IndicatorSetStatus set_status = nullptr;
  bool attention_icon = false; // without it the attention status would show nothing new
  bool attention = false;
};
Shown &shown() {
  static Shown state;
  return state;
}

void apply_status() {
  Shown &s = shown();
  if (s.indicator)
    s.set_status(s.indicator, s.attention && s.attention_icon ? kStatusAttention : kStatusActive);
}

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

// Indicator hosts look icons up by name in a folder, so the packaged images are written out to a
// folder of their own under the user's runtime directory, as NAME.png.
Status write_icon(const std::string &dir, const std::string &name, std::string_view png) {
  glib::ErrorOut error;
  auto loader = glib::take_ref(gdk_pixbuf_loader_new_with_type("png", error));
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar *>(png.data()),
                                          png.size(), error) ||
      !gdk_pixbuf_loader_close(loader.get(), error))
    return Error{std::string{"the tray icon could not be decoded: "} + error.message()};

  auto file = glib::take_string(g_build_filename(dir.c_str(), (name + ".png").c_str(), nullptr));
  if (!g_file_set_contents(file.get(), png.data(), static_cast<gssize>(png.size()), error))
    return Error{std::string{"cannot write the tray icon: "} + error.message()};
  return ok();
}

Result<std::string> icon_folder(const std::string &app_id) {
  auto dir = glib::take_string(g_build_filename(g_get_user_runtime_dir(), app_id.c_str(), nullptr));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0)
    return Error{std::string{"cannot create "} + dir.get() + ": " + g_strerror(errno)};
  return std::string{dir.get()};
}

} // namespace

Result<void *> load_indicator_library() {
  for (const char *name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"})
    if (void *lib = dlopen(name, RTLD_NOW | RTLD_LOCAL))
      return lib;
  return Error{"Failed to load ayatana-appindicator3 or appindicator3 dynamic library"};
}

Status create_tray(void *library, const std::string &app_id, const TrayIcons &icons,
                   TrayActions actions) {
  auto indicator_new =
      reinterpret_cast<IndicatorNewWithPath>(dlsym(library, "app_indicator_new_with_path"));
  auto set_status = reinterpret_cast<IndicatorSetStatus>(dlsym(library, "app_indicator_set_status"));
  auto set_menu = reinterpret_cast<IndicatorSetMenu>(dlsym(library, "app_indicator_set_menu"));
  auto set_title = reinterpret_cast<IndicatorSetTitle>(dlsym(library, "app_indicator_set_title"));
  auto set_secondary = reinterpret_cast<IndicatorSetSecondaryTarget>(
      dlsym(library, "app_indicator_set_secondary_activate_target"));
  auto set_attention_icon = reinterpret_cast<IndicatorSetAttentionIcon>(
      dlsym(library, "app_indicator_set_attention_icon_full"));
  if (!indicator_new || !set_status || !set_menu || !set_title)
    return Error{"the indicator library lacks the functions the tray needs"};

  auto icon_dir = icon_folder(app_id);
  if (!icon_dir.ok())
    return icon_dir.error();
  const std::string icon_name = app_id + "-tray", attention_name = app_id + "-tray-attention";
  if (auto written = write_icon(icon_dir.value(), icon_name, icons.normal); !written.ok())
    return written.error();
  // The attention image only adds to the tray: a tray without it still works.
  bool has_attention_icon = set_attention_icon && !icons.attention.empty() &&
                            write_icon(icon_dir.value(), attention_name, icons.attention).ok();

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

  GObject *indicator = indicator_new(app_id.c_str(), icon_name.c_str(),
                                     kCategoryApplicationStatus, icon_dir.value().c_str());
  if (!indicator)
    return Error{"the tray icon could not be created"};
  set_title(indicator, "Stillvane");
  set_menu(indicator, GTK_MENU(menu));
  // The indicator reports no primary click; a middle click (its secondary activation) is the
  // closest it offers, so that brings the window back.
  if (set_secondary && show_item)
    set_secondary(indicator, show_item);
  if (has_attention_icon)
    set_attention_icon(indicator, attention_name.c_str(), "New mentions are waiting");
  Shown &s = shown();
  s.indicator = indicator;
  s.set_status = set_status;
  s.attention_icon = has_attention_icon;
  apply_status();
  return ok();
}

void set_tray_attention(bool attention) {
  Shown &s = shown();
  if (s.attention == attention)
    return;
  s.attention = attention;
  apply_status();
}

} // namespace host::app
