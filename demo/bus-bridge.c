// Lets an app that lives on a private session bus show its tray icon and notifications on the
// desktop's own bus, without seeing anything else there (its keyring above all).
//   bus-bridge PRIVATE_ADDRESS
// The desktop's bus is the caller's session bus. On the private bus this program owns
// org.freedesktop.Notifications, whose calls it passes on to the desktop's notification server
// (and that server's signals back), and, when the desktop has a status area,
// org.kde.StatusNotifierWatcher: an item registered there is registered with the desktop's
// watcher under this program's name, and the status area's calls on it are passed to the app.
// Prints "ready" once both names are owned.
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

#define NOTIFICATIONS "org.freedesktop.Notifications"
#define NOTIFICATIONS_PATH "/org/freedesktop/Notifications"
#define WATCHER "org.kde.StatusNotifierWatcher"
#define WATCHER_PATH "/StatusNotifierWatcher"

static GDBusConnection *desktop;  // the user's session bus
static GDBusConnection *private_bus;
static char *item_owner;          // the app's unique name on the private bus, once it registered
static GMainLoop *loop;

static const char watcher_xml[] =
    "<node><interface name='" WATCHER "'>"
    " <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    " <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    " <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    " <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    " <property name='ProtocolVersion' type='i' access='read'/>"
    " <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    " <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    " <signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// --- passing a method call on and its answer back -------------------------------------------

typedef struct {
  GDBusConnection *from;  // where the call came in, and its answer goes
  GDBusMessage *call;
} Pending;

static void on_answer(GObject *source, GAsyncResult *result, gpointer data) {
  Pending *pending = data;
  GError *error = NULL;
  GDBusMessage *answer =
      g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  GDBusMessage *back;
  if (!answer) {
    back = g_dbus_message_new_method_error_literal(pending->call, "org.freedesktop.DBus.Error.Failed",
                                                   error->message);
    g_error_free(error);
  } else if (g_dbus_message_get_message_type(answer) == G_DBUS_MESSAGE_TYPE_ERROR) {
    back = g_dbus_message_new_method_error_literal(pending->call, g_dbus_message_get_error_name(answer), "");
    g_dbus_message_set_body(back, g_dbus_message_get_body(answer));
  } else {
    back = g_dbus_message_new_method_reply(pending->call);
    g_dbus_message_set_body(back, g_dbus_message_get_body(answer));
  }
  g_dbus_connection_send_message(pending->from, back, G_DBUS_SEND_MESSAGE_FLAGS_NONE, NULL, NULL);
  g_object_unref(back);
  if (answer)
    g_object_unref(answer);
  g_object_unref(pending->call);
  g_free(pending);
}

static void forward(GDBusConnection *from, GDBusMessage *call, GDBusConnection *to, const char *destination) {
  if (!destination) {
    GDBusMessage *back = g_dbus_message_new_method_error_literal(
        call, "org.freedesktop.DBus.Error.UnknownObject", "no item is registered yet");
    g_dbus_connection_send_message(from, back, G_DBUS_SEND_MESSAGE_FLAGS_NONE, NULL, NULL);
    g_object_unref(back);
    return;
  }
  GDBusMessage *out = g_dbus_message_new_method_call(destination, g_dbus_message_get_path(call),
                                                     g_dbus_message_get_interface(call),
                                                     g_dbus_message_get_member(call));
  g_dbus_message_set_body(out, g_dbus_message_get_body(call));
  if (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) {
    g_dbus_message_set_flags(out, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    g_dbus_connection_send_message(to, out, G_DBUS_SEND_MESSAGE_FLAGS_NONE, NULL, NULL);
  } else {
    Pending *pending = g_new0(Pending, 1);
    pending->from = from;
    pending->call = g_object_ref(call);
    g_dbus_connection_send_message_with_reply(to, out, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, NULL, NULL,
                                              on_answer, pending);
  }
  g_object_unref(out);
}

// Filters run on the bus worker thread; the passing on happens in the main loop.
typedef struct {
  gboolean from_desktop;
  GDBusMessage *call;
} Incoming;

static gboolean handle_incoming(gpointer data) {
  Incoming *in = data;
  if (in->from_desktop)
    forward(desktop, in->call, private_bus, item_owner);  // the status area asks the item
  else
    forward(private_bus, in->call, desktop, NOTIFICATIONS);
  g_object_unref(in->call);
  g_free(in);
  return G_SOURCE_REMOVE;
}

static GDBusMessage *filter(GDBusConnection *connection, GDBusMessage *message, gboolean incoming,
                            gpointer data) {
  (void)connection;
  gboolean from_desktop = GPOINTER_TO_INT(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  // On the private bus only the notification server's calls are passed on; the watcher is ours.
  if (!from_desktop && g_strcmp0(g_dbus_message_get_path(message), NOTIFICATIONS_PATH) != 0)
    return message;
  Incoming *in = g_new0(Incoming, 1);
  in->from_desktop = from_desktop;
  in->call = message;  // the filter's reference, now ours
  g_idle_add(handle_incoming, in);
  return NULL;
}

// --- signals, each way ------------------------------------------------------------------------

static void repeat_signal(GDBusConnection *connection, const char *sender, const char *path,
                          const char *interface, const char *member, GVariant *parameters, gpointer data) {
  (void)connection, (void)sender;
  GDBusConnection *to = data;
  g_dbus_connection_emit_signal(to, NULL, path, interface, member, parameters, NULL);
}

// --- the watcher on the private bus -------------------------------------------------------------

static void on_item_vanished(GDBusConnection *connection, const char *name, gpointer data) {
  (void)connection, (void)name, (void)data;
  g_main_loop_quit(loop);  // the app is gone: nothing left to show
}

static void register_item(const char *sender, const char *service, GDBusMethodInvocation *invocation) {
  // An item names either its object path on the caller's connection or a bus name of its own.
  const char *path = service[0] == '/' ? service : "/StatusNotifierItem";
  if (service[0] != '/') {
    GVariant *owner = g_dbus_connection_call_sync(private_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", service),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
    if (owner) {
      const char *unique;
      g_variant_get(owner, "(&s)", &unique);
      sender = g_strdup(unique);
      g_variant_unref(owner);
    }
  }
  if (!item_owner) {
    item_owner = g_strdup(sender);
    g_dbus_connection_signal_subscribe(private_bus, item_owner, NULL, NULL, NULL, NULL,
                                       G_DBUS_SIGNAL_FLAGS_NONE, repeat_signal, desktop, NULL);
    g_bus_watch_name_on_connection(private_bus, item_owner, G_BUS_NAME_WATCHER_FLAGS_NONE, NULL,
                                   on_item_vanished, NULL, NULL);
  }
  GError *error = NULL;
  GVariant *done = g_dbus_connection_call_sync(desktop, WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierItem",
                                               g_variant_new("(s)", path), NULL, G_DBUS_CALL_FLAGS_NONE, -1, NULL,
                                               &error);
  if (!done) {
    g_dbus_method_invocation_return_gerror(invocation, error);
    g_error_free(error);
    return;
  }
  g_variant_unref(done);
  g_dbus_method_invocation_return_value(invocation, NULL);
  char *item = g_strconcat(sender, path, NULL);
  g_dbus_connection_emit_signal(private_bus, NULL, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                                g_variant_new("(s)", item), NULL);
  g_free(item);
}

static void on_watcher_call(GDBusConnection *connection, const char *sender, const char *path,
                            const char *interface, const char *method, GVariant *parameters,
                            GDBusMethodInvocation *invocation, gpointer data) {
  (void)connection, (void)path, (void)interface, (void)data;
  const char *service;
  g_variant_get(parameters, "(&s)", &service);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0)
    register_item(sender, service, invocation);
  else
    g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant *on_watcher_get(GDBusConnection *connection, const char *sender, const char *path,
                                const char *interface, const char *property, GError **error, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)data;
  // The desktop's own answer, so the app sees a status area only while there is one.
  GVariant *reply = g_dbus_connection_call_sync(desktop, WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", WATCHER, property), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, NULL, error);
  if (!reply)
    return NULL;
  GVariant *value;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

static gboolean desktop_has(const char *name) {
  GVariant *reply = g_dbus_connection_call_sync(desktop, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
  gboolean has = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
  }
  return has;
}

static gboolean own(const char *name) {
  GVariant *reply = g_dbus_connection_call_sync(private_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name, 4 /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  return result == 1;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bus-bridge PRIVATE_BUS_ADDRESS\n");
    return 2;
  }
  GError *error = NULL;
  desktop = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!desktop) {
    fprintf(stderr, "bus-bridge: no desktop session bus: %s\n", error->message);
    return 1;
  }
  private_bus = g_dbus_connection_new_for_address_sync(
      argv[1], G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION, NULL,
      NULL, &error);
  if (!private_bus) {
    fprintf(stderr, "bus-bridge: no private bus at %s: %s\n", argv[1], error->message);
    return 1;
  }
  g_dbus_connection_set_exit_on_close(desktop, FALSE);
  g_dbus_connection_set_exit_on_close(private_bus, FALSE);
  loop = g_main_loop_new(NULL, FALSE);

  g_dbus_connection_add_filter(desktop, filter, GINT_TO_POINTER(TRUE), NULL);
  g_dbus_connection_add_filter(private_bus, filter, GINT_TO_POINTER(FALSE), NULL);
  g_dbus_connection_signal_subscribe(desktop, NULL, NOTIFICATIONS, NULL, NOTIFICATIONS_PATH, NULL,
                                     G_DBUS_SIGNAL_FLAGS_NONE, repeat_signal, private_bus, NULL);
  if (!own(NOTIFICATIONS)) {
    fprintf(stderr, "bus-bridge: could not own %s on the private bus\n", NOTIFICATIONS);
    return 1;
  }

  // Without a status area on the desktop the app is left to find none, and falls back as it would.
  if (desktop_has(WATCHER)) {
    GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(watcher_xml, NULL);
    static const GDBusInterfaceVTable vtable = {on_watcher_call, on_watcher_get, NULL, {0}};
    g_dbus_connection_register_object(private_bus, WATCHER_PATH, info->interfaces[0], &vtable, NULL, NULL, NULL);
    if (!own(WATCHER)) {
      fprintf(stderr, "bus-bridge: could not own %s on the private bus\n", WATCHER);
      return 1;
    }
  }
  printf("ready\n");
  fflush(stdout);
  g_main_loop_run(loop);
  return 0;
}
