#pragma once

#include "protocol/datapacket.h"

#include <QString>
#include <QStringView>

#include <span>
#include <string_view>

// The remote module both sides of the link speak: its name, its methods with their arities and
// what they return, and the data packets' fields in order with their sizes in characters.
// Server and client take every name and size from here, so they cannot disagree.
namespace protocol::contract {

enum class Method { GetGrupFili, getFilial, InsFiliLista, InsFiliServLista, ProDelLista };

enum class Returns { Packet, Text, Null };

struct FieldSpec {
    std::string_view name;
    int size;
};

struct MethodSpec {
    Method method;
    std::string_view name;
    int arity;  // positional text arguments
    Returns returns;
    std::span<const FieldSpec> packet;  // the packet's fields, when it returns one
};

// Every method, in a table defined out of line (inline variables would make a package that
// uses them impossible to unload).
std::span<const MethodSpec> methods();

const MethodSpec& spec(Method method);
// The method of that exact name (case matters), or null.
const MethodSpec* find(QStringView name);

QString moduleName();
QString methodName(Method method);
// "Module.Name.method", as a request names it.
QString qualifiedName(Method method);
// The packet's fields of a method that returns one, as a packet declares them.
QList<PacketField> packetFields(Method method);

}  // namespace protocol::contract
