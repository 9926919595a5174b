// Built into the test programs of the ThreadSanitizer build only.
//
// Qt starts a QProcess child with clone(CLONE_VM | CLONE_VFORK): the child runs on the parent's
// memory until it execs. ThreadSanitizer's clone interceptor treats every clone as a fork and,
// with a child that shares its memory, leaves the calling thread ignoring every interceptor
// after: its later lock and unlock calls go unseen, and each handoff between that thread and
// another one is reported as a race (GCC 12's runtime). This clone skips the interceptor and
// calls the C library's, as a plain vfork is run under ThreadSanitizer; the parent is suspended
// until the child execs.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

// Exported, so the dynamic linker binds Qt's call here (the build hides symbols by default).
extern "C" __attribute__((visibility("default"))) int clone(int (*fn)(void*), void* stack,
                                                            int flags, void* arg, ...) {
    va_list rest;
    va_start(rest, arg);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto libcClone =
        reinterpret_cast<Clone>(dlsym(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "clone"));
    return libcClone(fn, stack, flags, arg, parentTid, tls, childTid);
}
