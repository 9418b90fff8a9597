// wendral-web: one web page of the program in WebKitGTK, shown inside a window of the program
// (README.md of this folder). It speaks JSON lines: commands on standard input, events on
// standard output; it ends when its input ends.
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_text.h"

namespace {

using Json = wendral::core::Json;

// Protocol descriptors: kept private, so that nothing WebKit or a library prints reaches them.
int protocol_in = -1;
int protocol_out = -1;

void send(const Json& event) {
  std::string line;
  try {
    line = wendral::core::to_json_text(event, wendral::core::COMPACT_JSON);
  } catch (const std::exception&) {
    // Text that is not valid UTF-8 (a page title, say) is dropped rather than ending the page.
    return;
  }
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(protocol_out, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      _exit(0);  // the program is gone
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

struct Page {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  GTlsDatabase* test_ca = nullptr;  // tests only: their CA, trusted beside the system's
  std::map<std::uint64_t, WebKitPolicyDecision*> decisions;
  std::uint64_t next_decision = 0;
  bool zoom_controls = false;
  bool context_menus = true;
  bool focus_on_map = false;
  // A click into the page took the keyboard, and neither the program asked for it back since nor
  // another window took the X focus.
  bool has_keys = false;
  bool ready_sent = false;
  // A page given as a document is ready once that document has loaded: the program's first
  // scripts call what it defines.
  bool mapped = false;
  bool waits_for_document = false;
  bool document_loaded = false;
  bool painted_sent = false;
  bool last_back = false;
  // Whether the load that ends next put a document of its own in the page, and the address of the
  // document the page shows: a load that ends without one (refused, or cut off by the next) leaves
  // the page as it was.
  bool load_committed = false;
  // A load the helper runs again (refused for want of the test CA alone, or cut off by the engine
  // itself): the attempt's end (the engine names no address for it) is no load of the page's.
  bool attempt_again = false;
  // The address last run again after the engine cut it off itself: once only, until the program
  // asks for a load or one commits.
  std::optional<std::string> cut_off_again;
  // The program asked for a load since the last one started: a load failing now was cut off by
  // it, whatever the error says, and is never run again.
  bool asked_since_start = false;
  std::string shown_url;
  std::string committed_url;  // the address of the document the load in progress committed
  // What a failed load shows in its place (the program's heading, colours and font); none: the
  // engine's own page.
  std::optional<Json> failure_page;
  // A failed load's own end follows its failure at once: the failure page shown next reports it.
  bool failed_load_ending = false;
  // The failure page of this address and reason is loading: its start is no load of the
  // page's, and its end reports the failure.
  std::optional<std::pair<std::string, std::string>> failure_loading;
  // The address the load in progress started with.
  std::string started_url;
  gulong paint_handler = 0;
  std::string input;  // bytes read but not yet a whole line
};

Page page;

// ---- Tests only: every connection to the loopback fixture, its CA trusted ----

// Where every connection goes (`--test-route HOST:PORT`), as the HTTP layer's test seam does.
struct TestRoute {
  std::string host;
  guint16 port = 0;
};
std::optional<TestRoute> test_route;

void shut_down(GSocketConnection* connection) {
  g_socket_shutdown(g_socket_connection_get_socket(connection), TRUE, TRUE, nullptr);
}

void copy_stream(GInputStream* from, GOutputStream* to) {
  char buffer[16384];
  for (;;) {
    const gssize got = g_input_stream_read(from, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) return;
    if (!g_output_stream_write_all(to, buffer, static_cast<gsize>(got), nullptr, nullptr, nullptr))
      return;
  }
}

struct Tunnel {
  GSocketConnection* client;
  GSocketConnection* upstream;
};

gpointer copy_back(gpointer data) {
  auto* tunnel = static_cast<Tunnel*>(data);
  copy_stream(g_io_stream_get_input_stream(G_IO_STREAM(tunnel->upstream)),
              g_io_stream_get_output_stream(G_IO_STREAM(tunnel->client)));
  shut_down(tunnel->client);
  return nullptr;
}

// The engine's proxy: each CONNECT becomes a tunnel to the route, whatever host it names.
gboolean on_tunnel(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  std::string header;
  while (header.find("\r\n\r\n") == std::string::npos) {
    char c = 0;
    if (g_input_stream_read(in, &c, 1, nullptr, nullptr) != 1 || header.size() > 8192) return TRUE;
    header += c;
  }
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* upstream = g_socket_client_connect_to_host(client, test_route->host.c_str(),
                                                                test_route->port, nullptr, nullptr);
  g_object_unref(client);
  const std::string_view answer = upstream != nullptr
                                      ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                      : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
  g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
  if (upstream == nullptr) return TRUE;
  Tunnel tunnel{connection, upstream};
  GThread* back = g_thread_new("tunnel", copy_back, &tunnel);
  copy_stream(in, g_io_stream_get_output_stream(G_IO_STREAM(upstream)));
  shut_down(upstream);
  g_thread_join(back);
  g_object_unref(upstream);
  return TRUE;
}

// Starts the proxy on a loopback port of its own; gives its address.
std::string start_test_proxy() {
  GSocketService* service = g_threaded_socket_service_new(64);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  const gboolean listening =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!listening) return "";
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_signal_connect(service, "run", G_CALLBACK(on_tunnel), nullptr);
  g_socket_service_start(service);
  return "http://127.0.0.1:" + std::to_string(port);
}

gboolean accept_for_checking(GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
  return TRUE;  // checked against the test CA below, by the caller
}

// The certificate of the server at `host` and `port`, when the test CA issued it, is trusted for
// every name and address it holds.
void trust_test_certificate_at(const char* host, guint16 port) {
  if (page.test_ca == nullptr) return;
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* connection =
      g_socket_client_connect_to_host(client, host, port, nullptr, nullptr);
  g_object_unref(client);
  if (connection == nullptr) return;
  GIOStream* tls = g_tls_client_connection_new(G_IO_STREAM(connection), nullptr, nullptr);
  GTlsCertificate* certificate = nullptr;
  if (tls != nullptr) {
    g_signal_connect(tls, "accept-certificate", G_CALLBACK(accept_for_checking), nullptr);
    if (g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr)) {
      certificate = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls));
      if (certificate != nullptr) g_object_ref(certificate);
    }
    g_object_unref(tls);
  }
  g_object_unref(connection);
  if (certificate == nullptr) return;
  if (g_tls_database_verify_chain(page.test_ca, certificate,
                                  G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, nullptr, nullptr,
                                  G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr) == 0) {
    if (GPtrArray* names = g_tls_certificate_get_dns_names(certificate)) {
      for (guint i = 0; i < names->len; ++i) {
        gsize size = 0;
        const auto* name = static_cast<const char*>(
            g_bytes_get_data(static_cast<GBytes*>(g_ptr_array_index(names, i)), &size));
        webkit_web_context_allow_tls_certificate_for_host(page.context, certificate,
                                                          std::string(name, size).c_str());
      }
      g_ptr_array_unref(names);
    }
    if (GPtrArray* addresses = g_tls_certificate_get_ip_addresses(certificate)) {
      for (guint i = 0; i < addresses->len; ++i) {
        char* text =
            g_inet_address_to_string(static_cast<GInetAddress*>(g_ptr_array_index(addresses, i)));
        webkit_web_context_allow_tls_certificate_for_host(page.context, certificate, text);
        g_free(text);
      }
      g_ptr_array_unref(addresses);
    }
  }
  g_object_unref(certificate);
}

// The route's certificate is trusted up front, so that the page's own requests (not only its
// loads) pass.
void trust_route_certificate() {
  if (test_route) trust_test_certificate_at(test_route->host.c_str(), test_route->port);
}

// The certificate of the server `url` names, before its load runs again: the engine's own early
// connection to it, refused for want of the test CA, is what cut the load off.
void trust_test_certificate_for(const std::string& url) {
  if (page.test_ca == nullptr || test_route) return;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return;
  if (g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 && g_uri_get_host(uri) != nullptr) {
    const gint port = g_uri_get_port(uri);
    trust_test_certificate_at(g_uri_get_host(uri), static_cast<guint16>(port > 0 ? port : 443));
  }
  g_uri_unref(uri);
}

void send_history() {
  const bool back = webkit_web_view_can_go_back(page.view) != FALSE;
  if (back == page.last_back && page.ready_sent) return;
  page.last_back = back;
  send({{"event", "history"}, {"back", back}});
}

// ---- Engine signals ----

// Addresses whose document is made in the page itself, never fetched: a frame's srcdoc, data and
// blob addresses.
bool is_made_in_page(std::string_view url) {
  for (const std::string_view scheme : {"about:srcdoc", "data:", "blob:"}) {
    if (url.size() >= scheme.size() &&
        g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

// The program decides; the engine waits for its answer.
void ask_program(WebKitPolicyDecision* decision, const std::string& url) {
  const std::uint64_t id = ++page.next_decision;
  page.decisions[id] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
  send({{"event", "navigate"}, {"id", id}, {"url", url}});
}

// The program's rule judges every navigation before its request goes out, a frame's too
// (about:blank among them: the engine shows it with no response to decide on). Only an address
// made in the page (about:srcdoc, data:, blob:) waits for its response, the one place that tells
// which frame it is for: the page's own is asked about there, and a frame's loads as the engine
// allows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string url =
          text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      if (is_made_in_page(url)) {
        webkit_policy_decision_use(decision);
      } else {
        ask_program(decision, url);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // What the engine cannot show would become a download: refused.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      const std::string url = text_or_empty(
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
          is_made_in_page(url)) {
        ask_program(decision, url);
        return TRUE;
      }
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void on_after_paint(GdkFrameClock* clock, gpointer) {
  if (page.painted_sent) return;
  page.painted_sent = true;
  send({{"event", "painted"}});
  g_signal_handler_disconnect(clock, page.paint_handler);
  page.paint_handler = 0;
}

void send_ready_when_usable();
void show_failure_page(WebKitWebView* view, const std::string& url, const std::string& reason);

// The engine never connects to some ports and addresses (9, 25, 0.0.0.0, ...): in place of such
// a load it commits an empty page, with no failure signal and no reason. The failure page's:
constexpr std::string_view ENGINE_BLOCKED_REASON =
    "The page engine does not connect to this port or address.";

// A load of a web address that committed the empty page instead was refused by the engine; it
// counts as failed where a failure page is made (elsewhere the engine's own page stays).
bool blocked_by_engine(const std::string& started, const std::string& committed) {
  const auto web = [](const std::string& url) {
    return g_ascii_strncasecmp(url.c_str(), "http://", 7) == 0 ||
           g_ascii_strncasecmp(url.c_str(), "https://", 8) == 0;
  };
  return page.failure_page && committed == "about:blank" && web(started);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  std::string url = text_or_empty(webkit_web_view_get_uri(view));
  if (event == WEBKIT_LOAD_STARTED) {
    page.load_committed = false;
    page.asked_since_start = false;
    if (!page.failure_loading) {
      page.started_url = url;
      send({{"event", "load"}, {"started", true}, {"url", url}});
    }
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    page.load_committed = true;
    page.committed_url = url;
    page.attempt_again = false;
    page.cut_off_again.reset();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // The failure page that replaces it reports the failure (also of a load cut off after its
    // document began).
    if (page.failed_load_ending) {
      page.failed_load_ending = false;
      page.load_committed = false;
      return;
    }
    if (page.attempt_again && !page.load_committed) {
      page.attempt_again = false;
      return;
    }
    if (page.failure_loading) {
      // The failure page shows the address that failed, and stands in its history.
      auto [failed_url, reason] = std::move(*page.failure_loading);
      page.failure_loading.reset();
      page.shown_url = failed_url;
      page.load_committed = false;
      send({{"event", "load_failed"}, {"url", failed_url}, {"error", reason}});
    } else if (page.load_committed && blocked_by_engine(page.started_url, page.committed_url)) {
      page.load_committed = false;
      show_failure_page(view, page.started_url, std::string(ENGINE_BLOCKED_REASON));
      return;
    } else {
      // The address the document committed with: by the load's end the engine may name the next
      // load asked for already. A load that never committed leaves the address shown (the
      // engine still names the one it was asked for).
      if (page.load_committed) {
        page.shown_url = page.committed_url;
      } else if (page.shown_url.empty()) {
        page.shown_url = url;
      }
      url = page.shown_url;
      page.load_committed = false;
      send({{"event", "load"}, {"started", false}, {"url", url}});
    }
    page.document_loaded = true;
    send_ready_when_usable();
    // The first frame drawn after the first page finished loading.
    if (!page.painted_sent && page.paint_handler == 0) {
      GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(page.window));
      page.paint_handler =
          g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
      gtk_widget_queue_draw(GTK_WIDGET(view));
    }
  }
  send_history();
}

// Program text (`failure_page`) and engine text alike reach the document escaped.
std::string escaped(const std::string& text) {
  char* escaped_text = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result = escaped_text;
  g_free(escaped_text);
  return result;
}

std::string failure_document(const std::string& url, const std::string& reason) {
  const Json& style = *page.failure_page;
  const auto value = [&](const char* key) { return escaped(style.value(key, "")); };
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0;"
         "height:100vh;box-sizing:border-box;padding:0 10px;display:flex;align-items:center;"
         "justify-content:center;text-align:center;overflow-wrap:anywhere;background:" +
         value("background") + ";color:" + value("colour") + ";font:" + value("font") +
         "\"><div><p>" + value("heading") + "</p><p>" + escaped(url) + "</p><p>" +
         escaped(reason) + "</p></div></body></html>";
}

// Every failed load of the page shows why, in the program's colours: the engine's own page is
// its bare message, in the page's default colours. A load cut off by the next, refused by the
// program (its navigation or a response it cannot show) or taken over by a plug-in is no failure.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* failing_uri,
                        GError* error, gpointer) {
  if (error == nullptr) return FALSE;
  const std::string url = text_or_empty(failing_uri);
  // Cut off inside the engine's network layer, with no load asked for since (the next load cuts
  // one off with the engine's own CANCELLED below): the engine's early connection to the host,
  // given up (refused for its certificate, say), took along the load that was to use it, before
  // any request went out. Shown, it would name no reason of the address's: the load runs again,
  // once, for its own outcome.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !page.asked_since_start &&
      page.cut_off_again != url) {
    page.cut_off_again = url;
    trust_test_certificate_for(url);
    page.attempt_again = true;
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
  }
  if (!page.failure_page ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return FALSE;
  }
  page.failed_load_ending = true;
  show_failure_page(view, url, text_or_empty(error->message));
  return TRUE;
}

void show_failure_page(WebKitWebView* view, const std::string& url, const std::string& reason) {
  page.failure_loading = std::pair{url, reason};
  // No base address: the page has no origin of the site's.
  webkit_web_view_load_alternate_html(view, failure_document(url, reason).c_str(), url.c_str(),
                                      nullptr);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  send({{"event", "title"}, {"title", text_or_empty(webkit_web_view_get_title(view))}});
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return page.context_menus ? FALSE : TRUE;
}

gboolean on_fullscreen(WebKitWebView*, gpointer) { return TRUE; }

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  send({{"event", "failed"}, {"error", "The page's web process ended."}});
  _exit(1);
}

// With a test CA, a certificate it issued for the host is trusted, and the load runs again.
gboolean on_tls_errors(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate,
                       GTlsCertificateFlags errors, gpointer) {
  if (page.test_ca == nullptr || errors != G_TLS_CERTIFICATE_UNKNOWN_CA) return FALSE;
  const GTlsCertificateFlags verdict = g_tls_database_verify_chain(
      page.test_ca, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, nullptr, nullptr,
      G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  if (verdict != 0) return FALSE;
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return FALSE;
  webkit_web_context_allow_tls_certificate_for_host(page.context, certificate, g_uri_get_host(uri));
  g_uri_unref(uri);
  page.attempt_again = true;
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

void change_zoom(double factor) {
  const double level = factor == 0 ? 1.0 : webkit_web_view_get_zoom_level(page.view) * factor;
  webkit_web_view_set_zoom_level(page.view, std::clamp(level, 0.25, 5.0));
}

constexpr double ZOOM_STEP = 1.1;

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!page.zoom_controls || (event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      change_zoom(ZOOM_STEP);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      change_zoom(1 / ZOOM_STEP);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      change_zoom(0);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  if (!page.zoom_controls || (event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  double dy = 0;
  if (event->direction == GDK_SCROLL_UP) dy = -1;
  if (event->direction == GDK_SCROLL_DOWN) dy = 1;
  if (event->direction == GDK_SCROLL_SMOOTH)
    gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), nullptr, &dy);
  if (dy < 0) change_zoom(ZOOM_STEP);
  if (dy > 0) change_zoom(1 / ZOOM_STEP);
  return TRUE;
}

Window own_window() { return GDK_WINDOW_XID(gtk_widget_get_window(page.window)); }

// The program's window the page lives in: the page's ancestor straight below the root window.
Window program_window() {
  GdkWindow* window = gtk_widget_get_window(page.window);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  GdkDisplay* gdk_display = gdk_window_get_display(window);
  Window current = GDK_WINDOW_XID(window);
  gdk_x11_display_error_trap_push(gdk_display);
  for (;;) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) break;
    current = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return current;
}

Window x_focus(Display* display) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

void take_focus(guint32 time) {
  page.has_keys = true;
  gtk_widget_grab_focus(GTK_WIDGET(page.view));
  GdkWindow* window = gtk_widget_get_window(page.window);
  XSetInputFocus(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), RevertToParent, time);
}

// The page shows no focused field: the view is no longer the focus of its window, so the engine
// takes the page's focus away even while GTK counts the window as focused (with no window
// manager it does so whenever the pointer is over it).
void show_unfocused() { gtk_window_set_focus(GTK_WINDOW(page.window), nullptr); }

// The program's own widgets have the keys again. The X focus the page took goes back to the
// program's window, unless it has gone elsewhere already; its X errors (a window that went
// meanwhile) are nobody's.
void give_back_keys() {
  page.has_keys = false;
  show_unfocused();
  GdkWindow* window = gtk_widget_get_window(page.window);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  if (x_focus(display) != own_window()) return;
  GdkDisplay* gdk_display = gdk_window_get_display(window);
  gdk_x11_display_error_trap_push(gdk_display);
  XSetInputFocus(display, program_window(), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

// No window manager hands an embedded window the keyboard: a click in the page takes it, and the
// program hears of it (its own widgets no longer get the keys).
gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer) {
  take_focus(event->time);
  send({{"event", "focus"}});
  return FALSE;
}

void send_ready_when_usable() {
  if (page.ready_sent || !page.mapped) return;
  if (page.waits_for_document && !page.document_loaded) return;
  page.ready_sent = true;
  // Only a page that asks for it takes the keyboard when it appears.
  if (page.focus_on_map) take_focus(CurrentTime);
  send({{"event", "ready"}});
  send_history();
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  page.mapped = true;
  send_ready_when_usable();
  return FALSE;
}

// The page's keys are those typed after a click into it, while it holds the X focus. X also gives
// this window the keys typed with the pointer over it while the program's window holds the
// keyboard (the pointer's window inside the focus window gets them), or while the keyboard
// follows the pointer (no window manager: the focus is PointerRoot). Those are the program's:
// they go on to its focus window, or to the program's window when the keyboard follows the
// pointer, and the page never sees them.
gboolean pass_on_unfocused_key(GtkWidget*, GdkEventKey* event, gpointer) {
  GdkWindow* window = gtk_widget_get_window(page.window);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const Window focus = x_focus(display);
  const Window own = GDK_WINDOW_XID(window);
  // Tk hands the keyboard back to the pointer (PointerRoot) when the pointer leaves a window that
  // had it that way: the keys a click gave the page stay its own when the pointer comes back.
  if (page.has_keys && (focus == own || focus == PointerRoot)) return FALSE;
  const Window target =
      focus == own || focus == None || focus == PointerRoot ? program_window() : focus;
  if (target == own) return FALSE;  // not embedded in any window of the program
  // The X focus went elsewhere since a click gave the page the keys: they are no longer its.
  if (page.has_keys) {
    page.has_keys = false;
    show_unfocused();
  }
  XEvent key{};
  key.xkey.type = event->type == GDK_KEY_PRESS ? KeyPress : KeyRelease;
  key.xkey.display = display;
  key.xkey.window = target;
  key.xkey.root = GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(window)));
  key.xkey.time = event->time;
  // The core modifier and button bits, and the keyboard group in the two bits above them, as X
  // gave them: the receiver reads the key in the layout it was typed in.
  key.xkey.state = (event->state & 0x1fff) | ((event->group & 0x3U) << 13);
  key.xkey.keycode = event->hardware_keycode;
  key.xkey.same_screen = True;
  GdkDisplay* gdk_display = gdk_window_get_display(window);
  gdk_x11_display_error_trap_push(gdk_display);
  XSendEvent(display, target, True, key.xkey.type == KeyPress ? KeyPressMask : KeyReleaseMask,
             &key);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return TRUE;
}

void on_window_gone(GtkWidget*, gpointer) { _exit(0); }

// The program destroys a page's frame right after it closed the page, often before this process
// has exited: GDK's warning about the window that went with the frame says nothing then.
void log_gdk(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::strstr(message, "unexpectedly destroyed") != nullptr) return;
  g_log_default_handler(domain, level, message, nullptr);
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    send({{"event", "error"}, {"id", id}, {"message", error ? error->message : "script failed"}});
    if (error) g_error_free(error);
    return;
  }
  char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  send({{"event", "result"}, {"id", id}, {"json", json != nullptr ? json : "null"}});
  g_free(json);
  g_object_unref(value);
}

// ---- Commands ----

void fail(const std::string& error) {
  send({{"event", "failed"}, {"error", error}});
  _exit(1);
}

void open_page(const Json& command) {
  const std::string profile = command.value("profile", "");
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (profile + "/data").c_str(), "base-cache-directory",
      (profile + "/cache").c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               (profile + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  if (test_route) {
    const std::string proxy = start_test_proxy();
    if (proxy.empty()) fail("No proxy for the test route.");
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           settings);
    webkit_network_proxy_settings_free(settings);
  }
  page.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  trust_route_certificate();
  g_signal_connect(page.context, "download-started", G_CALLBACK(on_download), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string init_script = command.value("init_script", "");
  if (!init_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings,
                                                           !command.value("autoplay", false));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  page.zoom_controls = command.value("zoom", false);
  page.context_menus = command.value("context_menus", true);
  page.focus_on_map = command.value("focus", false);
  if (const auto failure = command.find("failure_page");
      failure != command.end() && failure->is_object()) {
    page.failure_page = *failure;
  }

  // Media start on their own only where the page allows it; elsewhere they wait for a gesture.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", command.value("autoplay", false) ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY,
      nullptr);
  page.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", page.context,
                                           "user-content-manager", content, "settings", settings,
                                           "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  g_object_unref(settings);
  const Json background = command.value("background", Json::array({11, 20, 32, 255}));
  const GdkRGBA colour{background.at(0).get<int>() / 255.0, background.at(1).get<int>() / 255.0,
                       background.at(2).get<int>() / 255.0, background.at(3).get<int>() / 255.0};
  webkit_web_view_set_background_color(page.view, &colour);

  const std::pair<const char*, GCallback> view_signals[] = {
      {"decide-policy", G_CALLBACK(on_decide_policy)},
      {"load-changed", G_CALLBACK(on_load_changed)},
      {"notify::title", G_CALLBACK(on_title)},
      {"create", G_CALLBACK(on_create)},
      {"permission-request", G_CALLBACK(on_permission)},
      {"context-menu", G_CALLBACK(on_context_menu)},
      {"enter-fullscreen", G_CALLBACK(on_fullscreen)},
      {"web-process-terminated", G_CALLBACK(on_web_process_gone)},
      {"load-failed-with-tls-errors", G_CALLBACK(on_tls_errors)},
      {"load-failed", G_CALLBACK(on_load_failed)},
      {"key-press-event", G_CALLBACK(on_key)},
      {"scroll-event", G_CALLBACK(on_scroll)},
      {"button-press-event", G_CALLBACK(on_press)},
  };
  for (const auto& [name, callback] : view_signals) {
    g_signal_connect(page.view, name, callback, nullptr);
  }

  // A borderless window of ours, moved into the program's frame.
  page.window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(page.window), std::max(1, command.value("width", 1)),
                              std::max(1, command.value("height", 1)));
  gtk_container_add(GTK_CONTAINER(page.window), GTK_WIDGET(page.view));
  gtk_widget_realize(page.window);
  GdkDisplay* display = gdk_display_get_default();
  const auto frame = static_cast<Window>(command.value("window", std::uint64_t{0}));
  gdk_x11_display_error_trap_push(display);
  GdkWindow* parent = gdk_x11_window_foreign_new_for_display(display, frame);
  if (parent != nullptr) gdk_window_reparent(gtk_widget_get_window(page.window), parent, 0, 0);
  gdk_display_sync(display);
  if (gdk_x11_display_error_trap_pop(display) != 0 || parent == nullptr) {
    fail("The page's frame is gone.");
  }
  g_signal_connect(page.window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(page.window, "destroy", G_CALLBACK(on_window_gone), nullptr);
  g_signal_connect(page.window, "key-press-event", G_CALLBACK(pass_on_unfocused_key), nullptr);
  g_signal_connect(page.window, "key-release-event", G_CALLBACK(pass_on_unfocused_key), nullptr);
  gtk_widget_show_all(page.window);
  gtk_window_move(GTK_WINDOW(page.window), 0, 0);
  // Showing made the view its window's focus; it is only once a click gives it the keys.
  if (!page.focus_on_map) show_unfocused();

  const std::string html = command.value("html", "");
  if (!html.empty()) {
    page.waits_for_document = true;
    webkit_web_view_load_html(page.view, html.c_str(), nullptr);
  } else {
    webkit_web_view_load_uri(page.view, command.value("url", "about:blank").c_str());
  }
}

void decide(const Json& command) {
  const auto found = page.decisions.find(command.value("id", std::uint64_t{0}));
  if (found == page.decisions.end()) return;
  if (command.value("allow", false)) {
    webkit_policy_decision_use(found->second);
  } else {
    webkit_policy_decision_ignore(found->second);
  }
  g_object_unref(found->second);
  page.decisions.erase(found);
}

void run(const Json& command) {
  const std::string op = command.value("op", "");
  if (op == "open") {
    if (page.view == nullptr) open_page(command);
    return;
  }
  if (op == "ping") {
    // Answered here, in the main loop: a loop that stops answering is a helper that hangs.
    send({{"event", "pong"}});
    return;
  }
  if (page.view == nullptr) return;
  // A load the program asks for replaces a failure page still on its way.
  if (op == "load" || op == "reload" || op == "back") {
    page.failure_loading.reset();
    page.cut_off_again.reset();
    page.asked_since_start = true;
  }
  if (op == "decide") {
    decide(command);
  } else if (op == "load") {
    webkit_web_view_load_uri(page.view, command.value("url", "").c_str());
  } else if (op == "reload") {
    webkit_web_view_reload(page.view);
  } else if (op == "back") {
    webkit_web_view_go_back(page.view);
  } else if (op == "evaluate") {
    const std::string script = command.value("script", "");
    const auto id = command.value("id", std::uint64_t{0});
    webkit_web_view_evaluate_javascript(
        page.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        on_evaluated, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)));
  } else if (op == "unfocus") {
    give_back_keys();
  } else if (op == "resize") {
    const int width = std::max(1, command.value("width", 1));
    const int height = std::max(1, command.value("height", 1));
    gtk_window_move(GTK_WINDOW(page.window), 0, 0);
    gtk_window_resize(GTK_WINDOW(page.window), width, height);
  } else if (op == "destroy") {
    _exit(0);
  }
}

gboolean on_input(gint fd, GIOCondition, gpointer) {
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (got <= 0) _exit(0);  // the program closed the page or ended
  page.input.append(buffer, static_cast<std::size_t>(got));
  std::size_t start = 0;
  for (std::size_t end; (end = page.input.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string_view line(page.input.data() + start, end - start);
    Json command;
    try {
      command = wendral::core::parse_json(line);
    } catch (const std::exception&) {
      continue;
    }
    if (command.is_object()) run(command);
  }
  page.input.erase(0, start);
  return G_SOURCE_CONTINUE;
}

// ---- `--check`: a page opens on this display ----

constexpr std::string_view CHECK_TITLE = "wendral-check";
constexpr guint CHECK_TIMEOUT_MS = 15000;

struct Check {
  WebKitWebView* view = nullptr;
  std::string answer;  // the engine's version, or why no page opened
  bool ok = false;
};
Check check;

void end_check(bool ok, std::string answer) {
  if (!check.answer.empty()) return;
  check.ok = ok;
  check.answer = std::move(answer);
  gtk_main_quit();
}

std::string engine_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

void on_check_title(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    end_check(false, "The engine ran no script: " +
                         std::string(error != nullptr ? error->message : "no answer"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  char* title = jsc_value_to_string(value);
  const bool loaded = title != nullptr && title == CHECK_TITLE;
  g_free(title);
  g_object_unref(value);
  if (loaded) {
    end_check(true, engine_version());
  } else {
    end_check(false, "The engine showed another page.");
  }
}

void on_check_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const std::string script = "document.title";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, on_check_title, nullptr);
}

gboolean on_check_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  end_check(false, "The engine could not load a page: " +
                       std::string(error != nullptr ? error->message : "no reason given"));
  return TRUE;
}

void on_check_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  end_check(false, "The page's web process ended.");
}

gboolean on_check_timeout(gpointer) {
  end_check(false, "The engine loaded no page in time.");
  return G_SOURCE_REMOVE;
}

// Loads a small document in a view of its own, off screen and with no stored data, and reads its
// title back through a script. Writes one line to `out`, "OK " and the engine's version or
// "FAIL " and the reason; true when the page opened.
bool check_engine(int& argc, char**& argv, int out) {
  std::string line;
  if (!gtk_init_check(&argc, &argv)) {
    check.answer = "No display for the page.";
  } else {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    check.view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_signal_connect(check.view, "load-changed", G_CALLBACK(on_check_loaded), nullptr);
    g_signal_connect(check.view, "load-failed", G_CALLBACK(on_check_failed), nullptr);
    g_signal_connect(check.view, "web-process-terminated", G_CALLBACK(on_check_process_gone),
                     nullptr);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 64, 64);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(check.view));
    gtk_widget_show_all(window);
    g_timeout_add(CHECK_TIMEOUT_MS, on_check_timeout, nullptr);
    const std::string document = "<html><head><title>" + std::string(CHECK_TITLE) +
                                 "</title></head><body>check</body></html>";
    webkit_web_view_load_html(check.view, document.c_str(), nullptr);
    gtk_main();
  }
  // The verdict is in the line itself: a sanitizer or a library may still change the exit status
  // on the way out.
  line = (check.ok ? "OK " : "FAIL ") + check.answer + "\n";
  if (::write(out, line.data(), line.size()) < 0) return false;
  return check.ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The protocol keeps the descriptors it was started with; anything else printing to standard
  // output (the engine's own processes inherit it) goes to standard error instead.
  protocol_in = ::dup(0);
  protocol_out = ::dup(1);
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::dup2(nothing, 0);
  ::dup2(2, 1);
  ::fcntl(protocol_in, F_SETFD, FD_CLOEXEC);
  ::fcntl(protocol_out, F_SETFD, FD_CLOEXEC);
  if (argc == 2 && std::strcmp(argv[1], "--check") == 0) {
    return check_engine(argc, argv, protocol_out) ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    // No display needed: the engine's libraries loaded with this program.
    const std::string line = "OK " + engine_version() + "\n";
    return ::write(protocol_out, line.data(), line.size()) < 0 ? 1 : 0;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--test-ca") == 0) {
      page.test_ca = g_tls_file_database_new(argv[i + 1], nullptr);
    }
    if (std::strcmp(argv[i], "--test-route") == 0) {
      const std::string_view route = argv[i + 1];
      const auto colon = route.rfind(':');
      if (colon != std::string_view::npos) {
        test_route = TestRoute{std::string(route.substr(0, colon)),
                               static_cast<guint16>(std::atoi(argv[i + 1] + colon + 1))};
      }
    }
  }
  g_log_set_handler("Gdk", G_LOG_LEVEL_WARNING, log_gdk, nullptr);
  if (!gtk_init_check(&argc, &argv)) fail("No display for the page.");
  g_unix_fd_add(protocol_in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input,
                nullptr);
  gtk_main();
  return 0;
}
