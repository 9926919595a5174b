#include "protocol/datapacket.h"

#include <QJsonArray>

namespace protocol {

int DataPacket::indexOf(const QString& fieldName) const {
    for (int i = 0; i < fields.size(); ++i) {
        if (fields[i].name == fieldName) {
            return i;
        }
    }
    return -1;
}

QJsonObject toJson(const DataPacket& packet) {
    QJsonArray fields;
    for (const PacketField& f : packet.fields) {
        fields.append(
            QJsonObject{{QStringLiteral("name"), f.name}, {QStringLiteral("size"), f.size}});
    }
    QJsonArray rows;
    for (const QStringList& row : packet.rows) {
        rows.append(QJsonArray::fromStringList(row));
    }
    return QJsonObject{{QStringLiteral("fields"), fields}, {QStringLiteral("rows"), rows}};
}

std::optional<DataPacket> packetFromJson(const QJsonValue& value, QString* why) {
    auto fail = [why](const QString& reason) -> std::optional<DataPacket> {
        if (why) {
            *why = reason;
        }
        return std::nullopt;
    };
    if (!value.isObject()) {
        return fail(QStringLiteral("the result is not a data packet"));
    }
    const QJsonObject object = value.toObject();
    if (!object.value(QStringLiteral("fields")).isArray() ||
        !object.value(QStringLiteral("rows")).isArray()) {
        return fail(QStringLiteral("the data packet lacks its fields or rows"));
    }
    DataPacket packet;
    for (const auto& f : object.value(QStringLiteral("fields")).toArray()) {
        const QJsonObject field = f.toObject();
        const QJsonValue name = field.value(QStringLiteral("name"));
        if (!f.isObject() || !name.isString() || name.toString().isEmpty()) {
            return fail(QStringLiteral("a field of the data packet has no name"));
        }
        packet.fields.append({name.toString(), field.value(QStringLiteral("size")).toInt()});
    }
    const QJsonArray rows = object.value(QStringLiteral("rows")).toArray();
    packet.rows.reserve(rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonArray row = rows[r].toArray();
        if (!rows[r].isArray() || row.size() != packet.fields.size()) {
            return fail(QStringLiteral("row %1 of the data packet has %2 values for %3 fields")
                            .arg(r + 1)
                            .arg(rows[r].isArray() ? row.size() : 0)
                            .arg(packet.fields.size()));
        }
        QStringList values;
        values.reserve(row.size());
        for (const auto& v : row) {
            if (!v.isString()) {
                return fail(
                    QStringLiteral("row %1 of the data packet holds a value that is not text")
                        .arg(r + 1));
            }
            values.append(v.toString());
        }
        packet.rows.append(std::move(values));
    }
    return packet;
}

}  // namespace protocol
