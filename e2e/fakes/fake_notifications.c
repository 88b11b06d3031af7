// A stand-in for the desktop's notification server: it shows nothing and appends one JSON line
// per Notify call to the file named on its command line, so tests can read exactly what arrived.
#include "json_line.h"

#include <gio/gio.h>

static const char *kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    " <method name='Notify'>"
    "  <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "  <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "  <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "  <arg type='u' direction='out'/>"
    " </method>"
    " <method name='CloseNotification'><arg type='u' direction='in'/></method>"
    " <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    " <method name='GetServerInformation'>"
    "  <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "  <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    " </method>"
    " <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    " <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

static const char *record_path;
static guint32 last_id;
static GMainLoop *loop;

static void record(GVariant *params) {
  const char *app_name, *icon, *summary, *body;
  guint32 replaces;
  GVariant *actions, *hints;
  gint32 timeout;
  g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                &actions, &hints, &timeout);
  const char *desktop_entry = NULL;
  g_variant_lookup(hints, "desktop-entry", "&s", &desktop_entry);

  FILE *out = fopen(record_path, "a");
  if (out) {
    fputs("{\"app_name\":", out);
    json_string(out, app_name);
    fputs(",\"summary\":", out);
    json_string(out, summary);
    fputs(",\"body\":", out);
    json_string(out, body);
    fputs(",\"desktop_entry\":", out);
    if (desktop_entry)
      json_string(out, desktop_entry);
    else
      fputs("null", out);
    fputs("}\n", out);
    fclose(out);
  } else {
    g_printerr("fake_notifications: cannot write %s\n", record_path);
  }
  g_variant_unref(actions);
  g_variant_unref(hints);
}

static void on_call(GDBusConnection *bus, const char *sender, const char *path,
                    const char *interface, const char *method, GVariant *params,
                    GDBusMethodInvocation *call, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)data;
  if (g_strcmp0(method, "Notify") == 0) {
    record(params);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", ++last_id));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    // body-markup makes clients escape their plain-text bodies, which tests want to see.
    const char *caps[] = {"body", "body-markup", "actions", NULL};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(ssss)", "fake-notifications", "e2e", "1.0", "1.2"));
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    g_dbus_method_invocation_return_value(call, NULL);
  } else {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
  }
}

static void on_bus(GDBusConnection *bus, const char *name, gpointer data) {
  (void)name;
  static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  GDBusNodeInfo *info = data;
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                    &vtable, NULL, NULL, NULL);
}

static void on_lost(GDBusConnection *bus, const char *name, gpointer data) {
  (void)data;
  if (bus) // without a connection the session has simply ended
    g_printerr("fake_notifications: could not own %s\n", name);
  g_main_loop_quit(loop);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    g_printerr("usage: %s RECORD_FILE\n", argv[0]);
    return 2;
  }
  record_path = argv[1];
  loop = g_main_loop_new(NULL, FALSE);
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  // Registering the object before the name is owned means no client can call too early.
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, NULL, on_lost, info, NULL);
  g_main_loop_run(loop);
  return 1;
}
