// The free functions of env.h read the environment of the host context in force; they live here,
// above both, so the environment's own code never reaches up to the context.

#include "host/data/env.h"
#include "host/data/hostcontext.h"

const HostEnvironment& hostEnvironment() {
    return host::HostContext::current().environment();
}

QString WebURL() {
    return hostEnvironment().webUrl;
}
int WebPort() {
    return hostEnvironment().webPort;
}
QString FiliProc() {
    return hostEnvironment().filiProc;
}
bool ModuFili() {
    return hostEnvironment().moduFili;
}
QString Operador() {
    return hostEnvironment().operador;
}

QString DBPict(int kind) {
    const auto& pictures = hostEnvironment().pictures;
    return kind >= 0 && kind < pictures.size() ? pictures[kind].editMask : QString();
}

TDBPicture* DBPictObj(int kind) {
    return host::HostContext::current().picture(kind);
}
