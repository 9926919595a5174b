#pragma once

#include "pla90100data_export.h"

#include <QObject>

#include <functional>
#include <utility>

namespace host {

// The outermost boundary where Qt delivers an event: runs `work`, swallows EAbort silently and
// shows any other exception through the error presenter. No exception crosses Qt's event loop.
// Returns true when `work` ran to its end.
PLA90100DATA_EXPORT bool guarded(const std::function<void()>& work);

// Connects a signal to `work`, run through guarded().
template <typename Sender, typename Signal, typename Work>
QMetaObject::Connection connectGuarded(Sender* sender, Signal signal, QObject* context, Work work) {
    return QObject::connect(sender, signal, context, [w = std::move(work)](auto&&... args) {
        guarded([&] { w(std::forward<decltype(args)>(args)...); });
    });
}

}  // namespace host
