/*
 * Puts a tray watcher on the session bus from a thread with its own GLib main context, and reads
 * the registered icon back over the same connection. A registration arrives on that thread in
 * `call`, goes to `registered`, and is stored in `item_` under `mu_`, which wakes `waitItem`. The
 * readers run on the test's thread: they copy the item through `item`, then make blocking D-Bus
 * calls to the icon's process. `item` throws while nothing is registered, so a test waits with
 * `waitItem` first, and calls `forget` before it expects a new icon.
 */
#include "tray_watcher.hpp"

#include <gio/gio.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace zarnik::testing {

namespace {

// GDBus checks incoming calls against this description before `call` runs, so `call` can unpack
// the single string argument without testing its type.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// Runs on the watcher's thread. Both methods end in an empty reply, since a caller left without
// one would wait until its own timeout; a host registration gets the reply and changes nothing.
void call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
          GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* arg = nullptr;
    // "&s" borrows the text from `params`, so it is copied into a string before use.
    g_variant_get(params, "(&s)", &arg);
    // An item names either its object path (on the caller's connection) or a bus name.
    const std::string given = arg;
    // From the sender ":1.42", the argument "/my/item" stores {":1.42", "/my/item"}, while
    // "org.example.Item" stores {"org.example.Item", "/StatusNotifierItem"}.
    if (given.starts_with("/")) {
      static_cast<TrayWatcher*>(self)->registered(sender, given);
    } else {
      static_cast<TrayWatcher*>(self)->registered(given, "/StatusNotifierItem");
    }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Claims that a host is present, because icons may hide or fall back to another tray when there is
// none. The item list is the property that falls through to the empty array.
GVariant* get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
              gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// There is no setter because the XML declares its properties read-only.
const GDBusInterfaceVTable kVTable{call, get, nullptr, {}};

// Blocks for up to 5000 ms. The reply belongs to the caller, who must unref it; a failure becomes
// an exception that names the method. A floating `params` is consumed by the call.
GVariant* callSync(GDBusConnection* bus, const std::string& name, const std::string& path,
                   const char* iface, const char* method, GVariant* params) {
  GError* error = nullptr;
  GVariant* out =
      g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), iface, method, params, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!out) {
    // Copied first, as clearing the error frees its message.
    const std::string text = error ? error->message : "no answer";
    g_clear_error(&error);
    throw std::runtime_error(std::string(method) + ": " + text);
  }
  return out;
}

// Get wraps its answer in a variant inside a tuple. The unwrapped value holds its own reference,
// so it outlives `got`, and the caller must unref it.
GVariant* itemProperty(GDBusConnection* bus, const std::string& name, const std::string& path,
                       const char* property) {
  GVariant* got = callSync(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
  GVariant* value = nullptr;
  g_variant_get(got, "(v)", &value);
  g_variant_unref(got);
  return value;
}

}  // namespace

// Returns once the thread has registered the object and asked for the name. The wait also keeps
// `ready`, which the thread uses by reference, in scope until then.
TrayWatcher::TrayWatcher() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) throw std::runtime_error("no session bus");
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  thread_ = std::thread([this, &ready] {
    // GDBus delivers an object's calls to the context that is the thread default when the object
    // is registered, so this must come first.
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The object goes up before the name, so a client that sees the name appear finds the object
    // behind it.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                                &kVTable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
    ready.set_value();
    g_main_loop_run(loop_);
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_main_context_pop_thread_default(context_);
  });
  ready.get_future().wait();
}

TrayWatcher::~TrayWatcher() {
  // The quit is queued in the context rather than called directly: a quit that came before
  // `g_main_loop_run` would be lost, and the join below would never end.
  g_main_context_invoke(
      context_,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  // The thread uses the loop, the context and the bus until its last lines, so they are released
  // after it has ended.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  g_object_unref(bus_);
}

// Called from the watcher's thread. A later registration overwrites the earlier one, so the last
// icon wins.
void TrayWatcher::registered(const std::string& sender, const std::string& path) {
  {
    const std::lock_guard lock(mu_);
    item_ = {sender, path};
  }
  cv_.notify_all();
}

bool TrayWatcher::waitItem() {
  std::unique_lock lock(mu_);
  // An empty bus name means that nothing is registered. The predicate is tested before sleeping,
  // so an icon that came earlier is not missed.
  return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !item_.bus.empty(); });
}

void TrayWatcher::forget() {
  const std::lock_guard lock(mu_);
  item_ = {};
}

// Returns a copy so that callers hold no lock during their D-Bus calls; otherwise a slow icon
// would block `registered` as well.
TrayWatcher::Item TrayWatcher::item() {
  const std::lock_guard lock(mu_);
  if (item_.bus.empty()) throw std::runtime_error("no tray icon registered");
  return item_;
}

// Asks the bus daemon, not the icon, so a hung process still counts as alive. Throws, rather than
// returning false, if no icon has registered.
bool TrayWatcher::itemAlive() {
  const Item it = item();
  GVariant* got =
      callSync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "NameHasOwner", g_variant_new("(s)", it.bus.c_str()));
  gboolean alive = FALSE;
  g_variant_get(got, "(b)", &alive);
  g_variant_unref(got);
  return alive;
}

std::string TrayWatcher::title() {
  const Item it = item();
  GVariant* value = itemProperty(bus_, it.bus, it.path, "Title");
  std::string out = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return out;
}

// Ids of the visible top-level entries, in menu order. If `labels` is given, it grows in step with
// the ids, so one index fits both.
std::vector<int> TrayWatcher::menuIds(std::vector<std::string>* labels) {
  const Item it = item();
  GVariant* menuPath = itemProperty(bus_, it.bus, it.path, "Menu");
  const std::string menu = g_variant_get_string(menuPath, nullptr);
  g_variant_unref(menuPath);
  const char* wanted[] = {"label", "visible", nullptr};
  // Asks for the tree below entry 0 to any depth. The reply is a revision and the root, and the
  // root is an id, its properties and its children, hence the indices 1 and 2 below.
  GVariant* layout = callSync(bus_, it.bus, menu, "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii^as)", 0, -1, wanted));
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<int> ids;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    // An entry without the property is visible: the lookup leaves the variable alone when the key
    // is missing.
    gboolean visible = TRUE;
    g_variant_lookup(props, "visible", "b", &visible);
    const char* label = nullptr;
    if (visible) {
      ids.push_back(id);
      // The borrowed label is copied here, before `props` is released. An entry with no label,
      // such as a separator, still adds an empty string.
      if (labels) labels->push_back(g_variant_lookup(props, "label", "&s", &label) ? label : "");
    }
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  return ids;
}

std::vector<std::string> TrayWatcher::labels() {
  std::vector<std::string> out;
  menuIds(&out);
  return out;
}

// The position counts visible entries, as `labels` does. With ids 1, 2, 5 where 2 is hidden,
// position 1 clicks id 5.
void TrayWatcher::click(std::size_t position) {
  const std::vector<int> ids = menuIds(nullptr);
  if (position >= ids.size()) throw std::runtime_error("no such menu item");
  const Item it = item();
  GVariant* menuPath = itemProperty(bus_, it.bus, it.path, "Menu");
  const std::string menu = g_variant_get_string(menuPath, nullptr);
  g_variant_unref(menuPath);
  g_variant_unref(
      callSync(bus_, it.bus, menu, "com.canonical.dbusmenu", "Event",
               g_variant_new("(isvu)", ids[position], "clicked", g_variant_new_int32(0), 0u)));
}

void TrayWatcher::secondaryActivate() {
  const Item it = item();
  g_variant_unref(callSync(bus_, it.bus, it.path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                           g_variant_new("(ii)", 0, 0)));
}

}  // namespace zarnik::testing
