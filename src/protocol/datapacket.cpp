#include "protocol/datapacket.h"

#include "protocol/jsonrpc.h"

#include <QCoreApplication>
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

PacketWriter::PacketWriter(QList<PacketField> fields) : m_fields(std::move(fields)) {
    m_out.append(R"({"fields":[)");
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        m_out.append(i > 0 ? R"(,{"name":)" : R"({"name":)");
        appendJsonString(m_out, m_fields[i].name);
        m_out.append(R"(,"size":)");
        m_out.append(QByteArray::number(m_fields[i].size));
        m_out.append('}');
    }
    m_out.append(R"(],"rows":[)");
}

int PacketWriter::addRow(std::initializer_list<QStringView> values) {
    Q_ASSERT(qsizetype(values.size()) == m_fields.size());
    int column = 0;
    for (QStringView v : values) {
        if (v.size() > m_fields[column].size) {
            return column;
        }
        ++column;
    }
    m_out.append(m_rows > 0 ? ",[" : "[");
    column = 0;
    for (QStringView v : values) {
        if (column++ > 0) {
            m_out.append(',');
        }
        appendJsonString(m_out, v);
    }
    m_out.append(']');
    ++m_rows;
    return -1;
}

QByteArray PacketWriter::finish() {
    m_out.append("]}");
    return std::exchange(m_out, {});
}

std::optional<DataPacket> packetFromJson(const QJsonValue& value, QString* why) {
    auto fail = [why](const QString& reason) -> std::optional<DataPacket> {
        if (why) {
            *why = reason;
        }
        return std::nullopt;
    };
    if (!value.isObject()) {
        return fail(
            QCoreApplication::translate("protocol", "o resultado não é um pacote de dados"));
    }
    const QJsonObject object = value.toObject();
    if (!object.value(QStringLiteral("fields")).isArray() ||
        !object.value(QStringLiteral("rows")).isArray()) {
        return fail(QCoreApplication::translate(
            "protocol", "o pacote de dados não traz os campos ou as linhas"));
    }
    DataPacket packet;
    for (const auto& f : object.value(QStringLiteral("fields")).toArray()) {
        const QJsonObject field = f.toObject();
        const QJsonValue name = field.value(QStringLiteral("name"));
        if (!f.isObject() || !name.isString() || name.toString().isEmpty()) {
            return fail(QCoreApplication::translate("protocol",
                                                    "um campo do pacote de dados não tem nome"));
        }
        packet.fields.append({name.toString(), field.value(QStringLiteral("size")).toInt()});
    }
    const QJsonArray rows = object.value(QStringLiteral("rows")).toArray();
    packet.rows.reserve(rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonArray row = rows[r].toArray();
        if (!rows[r].isArray() || row.size() != packet.fields.size()) {
            return fail(
                QCoreApplication::translate(
                    "protocol", "a linha %1 do pacote de dados tem %2 valores para %3 campos")
                    .arg(r + 1)
                    .arg(rows[r].isArray() ? row.size() : 0)
                    .arg(packet.fields.size()));
        }
        QStringList values;
        values.reserve(row.size());
        for (const auto& v : row) {
            if (!v.isString()) {
                return fail(
                    QCoreApplication::translate(
                        "protocol", "a linha %1 do pacote de dados contém um valor que não é texto")
                        .arg(r + 1));
            }
            values.append(v.toString());
        }
        packet.rows.append(std::move(values));
    }
    return packet;
}

}  // namespace protocol
