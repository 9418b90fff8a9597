// Preloaded into the program by the self-check's test: MQTT client creation refuses as it does
// when the library cannot make a client. WENDRAL_REFUSE_MQTT names which library refuses:
// "mosquitto", "paho" or "both"; any other value leaves both libraries alone.
#include <MQTTAsync.h>
#include <dlfcn.h>
#include <mosquitto.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

bool refuses(std::string_view library) {
  const char* which = std::getenv("WENDRAL_REFUSE_MQTT");
  return which != nullptr && (which == library || std::string_view(which) == "both");
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Only the program refuses: the helpers it starts (the page engine and the engine's own
// processes) are not to load this library, which a sanitized build instruments as it does the
// program.
__attribute__((constructor)) void keep_to_the_program() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" {

struct mosquitto* mosquitto_new(const char* id, bool clean_session, void* obj) {
  if (refuses("mosquitto")) {
    errno = ENOMEM;
    return nullptr;
  }
  using Real = struct mosquitto* (*)(const char*, bool, void*);
  return next<Real>("mosquitto_new")(id, clean_session, obj);
}

int MQTTAsync_create(MQTTAsync* handle, const char* server_uri, const char* client_id,
                     int persistence_type, void* persistence_context) {
  if (refuses("paho")) return MQTTASYNC_FAILURE;
  using Real = int (*)(MQTTAsync*, const char*, const char*, int, void*);
  return next<Real>("MQTTAsync_create")(handle, server_uri, client_id, persistence_type,
                                        persistence_context);
}

}  // extern "C"
