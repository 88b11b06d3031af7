// A stand-in for the desktop's notification server: it shows nothing and appends one JSON line
// per Notify call to the file named on its command line, so tests can read exactly what arrived.
// A second interface on the same object lets a test play the user and the server's settings:
// app.stillvane.e2e.FakeNotifications.SetCapabilities(as) replaces what GetCapabilities answers,
// and .InvokeAction(u id, s key) clicks an action the notification carries ("default" is a
// click on the notification itself), as a server does: ActivationToken, ActionInvoked, then
// NotificationClosed with reason 2 (dismissed by the user).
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
    " <signal name='ActivationToken'><arg type='u'/><arg type='s'/></signal>"
    "</interface>"
    "<interface name='app.stillvane.e2e.FakeNotifications'>"
    " <method name='SetCapabilities'><arg type='as' direction='in'/></method>"
    " <method name='InvokeAction'>"
    "  <arg type='u' direction='in'/><arg type='s' direction='in'/>"
    " </method>"
    "</interface></node>";

static const char *kPath = "/org/freedesktop/Notifications";
static const char *kInterface = "org.freedesktop.Notifications";
// What a test sees unless it changes it. body-markup makes clients escape their plain-text
// bodies, which tests want to see.
static const char *kDefaultCaps[] = {"body", "body-markup", "actions", NULL};
static char **caps;
static const char *record_path;
static guint32 last_id;
static GHashTable *open_actions; // id -> the action keys of a notification not closed yet
static GMainLoop *loop;

static guint32 record(GVariant *params) {
  const char *app_name, *icon, *summary, *body;
  guint32 replaces;
  GVariant *actions, *hints;
  gint32 timeout;
  g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                &actions, &hints, &timeout);
  const char *desktop_entry = NULL;
  g_variant_lookup(hints, "desktop-entry", "&s", &desktop_entry);
  guint32 id = replaces ? replaces : ++last_id;

  // The list alternates keys and labels; the keys are what InvokeAction names.
  gsize count = 0;
  const char **pairs = g_variant_get_strv(actions, &count);
  GPtrArray *keys = g_ptr_array_new();
  for (gsize i = 0; i + 1 < count; i += 2)
    g_ptr_array_add(keys, g_strdup(pairs[i]));
  g_ptr_array_add(keys, NULL);
  g_hash_table_replace(open_actions, GUINT_TO_POINTER(id), g_ptr_array_free(keys, FALSE));

  FILE *out = fopen(record_path, "a");
  if (out) {
    fprintf(out, "{\"id\":%u,\"app_name\":", id);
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
    fputs(",\"actions\":[", out);
    for (gsize i = 0; i + 1 < count; i += 2) {
      if (i)
        fputc(',', out);
      json_string(out, pairs[i]);
    }
    fputs("]}\n", out);
    fclose(out);
  } else {
    g_printerr("fake_notifications: cannot write %s\n", record_path);
  }
  g_free(pairs);
  g_variant_unref(actions);
  g_variant_unref(hints);
  return id;
}

static void emit(GDBusConnection *bus, const char *signal, GVariant *args) {
  g_dbus_connection_emit_signal(bus, NULL, kPath, kInterface, signal, args, NULL);
}

static void close_notification(GDBusConnection *bus, guint32 id, guint32 reason) {
  if (g_hash_table_remove(open_actions, GUINT_TO_POINTER(id)))
    emit(bus, "NotificationClosed", g_variant_new("(uu)", id, reason));
}

static void invoke_action(GDBusConnection *bus, GVariant *params, GDBusMethodInvocation *call) {
  guint32 id;
  const char *key;
  g_variant_get(params, "(u&s)", &id, &key);
  char **keys = g_hash_table_lookup(open_actions, GUINT_TO_POINTER(id));
  if (!keys || !g_strv_contains((const char *const *)keys, key)) {
    // A server only offers the actions a notification asked for, while it is open.
    g_dbus_method_invocation_return_dbus_error(call, "app.stillvane.e2e.Error.NoSuchAction",
                                               keys ? "the notification has no such action"
                                                    : "no open notification has that id");
    return;
  }
  emit(bus, "ActivationToken", g_variant_new("(us)", id, "e2e-activation"));
  emit(bus, "ActionInvoked", g_variant_new("(us)", id, key));
  close_notification(bus, id, 2);
  g_dbus_method_invocation_return_value(call, NULL);
}

static void on_call(GDBusConnection *bus, const char *sender, const char *path,
                    const char *interface, const char *method, GVariant *params,
                    GDBusMethodInvocation *call, gpointer data) {
  (void)sender, (void)path, (void)interface, (void)data;
  if (g_strcmp0(method, "Notify") == 0) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", record(params)));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(ssss)", "fake-notifications", "e2e", "1.0", "1.2"));
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    guint32 id;
    g_variant_get(params, "(u)", &id);
    g_dbus_method_invocation_return_value(call, NULL);
    close_notification(bus, id, 3); // closed by a call
  } else if (g_strcmp0(method, "SetCapabilities") == 0) {
    g_strfreev(caps);
    g_variant_get(params, "(^as)", &caps);
    g_dbus_method_invocation_return_value(call, NULL);
  } else if (g_strcmp0(method, "InvokeAction") == 0) {
    invoke_action(bus, params, call);
  } else {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
  }
}

static void on_bus(GDBusConnection *bus, const char *name, gpointer data) {
  (void)name;
  static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  GDBusNodeInfo *info = data;
  for (int i = 0; info->interfaces[i]; ++i)
    g_dbus_connection_register_object(bus, kPath, info->interfaces[i], &vtable, NULL, NULL, NULL);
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
  caps = g_strdupv((char **)kDefaultCaps);
  open_actions =
      g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, (GDestroyNotify)g_strfreev);
  loop = g_main_loop_new(NULL, FALSE);
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  // Registering the object before the name is owned means no client can call too early.
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, NULL, on_lost, info, NULL);
  g_main_loop_run(loop);
  return 1;
}
