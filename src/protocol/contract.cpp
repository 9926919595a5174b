/*
 * Keeps the remote module's description in constant tables and answers lookups from them. A
 * method's row is found by enumerator through spec or by its text through find, and the names and
 * packet fields handed out as Qt strings are read from that row. The tables never change, so the
 * pointers, references and spans given out stay valid while this code is loaded.
 */
#include "protocol/contract.h"

#include <cstdlib>

namespace protocol::contract {

namespace {

constexpr std::string_view kModuleName = "Pla90100.rdmRelListPraEquiSubsAut";

constexpr FieldSpec kGrupFili[] = {{"CDGRUPFILI", 10}, {"NMGRUPFILI", 40}};
constexpr FieldSpec kFilial[] = {{"IDMARCADO", 1}, {"CDFILIAL", 4}, {"NMFILIAL", 50}};
constexpr FieldSpec kPesqServ[] = {{"IDMARCADO", 1}, {"NMFILIAL", 30},  {"CDFILISERV", 9},
                                   {"CDFILIAL", 6},  {"CDSERVFILI", 7}, {"NMSERVICO", 40}};

// Rows are found by comparing, not by position, so their order is free; a new enumerator needs its
// row here, or spec aborts on it.
constexpr MethodSpec kMethods[] = {
    {Method::GetGrupFili, "GetGrupFili", 0, Returns::Packet, kGrupFili},
    {Method::getFilial, "getFilial", 1, Returns::Packet, kFilial},
    {Method::InsFiliLista, "InsFiliLista", 2, Returns::Packet, kPesqServ},
    {Method::InsFiliServLista, "InsFiliServLista", 4, Returns::Text, {}},
    {Method::ProDelLista, "ProDelLista", 1, Returns::Null, {}},
};

// The size is passed along because a string_view need not end in a zero byte.
QString text(std::string_view view) {
    return QString::fromLatin1(view.data(), static_cast<qsizetype>(view.size()));
}
}  // namespace

std::span<const MethodSpec> methods() {
    return kMethods;
}

const MethodSpec& spec(Method method) {
    for (const MethodSpec& m : kMethods) {
        if (m.method == method) {
            return m;
        }
    }
    std::abort();  // every enumerator has its row
}

const MethodSpec* find(QStringView name) {
    for (const MethodSpec& m : kMethods) {
        if (name == QLatin1StringView(m.name.data(), static_cast<qsizetype>(m.name.size()))) {
            return &m;
        }
    }
    return nullptr;
}

QString moduleName() {
    return text(kModuleName);
}

QString methodName(Method method) {
    return text(spec(method).name);
}

QString qualifiedName(Method method) {
    return moduleName() + QLatin1Char('.') + methodName(method);
}

QList<PacketField> packetFields(Method method) {
    QList<PacketField> out;
    for (const FieldSpec& f : spec(method).packet) {
        out.append({text(f.name), f.size});
    }
    return out;
}

}  // namespace protocol::contract
