#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace protocol {

// A table as the application server hands it over: named text columns with their sizes, and rows.
struct PacketField {
    QString name;
    int size = 0;
    bool operator==(const PacketField&) const = default;
};

struct DataPacket {
    QList<PacketField> fields;
    QList<QStringList> rows;

    int indexOf(const QString& fieldName) const;
    bool operator==(const DataPacket&) const = default;
};

QJsonObject toJson(const DataPacket& packet);

// Reads a packet; on a malformed one (not an object, fields missing, a row of the wrong width or
// holding something other than text) returns nothing and says why in `why`.
std::optional<DataPacket> packetFromJson(const QJsonValue& value, QString* why = nullptr);

}  // namespace protocol
