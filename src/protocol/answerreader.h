#pragma once

#include "protocol/jsonrpc.h"

#include <QByteArrayView>

#include <optional>

namespace protocol::detail {

// Reads an answer line in one pass, a data packet's rows straight into their final lists. Gives
// nothing on anything it does not expect (bad JSON, a packet of another shape, members it cannot
// place): decodeAnswer then reads the line the general way and says what is wrong.
std::optional<Answer> readAnswer(QByteArrayView line);

}  // namespace protocol::detail
