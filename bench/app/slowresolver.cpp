// Loaded into the program by bench_app (LD_PRELOAD) to make every name
// lookup take three seconds, as with a resolver that does not answer; the
// exit benchmark ends the program while such a lookup is under way.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    sleep(3);
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}
