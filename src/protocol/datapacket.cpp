/*
 * Moves a data packet between its three forms: the DataPacket struct, a QJsonObject and JSON text.
 * toJson and packetFromJson are the two directions through Qt's JSON types, while PacketWriter
 * goes around them and builds the text row by row. The writer's calls have an order: the
 * constructor writes the fields and opens the list of rows, addRow adds to it, and finish closes
 * it and hands the text over.
 */
#include "protocol/datapacket.h"

#include "protocol/jsonrpc.h"

#include <QJsonArray>

#include <utility>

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

PacketWriter::PacketWriter(QList<PacketField> fields) : fields_(std::move(fields)) {
    out_.append(R"({"fields":[)");
    for (qsizetype i = 0; i < fields_.size(); ++i) {
        out_.append(i > 0 ? R"(,{"name":)" : R"({"name":)");
        appendJsonString(out_, fields_[i].name);
        out_.append(R"(,"size":)");
        out_.append(QByteArray::number(fields_[i].size));
        out_.append('}');
    }
    out_.append(R"(],"rows":[)");
}

int PacketWriter::addRow(std::initializer_list<QStringView> values) {
    Q_ASSERT(qsizetype(values.size()) == fields_.size());
    int column = 0;
    // Widths are checked for the whole row before a byte is written, so a refused row leaves no
    // half-written text. Length counts UTF-16 units: with sizes 1 and 4, the values "S" and
    // "00012" return 1, as 5 exceeds 4.
    for (QStringView v : values) {
        if (v.size() > fields_[column].size) {
            return column;
        }
        ++column;
    }
    out_.append(rows_ > 0 ? ",[" : "[");
    column = 0;
    for (QStringView v : values) {
        if (column++ > 0) {
            out_.append(',');
        }
        appendJsonString(out_, v);
    }
    out_.append(']');
    ++rows_;
    return -1;
}

// The constructor alone writes the header, so a further packet needs a new writer.
QByteArray PacketWriter::finish() {
    out_.append("]}");
    return std::exchange(out_, {});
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
        // toObject gives an empty object for anything that is not one, so a field such as 5 ends
        // here too, like one whose name is empty.
        if (!f.isObject() || !name.isString() || name.toString().isEmpty()) {
            return fail(QStringLiteral("a field of the data packet has no name"));
        }
        // A size that is missing or not a number becomes 0 and does not fail the packet.
        packet.fields.append({name.toString(), field.value(QStringLiteral("size")).toInt()});
    }
    const QJsonArray rows = object.value(QStringLiteral("rows")).toArray();
    packet.rows.reserve(rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonArray row = rows[r].toArray();
        // A row that is no array turns into an empty list, which would match a packet without
        // fields; the isArray test catches that case. The message counts rows from 1, so r = 1 is
        // reported as row 2.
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
