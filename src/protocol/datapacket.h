#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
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

// Writes a data packet straight as JSON text, one row at a time, the same text toJson gives.
class PacketWriter {
public:
    explicit PacketWriter(QList<PacketField> fields);

    // Appends a row of one value per field. A value longer than its field is not written: the
    // field's index is returned (else -1) and the writer stays as it was.
    int addRow(std::initializer_list<QStringView> values);
    // The packet's JSON text; the writer is empty after.
    QByteArray finish();
    // The memory the text written so far holds.
    qsizetype bytes() const { return out_.capacity(); }

private:
    QList<PacketField> fields_;
    QByteArray out_;
    qsizetype rows_ = 0;
};

// Reads a packet; on a malformed one (not an object, fields missing, a row of the wrong width or
// holding something other than text) returns nothing and says why in `why`.
std::optional<DataPacket> packetFromJson(const QJsonValue& value, QString* why = nullptr);

}  // namespace protocol
