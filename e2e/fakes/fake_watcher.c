// A stand-in for the desktop's status area: it owns org.kde.StatusNotifierWatcher, claims that a
// host is present (so indicators export themselves) and appends "SENDER PATH" for each item that
// registers to the file named on its command line. Like a panel it follows each item's Status
// (read at registration, then from its NewStatus signals), and tells a test what it last saw
// through app.stillvane.e2e.FakeWatcher.ItemStatus(s busName, s path).
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

// GDBus serves both interfaces from this XML: on_bus registers them at one path, and calls and
// property reads arrive at on_call and on_get. A registration adds the item to `items` and
// `statuses`, writes its record line and starts the watches that later update or drop it. The
// callbacks run from one main loop, so this shared state needs no lock. GDBus checks calls against
// these signatures first, so they must match the formats the handlers unpack.
static const char *kIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    " <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    " <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    " <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    " <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    " <property name='ProtocolVersion' type='i' access='read'/>"
    " <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    " <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    " <signal name='StatusNotifierHostRegistered'/>"
    " <signal name='StatusNotifierHostUnregistered'/>"
    "</interface>"
    "<interface name='app.stillvane.e2e.FakeWatcher'>"
    " <method name='ItemStatus'>"
    "  <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='out'/>"
    " </method>"
    "</interface></node>";

static const char *kPath = "/StatusNotifierWatcher";
static const char *kInterface = "org.kde.StatusNotifierWatcher";
static const char *record_path;
static GMainLoop *loop;
static GPtrArray *items; // "SENDER/PATH" texts, the form hosts expect
static GHashTable *statuses; // "SENDER/PATH" -> the Status last seen, "" before the first

static void emit(GDBusConnection *bus, const char *signal, GVariant *args) {
  g_dbus_connection_emit_signal(bus, NULL, kPath, kInterface, signal, args, NULL);
}

static void on_vanished(GDBusConnection *bus, const char *name, gpointer data) {
  (void)data;
  if (!bus)
    return; // the session itself is ending
  // Going backwards keeps the indexes still to visit valid when an entry is removed and the later
  // ones move down.
  for (guint i = items->len; i-- > 0;) {
    const char *item = g_ptr_array_index(items, i);
    // The slash marks the end of the name, so ":1.5" matches ":1.5/StatusNotifierItem" but not
    // ":1.52/StatusNotifierItem".
    if (g_str_has_prefix(item, name) && item[strlen(name)] == '/') {
      // The array owns `item` and frees it on removal, so the signal and the table removal must
      // come first.
      emit(bus, "StatusNotifierItemUnregistered", g_variant_new("(s)", item));
      g_hash_table_remove(statuses, item);
      g_ptr_array_remove_index(items, i);
    }
  }
}

static void on_new_status(GDBusConnection *bus, const char *sender, const char *path,
                          const char *interface, const char *signal, GVariant *params,
                          gpointer item) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)signal;
  const char *status;
  // The signal comes from another process, so its shape is checked before unpacking. An item that
  // on_vanished has dropped is skipped, or the replace below would put its entry back.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(s)")) ||
      !g_hash_table_contains(statuses, item))
    return;
  g_variant_get(params, "(&s)", &status);
  g_hash_table_replace(statuses, g_strdup(item), g_strdup(status));
}

static void on_first_status(GObject *bus, GAsyncResult *result, gpointer item) {
  GVariant *answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, NULL);
  // Null here means the item has gone since the call was made. A failed or timed-out Get gives a
  // null `answer` instead and leaves the status as it was.
  const char *current = g_hash_table_lookup(statuses, item);
  // A NewStatus that came first is the newer news.
  if (answer && current && current[0] == '\0') {
    GVariant *value;
    g_variant_get(answer, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
      g_hash_table_replace(statuses, g_strdup(item), g_variant_dup_string(value, NULL));
    g_variant_unref(value);
  }
  if (answer)
    g_variant_unref(answer);
  // This copy was made for this one call, so it is freed on every path.
  g_free(item);
}

static void follow_status(GDBusConnection *bus, const char *name, const char *path, const char *item) {
  // The empty entry must exist first, or on_new_status ignores the item. Subscribing before the
  // Get means a change made while the answer is under way is not missed.
  g_hash_table_replace(statuses, g_strdup(item), g_strdup(""));
  g_dbus_connection_signal_subscribe(bus, name, "org.kde.StatusNotifierItem", "NewStatus", path,
                                     NULL, G_DBUS_SIGNAL_FLAGS_NONE, on_new_status,
                                     g_strdup(item), g_free);
  // Waiting here could stall both sides if the item is itself blocked on its registration reply,
  // so on_first_status gets the answer later, or an error after 5000 ms.
  g_dbus_connection_call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Status"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, NULL,
                         on_first_status, g_strdup(item));
}

// Joins the two arguments into the table's key: ":1.5" and "/StatusNotifierItem" look up
// ":1.5/StatusNotifierItem". An empty string is a valid answer, meaning no status has been seen
// yet; only a missing entry is an error.
static void item_status(GVariant *params, GDBusMethodInvocation *call) {
  const char *name, *path;
  g_variant_get(params, "(&s&s)", &name, &path);
  char *item = g_strconcat(name, path, NULL);
  const char *status = g_hash_table_lookup(statuses, item);
  // `status` points into the table, not into `item`, so it stays valid after this.
  g_free(item);
  if (status)
    g_dbus_method_invocation_return_value(call, g_variant_new("(s)", status));
  else
    g_dbus_method_invocation_return_dbus_error(call, "app.stillvane.e2e.Error.NoSuchItem",
                                               "no item registered under that name and path");
}

static void register_item(GDBusConnection *bus, const char *sender, const char *service) {
  // An item names either its object path (on the caller's connection) or a bus name.
  const char *name = service[0] == '/' ? sender : service;
  const char *path = service[0] == '/' ? service : "/StatusNotifierItem";
  // Opened and closed for each item, so a test can read the line while this program still runs. If
  // the file can't be opened, the item is registered all the same.
  FILE *out = fopen(record_path, "a");
  if (out) {
    fprintf(out, "%s %s\n", name, path);
    fclose(out);
  }
  char *item = g_strconcat(name, path, NULL);
  // `items` owns the string from here on; follow_status makes its own copies.
  g_ptr_array_add(items, item);
  follow_status(bus, name, path, item);
  g_bus_watch_name_on_connection(bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE, NULL, on_vanished,
                                 NULL, NULL);
  emit(bus, "StatusNotifierItemRegistered", g_variant_new("(s)", item));
}

static void on_call(GDBusConnection *bus, const char *sender, const char *path,
                    const char *interface, const char *method, GVariant *params,
                    GDBusMethodInvocation *call, gpointer data) {
  (void)path, (void)data;
  if (g_strcmp0(interface, "app.stillvane.e2e.FakeWatcher") == 0) {
    // item_status sends its own reply, and a call may be answered only once, so the shared reply
    // at the end must not be reached.
    item_status(params, call);
    return;
  }
  const char *service;
  g_variant_get(params, "(&s)", &service);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0)
    register_item(bus, sender, service);
  else
    emit(bus, "StatusNotifierHostRegistered", NULL);
  g_dbus_method_invocation_return_value(call, NULL);
}

static GVariant *on_get(GDBusConnection *bus, const char *sender, const char *path,
                        const char *interface, const char *property, GError **error,
                        gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)error, (void)data;
  if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (guint i = 0; i < items->len; ++i)
      g_variant_builder_add(&list, "s", (const char *)g_ptr_array_index(items, i));
    return g_variant_builder_end(&list);
  }
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(TRUE);
  return g_variant_new_int32(0); // ProtocolVersion
}

// GDBus calls this once the connection is up but before it asks for the name, so the object is in
// place when an indicator sees the watcher appear.
static void on_bus(GDBusConnection *bus, const char *name, gpointer data) {
  (void)name;
  static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};
  GDBusNodeInfo *info = data;
  for (int i = 0; info->interfaces[i]; ++i)
    g_dbus_connection_register_object(bus, kPath, info->interfaces[i], &vtable, NULL, NULL, NULL);
}

static void on_lost(GDBusConnection *bus, const char *name, gpointer data) {
  (void)data;
  if (bus) // without a connection the session has simply ended
    g_printerr("fake_watcher: could not own %s\n", name);
  g_main_loop_quit(loop);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    g_printerr("usage: %s RECORD_FILE\n", argv[0]);
    return 2;
  }
  record_path = argv[1];
  items = g_ptr_array_new_with_free_func(g_free);
  statuses = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  loop = g_main_loop_new(NULL, FALSE);
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  // With DO_NOT_QUEUE, a name that is already taken leads to on_lost, instead of a wait for the
  // other owner to leave.
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, NULL, on_lost, info, NULL);
  g_main_loop_run(loop);
  // Only on_lost stops the loop, so getting here counts as a failure.
  return 1;
}
