/*
 * Builds the window and the WebKit view inside it, and confines that view to the packaged page.
 * create_web_context comes first, because the context it returns carries the private scheme the
 * page loads from. create_main_window then gives the view its bridge, settings and signal handlers
 * before any page is loaded. The shared state is the list of own views: creation adds to it, the
 * destroy signal removes from it, and the scheme and the bridge identify a view through it.
 * Closing merely hides the window, and bring_back undoes that.
 */
#include "app/window.h"

#include "app/scheme.h"
#include "app/web_bridge.h"
#include "assets/app_uri.h"
#include "assets/assets.h"
#include "opener/opener.h"
#include "util/glib_ptr.h"

#include <algorithm>
#include <string>
#include <vector>

namespace host::app {
namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kMinWidth = 960, kMinHeight = 640;
// The page's background (--bg-page in page/styles.css, oklch(98% .004 80) in sRGB): the view shows it
// from the moment the window is on screen, so the page's first paint changes nothing but content.
constexpr GdkRGBA kPageBackground{0.9796, 0.9730, 0.9624, 1.0};

// The views the app made. A view removes itself when it is destroyed.
std::vector<WebKitWebView *> &own_views() {
  // Built on first use. There is no lock, so the list belongs to the main thread, like the widgets
  // it points to.
  static std::vector<WebKitWebView *> views;
  return views;
}

// The bridge receives a content manager with each message, not a view. Comparing managers is
// enough because create_main_window makes a new one for every view. A destroyed view is off the
// list, so the result is null and the bridge refuses the call.
WebKitWebView *view_of_manager(WebKitUserContentManager *manager) {
  for (auto *view : own_views())
    if (webkit_web_view_get_user_content_manager(view) == manager)
      return view;
  return nullptr;
}

gboolean on_delete(GtkWidget *window, GdkEvent *, gpointer) noexcept {
  // Closing only hides: the page keeps syncing and notifying until "Quit".
  gtk_widget_hide(window);
  // TRUE stops GTK's default handling, which would destroy the window and the page with it.
  return TRUE;
}

// Nothing but the app's own page loads in the view. A link to an outside address goes to the
// default browser instead; every other navigation is simply refused.
gboolean on_decide_policy(WebKitWebView *view, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer) noexcept try {
  // FALSE leaves responses to WebKit's default handling. They must leave here, since the cast
  // below holds for navigation and new-window decisions but not for a response decision.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return FALSE;
  auto *navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without an address becomes an empty target, which does not parse as an app address
  // and is therefore refused.
  std::string target = uri ? uri : "";

  // Leaving the app's page, even for an empty document, would drop the page and all it holds.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      assets::is_allowed_navigation(target, webkit_web_view_is_controlled_by_automation(view))) {
    // A new-window request does not reach this branch even for the app's own address, because the
    // type is tested first.
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A script that navigates without a click or other gesture is refused and opens nothing. A
  // clicked outside link is refused in the view too, but goes on to the opener if its address is
  // allowed.
  bool by_user = webkit_navigation_action_get_navigation_type(action) ==
                     WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                 webkit_navigation_action_is_user_gesture(action);
  if (by_user && opener::is_allowed_url(target))
    opener::open(target, [](Status) {});
  return TRUE;
} catch (...) {
  // An exception must not unwind into the C signal code, so a failure here ends as a refusal.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Keeps dangling pointers out of the list, where a later view at the same address could match one.
// A view that is not listed leaves it unchanged.
void on_view_destroy(GtkWidget *widget, gpointer) noexcept {
  auto &views = own_views();
  views.erase(std::remove(views.begin(), views.end(), WEBKIT_WEB_VIEW(widget)), views.end());
}

// The caller owns the returned reference. A missing or undecodable image gives null, and the
// window is then created without an icon.
GdkPixbuf *window_icon() {
  auto png = assets::icon("icon-32.png");
  if (png.empty())
    return nullptr;
  auto loader = glib::take_ref(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader ||
      !gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar *>(png.data()),
                               png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr))
    return nullptr;
  // The loader owns this pixbuf and is released on return, so the result needs a reference of its
  // own.
  GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

} // namespace

void paint_page_background(GtkWidget *window) {
  char *color = gdk_rgba_to_string(&kPageBackground);
  // For the constant above this gives rgb(250,248,245), each channel being the fraction times 255,
  // rounded.
  std::string css = std::string{"window { background-color: "} + color + "; }";
  g_free(color);
  auto provider = glib::take_ref(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  // A provider added to one widget's style context styles that widget alone, not its children. The
  // context keeps its own reference, so ours may end here.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

WebKitWebContext *create_web_context(bool automation) {
  // Nothing the page does needs cookies, caches or storage on disk.
  WebKitWebContext *context = webkit_web_context_new_ephemeral();
  // WebKit wants this set before the context starts a web process, hence before any view is made.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Passed as a function and asked later, so views created after this call are recognised too.
  register_scheme(context, &is_own_view);
  if (automation)
    webkit_web_context_set_automation_allowed(context, TRUE);
  return context;
}

// The window owns the returned view, so the caller merely borrows it. The bridge keeps the
// router's address, so the router must outlive the content manager.
WebKitWebView *create_main_window(GtkApplication *app, WebKitWebContext *context,
                                  const bridge::Router &router, const WindowOptions &options) {
  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  // The scripts have to be in the manager before the page's document starts, so this precedes the
  // load.
  install_bridge(manager, router, &view_of_manager, options.observer);

  WebKitSettings *settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-dns-prefetching", FALSE,
      "hardware-acceleration-policy",
      options.hardware_acceleration ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      nullptr);

  auto *view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, "settings",
      settings, "is-controlled-by-automation", options.controlled_by_automation, nullptr));
  // The view holds its own references to both by now.
  g_object_unref(manager);
  g_object_unref(settings);
  // Listed before the load below, so lookups find the view from its first request.
  own_views().push_back(view);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // A GTK window does not shrink below its child's size request, so this sets the window's minimum
  // too.
  gtk_widget_set_size_request(GTK_WIDGET(view), kMinWidth, kMinHeight);
  webkit_web_view_set_background_color(view, &kPageBackground);

  GtkWidget *window = gtk_application_window_new(app);
  // find_main_window recognises the window by this name.
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), "Stillvane");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  paint_page_background(window);
  if (GdkPixbuf *icon = window_icon()) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  if (options.load_page)
    webkit_web_view_load_uri(view, std::string{assets::kIndexUri}.c_str());
  gtk_widget_show_all(window);
  return view;
}

// A hidden window is still found, since hiding does not take it off the application's list.
GtkWindow *find_main_window(GtkApplication *app) {
  for (GList *l = gtk_application_get_windows(app); l; l = l->next)
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), "main") == 0)
      return GTK_WINDOW(l->data);
  return nullptr;
}

void bring_back(GtkWindow *window, const std::string &activation_token) {
  // The token must be in place before the window asks for the focus below.
  if (!activation_token.empty())
    gtk_window_set_startup_id(window, activation_token.c_str());
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

// Compares pointers without following them, so a null or already destroyed view is simply not
// found.
bool is_own_view(WebKitWebView *view) {
  auto &views = own_views();
  return std::find(views.begin(), views.end(), view) != views.end();
}

} // namespace host::app
